#!/bin/sh
# Breaks the guards of the given source files one at a time and runs the
# suite each time: a mutation the suite still passes is a guard no test pins.
#
#   scripts/mutation-run.sh [-n PER_FILE|all] [-j TREES] [-c CORES] [-r REVISION] [-x TESTS] [-i TESTS] [-b TARGETS] [-l LIST] FILE...
#
# The mutations are scripts/mutations.py's (see its head): an operator of a
# condition turned over (any of the line's), a negation or the second
# operand of && or || dropped, a constant or a returned value moved by one,
# a flag dropped from an "A | FLAG", a statement deleted. Up to PER_FILE
# (default 10) a file are taken, spread over the file and over the kinds.
# The mutations run in TREES (default 3) worktrees of REVISION (default the
# committed HEAD; the files are those of that revision), each
# built and tested on its own share of the cores (CORES a tree, for runs
# side by side). -n all takes every site of
# every kind: for the files where a wrong guard lets someone in or loses a
# table. The suite is every test but lint, the package and the directory
# (run those by hand for a survivor; for a file of admin/, which the module
# does not hold, the stress test, the real clients, setuid hosts and audit
# trail are left out too), and any whose names match the
# ctest regular expression TESTS
# (for an older revision whose suite fails one test unmutated, or tests that
# trees running side by side disturb). -l LIST runs the mutations of a list
# an earlier run wrote (its work area's "mutations", or some of its lines,
# with that run's REVISION) instead of making one. -i TESTS runs only the
# tests whose names match TESTS, a first pass that is quicker where a few
# tests hold a file: the records of its survivors are in the work area's
# "survived", for a second pass of the whole suite with -l (a catch of the
# first pass is a catch; only a survival needs the whole suite); -b TARGETS
# (space-separated) builds only those for each mutation, for a first pass
# whose tests need no more. It prints
# each mutation with "caught by" the first test that failed, "SURVIVED" or
# "does not build", then the counts per file and per kind. Needs python3.
set -eu
cd "$(dirname "$0")/.."
per_file=10
trees=3
revision=HEAD
excluded=
list=
included=
cores_a_tree=
targets=
while getopts n:j:c:r:x:l:i:b: option; do
    case $option in
    b) targets=$OPTARG ;;
    c) cores_a_tree=$OPTARG ;;
    i) included=$OPTARG ;;
    l) list=$OPTARG ;;
    n) per_file=$OPTARG ;;
    j) trees=$OPTARG ;;
    r) revision=$OPTARG ;;
    x) excluded=$OPTARG ;;
    *) exit 64 ;;
    esac
done
shift $((OPTIND - 1))
[ $# -gt 0 ] || { echo "usage: scripts/mutation-run.sh [-n PER_FILE|all] [-j TREES] [-c CORES] [-r REVISION] [-x TESTS] [-i TESTS] [-b TARGETS] [-l LIST] FILE..." >&2; exit 64; }

# Beside the checkout, not under /tmp: the sandboxed tests mount their own
# /tmp over it.
work=$(mktemp -d "$(dirname "$(pwd)")/tervan-mutation.XXXXXX")
# The tests run hosts as other users, who must reach the module in the tree.
chmod 755 "$work"
echo "work area: $work" >&2

# One JSON record a mutation, interleaved over the files (first of each
# file, then second...), so that a run stopped early has broken every file.
[ "$per_file" = all ] && per_file=1000000
if [ -n "$list" ]; then
    cp "$list" "$work/mutations" # a list of an earlier run's, as its records are
else
    python3 scripts/mutations.py list -n "$per_file" -r "$revision" "$@" >"$work/mutations"
fi
total=$(wc -l <"$work/mutations")
echo "$total mutations over $# files" >&2

# The module's files run the stress test too: a double free of a kept
# caution showed only there.
labels="unit|tool|integration|module|faults|audit|setuid|stock-client|stress"
tool_labels="unit|tool|integration|module|faults"
cores=$(nproc)
jobs=${cores_a_tree:-$((cores / trees > 0 ? cores / trees : 1))}
run_tree() { # index
    tree=$work/tree$1
    git worktree add --detach "$tree" "$revision" >/dev/null 2>&1
    cmake -S "$tree" -B "$tree/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$tree/build" -j "$jobs" >"$tree/build.log" 2>&1 || { echo "tree $1 does not build" >&2; return 1; }
    # A mutation is caught only against a suite that passes without it.
    if ! (cd "$tree/build" && ctest -j "$jobs" -L "$labels" ${included:+-R "$included"} ${excluded:+-E "$excluded"} >"$tree/baseline.log" 2>&1); then
        echo "tree $1: the suite fails unmutated (see $tree/baseline.log; the tree is kept)" >&2
        : >"$tree/kept"
        return 1
    fi
    # The loop reads its records on stdin: nothing in it may read there.
    awk -v t="$1" -v n="$trees" 'NR % n == t' "$work/mutations" | while IFS= read -r record; do
        file=$(printf '%s' "$record" | python3 -c 'import json, sys; print(json.load(sys.stdin)["file"])')
        what=$(printf '%s' "$record" | python3 -c 'import json, sys; r = json.load(sys.stdin); print(r["line"], r["kind"] + ":", r["what"])')
        cp "$tree/$file" "$tree/$file.orig"
        python3 scripts/mutations.py apply "$tree" "$record" </dev/null
        # The tool's own files are not in the module: the tests of the module
        # in real clients, setuid hosts and the audit trail cannot see them.
        case $file in
        admin/*) suite=$tool_labels ;;
        *) suite=$labels ;;
        esac
        # shellcheck disable=SC2086 # the targets are words
        if ! cmake --build "$tree/build" -j "$jobs" ${targets:+--target $targets} </dev/null >/dev/null 2>&1; then
            verdict="does not build"
        elif (cd "$tree/build" && timeout 600 ctest -j "$jobs" --stop-on-failure \
            -L "$suite" ${included:+-R "$included"} ${excluded:+-E "$excluded"} </dev/null >"$tree/ctest.log" 2>&1); then
            verdict=SURVIVED
            printf '%s\n' "$record" >>"$work/survived$1"
        else
            # The test that failed first, so that a catch can be checked.
            verdict="caught by $(awk '/\*\*\*(Failed|Timeout|Exception)/ { print $4; exit }' "$tree/ctest.log")"
        fi
        mv "$tree/$file.orig" "$tree/$file"
        # The copy is older than the mutated build: touched, so that the
        # next build takes the file back, and no mutation outlives its turn.
        touch "$tree/$file"
        printf '%s:%s: %s\n' "$file" "$what" "$verdict"
    done >"$work/results$1" || true # a turn that fails is said below
    share=$(awk -v t="$1" -v n="$trees" 'NR % n == t' "$work/mutations" | wc -l)
    done_=$(wc -l <"$work/results$1")
    [ "$done_" -eq "$share" ] || echo "tree $1 ended after $done_ of its $share mutations" >&2
    cmake --build "$tree/build" -j "$jobs" >/dev/null 2>&1 || true
}
i=0
while [ $i -lt "$trees" ]; do
    run_tree $i &
    i=$((i + 1))
done
wait
cat "$work"/results* | sort -t: -k1,1 -k2,2n
cat "$work"/survived[0-9]* >"$work/survived" 2>/dev/null || : >"$work/survived"
echo
echo "per file: caught / mutations that build"
cat "$work"/results* | awk -F: '{ f = $1; n[f] += $NF !~ /does not build/; c[f] += $NF ~ /caught/ }
    END { for (f in n) printf "  %-44s %3d / %3d\n", f, c[f], n[f] }' | sort
echo "per kind: caught / mutations that build"
cat "$work"/results* | awk -F: '{ split($2, w, " "); k = w[2]; n[k] += $NF !~ /does not build/; c[k] += $NF ~ /caught/ }
    END { for (k in n) printf "  %-44s %3d / %3d\n", k, c[k], n[k] }' | sort
i=0
while [ $i -lt "$trees" ]; do
    [ -e "$work/tree$i/kept" ] || git worktree remove --force "$work/tree$i" 2>/dev/null || true
    i=$((i + 1))
done
