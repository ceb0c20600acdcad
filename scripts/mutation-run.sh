#!/bin/sh
# Breaks the guards of the given source files one at a time and runs the
# suite each time: a mutation the suite still passes is a guard no test pins.
#
#   scripts/mutation-run.sh [-n PER_FILE] [-j TREES] [-r REVISION] [-x TESTS] FILE...
#
# Each mutation flips the first operator of one condition line (== and !=,
# && and ||, < and >=, > and <=) or drops its first negation; up to PER_FILE
# (default 10) of a file's condition lines are taken, spread over the file.
# The mutations run in TREES (default 3) worktrees of REVISION (default the
# committed HEAD; the files are those of that revision), each
# built and tested on its own share of the cores. The suite is every test but
# lint, the package, the directory and the stress test (run those by hand for
# a survivor), and any whose names match the ctest regular expression TESTS
# (for an older revision whose suite fails one test unmutated). It prints
# each mutation with "caught by" the first test that failed, "SURVIVED" or
# "does not build", then the counts per file.
set -eu
cd "$(dirname "$0")/.."
per_file=10
trees=3
revision=HEAD
excluded=
while getopts n:j:r:x: option; do
    case $option in
    n) per_file=$OPTARG ;;
    j) trees=$OPTARG ;;
    r) revision=$OPTARG ;;
    x) excluded=$OPTARG ;;
    *) exit 64 ;;
    esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || { echo "usage: scripts/mutation-run.sh [-n PER_FILE] [-j TREES] [-r REVISION] [-x TESTS] FILE..." >&2; exit 64; }

# Beside the checkout, not under /tmp: the sandboxed tests mount their own
# /tmp over it.
work=$(mktemp -d "$(dirname "$(pwd)")/tervan-mutation.XXXXXX")
# The tests run hosts as other users, who must reach the module in the tree.
chmod 755 "$work"
echo "work area: $work" >&2

# FILE LINE FROM TO, one a line, for the condition lines of each file.
for file in "$@"; do
    awk -v file="$file" -v most="$per_file" '
        /^[[:space:]]*\/\// { next }
        /(if \(|while \(|return |\? )/ {
            n = split("== != && || >= <= > < (!", from, " ")
            split("!= == || && < > <= >= (", to, " ")
            for (i = 1; i <= n; i++) {
                at = index($0, from[i])
                # "<" and ">" only as comparisons, not in templates or "->".
                if (at > 0 && (from[i] == "<" || from[i] == ">") &&
                    (substr($0, at - 1, 3) !~ /^ [<>] $/))
                    continue
                if (at > 0) { lines[++count] = NR " " from[i] " " to[i]; break }
            }
        }
        END {
            step = count > most ? count / most : 1
            for (k = 1; k <= count && k <= most * step; k += step)
                print file, lines[int(k)]
        }' <<EOF
$(git show "$revision:$file")
EOF
done | awk '{ print ++seen[$1], NR, $0 }' | sort -n -k1,1 -k2,2 | cut -d' ' -f3- >"$work/mutations"
# Interleaved, first of each file, then second...: a run stopped early has
# broken every file.
total=$(wc -l <"$work/mutations")
echo "$total mutations over $# files" >&2

labels="unit|tool|integration|module|faults|audit|setuid|stock-client"
cores=$(nproc)
jobs=$((cores / trees > 0 ? cores / trees : 1))
run_tree() { # index
    tree=$work/tree$1
    git worktree add --detach "$tree" "$revision" >/dev/null 2>&1
    cmake -S "$tree" -B "$tree/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$tree/build" -j "$jobs" >"$tree/build.log" 2>&1 || { echo "tree $1 does not build" >&2; return 1; }
    # A mutation is caught only against a suite that passes without it.
    if ! (cd "$tree/build" && ctest -j "$jobs" -L "$labels" ${excluded:+-E "$excluded"} >"$tree/baseline.log" 2>&1); then
        echo "tree $1: the suite fails unmutated (see $tree/baseline.log; the tree is kept)" >&2
        : >"$tree/kept"
        return 1
    fi
    awk -v t="$1" -v n="$trees" 'NR % n == t' "$work/mutations" | while read -r file line from to; do
        cp "$tree/$file" "$tree/$file.orig"
        awk -v l="$line" -v f="$from" -v r="$to" \
            'NR == l { at = index($0, f); $0 = substr($0, 1, at - 1) r substr($0, at + length(f)) } { print }' \
            "$tree/$file.orig" >"$tree/$file"
        if ! cmake --build "$tree/build" -j "$jobs" >/dev/null 2>&1; then
            verdict="does not build"
        elif (cd "$tree/build" && timeout 900 ctest -j "$jobs" --stop-on-failure \
            -L "$labels" ${excluded:+-E "$excluded"} >"$tree/ctest.log" 2>&1); then
            verdict=SURVIVED
        else
            # The test that failed first, so that a catch can be checked.
            verdict="caught by $(awk '/\*\*\*(Failed|Timeout|Exception)/ { print $4; exit }' "$tree/ctest.log")"
        fi
        mv "$tree/$file.orig" "$tree/$file"
        # The copy is older than the mutated build: touched, so that the
        # next build takes the file back, and no mutation outlives its turn.
        touch "$tree/$file"
        printf '%s:%s: %s -> %s: %s\n' "$file" "$line" "$from" "$to" "$verdict"
    done >"$work/results$1"
    cmake --build "$tree/build" -j "$jobs" >/dev/null 2>&1 || true
}
i=0
while [ $i -lt "$trees" ]; do
    run_tree $i &
    i=$((i + 1))
done
wait
cat "$work"/results* | sort -t: -k1,1 -k2,2n
echo
echo "per file: caught / mutations that build"
cat "$work"/results* | awk -F: '{ f = $1; n[f] += $NF !~ /does not build/; c[f] += $NF ~ /caught/ }
    END { for (f in n) printf "  %-44s %3d / %3d\n", f, c[f], n[f] }' | sort
i=0
while [ $i -lt "$trees" ]; do
    [ -e "$work/tree$i/kept" ] || git worktree remove --force "$work/tree$i" 2>/dev/null || true
    i=$((i + 1))
done
