#!/bin/sh
# Builds with ThreadSanitizer and runs the concurrent-transactions test: 16
# threads of full transactions through libpam while a table changes.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
build=${BUILD_DIR:-build-tsan}
cmake -S . -B "$build" -DTERVANAUTH_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target stress_tests pam_tervanauth
fixtures=$(pwd)/tests/fixtures
TSAN_OPTIONS="halt_on_error=1 exitcode=66 suppressions=$(pwd)/tests/tsan.supp" \
LD_PRELOAD="$(gcc -print-file-name=libtsan.so) libnss_wrapper.so" NSS_WRAPPER_DISABLE_DEEPBIND=1 \
NSS_WRAPPER_PASSWD="$fixtures/passwd" NSS_WRAPPER_GROUP="$fixtures/group" \
TERVAN_STRESS_TRANSACTIONS=${TERVAN_STRESS_TRANSACTIONS:-2000} \
    "$build/tests/stress_tests"
