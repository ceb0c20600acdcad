#!/bin/sh
# Writes the directory fixture as LDIF on standard output: some thousands of
# posixAccount users, posixGroup groups with memberUid, one group of 5,000
# members, users whose only membership is their primary group, and a group
# whose name is all digits.
set -eu
base=dc=tervan,dc=test
users=${1:-3000}
# With a second argument, that many more groups as a site has them (the
# bench's scale): sg001... with 20 members each spread over u0001..., the
# first four with 5,000.
scale_groups=${2:-0}

cat <<LDIF
dn: $base
objectClass: dcObject
objectClass: organization
o: tervan test
dc: tervan

dn: ou=people,$base
objectClass: organizationalUnit
ou: people

dn: ou=groups,$base
objectClass: organizationalUnit
ou: groups

LDIF

user() { # name uid gid
    printf 'dn: uid=%s,ou=people,%s\nobjectClass: account\nobjectClass: posixAccount\nuid: %s\ncn: %s\nuidNumber: %s\ngidNumber: %s\nhomeDirectory: /home/%s\nloginShell: /bin/sh\n\n' \
        "$1" "$base" "$1" "$1" "$2" "$3" "$1"
}
group() { # name gid members...
    name=$1 gid=$2
    shift 2
    printf 'dn: cn=%s,ou=groups,%s\nobjectClass: posixGroup\ncn: %s\ngidNumber: %s\n' "$name" "$base" "$name" "$gid"
    for member in "$@"; do printf 'memberUid: %s\n' "$member"; done
    printf '\n'
}

awk -v n="$users" -v base="$base" 'BEGIN {
    for (i = 1; i <= n; i++)
        printf "dn: uid=u%04d,ou=people,%s\nobjectClass: account\nobjectClass: posixAccount\nuid: u%04d\ncn: u%04d\nuidNumber: %d\ngidNumber: 30000\nhomeDirectory: /home/u%04d\nloginShell: /bin/sh\n\n", i, base, i, i, 20000 + i, i
}'
user dir_op 10001 30000
user dir_eng 10002 30000
user dir_primary 10003 40000
user dir_none 10004 30000
user dir_big 10005 30000
user dir_cold 10006 30000

group staff 30000
group dirops 30001 dir_op
group direng 30002 dir_eng
group 5555 30005 dir_none
group primaryonly 40000
group coldops 30003 dir_cold
for i in 1 2 3 4 5 6 7 8 9; do group "decoy$i" $((30100 + i)) u0001 u0002; done
# 5,000 members, dir_big last.
printf 'dn: cn=biggroup,ou=groups,%s\nobjectClass: posixGroup\ncn: biggroup\ngidNumber: 30010\n' "$base"
awk 'BEGIN { for (i = 1; i <= 4999; i++) printf "memberUid: m%04d\n", i }'
printf 'memberUid: dir_big\n\n'

awk -v n="$users" -v g="$scale_groups" -v base="$base" 'BEGIN {
    for (i = 1; i <= g; i++) {
        printf "dn: cn=sg%03d,ou=groups,%s\nobjectClass: posixGroup\ncn: sg%03d\ngidNumber: %d\n", i, base, i, 50000 + i
        members = i <= 4 ? 5000 : 20
        for (m = 0; m < members; m++) {
            # Distinct members: a step prime to the number of users.
            u = i <= 4 ? (m + (i - 1) * 1000) % n + 1 : (i * 7919 + m * 389) % n + 1
            printf "memberUid: u%04d\n", u
        }
        printf "\n"
    }
}'
