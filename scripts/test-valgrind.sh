#!/bin/sh
# Runs the integration tests with every host process under valgrind memcheck;
# any memory error or definite leak makes the host end with status 99, which
# fails the test.
set -eu
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
./scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
TERVAN_TEST_WRAPPER="valgrind --quiet --error-exitcode=99 --leak-check=full \
--errors-for-leak-kinds=definite,indirect --show-leak-kinds=definite,indirect \
--keep-debuginfo=yes" \
    ctest --test-dir "$build" --output-on-failure -j "$(nproc)" -L integration
