#!/bin/sh
# The stock client pamtester, finding a test service through pam_wrapper:
# a grant, a confirmed caution, and a decline that ends pamtester with status 7;
# and why the module belongs under one management group: listed under auth
# and account, a client that calls both asks twice, and piped input ends it.
set -u
module=$1
fixtures=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/services"
printf 'pamtester\tNOPROMPTGROUPS=operators\tPROMPTGROUPS=engineers\n' >"$work/access.tab"
printf 'auth required %s %s\n' "$module" "$work/access.tab" >"$work/services/tervan"
printf 'auth required pam_deny.so\n' >"$work/services/other"
printf 'auth required %s %s\naccount required %s %s\n' "$module" "$work/access.tab" \
    "$module" "$work/access.tab" >"$work/services/twice"
printf 'auth required %s %s\naccount required pam_permit.so\n' "$module" "$work/access.tab" \
    >"$work/services/once"

run() { # user [service operation...]
    user=$1
    shift
    [ $# -gt 0 ] || set -- tervan authenticate
    service=$1
    shift
    LD_PRELOAD="libpam_wrapper.so libnss_wrapper.so" PAM_WRAPPER=1 \
        PAM_WRAPPER_SERVICE_DIR="$work/services" \
        NSS_WRAPPER_PASSWD="$fixtures/passwd" NSS_WRAPPER_GROUP="$fixtures/group" \
        pamtester -v "$service" "$user" "$@"
}

failures=0
check() { # what expected-status actual-status output pattern
    if [ "$2" != "$3" ] || ! printf '%s' "$4" | grep -q -- "$5"; then
        echo "FAIL: $1 (status $3, wanted $2)"
        printf '%s\n' "$4"
        failures=$((failures + 1))
    else
        echo "ok: $1"
    fi
}

out=$(run alice </dev/null 2>&1); status=$?
check "no-prompt group granted" 0 $status "$out" "successfully authenticated"

out=$(echo y | run bob 2>&1); status=$?
check "caution confirmed" 0 $status "$out" "Continue? (Y/N)"

out=$(echo n | run bob 2>&1); status=$?
check "caution declined ends pamtester" 7 $status "$out" "Exiting."

out=$(run carol </dev/null 2>&1); status=$?
check "no listed group refused" 1 $status "$out" "Authentication failure"

out=$(echo y | run bob twice authenticate acct_mgmt 2>&1); status=$?
check "under auth and account piped input ends the application after a confirmation" 7 \
    $status "$out" "Exiting."
[ "$(printf '%s' "$out" | grep -c 'Continue? (Y/N)')" -eq 2 ] ||
    { echo "FAIL: not asked twice under auth and account"; failures=$((failures + 1)); }
out=$(echo y | run bob once authenticate acct_mgmt 2>&1); status=$?
check "under auth alone it is asked once" 0 $status "$out" "account management done"
[ "$(printf '%s' "$out" | grep -c 'Continue? (Y/N)')" -eq 1 ] ||
    { echo "FAIL: asked more than once under auth alone"; failures=$((failures + 1)); }

[ $failures -eq 0 ]
