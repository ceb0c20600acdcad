#!/bin/sh
# Builds the module and runs real PAM transactions through libpam for each
# outcome: granted at once, caution confirmed, caution declined, refused.
# Everything happens in a temporary sandbox: users and groups come from
# nss_wrapper, the service from a private directory; no root is needed and
# nothing on the machine changes.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target pam_tervanauth tervan_host >/dev/null
module=$(pwd)/$build/linux_pam_askconfirm/pam_tervanauth.so
host=$(pwd)/$build/host/tervan_host

sandbox=$(mktemp -d)
trap 'rm -rf "$sandbox"' EXIT
mkdir "$sandbox/pam.d" "$sandbox/bin"
cat >"$sandbox/passwd" <<'USERS'
olga:x:2001:2001:engine operator:/home/olga:/bin/sh
erik:x:2002:2002:engineer:/home/erik:/bin/sh
vera:x:2003:2003:visitor:/home/vera:/bin/sh
USERS
cat >"$sandbox/group" <<'GROUPS'
olga:x:2001:
erik:x:2002:
vera:x:2003:
operators:x:3000:olga
engineers:x:3001:erik
GROUPS
printf '# program\tgroups\nmonitor\tNOPROMPTGROUPS=operators\tPROMPTGROUPS=engineers\n' \
    >"$sandbox/access.tab"
echo "auth required $module $sandbox/access.tab" >"$sandbox/pam.d/engine-suite"
# The program is named from its command line: run the host as "monitor".
ln -s "$host" "$sandbox/bin/monitor"

echo "Access table:"
sed 's/^/    /' "$sandbox/access.tab"
echo

transaction() { # title, user, answer (or "")
    echo "== $1"
    user=$2 answer=$3
    if [ -n "$3" ]; then set -- --answer "$3"; else set --; fi
    status=0
    LD_PRELOAD=libnss_wrapper.so NSS_WRAPPER_PASSWD="$sandbox/passwd" \
        NSS_WRAPPER_GROUP="$sandbox/group" \
        "$sandbox/bin/monitor" --user "$user" "$@" "$sandbox/pam.d" engine-suite \
        >"$sandbox/out" || status=$?
    sed -e 's/\\n/\n    /g' -e 's/^conv\[2\]: /    asked: /' -e "s/Continue? (Y\/N)\$/Continue? (Y\/N) $answer/" -e 's/^result: 0$/    pam_authenticate: PAM_SUCCESS (0)/' \
        -e 's/^result: 7$/    pam_authenticate: PAM_AUTH_ERR (7)/' -e 's/^elapsed_ms: \(.*\)/    took \1 ms/' \
        -e 's/^Exiting\.$/    the module printed "Exiting." and ended the process/' "$sandbox/out"
    echo "    exit status of the application: $status"
    echo
}

transaction "olga (operators) runs monitor: granted at once" olga ""
transaction "erik (engineers) runs monitor and answers y: caution confirmed" erik y
transaction "erik (engineers) runs monitor and answers n: caution declined" erik n
transaction "vera (no listed group) runs monitor: refused" vera ""
