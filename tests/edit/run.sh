#!/bin/sh
# tervanauth-check --edit as an administrator meets it: scripted editors for
# a change, no change, a new table, an error with each answer to "What now?",
# a failing editor, an interrupt and tables that are not regular files; a run
# in a real terminal (tmux) answering the question by keystrokes; and a
# decision through libpam that runs while a new table is installed, which
# must read the whole old table.
#
#   tests/edit/run.sh BUILD_DIR FIXTURE_DIR
set -eu
build=$(cd "$1" && pwd)
fixtures=$(cd "$2" && pwd)
check=$build/admin/tervanauth-check
work=$(mktemp -d)
trap 'tmux kill-session -t "tervanedit$$" 2>/dev/null || true; rm -rf "$work"' EXIT
failures=0
pass() { echo "ok: $1"; }
fail_case() {
    echo "FAIL: $1"
    failures=$((failures + 1))
}
expect() { # what, condition (shell text)
    if eval "$2"; then pass "$1"; else fail_case "$1"; fi
}
no_copies_left() { [ -z "$(find "$work/tables" -name '.*.edit.*')" ]; }

mkdir "$work/tables" "$work/editors"
table=$work/tables/local.tab
printf 'monitor\tNOPROMPTGROUPS=operators\n' >"$table"
chmod 640 "$table"

# Editors: each a script that makes one change to the file it is given.
cat >"$work/editors/add-row" <<'SCRIPT'
#!/bin/sh
printf 'alarms\tNOPROMPTGROUPS=operators\n' | cat - "$1" >"$1.new" && mv "$1.new" "$1"
SCRIPT
cat >"$work/editors/nothing" <<'SCRIPT'
#!/bin/sh
exit 0
SCRIPT
cat >"$work/editors/unsorted" <<'SCRIPT'
#!/bin/sh
printf 'zeta\tNOPROMPTGROUPS=operators\n' | cat - "$1" >"$1.new" && mv "$1.new" "$1"
SCRIPT
cat >"$work/editors/fails" <<'SCRIPT'
#!/bin/sh
printf 'garbage' >>"$1"
exit 3
SCRIPT
cat >"$work/editors/interrupted" <<'SCRIPT'
#!/bin/sh
printf 'garbage\n' >>"$1"
kill -TERM "$PPID"
exit 0
SCRIPT
# Unsorted the first time, fixed (and a row added) the second.
cat >"$work/editors/fix-on-second" <<SCRIPT
#!/bin/sh
if [ -e "$work/editors/ran" ]; then
    { printf 'aaa\tNOPROMPTGROUPS=operators\n'; grep -v '^zeta' "\$1"; } >"\$1.new"; mv "\$1.new" "\$1"
else
    touch "$work/editors/ran"
    printf 'zeta\tNOPROMPTGROUPS=operators\n' | cat - "\$1" >"\$1.new" && mv "\$1.new" "\$1"
fi
SCRIPT
chmod +x "$work/editors/"*

edit() { # editor, [input]
    EDITOR="$work/editors/$1" "$check" --edit "$table" <"${2:-/dev/null}" >"$work/out" 2>&1
}

status=0; edit add-row || status=$?
expect "a change is installed" '[ "$status" -eq 0 ]'
expect "the change is in the table" 'grep -q '\''^alarms'\'' "$table"'
expect "owner and mode are kept" '[ "$(stat -c '\''%u %a'\'' "$table")" = "$(id -u) 640" ]'
expect "no copy is left behind" 'no_copies_left'

inode=$(stat -c %i "$table")
status=0; edit nothing || status=$?
expect "an unchanged table is not rewritten" '[ "$status" -eq 0 ] && [ "$(stat -c %i "$table")" = "$inode" ]'

before=$(cat "$table")
printf 'x\n' >"$work/answer"
status=0; edit unsorted "$work/answer" || status=$?
expect "an error asks visudo's question" 'grep -q '\''What now? (e)dit again, e(x)it without saving, (Q)uit and save anyway'\'' "$work/out"'
expect "the error is shown" 'grep -q '\''error: row for "alarms" can never be reached'\'' "$work/out"'
expect "e(x)it leaves the table untouched" '[ "$status" -eq 1 ] && [ "$(cat "$table")" = "$before" ]'
expect "e(x)it leaves no copy" 'no_copies_left'

printf 'e\n' >"$work/answer"
status=0; EDITOR="$work/editors/fix-on-second" "$check" --edit "$table" <"$work/answer" >"$work/out" 2>&1 || status=$?
expect "(e)dit again, then a clean table is installed" '[ "$status" -eq 0 ] && grep -q "^aaa" "$table" && ! grep -q "^zeta" "$table" && grep -q installed "$work/out"'

printf '%s\n' "$before" >"$table"
printf 'Q\n' >"$work/answer"
status=0; edit unsorted "$work/answer" || status=$?
expect "(Q)uit and save anyway installs the table with its error" '[ "$status" -eq 0 ] && grep -q '\''^zeta'\'' "$table"'
printf '%s\n' "$before" >"$table"

before=$(cat "$table")
status=0; edit fails || status=$?
expect "a failing editor leaves the table untouched" '[ "$status" -eq 1 ] && [ "$(cat "$table")" = "$before" ] && no_copies_left'
status=0; edit interrupted || status=$?
expect "an interrupt leaves the table untouched and no copy" '[ "$status" -eq 1 ] && [ "$(cat "$table")" = "$before" ] && no_copies_left'

rm "$table.new" 2>/dev/null || true
new=$work/tables/new.tab
status=0; EDITOR="$work/editors/add-row" "$check" --edit "$new" </dev/null >"$work/out" 2>&1 || status=$?
if [ "$(id -u)" -eq 0 ]; then owner=0:0; else owner=$(id -u):$(id -g); fi
expect "a new table is created 0644 (root:root when root makes it)" '[ "$status" -eq 0 ] && [ "$(stat -c '\''%u:%g %a'\'' "$new")" = "$owner 644" ]'

mkfifo "$work/tables/fifo.tab"
ln -s "$table" "$work/tables/link.tab"
ln "$table" "$work/tables/second-link.tab"
refused() { # table, what the refusal says
    status=0; EDITOR="$work/editors/add-row" "$check" --edit "$1" </dev/null >"$work/out" 2>&1 || status=$?
    expect "$(basename "$1") is refused ($2)" '[ "$status" -eq 2 ] && grep -q "$2" "$work/out"'
}
refused "$work/tables/fifo.tab" 'not a regular file'
refused "$work/tables" 'not a regular file'
refused "$work/tables/link.tab" 'is a symbolic link (to '
refused "$work/tables/second-link.tab" 'has 2 hard links'
refused "$table" 'has 2 hard links'
rm "$work/tables/fifo.tab" "$work/tables/link.tab" "$work/tables/second-link.tab"

# A real terminal: the question is answered by keystrokes.
if command -v tmux >/dev/null 2>&1; then
    before=$(cat "$table")
    session=tervanedit$$
    tmux new-session -d -s "$session" -x 220 -y 40 \
        "EDITOR='$work/editors/unsorted' '$check' --edit '$table'; echo status=\$? >'$work/tty-status'; sleep 30"
    asked=no
    for _ in $(seq 1 100); do
        if tmux capture-pane -p -t "$session" | grep -q 'What now?'; then asked=yes; break; fi
        sleep 0.1
    done
    expect "in a terminal the question is asked" '[ "$asked" = yes ]'
    tmux send-keys -t "$session" x Enter
    for _ in $(seq 1 100); do [ -s "$work/tty-status" ] && break; sleep 0.1; done
    tmux capture-pane -p -t "$session" >"$work/screen"
    expect "in a terminal e(x)it leaves the table untouched" 'grep -q '\''status=1'\'' "$work/tty-status" && [ "$(cat "$table")" = "$before" ] && no_copies_left'
    expect "the terminal showed the finding" 'grep -q '\''can never be reached'\'' "$work/screen"'
    tmux kill-session -t "$session" 2>/dev/null || true
else
    echo "SKIPPED: terminal case: tmux is missing"
fi

# A decision that is reading the table when a new one is installed reads the
# whole old table: the install runs between the decision's first and second
# read of a table longer than one read block.
host=$build/host/tervan_host
module=$build/linux_pam_askconfirm/pam_tervanauth.so
mkdir "$work/pam.d" "$work/bin"
ln -s "$host" "$work/bin/monitor"
filler=$(awk 'BEGIN { for (i = 0; i < 300; i++) printf "# %060d\n", i }')
printf '%s\nmonitor\tNOPROMPTGROUPS=operators\n' "$filler" >"$table"
cat >"$work/editors/to-users" <<'SCRIPT'
#!/bin/sh
sed 's/NOPROMPTGROUPS=operators/NOPROMPTGROUPS=users/' "$1" >"$1.new" && mv "$1.new" "$1"
SCRIPT
chmod +x "$work/editors/to-users"
echo "auth required $module $table" >"$work/pam.d/svc"
decide() { # user, [preload settings]
    env LD_PRELOAD="$build/tests/libread_fault.so libnss_wrapper.so" \
        NSS_WRAPPER_PASSWD="$fixtures/passwd" NSS_WRAPPER_GROUP="$fixtures/group" "$@" \
        "$work/bin/monitor" --user "$user" "$work/pam.d" svc 2>&1 | sed -n 's/^result: //p'
}
user=alice
during=$(decide TERVAN_FAULT_FILE="$table" \
    TERVAN_FAULT_RUN_ONCE="EDITOR='$work/editors/to-users' '$check' --edit '$table' >/dev/null 2>&1")
expect "the install happened during the decision" 'grep -q '\''NOPROMPTGROUPS=users'\'' "$table"'
expect "a decision during the install read the whole old table (alice granted)" '[ "$during" = 0 ]'
after_alice=$(decide) ; user=carol; after_carol=$(decide)
expect "the next decision reads the whole new table" '[ "$after_alice" = 7 ] && [ "$after_carol" = 0 ]'

[ "$failures" -eq 0 ] || { echo "$failures edit test(s) failed"; exit 1; }
echo "all edit tests passed"
