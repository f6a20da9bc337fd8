# Debian packages through CPack: "cpack -G DEB" in the build folder writes
#   wardlark_<version>_<arch>.deb         the program with its desktop interface (desktop builds)
#   wardlark-server_<version>_<arch>.deb  the same program without the desktop, for servers
# Each holds the programs, the shared folder, the manual page and the daemon's unit with its
# account; they replace each other. Their library dependencies come from the linked shared
# libraries (dpkg-shlibdeps), the binaries are stripped.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME wardlark)
set(CPACK_PACKAGE_VENDOR corvex)
set(CPACK_PACKAGE_VERSION ${WARDLARK_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT ${WARDLARK_MAINTAINER})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
if(WARDLARK_DESKTOP)
    set(CPACK_COMPONENTS_ALL desktop server)
else()
    set(CPACK_COMPONENTS_ALL server)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${WARDLARK_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(WARDLARK_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/deb/postinst ${PROJECT_SOURCE_DIR}/packaging/deb/prerm
    ${PROJECT_SOURCE_DIR}/packaging/deb/postrm)
# The daemon's account is made by systemd-sysusers (deb-systemd-invoke, which starts and stops
# it, is essential).
set(WARDLARK_COMMON_DEPENDS "systemd | systemd-sysusers")
set(WARDLARK_SUMMARY "monitoring of servers and network services")
set(WARDLARK_DESCRIPTION
    "Wardlark pings hosts, downloads web pages, logs in to mail, file-transfer and\n"
    "terminal servers, opens TCP connections, runs console commands and queries\n"
    "remote agents. Failures raise alerts (e-mail, programs, pop-ups), and\n"
    "statistics feed charts, reports, an embedded web server with a JSON API and\n"
    "Prometheus figures. It runs as a desktop program, headless, or as the system\n"
    "daemon wardlark.service.")
string(JOIN "" WARDLARK_DESCRIPTION ${WARDLARK_DESCRIPTION})

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME wardlark-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS ${WARDLARK_COMMON_DEPENDS})
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA ${WARDLARK_SCRIPTS})
set(CPACK_COMPONENT_SERVER_DESCRIPTION
    "${WARDLARK_SUMMARY} (without desktop)\n${WARDLARK_DESCRIPTION}\n.\nThis package holds the program built without its desktop interface, for\nservers: it runs headless and needs no graphical libraries.")

if(WARDLARK_DESKTOP)
    set(CPACK_DEBIAN_DESKTOP_PACKAGE_NAME wardlark)
    # The window's platform plugins and the SVG icon engine are loaded at run time, not linked.
    set(CPACK_DEBIAN_DESKTOP_PACKAGE_DEPENDS "${WARDLARK_COMMON_DEPENDS}, qt6-qpa-plugins, libqt6svg6")
    set(CPACK_DEBIAN_DESKTOP_PACKAGE_CONTROL_EXTRA ${WARDLARK_SCRIPTS})
    set(CPACK_DEBIAN_DESKTOP_PACKAGE_CONFLICTS wardlark-server)
    set(CPACK_DEBIAN_DESKTOP_PACKAGE_REPLACES wardlark-server)
    set(CPACK_DEBIAN_SERVER_PACKAGE_CONFLICTS wardlark)
    set(CPACK_DEBIAN_SERVER_PACKAGE_REPLACES wardlark)
    set(CPACK_COMPONENT_DESKTOP_DESCRIPTION "${WARDLARK_SUMMARY}\n${WARDLARK_DESCRIPTION}")
endif()

include(CPack)
