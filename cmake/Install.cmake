# Install rules: "cmake --install" (any prefix, DESTDIR included) and the Debian packages
# (cmake/Package.cmake) lay out the same tree:
#
#   bin/Wardlark, bin/WardlarkSvc                    the programs
#   share/corvex/Wardlark/                           the shared folder the program finds from its
#                                                    own folder (../share/corvex/Wardlark/)
#   share/applications/, share/icons/hicolor/        desktop entry and icon (desktop builds)
#   share/man/man1/Wardlark.1.gz, WardlarkSvc.1.gz   the manual pages
#   lib/systemd/system/wardlark.service              the daemon, as the user of
#   lib/sysusers.d/wardlark.conf                     this file
#   share/doc/<package>/                             copyright and changelog
#
# Two components, one per package: "desktop" (package wardlark: the program with its window)
# and "server" (package wardlark-server: the program built without the desktop, so that a
# server gets no Qt). A plain "cmake --install" installs the desktop one; a build without the
# desktop has the server component alone.

include(GNUInstallDirs)

if(WARDLARK_DESKTOP)
    set(WARDLARK_MAIN_COMPONENT desktop)
else()
    set(WARDLARK_MAIN_COMPONENT server)
endif()

# install(<arguments>) for every package: the main component, and in desktop builds also the
# server component, whose rules run only when that component is installed on its own.
function(wardlark_install_everywhere)
    install(${ARGN} COMPONENT ${WARDLARK_MAIN_COMPONENT})
    if(WARDLARK_DESKTOP)
        install(${ARGN} COMPONENT server EXCLUDE_FROM_ALL)
    endif()
endfunction()

# The programs.
install(TARGETS Wardlark RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${WARDLARK_MAIN_COMPONENT})
if(WARDLARK_DESKTOP)
    install(TARGETS WardlarkServer RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server EXCLUDE_FROM_ALL)
endif()
wardlark_install_everywhere(TARGETS WardlarkSvc RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The shared folder: what the running program reads from it (report templates and images) and
# the README its help command opens. The built-in texts and the icon set are compiled in.
set(WARDLARK_SHARED_DESTINATION ${CMAKE_INSTALL_DATADIR}/corvex/Wardlark)
wardlark_install_everywhere(DIRECTORY ${PROJECT_SOURCE_DIR}/resources/reports
    DESTINATION ${WARDLARK_SHARED_DESTINATION})
wardlark_install_everywhere(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${WARDLARK_SHARED_DESTINATION})
# The watchdog's page is written by hand: its command line is one switch.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/packaging)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/packaging/WardlarkSvc.1)
execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/packaging/WardlarkSvc.1
    OUTPUT_FILE ${PROJECT_BINARY_DIR}/packaging/WardlarkSvc.1.gz)
wardlark_install_everywhere(FILES ${PROJECT_BINARY_DIR}/Wardlark.1.gz ${PROJECT_BINARY_DIR}/packaging/WardlarkSvc.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# The daemon: its unit names the installed program, so it is written at install time, when the
# prefix is known (cpack installs with a prefix of its own).
wardlark_install_everywhere(CODE "
    set(WARDLARK_BINDIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
    set(unit \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/lib/systemd/system/wardlark.service\")
    message(STATUS \"Installing: \${unit}\")
    configure_file(\"${PROJECT_SOURCE_DIR}/packaging/wardlark.service.in\" \"\${unit}\" @ONLY)
    list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${unit}\")")
wardlark_install_everywhere(FILES ${PROJECT_SOURCE_DIR}/packaging/wardlark.sysusers DESTINATION lib/sysusers.d
    RENAME wardlark.conf)

# The desktop entry and the icon, for the desktop's menu.
if(WARDLARK_DESKTOP)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/wardlark.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        COMPONENT desktop)
    install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/wardlark.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT desktop)
endif()

# Copyright and changelog, in the documentation folder of each package's name.
set(WARDLARK_PACKAGE_VERSION "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${WARDLARK_BUILD_NUMBER}")
set(WARDLARK_MAINTAINER "Wardlark developers <wardlark@corvex.example>")
# SOURCE_DATE_EPOCH, when set, makes the date (and so the package) reproducible.
string(TIMESTAMP WARDLARK_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/deb/changelog.in ${PROJECT_BINARY_DIR}/packaging/changelog @ONLY)
execute_process(COMMAND gzip -9nf ${PROJECT_BINARY_DIR}/packaging/changelog)
set(WARDLARK_DOC_FILES ${PROJECT_SOURCE_DIR}/packaging/deb/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz)
if(WARDLARK_DESKTOP)
    install(FILES ${WARDLARK_DOC_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/wardlark COMPONENT desktop)
    install(FILES ${WARDLARK_DOC_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/wardlark-server COMPONENT server
        EXCLUDE_FROM_ALL)
else()
    install(FILES ${WARDLARK_DOC_FILES} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/wardlark-server COMPONENT server)
endif()
