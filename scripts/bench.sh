#!/bin/sh
# Prints the project's figures: instructions per transaction against stock
# modules, the scan against a plain read of the same table, and the heap a
# decision needs as the table grows. Instruction counts come from callgrind
# (the same for the same binary and input); times from Google Benchmark.
#
#   scripts/bench.sh [BUILD_DIR]
set -eu
cd "$(dirname "$0")/.."
build=${1:-build}
if [ ! -x "$build/bench/bench_scan" ]; then
    ./scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
build=$(cd "$build" && pwd)
fixtures=$(pwd)/tests/fixtures
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/pam.d"

# Instructions collected inside one function of a program, in an environment
# of its own, so that the count is the same on any machine.
instructions() { # function, command...
    function=$1
    shift
    env -i PATH="$PATH" LD_PRELOAD=libnss_wrapper.so \
        NSS_WRAPPER_PASSWD="$fixtures/passwd" NSS_WRAPPER_GROUP="$fixtures/group" \
        valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
        --toggle-collect="*$function*" "$@" >/dev/null 2>"$work/callgrind.log" ||
        { cat "$work/callgrind.log" >&2; exit 1; }
    awk '/^summary:/ {print $2}' "$work/callgrind.out"
}

transactions=50
printf 'bench_decision\tNOPROMPTGROUPS=operators\tPROMPTGROUPS=engineers\n' >"$work/small.tab"
echo "auth required $build/linux_pam_askconfirm/pam_tervanauth.so $work/small.tab" >"$work/pam.d/tervanauth"
echo "auth required pam_permit.so" >"$work/pam.d/permit"
# pam_succeed_if without "quiet" writes a syslog record on every success and
# this module writes none: compare like with like. "uid >= 0" makes it read
# the passwd entry too, as this module does.
echo "auth required pam_succeed_if.so user ingroup operators" >"$work/pam.d/succeed_if_logging"
echo "auth required pam_succeed_if.so quiet user ingroup operators" >"$work/pam.d/succeed_if"
echo "auth required pam_succeed_if.so quiet uid >= 0 user ingroup operators" >"$work/pam.d/succeed_if_uid"

echo "Decision cost: instructions per transaction (pam_start, authenticate, pam_end),"
echo "user alice granted by the first no-prompt item, $transactions transactions each"
for service in permit succeed_if_logging succeed_if succeed_if_uid tervanauth; do
    total=$(instructions run_transactions "$build/bench/bench_decision" "$work/pam.d" "$service" alice "$transactions")
    eval "per_$service=$((total / transactions))"
done
# shellcheck disable=SC2154
{
    line() { # label, count
        printf '  %-52s %8d  (+%d over pam_permit)\n' "$1" "$2" $(($2 - per_permit))
    }
    printf '  %-52s %8d\n' "pam_permit.so" "$per_permit"
    line "pam_succeed_if.so user ingroup G (logs each success)" "$per_succeed_if_logging"
    line "pam_succeed_if.so quiet user ingroup G" "$per_succeed_if"
    line "pam_succeed_if.so quiet uid >= 0 user ingroup G" "$per_succeed_if_uid"
    line "pam_tervanauth.so" "$per_tervanauth"
    ratio() { # label, stock count
        awk -v m=$((per_tervanauth - per_permit)) -v s=$(($2 - per_permit)) -v l="$1" \
            'BEGIN { printf "  module cost / %s cost, both over pam_permit: %.2f\n", l, m / s }'
    }
    ratio "logging pam_succeed_if" "$per_succeed_if_logging"
    ratio "quiet pam_succeed_if" "$per_succeed_if"
    ratio "the same lookups' quiet pam_succeed_if, uid >= 0 (goal <= 1)" "$per_succeed_if_uid"
}
echo

echo "Scan cost: lookup of the last row, against read() + memchr over the same file"
printf '  %-8s %10s %14s %14s %10s %8s\n' rows bytes lookup_instr floor_instr instr/byte ratio
"$build/bench/bench_scan" --write-tables "$work" | while read -r rows path name; do
    bytes=$(stat -c %s "$path")
    lookup=$(instructions measured_lookup "$build/bench/bench_scan" --once lookup "$path" "$name")
    floor=$(instructions measured_floor "$build/bench/bench_scan" --once floor "$path" "$name")
    awk -v r="$rows" -v b="$bytes" -v l="$lookup" -v f="$floor" \
        'BEGIN { printf "  %-8d %10d %14d %14d %10.2f %8.2f\n", r, b, l, f, l / b, l / f }'
    rm -f "$path"
done
echo

echo "Memory: peak heap during one decision (allocation probe), the program's row last"
for rows in 1000 100000; do
    awk -v n="$rows" 'BEGIN { for (i = 0; i < n - 1; i++) printf "a%06d\tNOPROMPTGROUPS=operators\n", i;
                               printf "monitor\tNOPROMPTGROUPS=operators\n" }' >"$work/rows.tab"
    echo "auth required $build/linux_pam_askconfirm/pam_tervanauth.so $work/rows.tab" >"$work/pam.d/rows"
    ln -sf "$build/host/tervan_host" "$work/monitor"
    peak=$(LD_PRELOAD="$build/tests/liballoc_probe.so libnss_wrapper.so" \
        NSS_WRAPPER_PASSWD="$fixtures/passwd" NSS_WRAPPER_GROUP="$fixtures/group" \
        "$work/monitor" --user alice --fail-alloc 0 "$work/pam.d" rows | awk '/^heap_peak:/ {print $2}')
    printf '  %7d rows (%9d bytes): peak heap %6d bytes\n' "$rows" "$(stat -c %s "$work/rows.tab")" "$peak"
done
echo

echo "Table check at scale: tervanauth-check over a large table (time, peak memory, table size)"
check_at_scale() { # label, table
    bytes=$(stat -c %s "$2")
    # Without and with the group look-ups (each distinct item once, through
    # nss_wrapper and the fixture's groups), text and JSON.
    for run in "--no-resolve" "" "--format json"; do
        # shellcheck disable=SC2086
        env LD_PRELOAD=libnss_wrapper.so NSS_WRAPPER_PASSWD="$fixtures/passwd" \
            NSS_WRAPPER_GROUP="$fixtures/group" /usr/bin/time -f "%e %M" -o "$work/time" \
            "$build/admin/tervanauth-check" $run --owner "$(id -u)" "$2" >/dev/null 2>&1 || true
        read -r seconds kilobytes <<EOF
$(tail -n 1 "$work/time")
EOF
        awk -v l="$1" -v r="${run:-look-ups on}" -v s="$seconds" -v k="$kilobytes" -v b="$bytes" \
            'BEGIN { printf "  %-40s %-13s %6.2f s %7d KB peak %5.2fx the table (%d bytes)\n", l, r, s, k, k * 1024 / b, b }'
    done
    rm -f "$2"
}
awk 'BEGIN { for (i = 0; i < 1000000; i++)
               printf "program%07d\tNOPROMPTGROUPS=operators,engineers\tPROMPTGROUPS=2001\n", i }' >"$work/big.tab"
check_at_scale "1,000,000 sorted rows" "$work/big.tab"
# 20,000 rows, a stray line, then 20,000 rows only the stray line hides: a
# check that looks for the hiding line from the top is quadratic here.
awk 'BEGIN { for (i = 0; i < 20000; i++) printf "b%06d\tNOPROMPTGROUPS=operators\n", i; print "zzz";
             for (i = 0; i < 19999; i++) printf "c%06d\tNOPROMPTGROUPS=operators\n", i }' >"$work/crafted.tab"
check_at_scale "40,000 crafted lines (one stray line)" "$work/crafted.tab"
# Every item distinct and unknown, by name and by id: the look-ups keep
# answers only up to a quarter of the table's size, so keeping them saves
# nothing here and costs no more than that.
awk 'BEGIN { for (i = 0; i < 1000000; i++) printf "p%07d\tNOPROMPTGROUPS=g%07d\n", i, i }' >"$work/distinct.tab"
check_at_scale "1,000,000 distinct unknown group names" "$work/distinct.tab"
awk 'BEGIN { for (i = 0; i < 1000000; i++) printf "p%07d\tNOPROMPTGROUPS=%d\n", i, 100000 + i }' >"$work/distinct.tab"
check_at_scale "1,000,000 distinct unknown group ids" "$work/distinct.tab"
# Findings beyond a hundred of one kind are counted, not kept: a table of
# faults, and one row repeated over 30 MB, take memory by their size alone.
awk 'BEGIN { for (i = 0; i < 1000000; i++) printf "p%07d\tNOPROMPTGROUPS=\n", i }' >"$work/faults.tab"
check_at_scale "1,000,000 rows, each with an empty list" "$work/faults.tab"
awk 'BEGIN { for (i = 0; i < 1000000; i++) print "monitor\tNOPROMPTGROUPS=operators" }' >"$work/repeated.tab"
check_at_scale "one row repeated 1,000,000 times" "$work/repeated.tab"
# Two million findings in 4 MB: rows of 1,000 signed ids, each a warning.
awk 'BEGIN { for (r = 0; r < 2000; r++) { printf "s%05d\tNOPROMPTGROUPS=-1", r
                                          for (i = 1; i < 1000; i++) printf ",-1"; printf "\n" } }' >"$work/signed.tab"
check_at_scale "2,000,000 findings (signed ids)" "$work/signed.tab"
/usr/bin/time -f "%M" -o "$work/time" "$build/admin/tervanauth-check" --version >/dev/null
echo "  (the tool's own size, running --version: $(tail -n 1 "$work/time") KB)"
echo

# A site's scale through nss_wrapper: 10,000 users (primary group staff),
# sg001...sg004 of 5,000 members, sg005...sg505 of 20, and the review tables.
# The floor is one passwd entry and one group list per user; the review's
# own cost is what it takes beyond it.
echo "Review at scale (nss_wrapper): 10,000 users x 500 programs, CPU time and peak memory"
awk 'BEGIN { for (i = 1; i <= 10000; i++) printf "u%04d:x:%d:30000::/home/u%04d:/bin/sh\n", i, 20000 + i, i }' \
    >"$work/scale.passwd"
awk 'BEGIN {
    print "staff:x:30000:"
    for (i = 1; i <= 505; i++) {
        printf "sg%03d:x:%d:", i, 50000 + i
        members = i <= 4 ? 5000 : 20
        for (m = 0; m < members; m++)
            printf "%su%04d", (m ? "," : ""),
                i <= 4 ? (m + (i - 1) * 1000) % 10000 + 1 : (i * 7919 + m * 389) % 10000 + 1
        printf "\n"
    }
}' >"$work/scale.group"
cut -d: -f1 "$work/scale.passwd" >"$work/scale.users"
./bench/review-tables.sh "$work/scale_old.tab" "$work/scale_new.tab"
# Readable by the users reviewed, as a table must be.
chmod 755 "$work"
chmod 644 "$work"/scale_*.tab
at_scale() { # label, command...
    label=$1
    shift
    env LD_PRELOAD="$build/tests/liblookup_counter.so libnss_wrapper.so" \
        NSS_WRAPPER_PASSWD="$work/scale.passwd" NSS_WRAPPER_GROUP="$work/scale.group" \
        /usr/bin/time -f "%U %S %M" -o "$work/time" "$@" <"$work/scale.users" >/dev/null 2>"$work/scale.err" || true
    read -r user system kilobytes <<EOF
$(tail -n 1 "$work/time")
EOF
    lists=$(awk '/^lookups:/ {print $9}' "$work/scale.err")
    awk -v l="$label" -v u="$user" -v s="$system" -v k="$kilobytes" -v g="$lists" \
        'BEGIN { printf "  %-44s %7.2f s CPU %7d KB peak %5.2f group lists/user\n", l, u + s, k, g / 10000 }'
}
at_scale "floor: getpwnam_r + getgrouplist per user" "$build/bench/bench_review_floor"
at_scale "--list-all --users (10,000)" "$build/admin/tervanauth-check" --list-all \
    --users "$work/scale.users" "$work/scale_old.tab"
at_scale "--diff --users (10,000), 60 rows changed" "$build/admin/tervanauth-check" --diff \
    --users "$work/scale.users" "$work/scale_old.tab" "$work/scale_new.tab"
# Only the rows that differ are decided: a copy with one row changed, and
# one with a comment added, cost what finding the rows and the users do.
awk -F '\t' 'BEGIN { OFS = "\t" } NR == 250 { $2 = $2 ",sg002" } { print }' \
    "$work/scale_old.tab" >"$work/scale_one.tab"
{ echo "# reviewed"; cat "$work/scale_old.tab"; } >"$work/scale_comment.tab"
chmod 644 "$work"/scale_*.tab
at_scale "--diff --users (10,000), 1 row changed" "$build/admin/tervanauth-check" --diff \
    --users "$work/scale.users" "$work/scale_old.tab" "$work/scale_one.tab"
at_scale "--diff --users (10,000), a comment added" "$build/admin/tervanauth-check" --diff \
    --users "$work/scale.users" "$work/scale_old.tab" "$work/scale_comment.tab"
# --edit's summary on a table others can read, one only root reads, and one
# its group reads: the mode bits answer who can read it, no child per user.
printf '#!/bin/sh\necho "# edited" >>"$1"\n' >"$work/comment-editor"
chmod 755 "$work/comment-editor"
for mode in 644 600 640; do
    cp "$work/scale_old.tab" "$work/edited.tab"
    chmod "$mode" "$work/edited.tab"
    EDITOR="$work/comment-editor" at_scale "--edit --users (10,000), a table of mode $mode" \
        "$build/admin/tervanauth-check" --edit --users "$work/scale.users" "$work/edited.tab"
done
echo

echo "Scan time (Google Benchmark)"
"$build/bench/bench_scan" --benchmark_min_time=0.2 2>/dev/null | grep -E '^BM_'
echo

# The same decisions against a real directory, when a namespace can be made.
./tests/directory/run.sh "$build" --bench || [ $? -eq 77 ]
