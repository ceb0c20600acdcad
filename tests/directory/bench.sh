#!/bin/sh
# Figures against the directory: searches per decision, counted from slapd's
# stats log, and time per decision. Run by run.sh --bench inside its namespace.
set -eu
build=$1
service=${2:-nslcd}
runs=20
work=$(mktemp -d)
# Readable by the users whose access is reviewed, as a table must be.
chmod 755 "$work"
trap 'rm -rf "$work"' EXIT
mkdir "$work/pam.d"
echo "auth required $build/linux_pam_askconfirm/pam_tervanauth.so $TERVAN_DIRECTORY_TABLE" >"$work/pam.d/tervan"
echo "auth required $build/linux_pam_askconfirm/pam_tervanauth.so $TERVAN_DIRECTORY_TABLE grouplist" >"$work/pam.d/tervan_grouplist"
echo "auth required pam_succeed_if.so quiet uid >= 0 user ingroup dirops" >"$work/pam.d/succeed_if"

searches() { grep -c ' SRCH base=' "$TERVAN_SLAPD_LOG" || true; }

if [ "$service" = sssd ]; then
    echo "Directory (slapd + SSSD 2.8, warm cache: each figure after one decision to fill it), $runs decisions each"
else
    echo "Directory (slapd + nslcd, no cache), $runs decisions each"
fi
printf '  %-44s %10s %14s\n' decision searches ms/decision
figure() { # title user program [stack]
    stack=${4:-tervan}
    ln -sf "$build/host/tervan_host" "$work/$3"
    # Warm nslcd's connection first; it is not part of a decision.
    "$work/$3" --user "$2" --answer y "$work/pam.d" "$stack" >/dev/null
    before=$(searches)
    start=$(date +%s%N)
    i=0
    while [ $i -lt $runs ]; do
        "$work/$3" --user "$2" --answer y "$work/pam.d" "$stack" >/dev/null
        i=$((i + 1))
    done
    end=$(date +%s%N)
    sleep 0.2 # the stats log is written as searches end
    after=$(searches)
    awk -v t="$1" -v s=$((after - before)) -v n=$runs -v ns=$((end - start)) \
        'BEGIN { printf "  %-44s %10.1f %14.2f\n", t, s / n, ns / n / 1e6 }'
}
for stack in tervan tervan_grouplist; do
    [ "$stack" = tervan ] && echo " libpam item by item" || echo " grouplist"
    figure "no-prompt grant on the first item" dir_op dirmon $stack
    figure "grant on the tenth item" dir_op tenth $stack
    figure "grant on the twentieth item" dir_op twenty $stack
    figure "refusal after twenty items" dir_none twenty $stack
    figure "refusal (in no listed group)" dir_none dirmon $stack
    figure "member of the 5,000-member group" dir_big bigcheck $stack
    figure "refusal (no passwd entry anywhere)" nobody_anywhere dirmon $stack
done
echo " pam_succeed_if.so quiet uid >= 0 user ingroup dirops"
figure "grant (one group)" dir_op dirmon succeed_if
# The refusal's 50 ms pause is in every refused decision's time.

echo
echo "tervanauth-check against the directory"
review() { # title command...
    title=$1
    shift
    before=$(searches)
    start=$(date +%s%N)
    "$@" >/dev/null 2>"$work/review.err" || true
    end=$(date +%s%N)
    sleep 0.2
    after=$(searches)
    awk -v t="$title" -v s=$((after - before)) -v ns=$((end - start)) \
        'BEGIN { printf "  %-44s %10d %14.2f\n", t, s, ns / 1e6 }'
}
printf '  %-44s %10s %14s\n' run searches ms
review "--list dir_op (table of $(wc -l <"$TERVAN_DIRECTORY_TABLE") rows)" \
    "$build/admin/tervanauth-check" --list dir_op "$TERVAN_DIRECTORY_TABLE"
review "--list-all --users-from-group biggroup (5,000)" \
    "$build/admin/tervanauth-check" --list-all --users-from-group biggroup "$TERVAN_DIRECTORY_TABLE"

# At scale: the fixture's 10,000 users and 500 more groups, a table of 500
# programs, each with three no-prompt and two prompt-first groups of them
# (bench/review-tables.sh, with the change --diff reviews), and rows of long
# lists around them.
"$(dirname "$0")/../../bench/review-tables.sh" "$work/programs.tab" "$work/programs_new.tab"
awk 'BEGIN {
    for (n = 300; n <= 3000; n *= 10) {
        printf "long%d\tNOPROMPTGROUPS=", n
        for (i = 1; i <= n; i++)
            printf "%ssg%03d", (i > 1 ? "," : ""), (i - 1) % 495 + 6
        printf ",dirops\n"
    }
}' >"$work/long.tab"
printf 'scale1\tNOPROMPTGROUPS=sg001\n' >"$work/scale1.tab"
cat "$work/long.tab" "$work/programs.tab" "$work/scale1.tab" >"$work/scale.tab"
cat "$work/long.tab" "$work/programs_new.tab" "$work/scale1.tab" >"$work/scale_new.tab"
chmod 644 "$work/scale.tab" "$work/scale_new.tab"
seq -f 'u%04g' 1 10000 >"$work/users.txt"
peak() { # the peak resident size of the last review, from time -v
    awk -F': ' '/Maximum resident set size/ {print $2}' "$work/review.time"
}
review_timed() { # title command...
    title=$1
    shift
    before=$(searches)
    /usr/bin/time -v -o "$work/review.time" "$@" >/dev/null 2>"$work/review.err" || true
    sleep 0.2
    after=$(searches)
    seconds=$(awk -F': ' '/Elapsed \(wall clock\)/ {n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s}' "$work/review.time")
    cpu=$(awk -F': ' '/(User|System) time \(seconds\)/ {s += $2} END {print s}' "$work/review.time")
    printf '  %-44s %10d %10.2f s %8.2f s %8d KB\n' "$title" $((after - before)) "$seconds" "$cpu" "$(peak)"
}
echo
echo "At scale (10,000 users, 505 groups, four of 5,000 members; 500 programs)"
printf '  %-44s %10s %12s %10s %11s\n' run searches time CPU peak
echo "  the name service enumerates $(getent passwd | wc -l) users (slapd's sizelimit 500, nslcd without pagesize)"
review_timed "--list u0001" "$build/admin/tervanauth-check" --list u0001 "$work/scale.tab"
review_timed "--list-all, enumerated population" \
    "$build/admin/tervanauth-check" --list-all "$work/scale.tab"
grep -E 'users enumerated|warning' "$work/review.err" | sed 's/^/    /'
review_timed "--list-all --users (10,000 users)" \
    "$build/admin/tervanauth-check" --list-all --users "$work/users.txt" "$work/scale.tab"
grep 'looked up' "$work/review.err" | sed 's/^/    /'
if [ "$service" = sssd ]; then
    # The floor: one passwd entry and one group list per user, the least any
    # review asks; the tool's CPU time is measured against it.
    review_timed "floor: getpwnam_r + getgrouplist (warm)" \
        "$build/bench/bench_review_floor" <"$work/users.txt"
    review_timed "--list-all --users again (SSSD's cache warm)" \
        "$build/admin/tervanauth-check" --list-all --users "$work/users.txt" "$work/scale.tab"
    review_timed "--diff --users, 60 rows changed (warm)" \
        "$build/admin/tervanauth-check" --diff --users "$work/users.txt" "$work/scale.tab" \
        "$work/scale_new.tab"
fi

# Many applications starting at once, each for another user of sg001's 5,000:
# every one should be granted.
parallel() { # title count stack
    ln -sf "$build/host/tervan_host" "$work/scale1"
    echo "auth required $build/linux_pam_askconfirm/pam_tervanauth.so $work/scale.tab${3#tervan}" |
        sed 's/_grouplist$/ grouplist/' >"$work/pam.d/scale_$3"
    start=$(date +%s%N)
    i=1
    while [ $i -le "$2" ]; do
        user=$(printf 'u%04d' $((i + 1000)))
        ("$work/scale1" --user "$user" --answer y "$work/pam.d" "scale_$3" >"$work/par.$i" 2>&1) &
        i=$((i + 1))
    done
    wait
    end=$(date +%s%N)
    refused=$(grep -L '^result: 0$' "$work"/par.* | wc -l)
    kept=""
    if [ "$refused" -gt 0 ]; then
        # A wrong refusal is kept for diagnosis: the host's whole output of
        # each refused start, and the user it ran for, outside the work area.
        kept=$(mktemp -d /tmp/tervan-refused.XXXXXX)
        for out in $(grep -L '^result: 0$' "$work"/par.*); do
            n=${out##*.}
            { printf 'user: u%04d\n' $((n + 1000)); cat "$out"; } >"$kept/start.$n"
        done
    fi
    rm -f "$work"/par.*
    awk -v t="$1" -v n="$2" -v r="$refused" -v ns=$((end - start)) \
        'BEGIN { printf "  %-44s %6.0f decisions/s, %d of %d wrongly refused\n", t, n / (ns / 1e9), r, n }'
    [ -z "$kept" ] || echo "    the refused starts' outputs are kept in $kept"
}
echo
echo "Parallel starts ($service), each a member of a 5,000-member group"
parallel "200 at once, libpam item by item" 200 tervan
parallel "200 at once, grouplist" 200 tervan_grouplist
if [ "$service" = sssd ]; then
    "$TERVAN_SSSDCTL" cold
    parallel "200 at once, cold cache, slapd's default limits" 200 tervan
    "$TERVAN_SLAPCTL" pending 1000
    "$TERVAN_SSSDCTL" cold
    parallel "200 at once, cold cache, conn_max_pending 1000" 200 tervan
fi

if [ "$service" = sssd ]; then
    echo
    echo "Long lists (SSSD, warm): a user in the last item only (dirops after N others), granted"
    printf '  %-44s %10s %14s\n' decision searches ms/decision
    runs=3
    TERVAN_DIRECTORY_TABLE_SAVED=$TERVAN_DIRECTORY_TABLE
    echo "auth required $build/linux_pam_askconfirm/pam_tervanauth.so $work/scale.tab" >"$work/pam.d/long"
    echo "auth required $build/linux_pam_askconfirm/pam_tervanauth.so $work/scale.tab grouplist" >"$work/pam.d/long_grouplist"
    figure "301 items, libpam item by item" dir_op long300 long
    figure "301 items, grouplist" dir_op long300 long_grouplist
    figure "3,001 items, grouplist" dir_op long3000 long_grouplist
    runs=1
    figure "3,001 items, libpam item by item (one run)" dir_op long3000 long
    TERVAN_DIRECTORY_TABLE=$TERVAN_DIRECTORY_TABLE_SAVED
fi
