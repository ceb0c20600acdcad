#!/bin/sh
# The audit trail through a real syslog socket: in a private mount namespace,
# a tmpfs over /dev (with null, zero, urandom, random, tty and full bound back)
# and a receiver at /dev/log; decisions run through libpam with nss_wrapper
# users, with and without the module argument "audit"; the records are read
# back. Nothing outside the namespace changes.
#
#   tests/audit/run.sh BUILD_DIR FIXTURE_DIR
#
# Exit status 77 (skipped) with one line saying why when it cannot run: it
# needs root.
set -eu
# A remote login of the one who runs the tests must not choose the tables here.
unset SSH_CLIENT SSH_CONNECTION
build=$(cd "$1" && pwd)
fixtures=$(cd "$2" && pwd)
module=$build/linux_pam_askconfirm/pam_tervanauth.so
host=$build/host/tervan_host
receiver=$build/tests/syslog_receiver

skip() {
    echo "SKIPPED: audit tests: $*"
    exit 77
}

if [ -z "${TERVAN_IN_NAMESPACE:-}" ]; then
    [ "$(id -u)" -eq 0 ] || skip "a private /dev/log needs root (a mount namespace)"
    unshare --mount --propagation private true 2>/dev/null ||
        skip "unshare cannot make a mount namespace here"
    TERVAN_IN_NAMESPACE=1 exec unshare --mount --propagation private "$0" "$@"
fi

work=$(mktemp -d /tmp/tervan-audit.XXXXXX)
old_dev=$work/olddev
mkdir "$old_dev"
mount --rbind /dev "$old_dev"
mount -t tmpfs tmpfs /dev
for device in null zero urandom random tty full; do
    touch "/dev/$device"
    mount --bind "$old_dev/$device" "/dev/$device"
done
records=$work/records
: >"$records"
"$receiver" /dev/log "$records" &
receiver_pid=$!
trap 'kill $receiver_pid 2>/dev/null || true; umount -l "$old_dev" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in 1 2 3 4 5 6 7 8 9 10; do [ -S /dev/log ] && break; sleep 0.1; done

mkdir "$work/pam.d" "$work/bin"
cp "$fixtures/local.tab" "$fixtures/remote.tab" "$work/"
ln -s "$host" "$work/bin/monitor"
service() { # name, module arguments
    echo "auth required $module $2" >"$work/pam.d/$1"
}
service audited "audit $work/local.tab $work/remote.tab"
service silent "$work/local.tab $work/remote.tab"
service audited_wrong "audit"
service audited_missing "audit $work/missing.tab"

decide() { # service, user, [answer [host option...]]
    service=$1 user=$2
    shift 2
    if [ $# -ge 1 ]; then
        answer=$1
        shift
        set -- --answer "$answer" "$@"
    fi
    LD_PRELOAD=libnss_wrapper.so NSS_WRAPPER_PASSWD="$fixtures/passwd" \
        NSS_WRAPPER_GROUP="$fixtures/group" \
        "$work/bin/monitor" --user "$user" "$@" "$work/pam.d" "$service" >/dev/null 2>&1 || true
}

decide audited alice            # granted at once: no record
decide audited bob y            # caution confirmed
decide audited bob 'no way'     # caution declined
decide audited carol            # no listed group
decide audited nobody           # no passwd entry
decide audited_wrong alice      # no table among the arguments
decide audited_missing alice    # the table is missing
decide audited "$(printf 'eve\nforged: user=root')"   # a name that tries to forge a record
decide silent carol             # no audit asked: no record
# The conversation sets another PAM user while the caution is asked: the
# record names the user the decision was made for.
decide audited bob y --user-after-prompt carol
decide audited 'back\slash'     # a backslash is escaped too
long_name=$(printf 'a%.0s' $(seq 600))
decide audited "$long_name"     # cut to the record's 511 bytes
SSH_CLIENT='192.0.2.7 50000 22' decide audited carol   # the remote table is named remote
SSH_CONNECTION='192.0.2.7 50000 192.0.2.1 22' decide audited carol   # SSH_CONNECTION alone is remote too
sleep 0.3

failures=0
module_records=$(grep 'pam_tervanauth(' "$records" | sed 's/^.*pam_tervanauth(/pam_tervanauth(/' || true)
expect() { # the record's text after "pam_tervanauth(SERVICE:auth): "
    if printf '%s\n' "$module_records" | grep -qxF "pam_tervanauth($1"; then
        echo "ok: $1"
    else
        echo "FAIL: no record pam_tervanauth($1"
        failures=$((failures + 1))
    fi
}
local="table=local file=$work/local.tab"
expect "audited:auth): caution confirmed: user=bob program=monitor $local login=local"
expect "audited:auth): caution declined: user=bob program=monitor $local login=local"
expect "audited:auth): refused: user=carol program=monitor $local reason=no listed group login=local"
expect "audited:auth): refused: user=nobody program=monitor $local reason=no passwd entry login=local"
# Refused before the decision asks for the user: the user libpam holds.
expect "audited_wrong:auth): refused: user=alice program=monitor table=none reason=wrong arguments login=local"
expect "audited_missing:auth): refused: user=alice program=monitor table=local file=$work/missing.tab reason=table missing or unreadable login=local"
expect "audited:auth): refused: user=eve\\x0aforged:\\x20user=root program=monitor $local reason=no passwd entry login=local"
expect "audited:auth): refused: user=back\\x5cslash program=monitor $local reason=no passwd entry login=local"
expect "audited:auth): refused: user=carol program=monitor table=remote file=$work/remote.tab reason=no listed group login=remote:SSH_CLIENT"
expect "audited:auth): refused: user=carol program=monitor table=remote file=$work/remote.tab reason=no listed group login=remote:SSH_CONNECTION"
cut_name=$(printf 'a%.0s' $(seq 511))
expect "audited:auth): refused: user=$cut_name program=monitor $local reason=no passwd entry login=local"
confirmed=$(printf '%s\n' "$module_records" | grep -cxF "pam_tervanauth(audited:auth): caution confirmed: user=bob program=monitor $local login=local" || true)
if [ "$confirmed" -ne 2 ]; then
    echo "FAIL: $confirmed records of bob's confirmed caution, expected 2 (one with the user changed during the prompt)"
    failures=$((failures + 1))
fi
count=$(printf '%s\n' "$module_records" | grep -c . || true)
if [ "$count" -ne 12 ]; then
    echo "FAIL: $count records, expected 12 (none for a grant at once, none without audit):"
    printf '%s\n' "$module_records" | sed 's/^/    /'
    failures=$((failures + 1))
fi
if grep -q 'no way' "$records"; then
    echo "FAIL: a record holds the answer's text"
    failures=$((failures + 1))
fi

# A decline where no thread can be had ends the process at once; its record
# is sent only if the system log takes it without waiting, under the
# module's own tag (syslog(3) could wait).
before=$(wc -l <"$records")
LD_PRELOAD="$build/tests/libthread_fault.so libnss_wrapper.so" NSS_WRAPPER_PASSWD="$fixtures/passwd" \
    NSS_WRAPPER_GROUP="$fixtures/group" TERVAN_THREADS_ALLOWED=0 \
    "$work/bin/monitor" --user bob --answer n "$work/pam.d" audited >/dev/null 2>&1 && status=0 || status=$?
sleep 0.3
threadless=$(tail -n +"$((before + 1))" "$records")
if [ "$status" -eq 7 ] && printf '%s\n' "$threadless" |
    grep -qx "^<85>pam_tervanauth\[[0-9]*\]: pam_tervanauth(audited:auth): caution declined: user=bob program=monitor $local login=local"; then
    echo "ok: a decline with no thread to be had is recorded, and ends with 7"
else
    echo "FAIL: a decline with no thread (status $status) left no record under the module's tag:"
    printf '%s\n' "$threadless" | sed 's/^/    /'
    failures=$((failures + 1))
fi

# A setuid host that never calls openlog would log under its argv[0], which
# the caller writes: in secure-execution mode the module sends its records
# under its own tag. The setuid copy lives on a tmpfs of the namespace's own
# (without nosuid); the caller is uid 4001, with no passwd entry to need.
suid=$work/suid
mkdir "$suid"
mount -t tmpfs -o mode=755 tmpfs "$suid"
trap 'kill $receiver_pid 2>/dev/null || true; umount -l "$suid" "$old_dev" 2>/dev/null || true; rm -rf "$work"' EXIT
cp "$host" "$suid/monitor"
chmod 4755 "$suid/monitor"
chmod 711 "$work"
chmod 755 "$work/pam.d"
chmod 644 "$work/pam.d/audited"
# libpam logs a missing "other" under the host's tag too, which is not the
# module's to change.
echo "auth required pam_deny.so" >"$work/pam.d/other"
before=$(wc -l <"$records")
forged=$(printf 'forged: caution confirmed: user=root program=monitor\nx')
# The caller's TZ would date a record as syslog(3) stamps it: the record
# carries no time of its own, and the system log stamps it on receipt.
setpriv --reuid=4001 --regid=4001 --clear-groups -- \
    env TZ=UTC+20 bash -c 'exec -a "$1" "$0" --user nosuchuser "$2" audited' \
    "$suid/monitor" "$forged" "$work/pam.d" >/dev/null 2>&1 || true
sleep 0.3
setuid_records=$(tail -n +"$((before + 1))" "$records")
tag='^<85>pam_tervanauth\[[0-9]*\]: '
if printf '%s\n' "$setuid_records" | grep -qx "${tag}pam_tervanauth(audited:auth): refused: user=nosuchuser program=monitor table=local file=$work/local.tab reason=no passwd entry login=local"; then
    echo "ok: a setuid host's record is under the module's own tag"
else
    echo "FAIL: no record under the tag pam_tervanauth from the setuid host:"
    printf '%s\n' "$setuid_records" | sed 's/^/    /'
    failures=$((failures + 1))
fi
if printf '%s\n' "$setuid_records" | grep -q forged; then
    echo "FAIL: the caller's argv[0] reached the log:"
    printf '%s\n' "$setuid_records" | sed 's/^/    /'
    failures=$((failures + 1))
fi

# Where logind places every login (a booted systemd: /run/systemd/system) a
# setuid caller with no session of its own comes from an unknown place, and
# its record says so (a /run of the namespace's own).
mount -t tmpfs -o mode=755 tmpfs /run
mkdir -p /run/systemd/system
before=$(wc -l <"$records")
setpriv --reuid=4001 --regid=4001 --clear-groups -- \
    "$suid/monitor" --user nosuchuser "$work/pam.d" audited >/dev/null 2>&1 || true
sleep 0.3
unplaced=$(tail -n +"$((before + 1))" "$records")
if printf '%s\n' "$unplaced" | grep -q "${tag}pam_tervanauth(audited:auth): refused: user=nosuchuser program=monitor table=.* login=unknown:no-logind-session$"; then
    echo "ok: a setuid caller logind did not place is logged as from an unknown place"
else
    echo "FAIL: no login=unknown record for a setuid caller logind did not place:"
    printf '%s\n' "$unplaced" | sed 's/^/    /'
    failures=$((failures + 1))
fi
umount /run

# A system log that listens on a stream socket gets the same record, ended
# by its NUL.
kill "$receiver_pid" 2>/dev/null || true
wait "$receiver_pid" 2>/dev/null || true
rm -f /dev/log
stream_records=$work/stream-records
: >"$stream_records"
"$receiver" /dev/log "$stream_records" stream &
receiver_pid=$!
for _ in 1 2 3 4 5 6 7 8 9 10; do [ -S /dev/log ] && break; sleep 0.1; done
setpriv --reuid=4001 --regid=4001 --clear-groups -- \
    "$suid/monitor" --user nosuchuser "$work/pam.d" audited >/dev/null 2>&1 || true
sleep 0.3
# The receiver marks a record the sender closed without its NUL.
if grep "${tag}pam_tervanauth(audited:auth): refused: user=nosuchuser program=monitor table=" "$stream_records" |
    grep -qv ' \[no NUL\]$'; then
    echo "ok: a stream system log gets the setuid host's record, ended by its NUL"
else
    echo "FAIL: no NUL-ended record on the stream system log:"
    sed 's/^/    /' "$stream_records"
    failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || exit 1
echo "all audit records as expected"
