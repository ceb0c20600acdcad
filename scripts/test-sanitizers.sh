#!/bin/sh
# Builds with AddressSanitizer and UndefinedBehaviorSanitizer and runs the unit
# tests and every test that loads the module through our own host, the audit
# records and the setuid suite included (their setuid hosts link the runtime,
# so nothing needs preloading there). pamtester is not built with the
# sanitizers, so it stays out; so do the allocation-failure tests, whose probe
# replaces malloc, which the sanitizer runtime must own.
set -eu
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build-asan}
./scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=Debug -DTERVANAUTH_SANITIZE=ON
# nss_wrapper is preloaded before the sanitizer runtime in the host, and must
# not open libc with RTLD_DEEPBIND, which the sanitizers cannot follow.
ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1:abort_on_error=0 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 NSS_WRAPPER_DISABLE_DEEPBIND=1 \
    ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -LE "stock-client|lint|faults"
