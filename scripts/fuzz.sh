#!/bin/sh
# Builds the libFuzzer targets (clang, ASan, UBSan) and runs each for SECONDS
# (default 60) on the seed corpus plus fresh inputs. Any crash, leak or
# property failure stops with a non-zero status and leaves the input in
# build-fuzz/artifacts. FUZZ_SEED (default 1, as CI runs it) fixes the
# sequence of inputs; FUZZ_SEED=0 draws a new one each run.
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
./scripts/setup.sh
build=${BUILD_DIR:-build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -DTERVANAUTH_FUZZ=ON -DBUILD_TESTING=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets="fuzz_table_lookup fuzz_group_list fuzz_table_check"
# shellcheck disable=SC2086
cmake --build "$build" -j "$(nproc)" --target $targets
mkdir -p "$build/artifacts"
for target in $targets; do
    fresh="$build/corpus/$target"
    rm -rf "$fresh"
    mkdir -p "$fresh"
    echo "== $target for ${seconds}s"
    log="$build/$target.log"
    status=0
    "$build/fuzz/$target" -max_len=9000 -dict=fuzz/tervanauth.dict -seed="${FUZZ_SEED:-1}" \
        -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$build/artifacts/$target-" "$fresh" "fuzz/corpus/$target" \
        >"$log" 2>&1 || status=$?
    grep -E '^(#[0-9]+ +DONE|Done|stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY)' "$log" || true
    # The fuzzer's own status counts: one that cannot start (a missing
    # dictionary, say) fails as surely as one that finds a crash.
    if [ "$status" -ne 0 ] || ls "$build/artifacts/$target-"* >/dev/null 2>&1; then
        tail -20 "$log"
        echo "$target failed (status $status); inputs, if any, in $build/artifacts"
        exit 1
    fi
done
