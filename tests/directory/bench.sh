#!/bin/sh
# Figures against the directory: searches per decision, counted from slapd's
# stats log, and time per decision. Run by run.sh --bench inside its namespace.
set -eu
build=$1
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

echo "Directory (slapd + nslcd, no cache), $runs decisions each"
printf '  %-44s %10s %14s\n' decision searches ms/decision
figure() { # title user program [service]
    service=${4:-tervan}
    ln -sf "$build/host/tervan_host" "$work/$3"
    # Warm nslcd's connection first; it is not part of a decision.
    "$work/$3" --user "$2" --answer y "$work/pam.d" "$service" >/dev/null
    before=$(searches)
    start=$(date +%s%N)
    i=0
    while [ $i -lt $runs ]; do
        "$work/$3" --user "$2" --answer y "$work/pam.d" "$service" >/dev/null
        i=$((i + 1))
    done
    end=$(date +%s%N)
    sleep 0.2 # the stats log is written as searches end
    after=$(searches)
    awk -v t="$1" -v s=$((after - before)) -v n=$runs -v ns=$((end - start)) \
        'BEGIN { printf "  %-44s %10.1f %14.2f\n", t, s / n, ns / n / 1e6 }'
}
for service in tervan tervan_grouplist; do
    [ "$service" = tervan ] && echo " libpam item by item" || echo " grouplist"
    figure "no-prompt grant on the first item" dir_op dirmon $service
    figure "grant on the tenth item" dir_op tenth $service
    figure "grant on the twentieth item" dir_op twenty $service
    figure "refusal after twenty items" dir_none twenty $service
    figure "refusal (in no listed group)" dir_none dirmon $service
    figure "member of the 5,000-member group" dir_big bigcheck $service
    figure "refusal (no passwd entry anywhere)" nobody_anywhere dirmon $service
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
# programs, each with three no-prompt and two prompt-first groups of them.
awk 'BEGIN {
    for (p = 1; p <= 500; p++)
        printf "prog%03d\tNOPROMPTGROUPS=sg%03d,sg%03d,%d\tPROMPTGROUPS=sg%03d,sg%03d\n",
            p, (p * 7) % 496 + 5, (p * 13) % 496 + 5, 50000 + (p * 17) % 496 + 5,
            (p * 19) % 496 + 5, (p % 4) + 1
}' >"$work/scale.tab"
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
    printf '  %-44s %10d %10.2f s %8d KB\n' "$title" $((after - before)) "$seconds" "$(peak)"
}
echo
echo "At scale (10,000 users, 505 groups, four of 5,000 members; 500 programs)"
printf '  %-44s %10s %12s %11s\n' run searches time peak
echo "  the name service enumerates $(getent passwd | wc -l) users (slapd's sizelimit 500, nslcd without pagesize)"
review_timed "--list u0001" "$build/admin/tervanauth-check" --list u0001 "$work/scale.tab"
review_timed "--list-all, enumerated population" \
    "$build/admin/tervanauth-check" --list-all "$work/scale.tab"
grep 'users enumerated' "$work/review.err" | sed 's/^/    /'
review_timed "--list-all --users (10,000 users)" \
    "$build/admin/tervanauth-check" --list-all --users "$work/users.txt" "$work/scale.tab"
grep 'looked up' "$work/review.err" | sed 's/^/    /'
