#!/bin/sh
# Every man page renders with groff's warnings all on, and says nothing.
set -u
status=0
for page in "$@"; do
    warnings=$(LC_ALL=C groff -t -man -Tutf8 -ww -z "$page" 2>&1)
    if [ -n "$warnings" ]; then
        echo "$page:"
        echo "$warnings"
        status=1
    fi
done
[ $status -eq 0 ] && echo "$# man pages render without warnings"
exit $status
