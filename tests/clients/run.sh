#!/bin/sh
# Stock clients with the module in their own service files, as root, in a
# private mount namespace: su (setuid: named by its executable; the target
# user's groups decide), runuser (which asks only session), sudo (which
# skips auth while credentials are cached), login through a terminal
# (which asks for the user name before auth runs) and sshd on 127.0.0.1 with
# key authentication (the module belongs in the session's applications). Private
# passwd, group and service files are bound over /etc's; nothing outside the
# namespace changes, and /etc is checked afterwards.
#
#   tests/clients/run.sh BUILD_DIR
#
# Exit status 77 (skipped) with one line saying why when it cannot run.
set -eu
# A remote login of the one who runs the tests must not choose the tables here.
unset SSH_CLIENT SSH_CONNECTION
build=$(cd "$1" && pwd)
module=$build/linux_pam_askconfirm/pam_tervanauth.so

skip() {
    echo "SKIPPED: client tests: $*"
    exit 77
}

if [ -z "${TERVAN_IN_NAMESPACE:-}" ]; then
    [ "$(id -u)" -eq 0 ] || skip "binding service files over /etc/pam.d needs root"
    for tool in unshare setpriv su runuser; do
        command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing"
    done
    unshare --mount --propagation private true 2>/dev/null ||
        skip "unshare cannot make a mount namespace here"
    before=$(cat /etc/passwd /etc/group /etc/shadow /etc/pam.d/* | sha256sum)
    # Directories of this run's own: another run's cleanup must not remove
    # (and so unmount) this one's. The namespace's /run is an overlay on a
    # tmpfs in the second, so /run/sudo and /run/sshd are made there, never
    # on the machine.
    TERVAN_CLIENTS_DIR=$(mktemp -d /run/tervan-clients.XXXXXX)
    chmod 755 "$TERVAN_CLIENTS_DIR"
    TERVAN_RUN_LAYER=$(mktemp -d /tmp/tervan-run.XXXXXX)
    export TERVAN_CLIENTS_DIR TERVAN_RUN_LAYER
    status=0
    TERVAN_IN_NAMESPACE=1 unshare --mount --propagation private "$0" "$@" || status=$?
    rmdir "$TERVAN_CLIENTS_DIR" "$TERVAN_RUN_LAYER" 2>/dev/null || true
    after=$(cat /etc/passwd /etc/group /etc/shadow /etc/pam.d/* | sha256sum)
    [ "$before" = "$after" ] || { echo "FAIL: /etc changed"; exit 1; }
    exit "$status"
fi

failures=0
expect() { # what, condition (shell text)
    if eval "$2"; then
        echo "ok: $1"
    else
        echo "FAIL: $1"
        sed 's/^/    /' "$work/out"
        failures=$((failures + 1))
    fi
}

work=$TERVAN_CLIENTS_DIR
mount -t tmpfs tmpfs "$TERVAN_RUN_LAYER"
mkdir "$TERVAN_RUN_LAYER/up" "$TERVAN_RUN_LAYER/work"
mount -t overlay overlay \
    -o "lowerdir=/run,upperdir=$TERVAN_RUN_LAYER/up,workdir=$TERVAN_RUN_LAYER/work" /run
mkdir -p -m 711 /run/sudo /run/sshd
mount -t tmpfs -o mode=755 tmpfs "$work"
cat >"$work/passwd" <<'USERS'
root:x:0:0:root:/root:/bin/sh
tuser:x:4001:4001:operator:/:/bin/sh
tother:x:4002:4002:in no listed group:/:/bin/sh
USERS
cat >"$work/group" <<'GROUPS'
root:x:0:
tuser:x:4001:
tother:x:4002:
operators:x:4100:tuser
GROUPS
# sshd's privilege separation user, as the machine has it.
grep '^sshd:' /etc/passwd >>"$work/passwd" || true
grep '^nogroup:' /etc/group >>"$work/group" || true
printf 'runuser\tNOPROMPTGROUPS=operators\nsu\tNOPROMPTGROUPS=operators\n' >"$work/access.tab"
chmod 644 "$work/passwd" "$work/group" "$work/access.tab"
# Shadow entries without a password or an expiry: pam_unix's account check,
# in Debian's common-account, passes them.
printf 'root:*:19000:0:99999:7:::\ntuser:*:19000:0:99999:7:::\ntother:*:19000:0:99999:7:::\n' \
    >"$work/shadow"
chmod 640 "$work/shadow"
chgrp shadow "$work/shadow" 2>/dev/null || true
[ -f /etc/pam.d/su ] && cp /etc/pam.d/su "$work/stock-su"
[ -f /etc/pam.d/sudo-i ] && cp /etc/pam.d/sudo-i "$work/stock-sudo-i"
mount --bind "$work/passwd" /etc/passwd
mount --bind "$work/group" /etc/group
mount --bind "$work/shadow" /etc/shadow
service() { # name, the module's management group
    {
        for kind in auth account session; do
            [ "$kind" != "$2" ] || echo "$kind required $module $work/access.tab"
            # pam_setcred needs a module that does not ignore it.
            echo "$kind required pam_permit.so"
        done
    } >"$work/$1.pam"
    chmod 644 "$work/$1.pam"
    mountpoint -q "/etc/pam.d/$1" && umount "/etc/pam.d/$1"
    mount --bind "$work/$1.pam" "/etc/pam.d/$1"
}

# su, from a caller in no listed group: the target user's groups decide.
service su auth
status=0
setpriv --reuid=4002 --regid=4002 --clear-groups su tuser -c 'echo ran as $(id -un)' \
    </dev/null >"$work/out" 2>&1 || status=$?
expect "su: a caller in no group runs as an operator, whose groups decide" \
    '[ "$status" -eq 0 ] && grep -q "ran as tuser" "$work/out"'
status=0
setpriv --reuid=4001 --regid=4001 --clear-groups su tother -c 'echo ran as $(id -un)' \
    </dev/null >"$work/out" 2>&1 || status=$?
expect "su: an operator cannot become a user in no listed group" \
    '[ "$status" -ne 0 ] && ! grep -q "ran as" "$work/out"'

# su on Debian's own service file, with the module where README places it.
# pam_rootok comes first and is sufficient: under auth, root passes without
# the module (the check does not count that against the stack: root can
# change the tables anyway); under account, root's own su is gated too.
if [ -f "$work/stock-su" ] && [ -f /etc/pam.d/common-auth ] && [ -f /etc/pam.d/common-account ]; then
    for placement in auth account; do
        awk -v line="$placement required $module $work/access.tab" \
            -v after="@include common-$placement" '{ print } $0 == after { print line }' \
            "$work/stock-su" >"$work/su.pam"
        chmod 644 "$work/su.pam"
        mountpoint -q /etc/pam.d/su && umount /etc/pam.d/su
        mount --bind "$work/su.pam" /etc/pam.d/su
        status=0
        "$build/admin/tervanauth-check" --no-resolve --service /etc/pam.d/su >"$work/out" 2>&1 ||
            status=$?
        expect "su: Debian's stock file with the module under $placement checks clean" \
            '[ "$status" -eq 0 ]'
        status=0
        su tother -c 'echo ran as $(id -un)' </dev/null >"$work/out" 2>&1 || status=$?
        if [ "$placement" = auth ]; then
            expect "su: under auth, root passes pam_rootok without the module" \
                '[ "$status" -eq 0 ] && grep -q "ran as tother" "$work/out"'
        else
            expect "su: under account, the module refuses root's su to a user in no group" \
                '[ "$status" -ne 0 ] && ! grep -q "ran as" "$work/out"'
            echo "what a refused user sees from su: $(head -n 1 "$work/out")"
            status=0
            su tuser -c 'echo ran as $(id -un)' </dev/null >"$work/out" 2>&1 || status=$?
            expect "su: under account, the module grants root's su to an operator" \
                '[ "$status" -eq 0 ] && grep -q "ran as tuser" "$work/out"'
        fi
    done
    umount /etc/pam.d/su
fi

# runuser asks only session: under auth or account the module is never asked.
for group in auth account; do
    service runuser "$group"
    status=0
    runuser -u tother -- sh -c 'echo ran as $(id -un)' </dev/null >"$work/out" 2>&1 || status=$?
    expect "runuser: under $group the module is not asked, and a refused user runs" \
        '[ "$status" -eq 0 ] && grep -q "ran as tother" "$work/out"'
done
service runuser session
status=0
runuser -u tother -- sh -c 'echo ran as $(id -un)' </dev/null >"$work/out" 2>&1 || status=$?
expect "runuser: under session the module refuses" \
    '[ "$status" -ne 0 ] && ! grep -q "ran as" "$work/out"'
status=0
runuser -u tuser -- sh -c 'echo ran as $(id -un)' </dev/null >"$work/out" 2>&1 || status=$?
expect "runuser: under session the module grants an operator" \
    '[ "$status" -eq 0 ] && grep -q "ran as tuser" "$work/out"'

# One transaction, one question: runuser opens and closes a session, su
# authenticates and checks the account; with the module under each, a
# caution confirmed on piped input is asked once, and the command's status
# stands.
printf 'runuser\tPROMPTGROUPS=operators\nsu\tPROMPTGROUPS=operators\n' >"$work/caution.tab"
chmod 644 "$work/caution.tab"
printf 'auth required pam_permit.so\naccount required pam_permit.so\nsession required %s %s\nsession required pam_permit.so\n' \
    "$module" "$work/caution.tab" >"$work/runuser.pam"
status=0
echo y | runuser -u tuser -- sh -c 'echo ran as $(id -un)' >"$work/out" 2>&1 || status=$?
expect "runuser: a caution confirmed at open is not asked again at close" \
    '[ "$status" -eq 0 ] && grep -q "ran as tuser" "$work/out" && [ "$(grep -c "Continue? (Y/N)" "$work/out")" -eq 1 ]'
status=0
echo n | runuser -u tuser -- sh -c 'echo ran as $(id -un)' >"$work/out" 2>&1 || status=$?
expect "runuser: a caution declined at open ends runuser before the command" \
    '[ "$status" -eq 7 ] && ! grep -q "ran as" "$work/out"'
# pam_setcred needs a module under auth that does not ignore it.
printf 'auth required %s %s\nauth required pam_permit.so\naccount required %s %s\nsession required pam_permit.so\n' \
    "$module" "$work/caution.tab" "$module" "$work/caution.tab" >"$work/su.pam"
chmod 644 "$work/su.pam"
mountpoint -q /etc/pam.d/su && umount /etc/pam.d/su
mount --bind "$work/su.pam" /etc/pam.d/su
status=0
echo y | setpriv --reuid=4002 --regid=4002 --clear-groups su tuser -c 'echo ran as $(id -un)' \
    >"$work/out" 2>&1 || status=$?
expect "su: under auth and account, a caution confirmed on piped input is asked once" \
    '[ "$status" -eq 0 ] && grep -q "ran as tuser" "$work/out" && [ "$(grep -c "Continue? (Y/N)" "$work/out")" -eq 1 ]'
umount /etc/pam.d/su

# sudo skips auth while the invoking user's credentials are cached: under
# auth the module is asked once; under account every time.
if command -v sudo >/dev/null 2>&1 && [ -f /etc/pam.d/sudo ]; then
    printf 'Defaults !lecture, timestamp_type=global, timestamp_timeout=5\ntuser ALL=(ALL) ALL\n' \
        >"$work/sudoers"
    chmod 440 "$work/sudoers"
    mount --bind "$work/sudoers" /etc/sudoers
    mount -t tmpfs -o mode=711 tmpfs /run/sudo
    printf 'sudo\tNOPROMPTGROUPS=root\n' >"$work/refusing.tab"
    chmod 644 "$work/refusing.tab"
    for group in auth account; do
        cp "$work/access.tab" "$work/granting.tab"
        printf 'sudo\tNOPROMPTGROUPS=operators\n' >>"$work/access.tab"
        service sudo "$group"
        rm -rf /run/sudo/ts
        as_tuser_sudo() { setpriv --reuid=4001 --regid=4001 --clear-groups sudo true </dev/null >"$work/out" 2>&1; }
        first=0; as_tuser_sudo || first=$?
        # The table now refuses tuser: renamed over, as a site replaces tables.
        cp "$work/refusing.tab" "$work/new.tab" && mv "$work/new.tab" "$work/access.tab"
        second=0; as_tuser_sudo || second=$?
        if [ "$group" = auth ]; then
            expect "sudo: under auth a second sudo with cached credentials is not asked" \
                '[ "$first" -eq 0 ] && [ "$second" -eq 0 ]'
            rm -rf /run/sudo/ts
            third=0; as_tuser_sudo || third=$?
            expect "sudo: under auth with nothing cached the module is asked and refuses" \
                '[ "$third" -ne 0 ]'
        else
            expect "sudo: under account every sudo is asked" '[ "$first" -eq 0 ] && [ "$second" -ne 0 ]'
        fi
        mv "$work/granting.tab" "$work/access.tab"
    done
    # The module under account, as README places it, and a user in no group.
    printf 'Defaults !lecture\nroot ALL=(ALL) NOPASSWD: ALL\ntuser ALL=(ALL) ALL\ntother ALL=(ALL) NOPASSWD: ALL\n' >"$work/sudoers"
    printf 'sudo\tNOPROMPTGROUPS=operators\n' >>"$work/access.tab"
    service sudo account
    as_tother_sudo() { setpriv --reuid=4002 --regid=4002 --clear-groups sudo "$@" </dev/null >"$work/out" 2>&1; }
    status=0; as_tother_sudo true || status=$?
    expect "sudo: under account the module refuses a user in no group" '[ "$status" -ne 0 ]'
    echo "what a refused user sees from sudo: $(tr '\n' '|' <"$work/out")"
    expect "sudo: a refused user sees the two lines docs/deployment.md quotes" \
        'grep -q "account validation failure, is your account locked?" "$work/out" && grep -q "a password is required" "$work/out"'
    # sudo -i reads sudo-i, which does not include sudo: the check says so,
    # and with the module there too sudo -i is gated as well.
    if [ -f "$work/stock-sudo-i" ]; then
        cp "$work/stock-sudo-i" "$work/sudo-i.pam"
        chmod 644 "$work/sudo-i.pam"
        mount --bind "$work/sudo-i.pam" /etc/pam.d/sudo-i
        status=0; as_tother_sudo -i true || status=$?
        expect "sudo -i: with the module in sudo only, a refused user gets in" '[ "$status" -eq 0 ]'
        "$build/admin/tervanauth-check" --no-resolve --service /etc/pam.d/sudo >"$work/out" 2>&1 || true
        expect "sudo -i: the check of sudo names sudo-i, which does not reach the module" \
            'grep -q "sudo-i: error: sudo -i reads" "$work/out"'
        echo "account required $module $work/access.tab" >>"$work/sudo-i.pam"
        status=0; as_tother_sudo -i true || status=$?
        expect "sudo -i: with the module in sudo-i too, the refused user is refused" \
            '[ "$status" -ne 0 ]'
        umount /etc/pam.d/sudo-i
    fi
    # Root's own sudo is gated too unless pam_rootok lets it through.
    status=0; sudo true </dev/null >"$work/out" 2>&1 || status=$?
    expect "sudo: root's own sudo is refused when root is in no group of the row" \
        '[ "$status" -ne 0 ] && grep -q "account validation failure" "$work/out"'
    "$build/admin/tervanauth-check" --no-resolve --service /etc/pam.d/sudo >"$work/out" 2>&1 || true
    expect "sudo: the check names root's own sudo" 'grep -q "root.s own sudo is gated too" "$work/out"'
    { echo "account sufficient pam_rootok.so"; cat "$work/sudo.pam"; } >"$work/sudo-root.pam"
    cp "$work/sudo-root.pam" "$work/sudo.pam"
    status=0; sudo true </dev/null >"$work/out" 2>&1 || status=$?
    expect "sudo: with pam_rootok before the module root's own sudo runs" '[ "$status" -eq 0 ]'
    status=0; as_tother_sudo true || status=$?
    expect "sudo: with pam_rootok before the module a refused user is still refused" '[ "$status" -ne 0 ]'
    # common-account as pam-auth-update writes it with SSSD's profile: its
    # "account sufficient pam_localuser.so" ends the stack for a local user
    # before a module listed after the include; before it, the refusal stands.
    printf '%s\n' 'account [success=1 new_authtok_reqd=done default=ignore] pam_unix.so' \
        'account requisite pam_deny.so' 'account required pam_permit.so' \
        'account sufficient pam_localuser.so' \
        'account [default=bad success=ok user_unknown=ignore] pam_sss.so' >"$work/common-account"
    chmod 644 "$work/common-account"
    mount --bind "$work/common-account" /etc/pam.d/common-account
    for order in after before; do
        if [ "$order" = after ]; then
            printf '@include common-account\naccount required %s %s\n' "$module" "$work/access.tab"
        else
            printf 'account required %s %s\n@include common-account\n' "$module" "$work/access.tab"
        fi >"$work/sudo.pam"
        echo "session required pam_permit.so" >>"$work/sudo.pam"
        status=0; as_tother_sudo true || status=$?
        "$build/admin/tervanauth-check" --no-resolve --service /etc/pam.d/sudo >"$work/out" 2>&1 ||
            true
        if [ "$order" = after ]; then
            expect "sudo: after @include common-account of the sss profile, a refused local user runs sudo" \
                '[ "$status" -eq 0 ]'
            expect "sudo: the check reports pam_localuser's bypass" \
                'grep -q "common-account:4: error: \"pam_localuser.so\" (control sufficient)" "$work/out"'
        else
            expect "sudo: before @include common-account of the sss profile, the refusal stands" \
                '[ "$status" -ne 0 ]'
            expect "sudo: the check finds no bypass there" '! grep -q "bypass\|ends the stack" "$work/out"'
        fi
    done
    umount /etc/pam.d/common-account
    umount /run/sudo /etc/sudoers
else
    echo "SKIPPED: sudo cases: sudo is not installed"
fi

# login asks for the user name, then runs auth: with the module first the
# caution is shown to whoever types a name, before the password; after
# @include common-auth a wrong password ends the stack before it.
if command -v login >/dev/null 2>&1 && command -v script >/dev/null 2>&1 &&
    [ -f /etc/pam.d/login ] && [ -f /etc/pam.d/common-auth ]; then
    printf 'login\tPROMPTGROUPS=operators\n' >"$work/login.tab"
    chmod 644 "$work/login.tab"
    for order in first after; do
        if [ "$order" = first ]; then
            printf 'auth required %s %s\n@include common-auth\n' "$module" "$work/login.tab"
        else
            printf '@include common-auth\nauth required %s %s\n' "$module" "$work/login.tab"
        fi >"$work/login.pam"
        printf 'account required pam_permit.so\nsession required pam_permit.so\n' >>"$work/login.pam"
        chmod 644 "$work/login.pam"
        mount --bind "$work/login.pam" /etc/pam.d/login
        # A terminal through script; the wrong password arrives after the prompt.
        (sleep 2; printf 'not-the-password\n') |
            timeout 20 script -qec 'login tuser' /dev/null >"$work/out" 2>&1 || true
        umount /etc/pam.d/login
        if [ "$order" = first ]; then
            expect "login: with the module first the caution comes before any password" \
                'grep -q "Attempting to run login" "$work/out" && ! grep -q "Password:" "$work/out"'
        else
            expect "login: after common-auth a wrong password ends it before the caution" \
                'grep -q "Password:" "$work/out" && ! grep -q "Attempting to run login" "$work/out"'
        fi
    done
else
    echo "SKIPPED: login cases: login, script or its service files are missing"
fi

# sshd on 127.0.0.1 with a host key and a config of its own and key
# authentication: in sshd's own stack the module is never asked under auth,
# and under account it is named by sshd's process title, so it refuses a
# user whom every row grants; in an application started in the session it
# sees the SSH login and reads the remote table.
if command -v sshd >/dev/null 2>&1 && command -v ssh >/dev/null 2>&1 && [ -f /etc/pam.d/sshd ]; then
    mkdir -m 755 "$work/ssh" "$work/ssh/keys" "$work/bin"
    ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/host_key"
    ssh-keygen -q -t ed25519 -N '' -f "$work/ssh/user_key"
    cp "$work/ssh/user_key.pub" "$work/ssh/keys/tuser"
    chmod 644 "$work/ssh/keys/tuser"
    chown 4001 "$work/ssh/user_key"
    port=$((20000 + $$ % 20000))
    cat >"$work/ssh/sshd_config" <<CONFIG
ListenAddress 127.0.0.1
Port $port
HostKey $work/ssh/host_key
PidFile $work/ssh/sshd.pid
UsePAM yes
AuthorizedKeysFile $work/ssh/keys/%u
StrictModes no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin no
CONFIG
    mount -t tmpfs -o mode=755 tmpfs /run/sshd
    cp "$build/host/tervan_host" "$work/bin/monitor"
    printf 'monitor\tNOPROMPTGROUPS=root\nsshd\tNOPROMPTGROUPS=operators\n' >"$work/local3.tab"
    printf 'monitor\tNOPROMPTGROUPS=operators\nsshd\tNOPROMPTGROUPS=operators\n' >"$work/remote3.tab"
    chmod 644 "$work/local3.tab" "$work/remote3.tab"
    mkdir -m 755 "$work/pam.d"
    echo "auth required $module $work/local3.tab $work/remote3.tab" >"$work/pam.d/svc"
    chmod 644 "$work/pam.d/svc"
    /usr/sbin/sshd -f "$work/ssh/sshd_config" -E "$work/ssh/log"
    for _ in $(seq 1 50); do [ -s "$work/ssh/sshd.pid" ] && break; sleep 0.1; done
    connect() { # remote command
        setpriv --reuid=4001 --regid=4001 --clear-groups env HOME=/ ssh -n -i "$work/ssh/user_key" \
            -p "$port" -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
            -o LogLevel=ERROR tuser@127.0.0.1 "$1" >"$work/out" 2>&1
    }
    for kind in auth account; do
        printf '%s required %s %s %s\n' "$kind" "$module" "$work/local3.tab" "$work/remote3.tab" >"$work/sshd.pam"
        for other in auth account session; do echo "$other required pam_permit.so"; done >>"$work/sshd.pam"
        chmod 644 "$work/sshd.pam"
        mountpoint -q /etc/pam.d/sshd && umount /etc/pam.d/sshd
        mount --bind "$work/sshd.pam" /etc/pam.d/sshd
        status=0; connect 'echo logged in' || status=$?
        if [ "$kind" = auth ]; then
            expect "sshd: with key authentication auth is never called: the module is not asked" \
                '[ "$status" -eq 0 ] && grep -q "logged in" "$work/out"'
        else
            expect "sshd: under account the module sees sshd's process title and refuses a user every row grants" \
                '[ "$status" -ne 0 ] && ! grep -q "logged in" "$work/out"'
        fi
    done
    # A password login: sshd calls auth in its monitor, whose process title
    # ("sshd: tuser [priv]") names the program, so the module refuses a
    # user every row grants, after the right password.
    if command -v openssl >/dev/null 2>&1 && command -v setsid >/dev/null 2>&1; then
        hash=$(openssl passwd -6 -salt tervansalt secret)
        printf 'root:*:19000:0:99999:7:::\ntuser:%s:19000:0:99999:7:::\ntother:*:19000:0:99999:7:::\n' \
            "$hash" >"$work/shadow"
        printf '#!/bin/sh\necho secret\n' >"$work/bin/askpass"
        chmod 755 "$work/bin/askpass"
        sed -i 's/^PasswordAuthentication no/PasswordAuthentication yes/' "$work/ssh/sshd_config"
        kill -HUP "$(cat "$work/ssh/sshd.pid")"
        sleep 1
        by_password() { # the service file's auth lines
            { printf '%s\n' "$@"; echo "account required pam_permit.so"; echo "session required pam_permit.so"; } >"$work/sshd.pam"
            status=0
            setpriv --reuid=4001 --regid=4001 --clear-groups env HOME=/ DISPLAY=none \
                SSH_ASKPASS="$work/bin/askpass" SSH_ASKPASS_REQUIRE=force setsid -w ssh -n \
                -p "$port" -o PubkeyAuthentication=no -o PreferredAuthentications=password \
                -o NumberOfPasswordPrompts=1 -o StrictHostKeyChecking=no \
                -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR tuser@127.0.0.1 'echo logged in' \
                </dev/null >"$work/out" 2>&1 || status=$?
        }
        by_password "@include common-auth"
        expect "sshd: a password login without the module logs in" \
            '[ "$status" -eq 0 ] && grep -q "logged in" "$work/out"'
        by_password "@include common-auth" "auth required $module $work/local3.tab $work/remote3.tab"
        expect "sshd: with password authentication the module, under auth, refuses a user every row grants" \
            '[ "$status" -ne 0 ] && ! grep -q "logged in" "$work/out"'
        sed -i 's/^PasswordAuthentication yes/PasswordAuthentication no/' "$work/ssh/sshd_config"
        kill -HUP "$(cat "$work/ssh/sshd.pid")"
        sleep 1
    else
        echo "SKIPPED: the sshd password login: openssl or setsid is missing"
    fi
    printf 'auth required pam_permit.so\naccount required pam_permit.so\nsession required pam_permit.so\n' >"$work/sshd.pam"
    status=0; connect "$work/bin/monitor --user tuser $work/pam.d svc" || status=$?
    expect "sshd: an application in the session sees the SSH login and reads the remote table" \
        '[ "$status" -eq 0 ] && grep -q "^result: 0$" "$work/out"'
    sshd_pid=$(cat "$work/ssh/sshd.pid")
    kill "$sshd_pid" 2>/dev/null || true
    for _ in $(seq 1 50); do [ -e "/proc/$sshd_pid" ] || break; sleep 0.1; done
    umount /run/sshd
else
    echo "SKIPPED: sshd cases: openssh-server or its client is missing"
fi

for file in su runuser sudo sudo-i sshd; do umount "/etc/pam.d/$file" 2>/dev/null || true; done
umount /etc/passwd /etc/group /etc/shadow
umount "$work"
[ "$failures" -eq 0 ] || { echo "$failures client test(s) failed"; exit 1; }
echo "all client tests passed"
