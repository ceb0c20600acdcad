#!/bin/sh
# The stock client pamtester, finding a test service through pam_wrapper:
# a grant, a confirmed caution, and a decline that ends pamtester with status 7.
set -u
module=$1
fixtures=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/services"
printf 'pamtester\tNOPROMPTGROUPS=operators\tPROMPTGROUPS=engineers\n' >"$work/access.tab"
printf 'auth required %s %s\n' "$module" "$work/access.tab" >"$work/services/tervan"
printf 'auth required pam_deny.so\n' >"$work/services/other"

run() {
    LD_PRELOAD="libpam_wrapper.so libnss_wrapper.so" PAM_WRAPPER=1 \
        PAM_WRAPPER_SERVICE_DIR="$work/services" \
        NSS_WRAPPER_PASSWD="$fixtures/passwd" NSS_WRAPPER_GROUP="$fixtures/group" \
        pamtester -v tervan "$1" authenticate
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

[ $failures -eq 0 ]
