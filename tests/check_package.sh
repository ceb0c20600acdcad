#!/bin/sh
# Builds the Debian package from the build tree and checks what it installs.
set -eu
build=$1
pam_module_dir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack -G DEB -B "$work" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; exit 1; }
package=$(ls "$work"/*.deb)
dpkg-deb -c "$package" | awk '{print $6}' | sed 's|^\./|/|' >"$work/contents"

missing=0
for path in \
    "$pam_module_dir/pam_tervanauth.so" \
    /usr/sbin/tervanauth-check \
    /usr/share/man/man5/tervanauth-table.5 \
    /usr/share/man/man8/pam_tervanauth.8 \
    /usr/share/man/man8/tervanauth-check.8 \
    /usr/share/doc/libpam-tervanauth/README.md \
    /usr/share/doc/libpam-tervanauth/examples/access.tab \
    /usr/share/doc/libpam-tervanauth/examples/engine-monitor.pam; do
    grep -qx "$path" "$work/contents" || { echo "missing from the package: $path"; missing=1; }
done
[ "$(dpkg-deb -f "$package" Package)" = libpam-tervanauth ] || { echo "wrong package name"; missing=1; }
dpkg-deb -f "$package" Depends | grep -q libpam0g || { echo "no dependency on libpam0g"; missing=1; }
[ $missing -eq 0 ] && echo "package $(basename "$package") holds every file"
exit $missing
