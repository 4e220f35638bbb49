#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test, then again under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=$(nproc)
for variant in plain sanitize; do
    dir=build-test-$variant
    sanitize=OFF
    [ $variant = sanitize ] && sanitize=ON
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWEAVELOT_WERROR=ON \
        -DWEAVELOT_SANITIZE=$sanitize >/dev/null
    cmake --build "$dir" -j "$jobs"
    echo "== tests ($variant build)"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
        ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
done
