#!/bin/sh
# Installs what the build needs, then configures and builds BUILD_DIR with the
# given CMake options.
#
#   scripts/build.sh BUILD_DIR [CMAKE_OPTION...]
set -eu
cd "$(dirname "$0")/.."
build=$1
shift
./scripts/setup.sh
cmake -S . -B "$build" "$@"
cmake --build "$build" -j "$(nproc)"
