#!/bin/sh
# A private directory service for the module's tests: in a mount namespace of
# its own, slapd on 127.0.0.1 with the fixture, nslcd, and an nsswitch.conf of
# "files ldap"; then the directory tests (or, with --bench, the figures). On
# every way out both daemons stop; nothing outside the namespace changes.
#
#   tests/directory/run.sh BUILD_DIR [--bench]
#
# Exit status 77 (skipped) with one line saying why when the namespace cannot
# be made: it needs root.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
mode=${2:-test}

skip() {
    echo "SKIPPED: directory tests: $*"
    exit 77
}

if [ -z "${TERVAN_IN_NAMESPACE:-}" ]; then
    [ "$(id -u)" -eq 0 ] || skip "making a private mount namespace needs root"
    for tool in unshare slapd slapadd ldapsearch nslcd; do
        command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing (scripts/setup.sh installs it)"
    done
    unshare --mount --propagation private true 2>/dev/null ||
        skip "unshare cannot make a mount namespace here"
    TERVAN_IN_NAMESPACE=1 exec unshare --mount --propagation private "$0" "$@"
fi

work=$(mktemp -d /tmp/tervan-directory.XXXXXX)
chmod 755 "$work"
port=$((20000 + $$ % 20000))
uri="ldap://127.0.0.1:$port/"
base=dc=tervan,dc=test

stop_daemons() {
    for pidfile in "$work/sssd.pid" /run/nslcd/nslcd.pid "$work/slapd.pid"; do
        if [ -s "$pidfile" ]; then
            pid=$(cat "$pidfile")
            kill -CONT "$pid" 2>/dev/null || true
            kill "$pid" 2>/dev/null || true
            for _ in 1 2 3 4 5 6 7 8 9 10; do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
            kill -9 "$pid" 2>/dev/null || true
        fi
    done
}
trap 'stop_daemons; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM

# The server: a generated configuration and database in the work folder.
mkdir "$work/db"
cat >"$work/slapd.conf" <<CONF
include /etc/ldap/schema/core.schema
include /etc/ldap/schema/cosine.schema
include /etc/ldap/schema/nis.schema
include /etc/ldap/schema/inetorgperson.schema
pidfile $work/slapd.pid
# slapctl pending N sets conn_max_pending here (slapd's default is 100).
include $work/slapd-limits.conf
modulepath /usr/lib/ldap
moduleload back_mdb
database mdb
suffix "$base"
rootdn "cn=admin,$base"
directory $work/db
maxsize 268435456
index objectClass,uid,memberUid,cn,uidNumber,gidNumber eq
access to * by * read
CONF
# The bench runs at a site's scale: 10,000 users, 500 more groups.
if [ "$mode" = --bench ]; then
    "$here/make-fixture.sh" 10000 500 >"$work/fixture.ldif"
else
    "$here/make-fixture.sh" >"$work/fixture.ldif"
fi
: >"$work/slapd-limits.conf"
slapadd -q -f "$work/slapd.conf" -l "$work/fixture.ldif"

# slapctl start|stop|pause|resume: the tests' handle on the server. The stats
# log (one line per search) is what the figures count.
cat >"$work/slapctl" <<CTL
#!/bin/sh
case "\$1" in
start)
    slapd -f "$work/slapd.conf" -h "$uri" -d 256 2>>"$work/slapd.log" &
    for _ in \$(seq 50); do
        ldapsearch -x -LLL -H "$uri" -b "$base" -s base dn >/dev/null 2>&1 && exit 0
        sleep 0.1
    done
    echo "slapd did not start" >&2; exit 1 ;;
stop)
    pid=\$(cat "$work/slapd.pid"); kill "\$pid"
    while kill -0 "\$pid" 2>/dev/null; do sleep 0.1; done ;;
pause) kill -STOP "\$(cat "$work/slapd.pid")" ;;
resume) kill -CONT "\$(cat "$work/slapd.pid")" ;;
pending) "\$0" stop; echo "conn_max_pending \$2" >"$work/slapd-limits.conf"; "\$0" start ;;
esac
CTL
chmod +x "$work/slapctl"
"$work/slapctl" start

# The site's configuration as examples/directory gives it, made a test
# site's as the file itself says (its "#test-site:" lines in place of the TLS
# ones), with this server's URI and base: the files the directory page shows
# are the ones tested.
examples=$here/../../examples/directory
test_site() { # example, the TLS lines (an extended regular expression)
    sed -E -e "/$2/d" -e 's/^#test-site: //' \
        -e "s|ldap://ldap.example.org|$uri|" -e "s|dc=example,dc=org|$base|" "$1"
}

# The name service: nslcd, with the tests' low limits, and files before ldap.
{
    test_site "$examples/nslcd.conf" '^(ssl start_tls|tls_reqcert demand|tls_cacertfile )'
    printf 'idle_timelimit 30\nreconnect_sleeptime 1\nreconnect_retrytime 2\n'
} >"$work/nslcd.conf"
chgrp nslcd "$work/nslcd.conf"
chmod 640 "$work/nslcd.conf"
printf 'passwd: files ldap\ngroup: files ldap\nshadow: files\nhosts: files\n' >"$work/nsswitch.conf"
# Local users beside the directory's.
cp /etc/passwd "$work/passwd"
cp /etc/group "$work/group"
echo "loc_op:x:1500:1500:local operator:/nonexistent:/usr/sbin/nologin" >>"$work/passwd"
printf 'loc_op:x:1500:\nlocops:x:1600:loc_op\n' >>"$work/group"

mount --bind "$work/nslcd.conf" /etc/nslcd.conf
mount --bind "$work/nsswitch.conf" /etc/nsswitch.conf
mount --bind "$work/passwd" /etc/passwd
mount --bind "$work/group" /etc/group
# A private /run holds nslcd's socket and hides any nscd cache of the host's.
mount -t tmpfs tmpfs /run
mkdir /run/nslcd
chown nslcd:nslcd /run/nslcd
nslcd

getent passwd dir_op >/dev/null || { echo "directory users are not visible" >&2; exit 1; }

printf '%s\n' \
    "bigcheck	NOPROMPTGROUPS=biggroup" \
    "bygid	NOPROMPTGROUPS=30001" \
    "coldmon	NOPROMPTGROUPS=coldops" \
    "digits	NOPROMPTGROUPS=5555" \
    "dirmon	NOPROMPTGROUPS=dirops,locops	PROMPTGROUPS=direng" \
    "primary	NOPROMPTGROUPS=primaryonly" \
    "tenth	NOPROMPTGROUPS=decoy1,decoy2,decoy3,decoy4,decoy5,decoy6,decoy7,decoy8,decoy9,dirops" \
    "twenty	NOPROMPTGROUPS=decoy1,decoy2,decoy3,decoy4,decoy5,decoy6,decoy7,decoy8,decoy9,30101,30102,30103,30104,30105,30106,30107,30108,30109,nosuchgroup,dirops" \
    >"$work/directory.tab"

export TERVAN_DIRECTORY_TABLE="$work/directory.tab"
export TERVAN_SLAPCTL="$work/slapctl"
export TERVAN_SLAPD_LOG="$work/slapd.log"
export TERVAN_DIRECTORY_SERVICE=nslcd
# The decisions first, the outages last: a name service recovering from one
# must not be what the decisions measure.
run_tests() {
    "$build/tests/directory_tests" --gtest_filter='Directory/*'
    page_review
    "$build/tests/directory_tests" --gtest_filter='DirectoryTest.*'
}
# The directory page's review commands as written, against the fixture: its
# groups dirops and direng for the page's operators and engineers, and the
# installed tables in a directory of their own. A change that gives direng
# dirmon must fail the gate whether or not the name service lists dir_eng,
# and the users the page's getent line names must show him.
page_review() {
    page=$work/page.$TERVAN_DIRECTORY_SERVICE
    mkdir -p "$page/etc"
    chmod 755 "$work" "$page" "$page/etc"
    printf 'dirmon\tNOPROMPTGROUPS=dirops\n' | tee "$page/etc/local.tab" "$page/etc/remote.tab" \
        "$page/remote.tab" >/dev/null
    printf 'dirmon\tNOPROMPTGROUPS=dirops,direng\n' >"$page/local.tab"
    chmod 644 "$page"/*.tab "$page"/etc/*.tab
    awk '/^7\. \*\*Reviewing table changes/ { on = 1 }
         on && /```sh/ { grab = 1; next }
         grab && /```/ { exit }
         grab { sub(/^   /, ""); print }' "$here/../../docs/directory.md" |
        sed -e "s|/usr/sbin/tervanauth-check|$build/admin/tervanauth-check|" \
            -e "s|/etc/tervanauth/|$page/etc/|g" -e 's/operators engineers/dirops direng/' \
            >"$page/commands.sh"
    grep -q -- '--fail-on-growth' "$page/commands.sh" || { echo "the page has no review commands" >&2; exit 1; }
    (cd "$page" && sh -x ./commands.sh) >"$page/out" 2>&1 || true
    for expected in "members of direng: dirmon refused -> granted" \
        "dir_eng dirmon: refused -> granted"; do
        grep -qF "$expected" "$page/out" ||
            { cat "$page/out" >&2; echo "the directory page's review does not say: $expected" >&2; exit 1; }
    done
    grep -qx dir_eng "$page/users.txt" || { echo "the page's getent line misses dir_eng" >&2; exit 1; }
    echo "ok: the directory page's review commands through $TERVAN_DIRECTORY_SERVICE"
}
if [ "$mode" = --bench ]; then
    "$here/bench.sh" "$build"
else
    run_tests
fi

# Then the same through SSSD (the ldap id provider, rfc2307, no TLS), from
# the tree scripts/setup.sh unpacked without installing it: laid over /usr,
# with its state (/var/lib/sss) in an overlay whose changes stay in the work
# folder, its configuration there too, and "files sss" in the namespace's
# nsswitch.conf. Nothing of it reaches the system outside the namespace.
sssd_root=/var/cache/tervanauth-test/sssd
if [ ! -x "$sssd_root/usr/sbin/sssd" ]; then
    echo "SKIPPED: SSSD: $sssd_root is missing (scripts/setup.sh unpacks it)"
    exit 0
fi
kill "$(cat /run/nslcd/nslcd.pid)"
mount -t overlay overlay -o "lowerdir=$sssd_root/usr:/usr" /usr
mkdir "$work/varlib-upper" "$work/varlib-work"
mount -t overlay overlay \
    -o "lowerdir=$sssd_root/var/lib:/var/lib,upperdir=$work/varlib-upper,workdir=$work/varlib-work" \
    /var/lib
# SSSD from its example, asking again at once after the directory (the tests
# measure SSSD, not its patience) and back online soon after it returns (the
# default waits 60 s).
test_site "$examples/sssd.conf" \
    '^(ldap_id_use_start_tls = true|ldap_tls_reqcert = demand|ldap_tls_cacert = )' |
    sed -e '/^\[nss\]$/a entry_negative_timeout = 0' \
        -e '/^\[domain\/site\]$/a offline_timeout = 2' >"$work/sssd.conf"
chmod 600 "$work/sssd.conf"
printf 'passwd: files sss\ngroup: files sss\nshadow: files\nhosts: files\n' >"$work/nsswitch.conf"
# sssdctl start|cold|online: SSSD started, restarted with its cache emptied,
# or told to try the directory again now (SIGUSR2) rather than at its next
# retry.
cat >"$work/sssdctl" <<CTL
#!/bin/sh
if [ "\$1" = online ]; then
    kill -USR2 "\$(cat "$work/sssd.pid")"
    exit 0
fi
if [ "\$1" = cold ]; then
    pid=\$(cat "$work/sssd.pid"); kill "\$pid"
    while kill -0 "\$pid" 2>/dev/null; do sleep 0.1; done
    rm -rf /var/lib/sss/db/* /var/lib/sss/mc/*
fi
sssd -i -c "$work/sssd.conf" --logger=stderr >>"$work/sssd.log" 2>&1 &
echo \$! >"$work/sssd.pid"
for _ in \$(seq 100); do
    getent passwd dir_op >/dev/null 2>&1 && exit 0
    sleep 0.1
done
echo "SSSD does not answer" >&2; tail -20 "$work/sssd.log" >&2; exit 1
CTL
chmod +x "$work/sssdctl"
"$work/sssdctl" start
export TERVAN_SSSDCTL="$work/sssdctl"
export TERVAN_DIRECTORY_SERVICE=sssd
if [ "$mode" = --bench ]; then
    "$here/bench.sh" "$build" sssd
else
    run_tests
fi
