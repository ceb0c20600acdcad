#!/bin/sh
# A 32-bit module reading a table whose inode number does not fit 32 bits:
# the table on an overlay with xino=on over two tmpfs layers (overlayfs then
# puts the layer's index in the high bits), in a private mount namespace. The
# module must grant as it does anywhere else; without large-file support its
# fstat fails with EOVERFLOW and it refuses everyone.
#
#   tests/lfs/run.sh BUILD_DIR    (a build whose module and test host are 32-bit)
#
# Exit status 77 (skipped) with one line saying why when it cannot run.
set -eu
unset SSH_CLIENT SSH_CONNECTION
build=$(cd "$1" && pwd)
module=$build/linux_pam_askconfirm/pam_tervanauth.so
host=$build/host/tervan_host

skip() {
    echo "SKIPPED: large-file test: $*"
    exit 77
}

if [ -z "${TERVAN_IN_NAMESPACE:-}" ]; then
    [ "$(id -u)" -eq 0 ] || skip "an overlay mount needs root (a mount namespace)"
    unshare --mount --propagation private true 2>/dev/null ||
        skip "unshare cannot make a mount namespace here"
    TERVAN_IN_NAMESPACE=1 exec unshare --mount --propagation private "$0" "$@"
fi

work=$(mktemp -d /tmp/tervan-lfs.XXXXXX)
trap 'umount -l "$work/merged" "$work/lower" "$work/upper" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir "$work/lower" "$work/upper" "$work/merged" "$work/pam.d" "$work/bin"
mount -t tmpfs -o mode=755 tmpfs "$work/lower"
mount -t tmpfs -o mode=755 tmpfs "$work/upper"
mkdir "$work/upper/up" "$work/upper/work"
printf 'monitor\tNOPROMPTGROUPS=root\n' >"$work/lower/access.tab"
chmod 644 "$work/lower/access.tab"
mount -t overlay overlay \
    -o "lowerdir=$work/lower,upperdir=$work/upper/up,workdir=$work/upper/work,xino=on" \
    "$work/merged" 2>/dev/null || skip "this kernel cannot mount an overlay with xino=on"
table=$work/merged/access.tab
inode=$(stat -c %i "$table")
# awk: the number may not fit the shell's arithmetic either.
awk -v inode="$inode" 'BEGIN { exit !(inode + 0 > 4294967295) }' || skip "the overlay gave inode $inode, which fits 32 bits"

echo "auth required $module $table" >"$work/pam.d/lfs"
ln -s "$host" "$work/bin/monitor"
out=$("$work/bin/monitor" --user root "$work/pam.d" lfs 2>&1 || true)
case "$out" in
*"result: 0"*) echo "ok: the 32-bit module grants from a table with inode $inode" ;;
*)
    echo "FAIL: the 32-bit module does not grant from a table with inode $inode:"
    printf '%s\n' "$out" | sed 's/^/    /'
    exit 1
    ;;
esac
