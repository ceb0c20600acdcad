#!/bin/sh
# The stock client pamtester, finding a test service through pam_wrapper:
# a grant, a confirmed caution, and a decline that ends pamtester with status 7;
# and one question a use: listed under every management group, a client that
# calls each of them in turn asks the caution once; listed under account
# with auth made of other modules, each pam_acct_mgmt asks again.
set -u
module=$1
fixtures=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/services"
printf 'pamtester\tNOPROMPTGROUPS=operators\tPROMPTGROUPS=engineers\n' >"$work/access.tab"
printf 'auth required %s %s\n' "$module" "$work/access.tab" >"$work/services/tervan"
printf 'auth required pam_deny.so\n' >"$work/services/other"
printf 'auth required %s %s\naccount required %s %s\nsession required %s %s\n' \
    "$module" "$work/access.tab" "$module" "$work/access.tab" "$module" "$work/access.tab" \
    >"$work/services/every"
printf 'auth required %s %s\naccount required pam_permit.so\n' "$module" "$work/access.tab" \
    >"$work/services/once"
printf 'auth required pam_permit.so\naccount required %s %s\n' "$module" "$work/access.tab" \
    >"$work/services/account"
# A second table whose row asks the same caution: another row, another question.
printf 'alpha\tNOPROMPTGROUPS=operators\npamtester\tPROMPTGROUPS=engineers\n' >"$work/second.tab"
printf 'auth required %s %s\naccount required %s %s\n' "$module" "$work/access.tab" \
    "$module" "$work/second.tab" >"$work/services/tworows"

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

out=$(echo y | run bob every authenticate acct_mgmt open_session close_session 2>&1); status=$?
check "under auth, account and session one transaction asks once" 0 $status "$out" \
    "session has successfully been closed"
[ "$(printf '%s' "$out" | grep -c 'Continue? (Y/N)')" -eq 1 ] ||
    { echo "FAIL: asked more than once in one transaction"; failures=$((failures + 1)); }
out=$(printf 'y\ny\n' | run bob tworows authenticate acct_mgmt 2>&1); status=$?
check "a caution of another table's row is asked again" 0 $status "$out" "account management done"
[ "$(printf '%s' "$out" | grep -c 'Continue? (Y/N)')" -eq 2 ] ||
    { echo "FAIL: another row's caution was not asked"; failures=$((failures + 1)); }
out=$(run carol every authenticate acct_mgmt </dev/null 2>&1); status=$?
check "a refusal is decided at its own call" 1 $status "$out" "Authentication failure"
out=$(echo y | run bob once authenticate acct_mgmt 2>&1); status=$?
check "under auth alone it is asked once" 0 $status "$out" "account management done"
[ "$(printf '%s' "$out" | grep -c 'Continue? (Y/N)')" -eq 1 ] ||
    { echo "FAIL: asked more than once under auth alone"; failures=$((failures + 1)); }
out=$(printf 'y\ny\n' | run bob account acct_mgmt authenticate acct_mgmt 2>&1); status=$?
check "under account, each account call is a use of its own" 0 $status "$out" \
    "account management done"
[ "$(printf '%s' "$out" | grep -c 'Continue? (Y/N)')" -eq 2 ] ||
    { echo "FAIL: a second pam_acct_mgmt took the first one's confirmation"; failures=$((failures + 1)); }

[ $failures -eq 0 ]
