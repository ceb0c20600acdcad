#!/bin/sh
# Installs every Debian package the build, the tests and the demo need, when it is missing.
# Run as root (CI does); as another user it uses sudo when there is one.
set -eu

packages="build-essential cmake pkg-config git clang libclang-rt-dev llvm valgrind \
libpam0g-dev libpam-modules libnss-wrapper libpam-wrapper pamtester \
nlohmann-json3-dev libsystemd-dev libgtest-dev libgmock-dev libbenchmark-dev clang-tidy clang-format binutils groff-base dpkg-dev debhelper lintian man-db tmux \
openssh-server openssh-client sudo time acl slapd ldap-utils nslcd libnss-ldapd \
libc-ares2 libdbus-1-3 libdhash1 libgssapi-krb5-2 libini-config5 libkeyutils1 libkrb5-3 \
libldap-2.5-0 libldb2 libnfsidmap1 libnl-3-200 libnl-route-3-200 libp11-kit0 libpcre2-8-0 \
libpopt0 libref-array1 libselinux1 libsemanage2 libssl3 libsss-certmap0 libsss-idmap0 \
libsss-nss-idmap0 libtalloc2 libtdb1 libtevent0 libunistring2 \
libaudit-dev libelf-dev debootstrap python3 graphviz librsvg2-bin"

# The 32-bit build of the large-file test (scripts/test-debian.sh): a cross
# compiler and libpam for i386 beside the machine's own.
if [ "$(dpkg --print-architecture)" = amd64 ]; then
    packages="$packages crossbuild-essential-i386 libpam0g-dev:i386 libelf-dev:i386"
fi

# SSSD for the directory tests, unpacked here and never installed: its
# packages' scripts would add a system user, put "sss" into nsswitch.conf and
# pam_sss into the common PAM files (pam-auth-update). The tests lay this tree
# over /usr inside their own mount namespace; the plain libraries it needs
# are installed above.
sssd_root=/var/cache/tervanauth-test/sssd
sssd_packages="sssd-common sssd-ldap sssd-krb5-common libnss-sss"

missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
[ -z "$missing" ] && [ -x "$sssd_root/usr/sbin/sssd" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then as_root=""; else as_root="sudo"; fi
# slapd and nslcd are for the directory tests, which start their own in a
# private namespace: the packages must not start the system's daemons.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $as_root tee "$policy" >/dev/null
    $as_root chmod 755 "$policy"
    trap '$as_root rm -f "$policy"' EXIT
fi
case "$missing" in
*:i386*)
    dpkg --print-foreign-architectures | grep -qx i386 || $as_root dpkg --add-architecture i386
    ;;
esac
$as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
if [ -n "$missing" ]; then
    echo "setup: installing$missing"
    # shellcheck disable=SC2086
    $as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
fi
if [ ! -x "$sssd_root/usr/sbin/sssd" ]; then
    echo "setup: unpacking $sssd_packages into $sssd_root (not installed)"
    download=$(mktemp -d)
    # shellcheck disable=SC2086
    (cd "$download" && $as_root apt-get download -q $sssd_packages)
    $as_root mkdir -p "$sssd_root"
    for deb in "$download"/*.deb; do $as_root dpkg-deb -x "$deb" "$sssd_root"; done
    # The NSS module ships in /lib; the tests lay only usr/ over /usr.
    $as_root mkdir -p "$sssd_root/usr/lib"
    $as_root cp -a "$sssd_root/lib/." "$sssd_root/usr/lib/"
    $as_root rm -rf "$download"
fi
