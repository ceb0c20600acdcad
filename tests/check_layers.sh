#!/bin/sh
# tervanauth-check's folders are layers: io (the words of findings and
# output) under system (what this machine says about users and files) under
# the parts (table, stack, review), which include no peer, under edit under
# commands. A folder may include its own files and those of any layer below.
#
#   tests/check_layers.sh ADMIN_DIR
set -eu
admin=$1
rank() {
    case $1 in
    io) echo 0 ;;
    system) echo 1 ;;
    table | stack | review) echo 2 ;;
    edit) echo 3 ;;
    commands) echo 4 ;;
    *) echo 9 ;;
    esac
}
status=0
checked=0
for file in "$admin"/*/*.h "$admin"/*/*.cpp; do
    from=$(basename "$(dirname "$file")")
    checked=$((checked + 1))
    for to in $(sed -n 's|^#include "\([a-z_]*\)/[a-z_]*\.h"$|\1|p' "$file"); do
        [ "$to" = "$from" ] && continue
        if [ "$(rank "$to")" -ge "$(rank "$from")" ]; then
            echo "FAIL: ${file#"$admin"/} includes $to/, which is not a layer below $from/"
            status=1
        fi
    done
done
[ "$checked" -gt 0 ] || { echo "FAIL: no file in $admin"; exit 1; }
[ "$status" -eq 0 ] && echo "$checked files, every include a layer below or its own folder"
exit "$status"
