#!/bin/sh
# Installs every Debian package that building, testing and running Wardlark need.
# Idempotent: prints nothing and changes nothing when all are present. Run as root (or with
# sudo available).
set -eu

PACKAGES="
build-essential
cmake
pkg-config
g++
git
zlib1g-dev
libcairo2-dev
libzip-dev
fonts-dejavu-core
libssl-dev
openssl
libgtest-dev
libgmock-dev
libbenchmark-dev
clang
clang-format
libclang-rt-14-dev
python3
locales
nginx
tinyproxy
opensmtpd
python3-aiosmtpd
chromium
wrk
python3-pil
qt6-base-dev
qt6-base-dev-tools
qt6-qpa-plugins
qt6-multimedia-dev
xvfb
xauth
libssh-dev
nlohmann-json3-dev
vsftpd
dovecot-core
dovecot-pop3d
dovecot-imapd
openssh-server
openssh-client
inetutils-telnetd
curl
prometheus
systemd
dpkg-dev
file
lintian
groff-base
libqt6svg6
"

missing=""
for package in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $package"
    fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi

if [ -n "$missing" ]; then
    echo "Installing:$missing"
    export DEBIAN_FRONTEND=noninteractive
    $SUDO apt-get update -qq
    # The servers the tests run (nginx, tinyproxy, the SMTP server, vsftpd, Dovecot, sshd, the
    # Telnet daemon, Prometheus) are started by the tests with their own configuration on free loopback
    # ports; their packages must not start system-wide instances on the standard ports. A
    # policy-rc.d answering 101 stops that while installing, unless the machine already has a
    # policy of its own.
    policy=""
    if [ ! -e /usr/sbin/policy-rc.d ]; then
        policy=/usr/sbin/policy-rc.d
        $SUDO sh -c "printf '#!/bin/sh\\nexit 101\\n' > $policy && chmod 755 $policy"
    fi
    # shellcheck disable=SC2086
    $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
    if [ -n "$policy" ]; then
        $SUDO rm -f "$policy"
    fi
fi

# A locale with a decimal comma: the tests prove that numbers never follow the C locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    echo "Generating the de_DE.UTF-8 locale"
    $SUDO sh -c "echo 'de_DE.UTF-8 UTF-8' >> /etc/locale.gen && locale-gen >/dev/null"
fi
