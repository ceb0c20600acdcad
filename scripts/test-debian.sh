#!/bin/sh
# The package on the Debian releases and architectures it is built for, each
# in a chroot of its own (tests/debian/run.sh: dpkg-buildpackage as an
# unprivileged user with the unit tests, lintian, autopkgtest), and a 32-bit
# module reading a table whose inode number does not fit 32 bits
# (tests/lfs/run.sh). The chroots run side by side; each one's output is
# printed when it ends. Installs what it needs first; needs root.
#
#   scripts/test-debian.sh [SUITE/ARCH...]    (default: the four below)
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
[ $# -gt 0 ] || set -- bookworm/amd64 bookworm/i386 trixie/amd64 trixie/i386
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

for target in "$@"; do
    suite=${target%/*} arch=${target#*/}
    (
        status=0
        tests/debian/run.sh . "$suite" "$arch" >"$logs/$suite-$arch.log" 2>&1 || status=$?
        echo "$status" >"$logs/$suite-$arch.status"
    ) &
done

# Meanwhile the 32-bit module and test host, cross-built.
status=0
if command -v i686-linux-gnu-g++ >/dev/null 2>&1; then
    PKG_CONFIG_LIBDIR=/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig \
        cmake -S . -B build-i386 -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
        -DCMAKE_C_COMPILER=i686-linux-gnu-gcc -DCMAKE_CXX_COMPILER=i686-linux-gnu-g++ \
        >"$logs/i386-build.log" 2>&1 &&
        cmake --build build-i386 -j "$(nproc)" --target pam_tervanauth tervan_host \
            >>"$logs/i386-build.log" 2>&1 ||
        { cat "$logs/i386-build.log"; status=1; }
    if [ "$status" -eq 0 ]; then
        lfs=0
        tests/lfs/run.sh build-i386 || lfs=$?
        [ "$lfs" -eq 0 ] || [ "$lfs" -eq 77 ] || status=1
    fi
else
    echo "SKIPPED: the 32-bit large-file test: no i686 cross compiler"
fi

wait
for target in "$@"; do
    suite=${target%/*} arch=${target#*/}
    echo "== $suite/$arch"
    cat "$logs/$suite-$arch.log"
    result=$(cat "$logs/$suite-$arch.status")
    [ "$result" -eq 0 ] || [ "$result" -eq 77 ] || status=1
done
exit "$status"
