#!/bin/sh
# The module exports exactly its PAM entry points, its three C functions and
# prog_name, imports none of the C library's non-reentrant lookups and does
# not look functions up by name (the trusted path calls the C library
# plainly), and needs no library but libc and libpam.
set -eu
module=$1

expected="construct_prompt
freeauthinfo
pam_sm_acct_mgmt
pam_sm_authenticate
pam_sm_chauthtok
pam_sm_close_session
pam_sm_open_session
pam_sm_setcred
prog_name
prompt_return"

exported=$(nm -D --defined-only "$module" | awk '{print $3}' | sed 's/@.*//' | sort)
if [ "$exported" != "$expected" ]; then
    echo "exported symbols differ from the expected set:"
    printf '%s\n' "$exported" | diff /dev/fd/3 - 3<<EOF2 || true
$expected
EOF2
    exit 1
fi

# A host's prog_name wins because the executable comes first in symbol lookup
# and the module's definition is exported (preemptible); being weak (V) only
# keeps a static link with a host's definition from clashing.
weak=$(nm -D --defined-only "$module" | awk '$3 ~ /^prog_name/ {print $2}')
if [ "$weak" != "V" ]; then
    echo "prog_name must be an exported weak object (V), found: $weak"
    exit 1
fi

unsafe=$(nm -D --undefined-only "$module" | awk '{print $2}' | sed 's/@.*//' |
    grep -E '^(strtok|getgrnam|getpwnam|getgrgid|getpwuid|getgrent|getpwent|gethostbyname|readdir|localtime|gmtime|strerror|setlocale|dlopen|dlsym|dlvsym)$' || true)
if [ -n "$unsafe" ]; then
    echo "imports non-reentrant functions or look-ups by name: $unsafe"
    exit 1
fi
needed=$(readelf -d "$module" | awk '/NEEDED/ {print $5}' | tr -d '[]' | sort | tr '\n' ' ')
case "$needed" in
*san.so*) ;; # a sanitizer build brings its runtimes and theirs
*)
    if [ "$needed" != "libc.so.6 libpam.so.0 " ]; then
        echo "the module must need only libc and libpam (every transaction loads it), needs: $needed"
        exit 1
    fi
    ;;
esac
echo "exports and imports as expected"
