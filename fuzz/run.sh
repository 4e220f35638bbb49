#!/usr/bin/env bash
# Builds the differential fuzzer and runs it for the given number of seconds (default 60).
# New inputs go to build-fuzz/corpus; the seeds in fuzz/corpus are only read.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/deps.sh fuzz
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DWEAVELOT_FUZZ=ON >/dev/null
cmake --build build-fuzz -j 2 --target weavelot-fuzz
mkdir -p build-fuzz/corpus
build-fuzz/fuzz/weavelot-fuzz -max_total_time="$seconds" -max_len=16384 -dict=fuzz/body.dict \
    -artifact_prefix=build-fuzz/ -print_final_stats=1 build-fuzz/corpus fuzz/corpus
