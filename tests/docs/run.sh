#!/bin/sh
# The commands docs/reviewing.md's "Reviewing a table change" and "Tables for many
# machines" and tervanauth-check(8)'s EXAMPLES give, run as written, read
# from the documents themselves: in a private mount namespace whose /etc and
# /usr/sbin are overlays (the build's tool installed as /usr/sbin/
# tervanauth-check, tables in /etc/tervanauth, users in /etc/passwd), from
# two checkouts of the site's tables: root's own 0700 one with files made
# under umask 077, and a world-readable one. An unchanged candidate passes
# every gate; a candidate that grants a refused user fails the review
# pipeline (--expect and --diff --fail-on-growth) in both checkouts.
#
#   tests/docs/run.sh BUILD_DIR
#
# Exit status 77 (skipped) with one line saying why when it cannot run: it
# needs root.
set -eu
unset SSH_CLIENT SSH_CONNECTION
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)

skip() {
    echo "SKIPPED: documented commands: $*"
    exit 77
}

if [ -z "${TERVAN_IN_NAMESPACE:-}" ]; then
    [ "$(id -u)" -eq 0 ] || skip "overlays over /etc and /usr/sbin need root"
    command -v unshare >/dev/null 2>&1 || skip "unshare is missing"
    unshare --mount --propagation private true 2>/dev/null ||
        skip "unshare cannot make a mount namespace here"
    before=$(cat /etc/passwd /etc/group | sha256sum)
    TERVAN_DOCS_DIR=$(mktemp -d /run/tervan-docs.XXXXXX)
    export TERVAN_DOCS_DIR
    status=0
    TERVAN_IN_NAMESPACE=1 unshare --mount --propagation private "$0" "$@" || status=$?
    rmdir "$TERVAN_DOCS_DIR" 2>/dev/null || true
    after=$(cat /etc/passwd /etc/group | sha256sum)
    [ "$before" = "$after" ] || { echo "FAIL: /etc/passwd or /etc/group changed"; exit 1; }
    [ ! -e /etc/tervanauth/local.tab.new ] || { echo "FAIL: /etc/tervanauth changed"; exit 1; }
    exit "$status"
fi

work=$TERVAN_DOCS_DIR
mount -t tmpfs -o mode=755 tmpfs "$work"
overlay() { # directory, layer name
    mkdir "$work/$2" "$work/$2.work"
    mount -t overlay overlay -o "lowerdir=$1,upperdir=$work/$2,workdir=$work/$2.work" "$1"
}
overlay /etc etc
overlay /usr/sbin sbin
install -m 755 "$build/admin/tervanauth-check" /usr/sbin/tervanauth-check
cat >/etc/passwd <<'USERS'
root:x:0:0:root:/root:/bin/sh
olga:x:4001:4001:operator:/:/bin/sh
erik:x:4002:4002:engineer:/:/bin/sh
vera:x:4003:4003:in no listed group:/:/bin/sh
nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin
USERS
cat >/etc/group <<'GROUPS'
root:x:0:
olga:x:4001:
erik:x:4002:
vera:x:4003:
operators:x:4100:olga
engineers:x:4101:erik
nogroup:x:65534:
GROUPS
# Only the local files answer: the machine's directory must not add users.
printf 'passwd: files\ngroup: files\nshadow: files\n' >/etc/nsswitch.conf
mkdir -p /etc/tervanauth
installed_local=$(printf 'monitor\tNOPROMPTGROUPS=operators\tPROMPTGROUPS=engineers\ntuning\tPROMPTGROUPS=engineers\n')
printf '%s\n' "$installed_local" >/etc/tervanauth/local.tab
printf 'monitor\tNOPROMPTGROUPS=operators\n' >/etc/tervanauth/remote.tab
chmod 644 /etc/tervanauth/local.tab /etc/tervanauth/remote.tab
# The shipped example service, with the build's module.
sed "s|pam_tervanauth.so|$build/linux_pam_askconfirm/pam_tervanauth.so|" \
    "$source_dir/examples/engine-monitor.pam" >/etc/pam.d/engine-monitor
chmod 644 /etc/pam.d/engine-monitor
rules=$(printf 'olga monitor granted\nerik monitor caution\nvera monitor refused\nolga monitor granted remote\nvera tuning refused\n')

# The commands, from the documents.
# The review pages: docs/reviewing.md, where README sends the reviewer.
readme=$source_dir/docs/reviewing.md
section() { # heading: the section's text up to the next heading
    awk -v h="$1" '$0 == h { on = 1; next } on && /^#/ { exit } on' "$readme"
}
section "### Tables for many machines" |
    awk '/^```sh$/ { on = 1; next } /^```$/ { exit } on' >"$work/pipeline.sh"
# Inline commands of the review section, a backquoted span each (one may be
# folded over two lines), except those with placeholders (OLD, NEW, FILE).
section "### Reviewing a table change" | tr '\n' ' ' |
    grep -o '`tervanauth-check [^`]*`' | tr -d '`' | sed 's/  */ /g' |
    grep -v '[A-Z]\{2,\}\|--users-from-group G\b' >"$work/review-commands" || true
awk '/^\.SH EXAMPLES/ { on = 1; next } on && /^\.fi/ { exit } on && !/^\./' \
    "$source_dir/man/tervanauth-check.8" | sed 's/\\-/-/g' >"$work/man-examples"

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
# The shipped example checks clean as it says to check it, and gates through
# libpam: olga runs monitor, vera is refused.
: >"$work/out"
expect "the example service checks clean" \
    '/usr/sbin/tervanauth-check --strict --service /etc/pam.d/engine-monitor >"$work/out" 2>&1'
ln -s "$build/host/tervan_host" "$work/monitor"
expect "the example service grants olga through libpam" \
    '"$work/monitor" --user olga /etc/pam.d engine-monitor | grep -qx "result: 0"'
expect "the example service refuses vera through libpam" \
    '"$work/monitor" --user vera /etc/pam.d engine-monitor | grep -qx "result: 7"'
# These must have been found, or the test would pass over nothing.
: >"$work/out"
expect "README's pipeline has its four gates" \
    '[ "$(grep -c "^\$check " "$work/pipeline.sh")" -eq 4 ]'
expect "README's review section gives a runnable command" '[ -s "$work/review-commands" ]'
expect "the manual gives ten examples" '[ "$(wc -l <"$work/man-examples")" -eq 10 ]'

run_in() { # directory, command text: status into $status, output into $work/out
    status=0
    (cd "$1" && EDITOR=true sh -c "$2") >"$work/out" 2>&1 || status=$?
}

checkout() { # directory, mode, umask, candidate local.tab text
    rm -rf "$1"
    mkdir -m "$2" "$1"
    (
        umask "$3"
        printf '%s\n' "$4" >"$1/local.tab"
        printf 'monitor\tNOPROMPTGROUPS=operators\n' >"$1/remote.tab"
        printf '%s\n' "$rules" >"$1/rules.txt"
    )
}

grown=$(printf 'monitor\tNOPROMPTGROUPS=operators,vera\tPROMPTGROUPS=engineers\ntuning\tPROMPTGROUPS=engineers\n')
for kind in root-home world-readable; do
    if [ "$kind" = root-home ]; then
        dir=$work/root/repo mode=700 mask=077
        mkdir -m 700 "$work/root"
    else
        dir=$work/public/repo mode=755 mask=022
        mkdir -m 755 "$work/public"
    fi

    checkout "$dir" "$mode" "$mask" "$installed_local"
    run_in "$dir" "set -e; $(cat "$work/pipeline.sh")"
    expect "$kind: README's pipeline passes an unchanged candidate" '[ "$status" -eq 0 ]'
    while read -r command; do
        run_in "$dir" "$command"
        expect "$kind: README: $command" '[ "$status" -eq 0 ]'
    done <"$work/review-commands"
    while read -r command; do
        run_in "$dir" "$command"
        expect "$kind: manual: $command" '[ "$status" -eq 0 ]'
    done <"$work/man-examples"
    expect "$kind: --list-all wrote the review" 'grep -q "^local,monitor,olga,granted," "$dir/access-review.csv"'

    # vera gains monitor: each gate of the pipeline fails, in either checkout.
    checkout "$dir" "$mode" "$mask" "$grown"
    run_in "$dir" "set -e; $(cat "$work/pipeline.sh")"
    expect "$kind: README's pipeline fails a candidate that grants vera" '[ "$status" -ne 0 ]'
    run_in "$dir" "$(grep -e '--expect' "$work/pipeline.sh" | sed 's/^/check=\/usr\/sbin\/tervanauth-check; /')"
    expect "$kind: its --expect says vera's rule fails" \
        '[ "$status" -eq 1 ] && grep -q "vera monitor: expected refused, the module decides granted" "$work/out"'
    run_in "$dir" "set -e; $(grep -e '--diff' "$work/pipeline.sh" | sed 's/^/check=\/usr\/sbin\/tervanauth-check; /')"
    expect "$kind: its --diff says vera gains monitor" \
        '[ "$status" -eq 1 ] && grep -q "^vera monitor: refused -> granted" "$work/out"'
    run_in "$dir" "$(grep -e '--diff' "$work/man-examples")"
    expect "$kind: the manual's --diff says vera gains monitor" \
        '[ "$status" -eq 1 ] && grep -q "^vera monitor: refused -> granted" "$work/out"'
    # engineers gain monitor over SSH: the remote table's --diff fails it.
    checkout "$dir" "$mode" "$mask" "$installed_local"
    (umask "$mask" && printf 'monitor\tNOPROMPTGROUPS=operators,engineers\n' >"$dir/remote.tab")
    run_in "$dir" "set -e; $(cat "$work/pipeline.sh")"
    expect "$kind: README's pipeline fails a remote table that grants engineers" \
        '[ "$status" -eq 1 ] && grep -q "^members of engineers: monitor refused -> granted" "$work/out"'
done

if [ "$failures" -gt 0 ]; then
    echo "$failures documented commands failed"
    exit 1
fi
echo "every documented command ran as written"
