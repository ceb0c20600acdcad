#!/bin/sh
# Installs every Debian package the build, the tests and the demo need, when it is missing.
# Run as root (CI does); as another user it uses sudo when there is one.
set -eu

packages="build-essential cmake pkg-config git clang libclang-rt-dev llvm valgrind \
libpam0g-dev libpam-modules libnss-wrapper libpam-wrapper pamtester \
nlohmann-json3-dev libsystemd-dev libgtest-dev libgmock-dev libbenchmark-dev clang-tidy clang-format binutils groff-base dpkg-dev debhelper lintian man-db tmux \
openssh-server openssh-client sudo time slapd ldap-utils nslcd libnss-ldapd"

missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then as_root=""; else as_root="sudo"; fi
echo "setup: installing$missing"
# slapd and nslcd are for the directory tests, which start their own in a
# private namespace: the packages must not start the system's daemons.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $as_root tee "$policy" >/dev/null
    $as_root chmod 755 "$policy"
    trap '$as_root rm -f "$policy"' EXIT
fi
$as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
# shellcheck disable=SC2086
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
