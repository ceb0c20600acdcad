#!/bin/sh
# Builds everything and runs every test. Installs what it needs first.
set -eu
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
./scripts/build.sh "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
