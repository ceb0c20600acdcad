#!/bin/sh
# The Debian packages built, checked and tested on a release and architecture
# of Debian's choosing, as Debian's own tools do it: in a chroot made by
# debootstrap, the build dependencies installed from the package's control
# file, dpkg-buildpackage run as an unprivileged user (the unit tests run in
# dh_auto_test), lintian with no error, no warning and no binary without
# large-file support, and the autopkgtest smoke test run on the packages
# installed from the build.
#
#   tests/debian/run.sh SOURCE_DIR SUITE ARCH     (e.g. . trixie amd64)
#
# The chroot is made once under /var/cache/tervanauth-test and reused: a run
# works on an overlay of it in a private mount namespace, so nothing it
# installs or builds outlives it. The chroot is made again when the package's
# build dependencies change. Exit status 77 (skipped) with one line saying
# why when it cannot run.
set -eu
source_dir=$(cd "$1" && pwd)
suite=$2
arch=$3
cache=/var/cache/tervanauth-test/chroot-$suite-$arch

skip() {
    echo "SKIPPED: $suite/$arch package build: $*"
    exit 77
}
fail() {
    echo "FAIL: $suite/$arch: $*"
    exit 1
}

if [ -n "${TERVAN_IN_NAMESPACE:-}" ]; then
    # The run itself, on an overlay of the chroot: $4 is the work directory.
    work=$4
    root=$work/root
    mount -t tmpfs tmpfs "$work/layer"
    mkdir "$work/layer/up" "$work/layer/work"
    mount -t overlay overlay \
        -o "lowerdir=$cache,upperdir=$work/layer/up,workdir=$work/layer/work" "$root"
    mount -t proc proc "$root/proc"
    mount --rbind /dev "$root/dev"
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
    mkdir -p "$root/build/src"
    (cd "$source_dir" && tar --exclude='./build*' --exclude='./.git' \
        --exclude='./debian/.debhelper' --exclude='./obj-*' -cf - .) |
        (cd "$root/build/src" && tar -xf -)
    in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 "$@"; }
    # Dependencies added since the chroot was made (it is made again when
    # they change; this only covers a run that changed them itself).
    in_root sh -c 'cd /build/src && apt-get build-dep -y -q ./' >"$work/deps.log" 2>&1 ||
        { tail -20 "$work/deps.log"; fail "the build dependencies cannot be installed"; }
    in_root chown -R builder:builder /build
    in_root setpriv --reuid=builder --regid=builder --init-groups \
        env HOME=/build sh -c 'cd /build/src && dpkg-buildpackage -us -uc -b' \
        >"$work/build.log" 2>&1 ||
        { grep -E ' error:|\*\*\*Failed|FAILED' "$work/build.log" | head -30; tail -30 "$work/build.log"
          fail "dpkg-buildpackage failed as an unprivileged user"; }
    grep -q 'tests passed' "$work/build.log" || fail "dh_auto_test ran no tests"
    echo "ok: dpkg-buildpackage as an unprivileged user, unit and libpam tests included ($(grep 'tests passed' "$work/build.log"))"
    # The same libpam tests once more as root: an application that runs as
    # another user than the service file's owner needs root to start.
    in_root sh -c 'cd /build/src/obj-* && ctest -L libpam --output-on-failure' \
        >"$work/libpam-root.log" 2>&1 ||
        { tail -40 "$work/libpam-root.log"; fail "the libpam tests failed as root"; }
    grep -q 'tests passed' "$work/libpam-root.log" || fail "no libpam test ran as root"
    echo "ok: the libpam tests as root against $(in_root dpkg-query -W -f='libpam0g ${Version}' libpam0g) ($(grep 'tests passed' "$work/libpam-root.log"))"
    # Errors and warnings fail the run; so does the experimental tag for a
    # 32-bit binary without large-file support (its fstat would fail with
    # EOVERFLOW on a large inode, and the module refuse everyone).
    in_root sh -c 'lintian --pedantic -E --display-info --fail-on error,warning /build/*.changes' \
        >"$work/lintian.log" 2>&1 ||
        { cat "$work/lintian.log"; fail "lintian reports errors or warnings"; }
    if grep -q 'binary-file-built-without-LFS-support' "$work/lintian.log"; then
        cat "$work/lintian.log"
        fail "lintian finds binaries built without large-file support"
    fi
    echo "ok: lintian --pedantic: no error, no warning, every binary with large-file support"
    module=$(in_root sh -c 'dpkg-deb -c /build/libpam-tervanauth_*.deb' |
        awk '$6 ~ /security\/pam_tervanauth\.so$/ {sub(/^\./, "", $6); print $6}')
    [ -n "$module" ] || fail "the module is not in the package"
    echo "ok: the module is packaged as $module"
    in_root sh -c 'autopkgtest /build/src/ /build/*.deb -- null' >"$work/autopkgtest.log" 2>&1 ||
        { tail -40 "$work/autopkgtest.log"; fail "autopkgtest failed"; }
    grep -q '^smoke *PASS' "$work/autopkgtest.log" || { tail -20 "$work/autopkgtest.log"; fail "the smoke test did not pass"; }
    echo "ok: autopkgtest: the installed packages pass the smoke test"
    exit 0
fi

[ "$(id -u)" -eq 0 ] || skip "a chroot and a mount namespace need root"
command -v debootstrap >/dev/null 2>&1 || skip "debootstrap is missing (scripts/setup.sh installs it)"
unshare --mount --propagation private true 2>/dev/null || skip "unshare cannot make a mount namespace here"

# The machine's own Debian mirror, as its apt sources name it.
mirror=$(awk '/^URIs:/ {print $2; exit}' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
[ -n "$mirror" ] || skip "no Debian mirror in the machine's apt sources"

# What the chroot gets besides debootstrap's build system: the build
# dependencies, lintian, autopkgtest and the smoke test's dependencies.
prepare='set -eu
export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends lintian autopkgtest pamtester passwd
cd /tmp/deps && apt-get build-dep -y -q ./
useradd --create-home --home-dir /home/builder builder
apt-get clean
'
# The chroot is made again when the build or test dependencies or the
# preparation change; runs that use it hold a shared lock, a remake an
# exclusive one, so no run loses its chroot to another's remake.
stamp=$(cat "$source_dir/debian/control" "$source_dir/debian/tests/control" | { cat; echo "$prepare"; } |
    sha256sum | cut -c1-16)
mkdir -p "$(dirname "$cache")"
exec 9>"$cache.lock"
flock -x 9
if [ "$(cat "$cache/.tervanauth-stamp" 2>/dev/null || true)" != "$stamp" ]; then
    echo "making the $suite/$arch chroot in $cache"
    rm -rf "$cache.new"
    debootstrap --variant=buildd --arch="$arch" "$suite" "$cache.new" "$mirror" \
        >"$cache.log" 2>&1 || { tail -20 "$cache.log"; fail "debootstrap failed"; }
    mkdir -p "$cache.new/tmp/deps/debian"
    cp "$source_dir/debian/control" "$cache.new/tmp/deps/debian/control"
    printf '%s\n' "$prepare" >"$cache.new/tmp/prepare"
    unshare --mount --propagation private sh -c '
        mount -t proc proc "$1/proc" && mount --rbind /dev "$1/dev" &&
        cp /etc/resolv.conf "$1/etc/resolv.conf" &&
        chroot "$1" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin sh /tmp/prepare' \
        prepare "$cache.new" >>"$cache.log" 2>&1 ||
        { tail -20 "$cache.log"; fail "the chroot's tools and build dependencies cannot be installed"; }
    rm -rf "$cache.new/tmp/prepare" "$cache.new/tmp/deps"
    echo "$stamp" >"$cache.new/.tervanauth-stamp"
    rm -rf "$cache"
    mv "$cache.new" "$cache"
fi
flock -s 9

work=$(mktemp -d /tmp/tervan-debian.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/layer" "$work/root"
TERVAN_IN_NAMESPACE=1 unshare --mount --propagation private "$0" "$source_dir" "$suite" "$arch" "$work"
