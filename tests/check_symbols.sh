#!/bin/sh
# The module exports exactly its PAM entry points, its three C functions and
# prog_name, imports exactly the functions listed below (none of the C
# library's non-reentrant lookups among them), and needs no library but libc
# and libpam.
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
    grep -E '^(strtok|getgrnam|getpwnam|getgrgid|getpwuid|getgrent|getpwent|gethostbyname|readdir|localtime|gmtime|strerror|setlocale)$' || true)
if [ -n "$unsafe" ]; then
    echo "imports non-reentrant functions: $unsafe"
    exit 1
fi
# libpam binds every import each time it loads the module, in every
# transaction of every service (about 650 instructions each here): a new one
# is a decision, made here. A compiler may call memset for a zeroed array
# where another stores inline, so memset may come or go; and clang calls bcmp
# where only equality is asked of memcmp, so bcmp counts as memcmp.
expected_imports="__environ
__errno_location
_exit
close
connect
dlsym
dprintf
environ
free
fstat64
getauxval
getgrgid_r
getgrnam_r
getgrouplist
gethostname
getpid
malloc
memchr
memcmp
memcpy
nanosleep
open64
pam_get_data
pam_get_item
pam_get_user
pam_modutil_getpwnam
pam_modutil_user_in_group_nam_gid
pam_modutil_user_in_group_nam_nam
pam_prompt
pam_set_data
pam_syslog
read
readlink
send
snprintf
socket
statfs64
strcmp"
imports=$(nm -D --undefined-only "$module" | awk '{print $2}' | sed 's/@.*//; s/^bcmp$/memcmp/' |
    grep -vx memset | sort)
case "$(readelf -d "$module" | grep NEEDED)" in
*san.so*) ;; # a sanitizer build imports its runtime's functions too
*)
    if [ "$imports" != "$expected_imports" ]; then
        echo "imported functions differ from the expected set (< expected, > imported):"
        printf '%s\n' "$imports" | diff /dev/fd/3 - 3<<EOF2 || true
$expected_imports
EOF2
        exit 1
    fi
    ;;
esac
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
