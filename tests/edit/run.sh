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
# A remote login of the one who runs the tests must not choose the tables here.
unset SSH_CLIENT SSH_CONNECTION
build=$(cd "$1" && pwd)
fixtures=$(cd "$2" && pwd)
check=$build/admin/tervanauth-check
work=$(mktemp -d)
# The tool keeps a lock file per table directory in its own lock directory;
# those of this run's directories go with them.
if [ "$(id -u)" -eq 0 ]; then
    locks=/run/tervanauth-check
elif [ -n "${XDG_RUNTIME_DIR:-}" ]; then
    locks=$XDG_RUNTIME_DIR/tervanauth-check
else
    locks=/tmp/tervanauth-check-$(id -u)
fi
remove_locks() {
    find "$work" -type d -exec stat -c '%d-%i' {} + 2>/dev/null | while read -r id; do
        rm -f "$locks/edit-$id.lock"
    done
}
trap 'tmux kill-session -t "tervanedit$$" 2>/dev/null || true; remove_locks; rm -rf "$work"' EXIT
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
# Waits up to 20 s for a condition (shell text): a tool that fails early or
# hangs fails its cases instead of holding the run.
wait_until() {
    tries=0
    until eval "$1"; do
        tries=$((tries + 1))
        [ "$tries" -lt 400 ] || return 1
        sleep 0.05
    done
}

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
# Interrupts the tool and goes on editing for a while: the tool must wait for
# its editor, not leave it running on a copy it removes.
cat >"$work/editors/interrupted-slow" <<SCRIPT
#!/bin/sh
rm -f "$work/editors/slow-done"
kill -TERM "\$PPID"
sleep 0.5
printf 'garbage\n' >>"\$1"
touch "$work/editors/slow-done"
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
expect "the summary leads with the rule the new row adds" \
    'grep -q "^1 rule changes (1 gives more access, 0 less), for every member of the groups:" "$work/out" &&
     grep -q "^  members of operators.*: alarms refused -> granted (new line 1)" "$work/out"'
expect "the change is in the table" 'grep -q '\''^alarms'\'' "$table"'
expect "owner and mode are kept" '[ "$(stat -c '\''%u %a'\'' "$table")" = "$(id -u) 640" ]'
# An ACL is kept as the owner and mode are: dropped, it would change who can
# read the table without a word.
if command -v setfacl >/dev/null 2>&1 && setfacl -m u:65534:r "$table" 2>/dev/null; then
    printf '#!/bin/sh\nprintf '"'"'aaa\\tNOPROMPTGROUPS=operators\\n'"'"' | cat - "$1" >"$1.new" && mv "$1.new" "$1"\n' \
        >"$work/editors/add-aaa"
    chmod +x "$work/editors/add-aaa"
    before_acl=$(cat "$table")
    status=0; edit add-aaa || status=$?
    expect "an ACL on the table is kept" '[ "$status" -eq 0 ] && grep -q "^aaa" "$table" && getfacl -n -p "$table" 2>/dev/null | grep -q "^user:65534:r--"'
    printf '%s\n' "$before_acl" >"$table"
    # A directory's default ACL gives the new file an ACL of its own as it is
    # made: the table's replaces it.
    setfacl -m u:65534:r "$table"
    setfacl -d -m u:65533:r "$work/tables"
    status=0; edit add-aaa || status=$?
    expect "an ACL on the table replaces the one the directory gives a new file" '[ "$status" -eq 0 ] && grep -q "^aaa" "$table" && getfacl -n -p "$table" 2>/dev/null | grep -q "^user:65534:r--" && ! getfacl -n -p "$table" 2>/dev/null | grep -q "^user:65533"'
    setfacl -k "$work/tables"
    printf '%s\n' "$before_acl" >"$table"
    # A table with no ACL gets none from the directory's default either:
    # the entries it would give are readers the table never had.
    setfacl -b "$table"
    setfacl -d -m u:65533:r "$work/tables"
    status=0; edit add-aaa || status=$?
    expect "a directory's default ACL gives a table with none no entry" '[ "$status" -eq 0 ] && grep -q "^aaa" "$table" && ! getfacl -n -p "$table" 2>/dev/null | grep -q "^user:65533"'
    setfacl -k "$work/tables"
    printf '%s\n' "$before_acl" >"$table"
    # A named user with write keeps only the mode's read: no one but the
    # owner may write a table.
    setfacl -m u:65534:rw "$table"
    status=0; edit add-aaa || status=$?
    expect "an ACL write entry is held to read by the mask" '[ "$status" -eq 0 ] && grep -q "^aaa" "$table" && getfacl -n -p "$table" 2>/dev/null | grep -q "^mask::r--" && grep -q "no one but the owner may write a table" "$work/out"'
    printf '%s\n' "$before_acl" >"$table"
    setfacl -b "$table"
    chmod 640 "$table"
else
    echo "SKIPPED: the ACL case: no setfacl, or no ACLs here"
fi
expect "no copy is left behind" 'no_copies_left'

inode=$(stat -c %i "$table")
status=0; edit nothing || status=$?
expect "an unchanged table is not rewritten, and the tool says so" '[ "$status" -eq 0 ] && [ "$(stat -c %i "$table")" = "$inode" ] && grep -q "local.tab unchanged$" "$work/out"'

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
expect "a failing editor leaves the table untouched" '[ "$status" -eq 1 ] && grep -q "the editor failed (status 3)" "$work/out" && [ "$(cat "$table")" = "$before" ] && no_copies_left'
status=0; EDITOR=false "$check" --edit "$table" </dev/null >"$work/out" 2>&1 || status=$?
expect "an editor's status 1 is said" '[ "$status" -eq 1 ] && grep -q "the editor failed (status 1)" "$work/out"'
# An editor that cannot be run is the shell's status 127, said once (the
# child that failed to run it is gone).
status=0; EDITOR=$work/editors/not-there "$check" --edit "$table" </dev/null >"$work/out" 2>&1 || status=$?
expect "an editor that cannot be run fails with status 127, said once" '[ "$status" -eq 1 ] && [ "$(grep -c "the editor failed (status 127)" "$work/out")" -eq 1 ] && [ "$(wc -l <"$work/out")" -eq 1 ] && [ "$(cat "$table")" = "$before" ] && no_copies_left'
# The editor gets Ctrl-C and Ctrl-\ back, as system(3) gives them: the
# tool ignores them only for itself while the editor runs.
cat >"$work/editors/dispositions" <<SCRIPT
#!/bin/sh
sed -n 's/^SigIgn:[[:space:]]*//p' /proc/\$\$/status >"$work/editors/ignored"
SCRIPT
chmod +x "$work/editors/dispositions"
status=0; edit dispositions || status=$?
expect "the editor ignores neither SIGINT nor SIGQUIT" '[ "$status" -eq 0 ] && [ $((0x$(cat "$work/editors/ignored") & 0x6)) -eq 0 ]'
status=0; edit interrupted || status=$?
expect "an interrupt leaves the table untouched and no copy, the copy not judged" '[ "$status" -eq 1 ] && grep -q "interrupted: .* unchanged" "$work/out" && ! grep -q "not a row" "$work/out" && [ "$(cat "$table")" = "$before" ] && no_copies_left'
status=0; edit interrupted-slow || status=$?
expect "an interrupt waits for the editor to end" '[ "$status" -eq 1 ] && [ -e "$work/editors/slow-done" ] && [ "$(cat "$table")" = "$before" ] && no_copies_left'

rm "$table.new" 2>/dev/null || true
new=$work/tables/new.tab
status=0; EDITOR="$work/editors/add-row" "$check" --edit "$new" </dev/null >"$work/out" 2>&1 || status=$?
if [ "$(id -u)" -eq 0 ]; then owner=0:0; else owner=$(id -u):$(id -g); fi
expect "a new table is created 0644 (root:root when root makes it)" '[ "$status" -eq 0 ] && [ "$(stat -c '\''%u:%g %a'\'' "$new")" = "$owner 644" ]'
expect "a new table's summary says no one cannot read what does not exist yet" '! grep -q "cannot read" "$work/out"'

mkfifo "$work/tables/fifo.tab"
ln -s "$table" "$work/tables/link.tab"
ln "$table" "$work/tables/second-link.tab"
refused() { # table, what the refusal says
    said=$2
    status=0; EDITOR="$work/editors/add-row" "$check" --edit "$1" </dev/null >"$work/out" 2>&1 || status=$?
    expect "$(basename "$1") is refused ($said)" '[ "$status" -eq 2 ] && grep -qF "$said" "$work/out"'
}
refused "$work/tables/fifo.tab" 'not a regular file'
refused "$work/tables" 'not a regular file'
refused "$work/tables/link.tab" 'is a symbolic link (to '
refused "$work/tables/second-link.tab" 'has 2 hard links'
refused "$table" 'has 2 hard links'
rm "$work/tables/fifo.tab" "$work/tables/link.tab" "$work/tables/second-link.tab"

# The copy read back must be the tool's own: a file with a second hard link
# renamed over it (whoever holds the other link changes what is installed)
# is not.
cat >"$work/editors/hard-link" <<'SCRIPT'
#!/bin/sh
printf 'zzz\tNOPROMPTGROUPS=operators\n' >"$1.other" && ln "$1.other" "$1.link" && mv "$1.link" "$1"
SCRIPT
chmod +x "$work/editors/hard-link"
before=$(cat "$table")
status=0; edit hard-link || status=$?
expect "a copy replaced by a file with another hard link installs nothing" '[ "$status" -eq 1 ] && grep -q "the copy was replaced by a file that is not the tool'"'"'s own" "$work/out" && [ "$(cat "$table")" = "$before" ]'
rm -f "$work/tables/".*.other

# The lock directory others can reach is refused: anyone could hold or plant
# a lock there (as root in a namespace with a /run of its own).
if [ "$(id -u)" -eq 0 ]; then
    status=0
    EDITOR="$work/editors/add-row" unshare --mount --propagation private sh -c \
        'mount -t tmpfs tmpfs /run && mkdir -m 777 /run/tervanauth-check && exec "$0" --edit "$1"' \
        "$check" "$table" </dev/null >"$work/out" 2>&1 || status=$?
else
    mkdir -p "$work/runtime" && mkdir -m 777 "$work/runtime/tervanauth-check"
    status=0
    EDITOR="$work/editors/add-row" XDG_RUNTIME_DIR=$work/runtime "$check" --edit "$table" \
        </dev/null >"$work/out" 2>&1 || status=$?
fi
expect "a lock directory others can write is refused" '[ "$status" -eq 2 ] && grep -q "tervanauth-check is not the tool'"'"'s own (owner uid [0-9]*, mode 0777)" "$work/out" && [ "$(cat "$table")" = "$before" ]'
# Others' bits alone (0703) are enough to refuse it.
if [ "$(id -u)" -eq 0 ]; then
    status=0
    EDITOR="$work/editors/add-row" unshare --mount --propagation private sh -c \
        'mount -t tmpfs tmpfs /run && mkdir -m 703 /run/tervanauth-check && exec "$0" --edit "$1"' \
        "$check" "$table" </dev/null >"$work/out" 2>&1 || status=$?
    expect "a lock directory others can write and search is refused" '[ "$status" -eq 2 ] && grep -q "mode 0703)" "$work/out" && [ "$(cat "$table")" = "$before" ]'
    # A lock directory that cannot be made or opened is named with why.
    for setup in "mount -t tmpfs -o ro tmpfs /run:Read-only file system" \
        "mount -t tmpfs tmpfs /run && touch /run/tervanauth-check:Not a directory"; do
        status=0
        EDITOR="$work/editors/add-row" unshare --mount --propagation private sh -c \
            "${setup%%:*}"' && exec "$0" --edit "$1"' \
            "$check" "$table" </dev/null >"$work/out" 2>&1 || status=$?
        expect "a lock directory that cannot be had: ${setup#*:}" '[ "$status" -eq 2 ] && grep -q "/run/tervanauth-check: ${setup#*:}" "$work/out" && [ "$(cat "$table")" = "$before" ]'
    done
    # With no editor named, the system's default editor is the one run.
    if [ -e /usr/bin/editor ]; then
        cat >"$work/editors/default" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$0" >"$work/editors/run-as"
printf 'zzdefault\tNOPROMPTGROUPS=operators\n' >>"\$1"
SCRIPT
        chmod +x "$work/editors/default"
        status=0
        env -u SUDO_EDITOR -u VISUAL -u EDITOR unshare --mount --propagation private sh -c \
            'mount --bind "$1" /usr/bin/editor && exec timeout -s KILL 20 "$0" --edit "$2"' \
            "$check" "$work/editors/default" "$table" </dev/null >"$work/out" 2>&1 || status=$?
        expect "with no editor named, /usr/bin/editor is run" '[ "$status" -eq 0 ] && grep -q "^zzdefault" "$table" && [ "$(cat "$work/editors/run-as")" = /usr/bin/editor ]'
        printf '%s\n' "$before" >"$table"
    else
        echo "SKIPPED: the default editor: no /usr/bin/editor"
    fi
fi

# A disk that fills while the editor runs: the new table cannot be written
# whole, so nothing is installed and the table stays as it was (a tmpfs of
# its own, in a namespace, filled by the editor after its edit).
if [ "$(id -u)" -eq 0 ]; then
    cat >"$work/editors/fills-disk" <<'SCRIPT'
#!/bin/sh
printf 'zeta\tNOPROMPTGROUPS=operators\n' >>"$1"
cat /dev/zero >"$(dirname "$1")/filler" 2>/dev/null
exit 0
SCRIPT
    chmod +x "$work/editors/fills-disk"
    mkdir "$work/small"
    EDITOR="$work/editors/fills-disk" unshare --mount --propagation private sh -c '
        mount -t tmpfs -o size=256k,mode=755 tmpfs "$1" || exit 99
        printf "monitor\tNOPROMPTGROUPS=operators\n" >"$1/t.tab"
        status=0; timeout -s KILL 30 "$0" --edit "$1/t.tab" </dev/null >"$2/out" 2>&1 || status=$?
        echo "$status" >"$2/status"
        cat "$1/t.tab" >"$2/after"
        ls -A "$1" >"$2/left"' "$check" "$work/small" "$work"
    expect "a write that fills the disk installs nothing and keeps the table whole" \
        '[ "$(cat "$work/status")" -eq 2 ] && grep -q "cannot write the new table: No space left on device" "$work/out" && [ "$(cat "$work/after")" = "$(printf "monitor\tNOPROMPTGROUPS=operators")" ] && [ "$(cat "$work/left")" = "$(printf "filler\nt.tab")" ]'
    rmdir "$work/small"
fi

# A read error while the table is read: nothing is edited or installed.
before=$(cat "$table")
rm -f "$work/editors/ran"
cat >"$work/editors/marks" <<SCRIPT
#!/bin/sh
touch "$work/editors/ran"
printf 'alarms\tNOPROMPTGROUPS=operators\n' >>"\$1"
SCRIPT
chmod +x "$work/editors/marks"
status=0
LD_PRELOAD="$build/tests/libread_fault.so" TERVAN_FAULT_FILE="$table" TERVAN_FAULT_READ_LIMIT=20 \
    EDITOR="$work/editors/marks" "$check" --edit "$table" </dev/null >"$work/out" 2>&1 || status=$?
expect "a read error of the table installs nothing and runs no editor" '[ "$status" -eq 2 ] && grep -q "cannot read" "$work/out" && [ "$(cat "$table")" = "$before" ] && [ ! -e "$work/editors/ran" ] && no_copies_left'

# A table over 256 MiB is not handed to an editor (a sparse one: no disk).
truncate -s $((256 * 1024 * 1024 + 1)) "$work/tables/huge.tab"
status=0; EDITOR="$work/editors/marks" "$check" --edit "$work/tables/huge.tab" </dev/null >"$work/out" 2>&1 || status=$?
expect "a table of 256 MiB and a byte is not edited" '[ "$status" -eq 2 ] && grep -q "larger than 268435456 bytes" "$work/out" && [ ! -e "$work/editors/ran" ] && no_copies_left'
rm "$work/tables/huge.tab"

# The copy swapped for a link to a secret while the editor waits: the link
# is never followed, the secret never installed.
mkdir -m 700 "$work/secret"
printf 'root secret\n' >"$work/secret/key"
chmod 600 "$work/secret/key"
cat >"$work/editors/waits" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$1" >"$work/editors/copy-path"
tries=0
while [ ! -e "$work/editors/swapped" ] && [ \$tries -lt 400 ]; do sleep 0.05; tries=\$((tries + 1)); done
SCRIPT
chmod +x "$work/editors/waits"
rm -f "$work/editors/copy-path" "$work/editors/swapped" "$work/editors/second-done"
# The swap waits for the second edit below to have been tried, so that the
# first still holds its lock then, however slow the second is to start.
(
    wait_until '[ -s "$work/editors/copy-path" ] && [ -e "$work/editors/second-done" ]' || exit 0
    copy=$(cat "$work/editors/copy-path")
    ln -s "$work/secret/key" "$copy.link" && mv -f "$copy.link" "$copy"
    touch "$work/editors/swapped"
) &
status=0; EDITOR="$work/editors/waits" "$check" --edit "$table" </dev/null >"$work/out" 2>&1 &
first=$!
wait_until '[ -s "$work/editors/copy-path" ]' || true
second=0; EDITOR="$work/editors/add-row" "$check" --edit "$table" </dev/null >"$work/out2" 2>&1 || second=$?
touch "$work/editors/second-done"
expect "a second edit of the table waits for none: it is refused while the first runs" '[ "$second" -eq 2 ] && grep -q "another tervanauth-check is editing" "$work/out2"'
wait "$first" || status=$?
wait
expect "a copy swapped for a symlink is not installed" '[ "$status" -ne 0 ] && ! grep -q "root secret" "$table" && grep -q "the copy was replaced by a symbolic link" "$work/out"'
rm -f "$(cat "$work/editors/copy-path")"

# An editor that empties the copy is asked first; one that deletes it ends
# the edit with a reason.
cat >"$work/editors/empties" <<'SCRIPT'
#!/bin/sh
: >"$1"
SCRIPT
cat >"$work/editors/deletes" <<'SCRIPT'
#!/bin/sh
rm -f "$1"
SCRIPT
chmod +x "$work/editors/empties" "$work/editors/deletes"
before=$(cat "$table")
printf 'n\n' >"$work/answer"
status=0; edit empties "$work/answer" || status=$?
expect "an emptied copy is installed only when confirmed (n)" '[ "$status" -eq 1 ] && grep -q "empty" "$work/out" && [ "$(cat "$table")" = "$before" ]'
printf 'N\n' >"$work/answer"
status=0; edit empties "$work/answer" || status=$?
expect "an emptied copy is installed only when confirmed (N)" '[ "$status" -eq 1 ] && [ "$(cat "$table")" = "$before" ]'
status=0; edit empties || status=$?
expect "an emptied copy is not installed at the end of input" '[ "$status" -eq 1 ] && grep -q "empty" "$work/out" && [ "$(cat "$table")" = "$before" ]'
status=0; edit deletes || status=$?
expect "a deleted copy ends the edit with its reason" '[ "$status" -eq 1 ] && grep -q "removed the copy" "$work/out" && ! grep -q "Bad file descriptor" "$work/out" && [ "$(cat "$table")" = "$before" ]'
for answer in y Y; do
    printf '%s\n' "$answer" >"$work/answer"
    status=0; edit empties "$work/answer" || status=$?
    expect "an emptied copy is installed when confirmed ($answer)" '[ "$status" -eq 0 ] && [ ! -s "$table" ]'
    printf '%s\n' "$before" >"$table"
done

# Whose access the edit changes is shown before it lands: root's group
# gets a program (when root runs the test, root can read the 0640 table).
cat >"$work/editors/grants-root" <<'SCRIPT'
#!/bin/sh
printf 'aaa\tNOPROMPTGROUPS=root\n' | cat - "$1" >"$1.new" && mv "$1.new" "$1"
SCRIPT
chmod +x "$work/editors/grants-root"
if [ "$(id -u)" -eq 0 ]; then
    before=$(cat "$table")
    status=0; edit grants-root || status=$?
    expect "the summary names each verdict that changes" '[ "$status" -eq 0 ] && grep -q "1 verdict changes (1 gives more access, 0 less)" "$work/out" && grep -q "^  root aaa: refused -> granted (new line 1, item \"root\")$" "$work/out"'
    printf '%s\n' "$before" >"$table"
    # The summary's population is --list-all's and --diff's: --users names it.
    printf 'root\n' >"$work/one-user"
    status=0
    EDITOR="$work/editors/grants-root" "$check" --edit --users "$work/one-user" "$table" \
        </dev/null >"$work/out" 2>&1 || status=$?
    expect "--users sets the summary's population" '[ "$status" -eq 0 ] && grep -q "^tervanauth-check: 1 user named in" "$work/out" && grep -q "1 verdict changes (1 gives more access, 0 less) for 1 user:" "$work/out"'
    printf '%s\n' "$before" >"$table"
    # A user who cannot read the 0640 table is counted in the summary.
    printf 'root\nnobody\n' >"$work/two-users"
    status=0
    EDITOR="$work/editors/grants-root" "$check" --edit --users "$work/two-users" "$table" \
        </dev/null >"$work/out" 2>&1 || status=$?
    expect "the summary counts the users who cannot read the table" '[ "$status" -eq 0 ] && grep -q "^1 user cannot read .*: the module refuses them by either table$" "$work/out"'
    printf '%s\n' "$before" >"$table"
fi

# A summary that cannot be told (here a population group that does not
# exist) installs nothing unless the one who edits says so: the edit is kept.
before=$(cat "$table")
status=0
EDITOR="$work/editors/grants-root" "$check" --edit --users-from-group no-such-group "$table" \
    </dev/null >"$work/out" 2>&1 || status=$?
kept=$(find "$work/tables" -name '.local.tab.edit.*' | head -n 1)
expect "an untold summary installs nothing without a yes (status 1, the edit kept)" '[ "$status" -eq 1 ] && [ "$(cat "$table")" = "$before" ] && grep -q "whose access changes cannot be told: no such group" "$work/out" && grep -q "nothing is installed; the edit is kept in $kept" "$work/out" && grep -q "^aaa" "$kept"'
rm -f "$kept"
status=0
for answer in y Y; do
    status=0
    printf '%s\n' "$answer" | EDITOR="$work/editors/grants-root" "$check" --edit \
        --users-from-group no-such-group "$table" >"$work/out" 2>&1 || status=$?
    expect "and installs it on $answer" '[ "$status" -eq 0 ] && grep -q "^aaa" "$table" && no_copies_left'
    printf '%s\n' "$before" >"$table"
done

# A table replaced while it is edited (mv new.tab local.tab) stays as the
# other left it: the edit installs nothing and is kept, named.
cat >"$work/editors/meanwhile-replaced" <<SCRIPT
#!/bin/sh
printf 'other\tNOPROMPTGROUPS=operators\n' >"$table.other" && mv "$table.other" "$table"
printf 'aab\tNOPROMPTGROUPS=operators\n' | cat - "\$1" >"\$1.new" && mv "\$1.new" "\$1"
SCRIPT
chmod +x "$work/editors/meanwhile-replaced"
status=0; edit meanwhile-replaced || status=$?
kept=$(find "$work/tables" -name '.local.tab.edit.*' | head -n 1)
expect "a table replaced during the edit is not overwritten, and not saved (status 1)" '[ "$status" -eq 1 ] && [ "$(cat "$table")" = "$(printf "other\tNOPROMPTGROUPS=operators")" ]'
expect "the edit is kept and named" '[ -n "$kept" ] && grep -q "was replaced while it was edited: nothing is installed; the edit is kept in $kept" "$work/out" && grep -q "^aab" "$kept"'
rm -f "$kept"
printf 'monitor\tNOPROMPTGROUPS=operators\n' >"$table"
# Changed in place (the same file): bytes of the same length, or bytes
# added with the time of change put back; either is another's edit, kept.
cat >"$work/editors/meanwhile-rewritten" <<SCRIPT
#!/bin/sh
printf 'M' | dd of="$table" bs=1 count=1 conv=notrunc 2>/dev/null
printf 'aab\tNOPROMPTGROUPS=operators\n' | cat - "\$1" >"\$1.new" && mv "\$1.new" "\$1"
SCRIPT
cat >"$work/editors/meanwhile-grown" <<SCRIPT
#!/bin/sh
changed=\$(stat -c %y "$table")
printf '# another edit\n' >>"$table"
touch -d "\$changed" "$table"
printf 'aab\tNOPROMPTGROUPS=operators\n' | cat - "\$1" >"\$1.new" && mv "\$1.new" "\$1"
SCRIPT
chmod +x "$work/editors/meanwhile-rewritten" "$work/editors/meanwhile-grown"
for editor in meanwhile-rewritten meanwhile-grown; do
    status=0; edit "$editor" || status=$?
    expect "a table changed in place during the edit is not overwritten ($editor)" '[ "$status" -eq 1 ] && ! grep -q "^aab" "$table" && grep -q "was replaced while it was edited" "$work/out"'
    find "$work/tables" -name '.local.tab.edit.*' -exec rm -f {} +
    printf 'monitor\tNOPROMPTGROUPS=operators\n' >"$table"
done

# A table in a directory reached by root's own symbolic link (a site's
# /etc/tervanauth pointing elsewhere) is edited in the directory itself.
ln -s "$work/tables" "$work/tables-link"
before=$(cat "$table")
status=0; EDITOR="$work/editors/grants-root" "$check" --edit "$work/tables-link/local.tab" </dev/null >"$work/out" 2>&1 || status=$?
expect "a table reached through a linked directory is edited there" '[ "$status" -eq 0 ] && grep -q "^aaa" "$table" && [ -d "$work/tables" ] && [ -L "$work/tables-link" ] && no_copies_left'
printf '%s\n' "$before" >"$table"
rm "$work/tables-link"

# SIGINT and SIGQUIT sent to the whole foreground group while the editor,
# which ignores them as ed does, still saves: the editor's status decides.
cat >"$work/editors/ignores-keys" <<SCRIPT
#!/bin/sh
trap '' INT QUIT
touch "$work/editors/keys-started"
tries=0
while [ ! -e "$work/editors/keys-sent" ] && [ \$tries -lt 400 ]; do sleep 0.05; tries=\$((tries + 1)); done
printf 'alarms\tNOPROMPTGROUPS=operators\n' | cat - "\$1" >"\$1.new" && mv "\$1.new" "\$1"
SCRIPT
chmod +x "$work/editors/ignores-keys"
rm -f "$work/editors/keys-started" "$work/editors/keys-sent"
grep -v '^alarms' "$table" >"$table.tmp" && mv "$table.tmp" "$table"
EDITOR="$work/editors/ignores-keys" setsid "$check" --edit "$table" </dev/null >"$work/out" 2>&1 &
group=$!
wait_until '[ -e "$work/editors/keys-started" ]' || true
/bin/kill -INT -- "-$group"
/bin/kill -QUIT -- "-$group"
sleep 0.2
touch "$work/editors/keys-sent"
status=0; wait "$group" || status=$?
expect "Ctrl-C and Ctrl-\\ in the editor do not lose a saved edit" '[ "$status" -eq 0 ] && grep -q "^alarms" "$table" && no_copies_left'

# Ctrl-C at the question after the editor ends the edit as e(x)it does: the
# tool's own handlers are back once the editor is done, for every signal.
mkfifo "$work/answers"
before=$(cat "$table")
for signal in INT QUIT HUP TERM; do
    EDITOR="$work/editors/unsorted" setsid "$check" --edit "$table" <"$work/answers" >"$work/out" 2>&1 &
    tool=$!
    exec 9>"$work/answers" # held open: the question waits for an answer
    # Asked before any answer: the question is on its way, not in a buffer.
    asked=yes; wait_until 'grep -q "What now?" "$work/out"' || asked=no
    kill -"$signal" "$tool"
    for _ in $(seq 1 60); do kill -0 "$tool" 2>/dev/null || break; sleep 0.05; done
    ended=yes; kill -0 "$tool" 2>/dev/null && ended=no
    exec 9>&-
    status=0; wait "$tool" || status=$?
    expect "SIG$signal at the question ends the edit, nothing installed, no copy left" \
        '[ "$asked" = yes ] && [ "$ended" = yes ] && [ "$status" -eq 1 ] && grep -q "not saved" "$work/out" && [ "$(cat "$table")" = "$before" ] && no_copies_left'
done
rm "$work/answers"

if [ "$(id -u)" -eq 0 ]; then
    # Unsafe directories are refused before the editor starts.
    rm -f "$work/editors/ran"
    for setup in "group-writable:root:775" "user-owned:4001:755"; do
        name=${setup%%:*}; rest=${setup#*:}; owner=${rest%%:*}; mode=${rest#*:}
        mkdir "$work/$name"
        chown "$owner" "$work/$name"; chmod "$mode" "$work/$name"
        printf 'monitor\tNOPROMPTGROUPS=operators\n' >"$work/$name/t.tab"
        status=0; EDITOR="$work/editors/marks" "$check" --edit "$work/$name/t.tab" </dev/null >"$work/out" 2>&1 || status=$?
        expect "a table in a $name directory is refused before the editor" '[ "$status" -eq 2 ] && grep -q "refusing to edit" "$work/out" && [ ! -e "$work/editors/ran" ]'
    done
    mkdir -p "$work/user-owned/inner"
    chown 0 "$work/user-owned/inner"
    printf 'monitor\tNOPROMPTGROUPS=operators\n' >"$work/user-owned/inner/t.tab"
    status=0; EDITOR="$work/editors/marks" "$check" --edit "$work/user-owned/inner/t.tab" </dev/null >"$work/out" 2>&1 || status=$?
    expect "a table below a user-owned ancestor is refused" '[ "$status" -eq 2 ] && grep -q "owned by uid 4001" "$work/out" && [ ! -e "$work/editors/ran" ]'

    # The old lock was the table's directory, which any user who can read it
    # can hold; nobody holding it blocks nothing now, and cannot reach the
    # tool's own lock.
    chmod 755 "$work" "$work/tables"
    setpriv --reuid=65534 --regid=65534 --clear-groups flock -n "$work/tables" sleep 3 &
    holder=$!
    sleep 0.3
    printf 'monitor\tNOPROMPTGROUPS=operators\n' >"$table"
    status=0; edit add-row || status=$?
    expect "a lock held by nobody on the directory does not block an edit" '[ "$status" -eq 0 ]'
    expect "nobody cannot reach the tool's lock" '! setpriv --reuid=65534 --regid=65534 --clear-groups sh -c "ls /run/tervanauth-check" >/dev/null 2>&1'
    kill "$holder" 2>/dev/null || true
    wait "$holder" 2>/dev/null || true

    # A copy the editor leaves replaced by another user's file, or by one of
    # two names, is not installed: whoever owns it could change it after the
    # check.
    cat >"$work/editors/gives-away" <<'SCRIPT'
#!/bin/sh
printf 'aaa\tNOPROMPTGROUPS=operators\n' >"$1.theirs" && cat "$1" >>"$1.theirs"
chown 4001:4001 "$1.theirs" && mv "$1.theirs" "$1"
SCRIPT
    cat >"$work/editors/links" <<'SCRIPT'
#!/bin/sh
printf 'aaa\tNOPROMPTGROUPS=operators\n' >"$1.two" && cat "$1" >>"$1.two"
ln -f "$1.two" "$1.other" && mv "$1.two" "$1"
SCRIPT
    chmod +x "$work/editors/gives-away" "$work/editors/links"
    before=$(cat "$table")
    for editor in gives-away links; do
        status=0; edit "$editor" || status=$?
        expect "a copy replaced by a file that is not the tool's own ($editor) is not installed" '[ "$status" -ne 0 ] && grep -q "the copy was replaced by a file that is not the tool'"'"'s own" "$work/out" && [ "$(cat "$table")" = "$before" ]'
        find "$work/tables" -name '.*.edit.*' -exec rm -f {} +
    done
    # Not root, the tool keeps its locks in the user's runtime directory, or
    # in /tmp when there is none (or it is not a path from /).
    mkdir -m 755 "$work/theirs"; chown 65534:65534 "$work/theirs"
    printf 'monitor\tNOPROMPTGROUPS=operators\n' >"$work/theirs/t.tab"
    chown 65534:65534 "$work/theirs/t.tab"
    mkdir -m 700 "$work/runtime-65534"; chown 65534:65534 "$work/runtime-65534"
    # (/tmp/tervanauth-check-65534 is left as found: another run beside this
    # one may hold a lock in it.)
    for runtime in "$work/runtime-65534" "" "relative/dir"; do
        status=0
        setpriv --reuid=65534 --regid=65534 --clear-groups env XDG_RUNTIME_DIR="$runtime" \
            EDITOR="$work/editors/add-row" "$check" --edit "$work/theirs/t.tab" </dev/null >"$work/out" 2>&1 || status=$?
        expect "not root, with XDG_RUNTIME_DIR '$runtime', the edit is installed" '[ "$status" -eq 0 ] && grep -q "^alarms" "$work/theirs/t.tab"'
        grep -v '^alarms' "$work/theirs/t.tab" >"$work/theirs/t.new"; cat "$work/theirs/t.new" >"$work/theirs/t.tab"
    done
    expect "not root, the locks are in the runtime directory, else in /tmp" '[ -d "$work/runtime-65534/tervanauth-check" ] && [ "$(stat -c "%U %a" /tmp/tervanauth-check-65534)" = "nobody 700" ]'
    rm -rf "$work/theirs" "$work/runtime-65534"
    # A file system that keeps no ACL (ramfs: ENOTSUP) has none to carry over.
    mkdir "$work/ram"
    EDITOR="$work/editors/add-row" unshare --mount --propagation private sh -c '
        mount -t ramfs -o mode=755 ramfs "$1" || exit 99
        printf "monitor\tNOPROMPTGROUPS=operators\n" >"$1/t.tab"
        status=0; "$0" --edit "$1/t.tab" </dev/null >"$2/out" 2>&1 || status=$?
        echo "$status" >"$2/status"
        cat "$1/t.tab" >"$2/after"' "$check" "$work/ram" "$work"
    expect "a table on a file system without ACLs is edited" '[ "$(cat "$work/status")" -eq 0 ] && grep -q "^alarms" "$work/after"'
    rmdir "$work/ram"
    # A lock planted as something other than a file of root's is refused.
    lock_name=edit-$(stat -c '%d-%i' "$work/tables").lock
    status=0
    EDITOR="$work/editors/add-row" unshare --mount --propagation private sh -c \
        'mount -t tmpfs tmpfs /run && mkdir -m 700 /run/tervanauth-check && mkfifo "/run/tervanauth-check/$2" && exec "$0" --edit "$1"' \
        "$check" "$table" "$lock_name" </dev/null >"$work/out" 2>&1 || status=$?
    expect "a lock that is not a regular file is refused" '[ "$status" -eq 2 ] && grep -q "cannot open the lock $lock_name" "$work/out" && [ "$(cat "$table")" = "$before" ]'

    # An installed table is root's and writable by no one else.
    printf 'monitor\tNOPROMPTGROUPS=operators\n' >"$table"
    chown 4001:4001 "$table"; chmod 666 "$table"
    status=0; edit add-row || status=$?
    expect "an edited table becomes root's (root's group too) and 0644, and the tool says so" '[ "$status" -eq 0 ] && [ "$(stat -c "%u:%g %a" "$table")" = "0:0 644" ] && grep -q "owner changed from uid 4001 to root" "$work/out" && grep -q "mode changed from 0666 to 0644" "$work/out"'
    # The bits no one but the owner's writing touches stay, search bits too.
    printf 'monitor\tNOPROMPTGROUPS=operators\n' >"$table"
    chown 0:0 "$table"; chmod 775 "$table"
    status=0; edit add-row || status=$?
    expect "a 0775 table is installed 0755" '[ "$status" -eq 0 ] && [ "$(stat -c %a "$table")" = 755 ] && grep -q "mode changed from 0775 to 0755" "$work/out"'
    printf 'monitor\tNOPROMPTGROUPS=operators\n' >"$table"
    chown 0:4001 "$table"; chmod 640 "$table"
    status=0; edit add-row || status=$?
    expect "root's table keeps its group and mode, with a word about readers" '[ "$status" -eq 0 ] && [ "$(stat -c "%u:%g %a" "$table")" = "0:4001 640" ] && grep -q "not readable by others" "$work/out" && ! grep -q "mode changed" "$work/out"'
    printf 'monitor\tNOPROMPTGROUPS=operators\n' >"$table"
    chown 0:0 "$table"; chmod 600 "$table"
    status=0; edit add-row || status=$?
    expect "a 0600 table is installed with a word about readers" '[ "$status" -eq 0 ] && [ "$(stat -c %a "$table")" = 600 ] && grep -q "not readable by others" "$work/out"'
    chmod 640 "$table"
else
    echo "SKIPPED: directory, lock and owner cases: they need root"
fi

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

# The summary before an install shows the first 20 rule changes and the first
# 20 verdict changes, and counts the rest; an edit that changes no verdict
# says which kind of nothing it is. Its own name service: 21 users, crew20
# holding the first 20 of them, crew21 all 21.
mkdir "$work/names"
for i in $(seq 1 21); do printf 'u%02d:x:%d:100:u:/:/bin/sh\n' "$i" $((1100 + i)); done >"$work/names/passwd"
first20=$(seq -w 1 20 | sed 's/^/u/' | paste -sd, -)
printf 'users:x:100:\ncrew20:x:2100:%s\ncrew21:x:2101:%s,u21\nempty:x:2200:\n' \
    "$first20" "$first20" >"$work/names/group"
cat >"$work/editors/append" <<'SCRIPT'
#!/bin/sh
# Appends ROWS rows for GROUP, p01 on, and a comment when COMMENT is set.
for i in $(seq 1 "$ROWS"); do printf 'p%02d\tNOPROMPTGROUPS=%s\n' "$i" "$GROUP"; done >>"$1"
[ -z "${COMMENT:-}" ] || echo "# a comment" >>"$1"
SCRIPT
chmod +x "$work/editors/append"
summary_table=$work/tables/summary.tab
summarize() { # rows, group, [COMMENT=1]
    printf 'monitor\tNOPROMPTGROUPS=crew20\n' >"$summary_table"
    chmod 644 "$summary_table"
    env LD_PRELOAD=libnss_wrapper.so NSS_WRAPPER_PASSWD="$work/names/passwd" \
        NSS_WRAPPER_GROUP="$work/names/group" EDITOR="$work/editors/append" ROWS="$1" GROUP="$2" \
        ${3:+"$3"} "$check" --edit "$summary_table" </dev/null >"$work/out" 2>&1
}
shown_rules() { grep -c '^  members of empty: p[0-9]* refused -> granted' "$work/out"; }
shown_users() { grep -c '^  u[0-9]* p01: refused -> granted' "$work/out"; }
status=0; summarize 20 empty || status=$?
expect "20 rule changes are all shown, with no count of more" \
    '[ "$status" -eq 0 ] && grep -q "^20 rules change (20 give more access, 0 less)" "$work/out" &&
     [ "$(shown_rules)" -eq 20 ] && ! grep -q "and .* more" "$work/out"'
expect "rule changes that change no one's verdict say so" \
    'grep -qx "no verdict changes for the 21 users the name service knows" "$work/out"'
expect "a table every user reads has no line of users who cannot read it" '! grep -q "cannot read" "$work/out"'
status=0; summarize 21 empty || status=$?
expect "of 21 rule changes, 20 are shown and 1 more counted" \
    '[ "$status" -eq 0 ] && [ "$(shown_rules)" -eq 20 ] &&
     grep -qx "  ... and 1 more (tervanauth-check --diff OLD NEW shows them all)" "$work/out"'
status=0; summarize 1 crew20 || status=$?
expect "20 verdict changes are all shown, with no count of more" \
    '[ "$status" -eq 0 ] && grep -q "^20 verdicts change (20 give more access, 0 less) for 21 users:" "$work/out" &&
     [ "$(shown_users)" -eq 20 ] && ! grep -q "and .* more" "$work/out"'
status=0; summarize 1 crew21 || status=$?
expect "of 21 verdict changes, 20 are shown and 1 more counted" \
    '[ "$status" -eq 0 ] && [ "$(shown_users)" -eq 20 ] &&
     grep -qx "  ... and 1 more (tervanauth-check --diff OLD NEW shows them all)" "$work/out"'
status=0; summarize 0 empty COMMENT=1 || status=$?
expect "an edit of a comment alone changes no rule and no one's access" \
    '[ "$status" -eq 0 ] && grep -qx "no rule changes for any group" "$work/out" &&
     grep -qx "no one'\''s access changes (21 users)" "$work/out" && grep -q "^# a comment" "$summary_table"'

# An interrupt while the edit is judged (here while the tool opens the name
# service's passwd file, a fifo that holds it until the interrupt is in)
# ends the edit: nothing is installed.
mkfifo "$work/names/passwd-fifo"
printf 'monitor\tNOPROMPTGROUPS=crew20\n' >"$summary_table"
env LD_PRELOAD=libnss_wrapper.so NSS_WRAPPER_PASSWD="$work/names/passwd-fifo" \
    NSS_WRAPPER_GROUP="$work/names/group" EDITOR="$work/editors/append" ROWS=1 GROUP=crew20 \
    "$check" --edit "$summary_table" </dev/null >"$work/out" 2>&1 &
tool=$!
if wait_until '[ "$(cat "/proc/$tool/wchan" 2>/dev/null)" = wait_for_partner ]'; then
    kill -TERM "$tool"
    # An open that the interrupt restarts gets its passwd file.
    (exec 3>"$work/names/passwd-fifo" && cat "$work/names/passwd" >&3) &
    feeder=$!
    wait_until '! kill -0 "$tool" 2>/dev/null' || kill -KILL "$tool" 2>/dev/null || true
    status=0; wait "$tool" || status=$?
    kill -KILL "$feeder" 2>/dev/null || true
    expect "an interrupt while the edit is judged installs nothing" \
        '[ "$status" -eq 1 ] && grep -q "interrupted: .*summary.tab unchanged" "$work/out" && ! grep -q "^p01" "$summary_table"'
else
    kill -KILL "$tool" 2>/dev/null || true
    wait "$tool" 2>/dev/null || true
    fail_case "the tool was not seen waiting on the fifo (/proc/PID/wchan)"
fi

# A call that fails on the table's directory (a failing disk): nothing is
# installed; where the new file was whole, the edit is kept.
fails_under=$work/failing
mkdir "$fails_under"
for case in "fchmod:2:cannot write the new table: Input/output error" \
    "fsync:2:cannot write the new table: Input/output error" \
    "fgetxattr:1:cannot read its ACL: Input/output error: nothing is installed; the edit is kept in" \
    "fsetxattr:1:cannot keep its ACL: Input/output error: nothing is installed; the edit is kept in"; do
    call=${case%%:*}; rest=${case#*:}; want_status=${rest%%:*}; said=${rest#*:}
    printf 'monitor\tNOPROMPTGROUPS=operators\n' >"$fails_under/t.tab"
    if [ "$call" = fsetxattr ] && ! setfacl -m u:65534:r "$fails_under/t.tab" 2>/dev/null; then
        echo "SKIPPED: a failing fsetxattr: no setfacl, or no ACLs here"
        continue
    fi
    status=0
    LD_PRELOAD="$build/tests/libcall_fault.so" TERVAN_FAIL_CALLS="$call" TERVAN_FAIL_UNDER="$fails_under" \
        EDITOR="$work/editors/add-row" "$check" --edit "$fails_under/t.tab" </dev/null >"$work/out" 2>&1 ||
        status=$?
    kept=$(find "$fails_under" -name '.t.tab.edit.*' | head -n 1)
    expect "a failing $call installs nothing" \
        '[ "$status" -eq "$want_status" ] && grep -qF "$said" "$work/out" && [ "$(cat "$fails_under/t.tab")" = "$(printf "monitor\tNOPROMPTGROUPS=operators")" ]'
    if [ "$want_status" -eq 1 ]; then
        expect "... and keeps the edit ($call)" '[ -n "$kept" ] && grep -q "^alarms" "$kept"'
    else
        expect "... and leaves no copy ($call)" '[ -z "$kept" ]'
    fi
    rm -f "$fails_under"/.t.tab.edit.*
done
rm -rf "$fails_under"

# A table in a directory where no file can be made (no inode left): no
# copy, nothing edited.
if [ "$(id -u)" -eq 0 ]; then
    mkdir "$work/full"
    EDITOR="$work/editors/add-row" unshare --mount --propagation private sh -c '
        mount -t tmpfs -o nr_inodes=2,mode=755 tmpfs "$1" || exit 99
        printf "monitor\tNOPROMPTGROUPS=operators\n" >"$1/t.tab"
        status=0; timeout -s KILL 30 "$0" --edit "$1/t.tab" </dev/null >"$2/out" 2>&1 || status=$?
        echo "$status" >"$2/status"
        cat "$1/t.tab" >"$2/after"' "$check" "$work/full" "$work"
    expect "a directory with no room for a copy edits nothing" \
        '[ "$(cat "$work/status")" -eq 2 ] && grep -q "cannot make a copy: No space left on device" "$work/out" && [ "$(cat "$work/after")" = "$(printf "monitor\tNOPROMPTGROUPS=operators")" ]'
    rmdir "$work/full"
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
