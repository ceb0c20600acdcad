#!/bin/sh
# Writes the review benchmarks' tables: 500 programs, each with three no-prompt
# items (two names, one id) and two prompt-first ones, over the groups sg005...
# sg500 and the four of 5,000 members sg001...sg004.
#
#   bench/review-tables.sh OLD_TABLE NEW_TABLE
#
# NEW_TABLE is OLD_TABLE with a change a site makes: every tenth row's
# 5,000-member prompt group swapped for a small group, and every 25th row's
# no-prompt list given sg002.
set -eu
awk 'BEGIN {
    for (p = 1; p <= 500; p++)
        printf "prog%03d\tNOPROMPTGROUPS=sg%03d,sg%03d,%d\tPROMPTGROUPS=sg%03d,sg%03d\n",
            p, (p * 7) % 496 + 5, (p * 13) % 496 + 5, 50000 + (p * 17) % 496 + 5,
            (p * 19) % 496 + 5, (p % 4) + 1
}' >"$1"
awk -F '\t' 'BEGIN { OFS = "\t" }
    NR % 10 == 0 { sub(/,sg00[1-4]$/, ",sg" sprintf("%03d", NR % 400 + 10)) }
    NR % 25 == 0 { $2 = $2 ",sg002" }
    { print }' "$1" >"$2"
