#!/bin/sh
# The module inside a setuid-root host, as an attacker meets it: in a private
# mount namespace, a passwd and group file of test users bound over /etc's
# (preloads such as nss_wrapper do not reach a setuid program), a setuid-root
# copy of the test host in a root-owned directory on a tmpfs of the
# namespace's own, run as an unprivileged user with an honest argv[0], a
# forged one and a symlink of the user's. Also a host in a PID namespace
# without a /proc of its own. Nothing outside the namespace changes; /etc is
# checked afterwards.
#
#   tests/setuid/run.sh BUILD_DIR
#
# Exit status 77 (skipped) with one line saying why when it cannot run: it
# needs root.
set -eu
# A remote login of the one who runs the tests must not choose the tables here.
unset SSH_CLIENT SSH_CONNECTION
build=$(cd "$1" && pwd)
module=$build/linux_pam_askconfirm/pam_tervanauth.so
host=$build/host/tervan_host
named_host=$build/host/tervan_host_named

skip() {
    echo "SKIPPED: setuid tests: $*"
    exit 77
}

if [ -z "${TERVAN_IN_NAMESPACE:-}" ]; then
    [ "$(id -u)" -eq 0 ] || skip "a setuid-root host and a private mount namespace need root"
    for tool in unshare setpriv; do
        command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing"
    done
    unshare --mount --propagation private true 2>/dev/null ||
        skip "unshare cannot make a mount namespace here"
    before=$(cat /etc/passwd /etc/group | sha256sum)
    # Directories of this run's own: the suite, root's and 0755 all the way,
    # on a tmpfs mounted without nosuid inside the namespace; and the layer
    # of the namespace's /run, an overlay of the machine's, where logind's
    # session records are staged without making /run/systemd on the machine.
    TERVAN_SETUID_DIR=$(mktemp -d /run/tervan-setuid.XXXXXX)
    chmod 755 "$TERVAN_SETUID_DIR"
    TERVAN_RUN_LAYER=$(mktemp -d /tmp/tervan-run.XXXXXX)
    export TERVAN_SETUID_DIR TERVAN_RUN_LAYER
    status=0
    TERVAN_IN_NAMESPACE=1 unshare --mount --propagation private "$0" "$@" || status=$?
    rmdir "$TERVAN_SETUID_DIR" "$TERVAN_RUN_LAYER" 2>/dev/null || true
    after=$(cat /etc/passwd /etc/group | sha256sum)
    if [ "$before" != "$after" ]; then
        echo "FAIL: /etc/passwd or /etc/group changed"
        exit 1
    fi
    exit "$status"
fi

mount -t tmpfs tmpfs "$TERVAN_RUN_LAYER"
mkdir "$TERVAN_RUN_LAYER/up" "$TERVAN_RUN_LAYER/work"
mount -t overlay overlay \
    -o "lowerdir=/run,upperdir=$TERVAN_RUN_LAYER/up,workdir=$TERVAN_RUN_LAYER/work" /run
mkdir -p /run/systemd/sessions

failures=0
check() { # what, expected result (0 granted, 7 refused), actual output
    actual=$(printf '%s\n' "$3" | sed -n 's/^result: //p')
    if [ "$actual" = "$2" ]; then
        echo "ok: $1"
    else
        echo "FAIL: $1: expected result $2, got '${actual:-none}'"
        printf '%s\n' "$3" | sed 's/^/    /'
        failures=$((failures + 1))
    fi
}

# Root-owned, 0755, and on a mount without nosuid: a tmpfs of our own.
suite=$TERVAN_SETUID_DIR
mount -t tmpfs -o mode=755 tmpfs "$suite"
mkdir -m 755 "$suite/bin" "$suite/pam.d" "$suite/etc"
cp "$host" "$suite/bin/strictapp"
cp "$named_host" "$suite/bin/namedapp"
chmod 4755 "$suite/bin/strictapp" "$suite/bin/namedapp"
case "$(findmnt -n -T "$suite/bin" -o OPTIONS)" in
*nosuid*) skip "$suite is mounted nosuid" ;;
esac

cat >"$suite/etc/passwd" <<'USERS'
root:x:0:0:root:/root:/bin/sh
tuser:x:4001:4001:test user:/nonexistent:/bin/sh
USERS
cat >"$suite/etc/group" <<'GROUPS'
root:x:0:
tuser:x:4001:
operators:x:4100:tuser
GROUPS
chmod 644 "$suite/etc/passwd" "$suite/etc/group"
mount --bind "$suite/etc/passwd" /etc/passwd
mount --bind "$suite/etc/group" /etc/group

# permissive grants tuser; strictapp grants only root's group.
printf 'namedapp\tNOPROMPTGROUPS=root\nokapp\tNOPROMPTGROUPS=operators\npermissive\tNOPROMPTGROUPS=operators\nstrictapp\tNOPROMPTGROUPS=root\n' \
    >"$suite/access.tab"
chmod 644 "$suite/access.tab"
echo "auth required $module $suite/access.tab" >"$suite/pam.d/svc"
chmod 644 "$suite/pam.d/svc"

as_user() {
    setpriv --reuid=4001 --regid=4001 --clear-groups -- "$@" 2>&1 || true
}

check "an honest argv[0]: the row of strictapp refuses" 7 \
    "$(as_user "$suite/bin/strictapp" --user tuser "$suite/pam.d" svc)"
check "a forged argv[0] does not choose the row" 7 \
    "$(as_user bash -c 'exec -a permissive "$0" --user tuser "$1" svc' "$suite/bin/strictapp" "$suite/pam.d")"
scratch=$(mktemp -d)
chown 4001:4001 "$scratch"
as_user ln -s "$suite/bin/strictapp" "$scratch/permissive" >/dev/null
check "a symlink of the user's does not choose the row" 7 \
    "$(as_user "$scratch/permissive" --user tuser "$suite/pam.d" svc)"
rm -rf "$scratch"

# The executable's own name does grant where its row does.
cp "$host" "$suite/bin/okapp"
chmod 4755 "$suite/bin/okapp"
check "the row of the executable's own name grants" 0 \
    "$(as_user bash -c 'exec -a strictapp "$0" --user tuser "$1" svc' "$suite/bin/okapp" "$suite/pam.d")"

# A setgid host its users may run but not read (2711) is named by its
# executable too: the module looks at /proc/self/exe without opening it for
# reading.
mkdir -m 755 "$suite/sgid"
cp "$host" "$suite/sgid/okapp"
chgrp 0 "$suite/sgid/okapp"
chmod 2711 "$suite/sgid/okapp"
check "a setgid host its users cannot read is named by its executable" 0 \
    "$(as_user bash -c 'exec -a strictapp "$0" --user tuser "$1" svc' "$suite/sgid/okapp" "$suite/pam.d")"

# glibc's files backend answers a group it does not find with success and a
# null result, the entry left as the file's last line (operators, which lists
# tuser): under "grouplist" that is no group, not the last line's.
printf 'nsgapp\tNOPROMPTGROUPS=nosuchgroup\n' >"$suite/nosuch.tab"
chmod 644 "$suite/nosuch.tab"
echo "auth required $module grouplist $suite/nosuch.tab" >"$suite/pam.d/svc_grouplist"
chmod 644 "$suite/pam.d/svc_grouplist"
cp "$host" "$suite/bin/nsgapp"
check "grouplist through the files backend: a missing group grants nobody" 7 \
    "$(as_user "$suite/bin/nsgapp" --user tuser "$suite/pam.d" svc_grouplist)"

# A hard link carries the name it was run under into /proc/self/exe: with
# fs.protected_hardlinks=0 (or a link made while it was) a user could link a
# setuid strictapp as permissive. Made here by root, to the same effect.
mkdir -m 755 "$suite/linked"
ln "$suite/bin/strictapp" "$suite/linked/permissive"
check "a hard link of a setuid program does not choose the row" 7 \
    "$(as_user "$suite/linked/permissive" --user tuser "$suite/pam.d" svc)"
ln "$suite/bin/okapp" "$suite/linked/okapp-too"
check "a setuid program with a second link is refused under its own name" 7 \
    "$(as_user "$suite/bin/okapp" --user tuser "$suite/pam.d" svc)"
rm -r "$suite/linked"

# The host's own prog_name still names it.
check "a host's prog_name names it in a setuid host too" 0 \
    "$(as_user "$suite/bin/namedapp" --prog-name okapp --user tuser "$suite/pam.d" svc)"

# The debug report is the caller's environment: it stays off.
out=$(as_user env TERVAN_LDAP_DEBUG=1 "$suite/bin/okapp" --user tuser "$suite/pam.d" svc)
check "a setuid host decides with TERVAN_LDAP_DEBUG set" 0 "$out"
if printf '%s\n' "$out" | grep -q '^DEBUG:'; then
    echo "FAIL: the debug report was written in a setuid host"
    failures=$((failures + 1))
else
    echo "ok: no debug report in a setuid host"
fi

# A declined caution ends the process with 7 whatever limits the caller set
# before the privileged host: RLIMIT_NPROC is counted against the caller's
# uid, so a setgid host with an input thread gets no other (the process
# ends at once; glibc 2.41's exit would wait for stdin's lock); the caller
# is a uid no other test runs as, so that its count is this test's alone.
# RLIMIT_AS survives the exec into a setuid-root one, where only a small
# stack fits (the watchdog then cuts an exit handler of 30 s at 5 s).
printf 'cautionapp\tPROMPTGROUPS=operators\n' >"$suite/caution.tab"
chmod 644 "$suite/caution.tab"
echo "auth required $module $suite/caution.tab" >"$suite/pam.d/svc_caution"
chmod 644 "$suite/pam.d/svc_caution"
cp "$host" "$suite/sgid/cautionapp"
chgrp 0 "$suite/sgid/cautionapp"
chmod 2755 "$suite/sgid/cautionapp"
cp "$host" "$suite/bin/cautionapp"
chmod 4755 "$suite/bin/cautionapp"
ends_with_seven() { # what, what the output must hold, what it must not (or ""), command...
    what=$1 needed=$2 forbidden=$3
    shift 3
    status=0
    out=$(timeout 40 setpriv --reuid=4777 --regid=4777 --clear-groups -- "$@" 2>&1) || status=$?
    if [ "$status" -eq 7 ] && printf '%s\n' "$out" | grep -qF "$needed" &&
        { [ -z "$forbidden" ] || ! printf '%s\n' "$out" | grep -qF "$forbidden"; }; then
        echo "ok: $what"
    else
        echo "FAIL: $what: status $status (124: still running after 40 s)"
        printf '%s\n' "$out" | sed 's/^/    /'
        failures=$((failures + 1))
    fi
}
ends_with_seven "a setgid host at the caller's thread limit ends a decline with 7 at once" \
    "Exiting." "exit_handler_done" prlimit --nproc=2 -- "$suite/sgid/cautionapp" \
    --stdin-reader --slow-exit-handler 30000 --user tuser --answer n "$suite/pam.d" svc_caution
# A sanitizer's runtime reserves its shadow memory at start: no 16 MB space.
if readelf -d "$host" | grep -q 'san\.so'; then
    echo "SKIPPED: the small address space: the host is built with a sanitizer"
else
    ends_with_seven "a setuid host in a small address space ends a decline with 7, its watchdog running" \
        "did not end within 5 s of the declined caution" "" prlimit --as=16384000 -- \
        "$suite/bin/cautionapp" --slow-exit-handler 30000 --user tuser --answer n "$suite/pam.d" svc_caution
fi

# The caller of a setuid host may signal it: SIGINT in the pause after a
# decline, to a host that leaves it to its default, exits with 0 from its
# handler, or jumps back into its main loop, still ends it with 7.
for handler in default exit jump; do
    answered=$(mktemp /tmp/tervan-answered.XXXXXX)
    setpriv --reuid=4777 --regid=4777 --clear-groups -- "$suite/bin/cautionapp" --interrupt-handler $handler \
        --user tuser --answer n "$suite/pam.d" svc_caution >"$answered" 2>&1 &
    pid=$!
    tries=0
    until grep -q '^conv\[' "$answered" || [ $tries -ge 500 ]; do
        sleep 0.01
        tries=$((tries + 1))
    done
    sleep 0.1 # the answer is in; the pause before the exit is 0.5 s
    setpriv --reuid=4777 --regid=4777 --clear-groups -- kill -INT "$pid" || true
    status=0
    wait "$pid" || status=$?
    if [ "$status" -eq 7 ] && grep -q "Exiting." "$answered" && ! grep -q "interrupted" "$answered"; then
        echo "ok: the caller's SIGINT after a decline in a setuid host ($handler handler): 7"
    else
        echo "FAIL: the caller's SIGINT after a decline in a setuid host ($handler handler): status $status"
        sed 's/^/    /' "$answered"
        failures=$((failures + 1))
    fi
    rm -f "$answered"
done

# A PID namespace without its own /proc: /proc/<getpid()> is another process
# there; the module reads /proc/self.
cp "$host" "$suite/bin/okapp-plain"
ln -s okapp-plain "$suite/bin/permissive"
check "in a new PID namespace the program is still named from its own command line" 0 \
    "$(unshare --pid --fork "$suite/bin/permissive" --user tuser "$suite/pam.d" svc 2>&1 || true)"

# Remote logins as logind records them, without systemd running: a session
# record on a tmpfs over /run/systemd/sessions, and a session scope in each
# systemd cgroup hierarchy (cgroup2, and the named v1 one) that the host is
# moved into. The remote table grants tuser remoteapp, the local one does not.
mount -t tmpfs -o mode=755 tmpfs /run/systemd
mkdir -m 755 /run/systemd/sessions
printf 'remoteapp\tNOPROMPTGROUPS=root\n' >"$suite/local2.tab"
printf 'remoteapp\tNOPROMPTGROUPS=operators\n' >"$suite/remote2.tab"
chmod 644 "$suite/local2.tab" "$suite/remote2.tab"
echo "auth required $module $suite/local2.tab $suite/remote2.tab" >"$suite/pam.d/svc2"
chmod 644 "$suite/pam.d/svc2"
cp "$host" "$suite/bin/remoteapp"
chmod 4755 "$suite/bin/remoteapp"
mkdir -m 755 "$suite/plain"
cp "$host" "$suite/plain/remoteapp"
chmod 755 "$suite/plain/remoteapp"

hierarchies=$(awk '{ for (i = 7; $i != "-"; i++) {}
                      if ($(i + 1) == "cgroup2" || ($(i + 1) == "cgroup" && $(i + 3) ~ /(^|,)name=systemd(,|$)/))
                          print $5 }' /proc/self/mountinfo)
# The hierarchies are the machine's, shared with any other run of this test:
# the scopes are named after this run's process, and a slice another run
# makes first is used as it is.
made_cgroups=""
make_cgroups() { # path under each hierarchy...
    for root in $hierarchies; do
        for part in "$@"; do
            if mkdir "$root/$part" 2>/dev/null; then
                made_cgroups="$root/$part $made_cgroups"
            elif [ ! -d "$root/$part" ]; then
                echo "FAIL: cannot make the cgroup $root/$part"
                failures=$((failures + 1))
            fi
        done
    done
}
remote_session=${$}1
local_session=${$}0
loopback_session=${$}2
# The records as pam_systemd has logind write them: an SSH login from
# another host; a console login; and an SSH login that reached sshd over
# loopback (ssh localhost, a port forward or a tunnel), which pam_systemd
# records as REMOTE=0, with REMOTE_HOST=localhost where sshd has UseDNS yes.
stage_session() { # id, REMOTE value, REMOTE_HOST, SERVICE
    printf 'UID=4001\nUSER=tuser\nACTIVE=1\nSTATE=active\nREMOTE=%s\n%sSERVICE=%s\nTYPE=tty\nCLASS=user\n' \
        "$2" "${3:+REMOTE_HOST=$3\n}" "$4" | sed 's/\\n/\n/g' >"/run/systemd/sessions/$1"
    make_cgroups user.slice user.slice/user-4001.slice "user.slice/user-4001.slice/session-$1.scope"
}
in_session() { # id, command...: the command runs in the session's scopes
    id=$1
    shift
    sh -c 'id=$1; shift; for root in $HIERARCHIES; do echo $$ >"$root/user.slice/user-4001.slice/session-$id.scope/cgroup.procs"; done; exec "$@"' \
        in-session "$id" "$@"
}
export HIERARCHIES="$hierarchies"
decides() { # what, expected result, session id or "none", environment..., -- host
    what=$1 expected=$2 session=$3
    shift 3
    if [ "$session" = none ]; then
        out=$(as_user env "$@" --user tuser "$suite/pam.d" svc2)
    else
        out=$(in_session "$session" setpriv --reuid=4001 --regid=4001 --clear-groups -- \
            env "$@" --user tuser "$suite/pam.d" svc2 2>&1 || true)
    fi
    check "$what" "$expected" "$out"
}

if [ -z "$hierarchies" ]; then
    echo "SKIPPED: logind sessions: no cgroup2 or name=systemd hierarchy is mounted"
else
    stage_session "$remote_session" 1 192.0.2.7 sshd
    stage_session "$local_session" 0 "" login
    stage_session "$loopback_session" 0 localhost sshd
    setuid=$suite/bin/remoteapp plain=$suite/plain/remoteapp
    decides "a remote session with no SSH variable is remote" 0 "$remote_session" -u SSH_CLIENT -u SSH_CONNECTION "$plain"
    decides "a remote session in a setuid host, SSH_CLIENT unset, is remote" 0 "$remote_session" -u SSH_CLIENT -u SSH_CONNECTION "$setuid"
    decides "a local session in a setuid host, SSH_CLIENT set, is local" 7 "$local_session" SSH_CLIENT="192.0.2.7 1 22" "$setuid"
    decides "a local session in an ordinary host, SSH_CLIENT set, is remote" 0 "$local_session" SSH_CLIENT="192.0.2.7 1 22" "$plain"
    decides "an SSH login over loopback (REMOTE=0, SERVICE=sshd) in a setuid host is remote" 0 "$loopback_session" -u SSH_CLIENT -u SSH_CONNECTION "$setuid"
    decides "an SSH login over loopback in an ordinary host, no SSH variable, is remote" 0 "$loopback_session" -u SSH_CLIENT -u SSH_CONNECTION "$plain"
    # A record that cannot be read to its end tells nothing, whatever its
    # first lines said (here REMOTE=1, then a read error): the login is
    # taken as local.
    decides "a logind record cut short by a read error does not make a login remote" 7 "$remote_session" \
        -u SSH_CLIENT -u SSH_CONNECTION LD_PRELOAD="$build/tests/libread_fault.so" \
        TERVAN_FAULT_FILE="/run/systemd/sessions/$remote_session" TERVAN_FAULT_READ_LIMIT=51 "$plain"
    decides "no session: SSH_CLIENT in a setuid host decides, as before" 0 none SSH_CLIENT="192.0.2.7 1 22" "$setuid"
    decides "no session: SSH_CONNECTION alone is remote" 0 none -u SSH_CLIENT SSH_CONNECTION="192.0.2.7 1 192.0.2.1 22" "$plain"
    decides "no session and no SSH variable is local" 7 none -u SSH_CLIENT -u SSH_CONNECTION "$plain"
    report=$(in_session "$remote_session" setpriv --reuid=4001 --regid=4001 --clear-groups -- \
        env TERVAN_LDAP_DEBUG=1 "$plain" --user tuser "$suite/pam.d" svc2 2>&1 || true)
    if printf '%s\n' "$report" | grep -q '^DEBUG: \[remoteapp\] login: remote: session '"$remote_session"' (logind SERVICE); table: '"$suite"'/remote2.tab (the remote table)$'; then
        echo "ok: the debug report names the session that decided"
    else
        echo "FAIL: the debug report does not name the session:"
        printf '%s\n' "$report" | sed 's/^/    /'
        failures=$((failures + 1))
    fi
    # Where libsystemd reads only one line: the session on the cgroup2 line,
    # the named hierarchy at its root (hybrid machines, and a user who moves
    # itself within its own name=systemd subtree); and a process of the
    # user's own service manager, in no session. svc3 has the tables the
    # other way round: its local table grants tuser, its remote one does not.
    echo "auth required $module $suite/remote2.tab $suite/local2.tab" >"$suite/pam.d/svc3"
    chmod 644 "$suite/pam.d/svc3"
    manager=user.slice/user-4001.slice/user@4001.service/app.slice/run-$$.scope
    make_cgroups user.slice/user-4001.slice/user@4001.service user.slice/user-4001.slice/user@4001.service/app.slice "$manager"
    in_cgroups() { # path in cgroup2, path in name=systemd, command...
        sh -c 'unified=$1 named=$2; shift 2
               for root in $HIERARCHIES; do
                   if [ "$(stat -f -c %T "$root")" = cgroup2fs ]; then echo $$ >"$root/$unified/cgroup.procs"
                   else echo $$ >"$root/$named/cgroup.procs"; fi
               done
               exec "$@"' in-cgroups "$@"
    }
    unified_only() { in_cgroups "user.slice/user-4001.slice/session-$remote_session.scope" . "$@"; }
    in_manager() { in_cgroups "$manager" "$manager" "$@"; }
    if [ "$(stat -f -c %T /sys/fs/cgroup)" = tmpfs ] && [ "$(echo $hierarchies | wc -w)" -eq 2 ]; then
        out=$(unified_only setpriv --reuid=4001 --regid=4001 --clear-groups -- \
            env -u SSH_CLIENT -u SSH_CONNECTION "$setuid" --user tuser "$suite/pam.d" svc3 2>&1 || true)
        check "hybrid: a remote session on the cgroup2 line only is remote in a setuid host" 7 "$out"
    else
        echo "SKIPPED: the hybrid case: this machine's cgroups are not hybrid"
    fi
    # logind runs (as sd_booted tells it) for these: a setuid caller it does
    # not place gets the stricter verdict of both tables, whatever it sets.
    mkdir /run/systemd/system
    for variable in "-u SSH_CLIENT" "SSH_CLIENT=192.0.2.7"; do
        # shellcheck disable=SC2086
        out=$(in_manager setpriv --reuid=4001 --regid=4001 --clear-groups -- \
            env -u SSH_CONNECTION $variable "$setuid" --user tuser "$suite/pam.d" svc3 2>&1 || true)
        check "the user's service manager in a setuid host ($variable): the stricter table refuses" 7 "$out"
    done
    out=$(in_manager setpriv --reuid=4001 --regid=4001 --clear-groups -- \
        env -u SSH_CLIENT -u SSH_CONNECTION "$plain" --user tuser "$suite/pam.d" svc3 2>&1 || true)
    check "the user's service manager in an ordinary host: its environment decides (local)" 0 "$out"
    rmdir /run/systemd/system

    # A console session attached to over SSH (a tmux server started at the
    # console): logind says local, the environment names an SSH connection.
    # A setuid host takes the stricter verdict of both tables (svc3's remote
    # table refuses); an ordinary host goes by the environment (remote).
    for variable in SSH_CONNECTION="192.0.2.7 1 192.0.2.1 22" SSH_CLIENT="192.0.2.7 1 22"; do
        out=$(in_session "$local_session" setpriv --reuid=4001 --regid=4001 --clear-groups -- \
            env -u SSH_CLIENT -u SSH_CONNECTION "$variable" "$setuid" --user tuser "$suite/pam.d" svc3 2>&1 || true)
        check "a local session with ${variable%%=*} in a setuid host: the stricter table refuses" 7 "$out"
    done
    out=$(in_session "$local_session" setpriv --reuid=4001 --regid=4001 --clear-groups -- \
        env -u SSH_CLIENT -u SSH_CONNECTION "$setuid" --user tuser "$suite/pam.d" svc3 2>&1 || true)
    check "a local session without an SSH variable in a setuid host is local" 0 "$out"

    # The module reads what libsystemd's sd-login reads, and concludes the same.
    probe=$build/tests/logind_probe
    if [ -x "$probe" ]; then
        for session in "$remote_session" "$local_session" "$loopback_session" none unified-only manager; do
            case $session in
                none) said=$("$probe") ;;
                unified-only) said=$(unified_only "$probe") ;;
                manager) said=$(in_manager "$probe") ;;
                *) said=$(in_session "$session" "$probe") ;;
            esac
            library=$(printf '%s\n' "$said" | sed -n 's/^libsystemd: //p')
            ours=$(printf '%s\n' "$said" | sed -n 's/^module: //p')
            if [ -n "$library" ] && [ "$library" = "$ours" ]; then
                echo "ok: session $session: the module agrees with libsystemd ($ours)"
            else
                echo "FAIL: session $session: libsystemd says '$library', the module '$ours'"
                failures=$((failures + 1))
            fi
        done
    else
        echo "SKIPPED: the comparison with libsystemd: logind_probe was not built"
    fi
fi
for made in $made_cgroups; do rmdir "$made" 2>/dev/null || true; done
umount /run/systemd

umount /etc/passwd /etc/group
umount "$suite"
rmdir "$suite" 2>/dev/null || true
[ "$failures" -eq 0 ] || { echo "$failures setuid test(s) failed"; exit 1; }
echo "all setuid tests passed"
