#!/bin/sh
# The Debian packages as Debian's tools see them, split as Debian splits PAM
# (the module in libpam-tervanauth, Multi-Arch: same; the tool in
# tervanauth-tools, which depends on it): built from a copy of the source
# with dpkg-buildpackage, checked with lintian --pedantic (no error, no
# warning), their files, modes and control members checked with dpkg-deb, then,
# as root, installed, removed and purged in a private mount namespace whose
# /usr, /etc and /var are overlays on a tmpfs: the machine's own dpkg
# database, log and files are checked unchanged afterwards.
#
#   tests/package/run.sh SOURCE_DIR PAM_MODULE_DIR
#
# Exit status 77 (skipped) with one line saying why when the tools are missing.
set -eu
source_dir=$(cd "$1" && pwd)
module_dir=$2

skip() {
    echo "SKIPPED: package tests: $*"
    exit 77
}
fail() {
    echo "FAIL: $*"
    exit 1
}

if [ -n "${TERVAN_IN_NAMESPACE:-}" ]; then
    # The round trip, inside the namespace: $3 is the module's package, $4
    # the tools'.
    package=$3
    tools=$4
    overlay=$(mktemp -d /tmp/tervan-package-root.XXXXXX)
    mount -t tmpfs tmpfs "$overlay"
    # /var whole: dpkg writes its log there and man-db its cache.
    for dir in /usr /etc /var; do
        name=$(echo "$dir" | tr / _)
        mkdir -p "$overlay/$name.up" "$overlay/$name.work"
        mount -t overlay overlay \
            -o "lowerdir=$dir,upperdir=$overlay/$name.up,workdir=$overlay/$name.work" "$dir"
    done
    dpkg -i "$tools" >/dev/null 2>&1 && fail "the tools installed without the module"
    dpkg -r tervanauth-tools >/dev/null 2>&1 || true
    dpkg -i "$package" "$tools" >/dev/null
    [ -f "$module_dir/pam_tervanauth.so" ] || fail "installed: no module in $module_dir"
    version=$(sed -n '1s/^[^(]*(\([^)]*\)).*/\1/p' "$source_dir/debian/changelog")
    /usr/sbin/tervanauth-check --version | grep -qx "tervanauth-check $version" ||
        fail "installed: tervanauth-check does not run"
    [ "$(stat -c '%U:%G %a' /etc/tervanauth)" = "root:root 755" ] ||
        fail "installed: /etc/tervanauth is $(stat -c '%U:%G %a' /etc/tervanauth)"
    [ -z "$(ls -A /etc/tervanauth)" ] || fail "installed: the package put a table in /etc/tervanauth"
    man -w pam_tervanauth >/dev/null 2>&1 || [ ! -x /usr/bin/man ] || fail "installed: no man page"
    # README's first deployment: the groups of step 2, then the shipped
    # example checked with --strict as step 4 does.
    for group in operators engineers; do getent group "$group" >/dev/null || groupadd "$group"; done
    example=/usr/share/doc/libpam-tervanauth/examples/access.tab
    /usr/sbin/tervanauth-check --strict "$example" >/dev/null ||
        fail "installed: --strict fails on the shipped example: $(/usr/sbin/tervanauth-check --strict "$example")"
    dpkg -r libpam-tervanauth >/dev/null 2>&1 && fail "the module removed while the tools need it"
    dpkg -r tervanauth-tools >/dev/null
    [ ! -e /usr/sbin/tervanauth-check ] || fail "removed: the tool is still there"
    dpkg -r libpam-tervanauth >/dev/null
    [ ! -e "$module_dir/pam_tervanauth.so" ] || fail "removed: the module is still there"
    [ ! -e /etc/tervanauth ] || fail "removed: the empty /etc/tervanauth is still there"
    dpkg -i "$package" >/dev/null
    printf 'monitor\tNOPROMPTGROUPS=operators\n' >/etc/tervanauth/local.tab
    dpkg -P libpam-tervanauth >/dev/null 2>&1
    [ -f /etc/tervanauth/local.tab ] || fail "purged: the site's table was deleted"
    dpkg-query -W libpam-tervanauth >/dev/null 2>&1 && fail "purged: dpkg still knows the package"
    echo "ok: install, remove and purge in the namespace"
    exit 0
fi

for tool in dpkg-buildpackage dh lintian dpkg-deb; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing (scripts/setup.sh installs it)"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A copy of the source without build trees: the package lands beside it.
mkdir "$work/src"
(cd "$source_dir" && tar --exclude='./build*' --exclude='./.git' --exclude='./debian/.debhelper' \
    --exclude='./obj-*' -cf - .) | (cd "$work/src" && tar -xf -)
# The distribution's compiler, whatever CC and CXX say for the project's build.
# Without the unit tests, as DEB_BUILD_OPTIONS=nocheck and the nocheck profile
# ask (the chroot builds of tests/debian/run.sh run them).
(cd "$work/src" && env -u CC -u CXX DEB_BUILD_OPTIONS=nocheck \
    dpkg-buildpackage -us -uc -b -Pnocheck >"$work/build.log" 2>&1) ||
    { tail -30 "$work/build.log"; fail "dpkg-buildpackage failed"; }
! grep -q 'tests passed' "$work/build.log" || fail "nocheck: the build ran the tests"
! grep -q 'BUILD_TESTING=ON' "$work/build.log" || fail "nocheck: the build configured the tests"
version=$(sed -n '1s/^[^(]*(\([^)]*\)).*/\1/p' "$source_dir/debian/changelog")
arch=$(dpkg --print-architecture)
package=$work/libpam-tervanauth_${version}_${arch}.deb
tools=$work/tervanauth-tools_${version}_${arch}.deb
for deb in "$package" "$tools"; do
    [ -f "$deb" ] || fail "no package $deb"
done
echo "ok: dpkg-buildpackage built $(basename "$package") and $(basename "$tools")"

lintian --pedantic --info --fail-on error,warning "$package" "$tools" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log"; fail "lintian reports errors or warnings"; }
echo "ok: lintian --pedantic: no error, no warning"

# Every file with its mode and owner; directories left out.
files_of() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {sub(/^\.\//, "/", $6); print $1, $2, $6}' | sort; }
files_of "$package" >"$work/files"
sed 's|@MODULE_DIR@|'"$module_dir"'|' >"$work/expected" <<'FILES'
-rw-r--r-- root/root @MODULE_DIR@/pam_tervanauth.so
-rw-r--r-- root/root /usr/share/doc/libpam-tervanauth/NEWS.gz
-rw-r--r-- root/root /usr/share/doc/libpam-tervanauth/README.Debian
-rw-r--r-- root/root /usr/share/doc/libpam-tervanauth/README.md.gz
-rw-r--r-- root/root /usr/share/doc/libpam-tervanauth/changelog.gz
-rw-r--r-- root/root /usr/share/doc/libpam-tervanauth/copyright
-rw-r--r-- root/root /usr/share/doc/libpam-tervanauth/docs/deployment.md.gz
-rw-r--r-- root/root /usr/share/doc/libpam-tervanauth/docs/development.md.gz
-rw-r--r-- root/root /usr/share/doc/libpam-tervanauth/docs/directory.md.gz
-rw-r--r-- root/root /usr/share/doc/libpam-tervanauth/docs/figures.md.gz
-rw-r--r-- root/root /usr/share/doc/libpam-tervanauth/docs/pictures/clients.svg
-rw-r--r-- root/root /usr/share/doc/libpam-tervanauth/docs/pictures/which-table.svg
-rw-r--r-- root/root /usr/share/doc/libpam-tervanauth/docs/reviewing.md.gz
-rw-r--r-- root/root /usr/share/doc/libpam-tervanauth/docs/security.md.gz
-rw-r--r-- root/root /usr/share/lintian/overrides/libpam-tervanauth
-rw-r--r-- root/root /usr/share/doc/libpam-tervanauth/examples/access.tab
-rw-r--r-- root/root /usr/share/doc/libpam-tervanauth/examples/directory/nslcd.conf
-rw-r--r-- root/root /usr/share/doc/libpam-tervanauth/examples/directory/sssd.conf
-rw-r--r-- root/root /usr/share/doc/libpam-tervanauth/examples/engine-monitor.pam
-rw-r--r-- root/root /usr/share/man/man5/tervanauth-table.5.gz
-rw-r--r-- root/root /usr/share/man/man8/pam_tervanauth.8.gz
FILES
sort -o "$work/expected" "$work/expected"
diff -u "$work/expected" "$work/files" || fail "the module package's files differ"
files_of "$tools" >"$work/tool-files"
sort >"$work/tool-expected" <<'FILES'
-rw-r--r-- root/root /usr/share/doc/tervanauth-tools/changelog.gz
-rw-r--r-- root/root /usr/share/doc/tervanauth-tools/copyright
-rw-r--r-- root/root /usr/share/man/man8/tervanauth-check.8.gz
-rwxr-xr-x root/root /usr/sbin/tervanauth-check
FILES
diff -u "$work/tool-expected" "$work/tool-files" || fail "the tools package's files differ"
dpkg-deb -c "$package" | grep '^drwxr-xr-x root/root .* \./etc/tervanauth/$' >/dev/null ||
    fail "no /etc/tervanauth (root:root 0755) in the package"
echo "ok: files, modes and owners"

# No maintainer scripts and no conffiles: installing changes no configuration.
members=$(dpkg-deb --ctrl-tarfile "$package" | tar -t | sed 's|^\./||' | grep -v '^$' | sort | tr '\n' ' ')
[ "$members" = "control md5sums " ] || fail "control members: $members"
[ "$(dpkg-deb -f "$package" Package)" = libpam-tervanauth ] || fail "wrong package name"
[ "$(dpkg-deb -f "$package" Multi-Arch)" = same ] || fail "the module is not Multi-Arch: same"
[ "$(dpkg-deb -f "$tools" Multi-Arch)" = foreign ] || fail "the tools are not Multi-Arch: foreign"
[ -z "$(dpkg-deb -f "$package" Pre-Depends)" ] || fail "the module pre-depends on something"
dpkg-deb -f "$package" Depends | grep -q libpam0g || fail "no dependency on libpam0g"
dpkg-deb -f "$tools" Depends | grep -q "libpam-tervanauth (= $version)" ||
    fail "the tools do not depend on this module"
echo "ok: control members and dependencies"

if [ "$(id -u)" -ne 0 ] || ! unshare --mount --propagation private true 2>/dev/null; then
    echo "SKIPPED: install round trip: a private mount namespace needs root"
    exit 0
fi
state() { md5sum /var/lib/dpkg/status /var/log/dpkg.log 2>/dev/null; ls "$module_dir"; }
before=$(state)
status=0
TERVAN_IN_NAMESPACE=1 unshare --mount --propagation private "$0" "$source_dir" "$module_dir" \
    "$package" "$tools" || status=$?
after=$(state)
[ "$status" -eq 0 ] || exit "$status"
[ "$before" = "$after" ] || fail "the machine's dpkg database, log or module directory changed"
echo "ok: the machine's dpkg database, log and module directory are unchanged"
