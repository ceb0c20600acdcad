#!/bin/sh
# Figures against the directory: searches per decision, counted from slapd's
# stats log, and time per decision. Run by run.sh --bench inside its namespace.
set -eu
build=$1
runs=20
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/pam.d"
echo "auth required $build/linux_pam_askconfirm/pam_tervanauth.so $TERVAN_DIRECTORY_TABLE" >"$work/pam.d/tervan"

searches() { grep -c ' SRCH base=' "$TERVAN_SLAPD_LOG" || true; }

echo "Directory (slapd + nslcd, no cache), $runs decisions each"
printf '  %-44s %10s %14s\n' decision searches ms/decision
figure() { # title user program
    ln -sf "$build/host/tervan_host" "$work/$3"
    # Warm nslcd's connection first; it is not part of a decision.
    "$work/$3" --user "$2" --answer y "$work/pam.d" tervan >/dev/null
    before=$(searches)
    start=$(date +%s%N)
    i=0
    while [ $i -lt $runs ]; do
        "$work/$3" --user "$2" --answer y "$work/pam.d" tervan >/dev/null
        i=$((i + 1))
    done
    end=$(date +%s%N)
    sleep 0.2 # the stats log is written as searches end
    after=$(searches)
    awk -v t="$1" -v s=$((after - before)) -v n=$runs -v ns=$((end - start)) \
        'BEGIN { printf "  %-44s %10.1f %14.2f\n", t, s / n, ns / n / 1e6 }'
}
figure "no-prompt grant on the first item" dir_op dirmon
figure "grant on the tenth item" dir_op tenth
figure "refusal (in no listed group)" dir_none dirmon
figure "member of the 5,000-member group" dir_big bigcheck
figure "refusal (no passwd entry anywhere)" nobody_anywhere dirmon
