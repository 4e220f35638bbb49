#!/usr/bin/env bash
# Builds a fuzzer and runs it for the given number of seconds (default 60): the differential
# fuzzer of the body copy, or with "html" the HTML tokenizer's, whose seeds are also the pages
# of tests/merge/html_pages. New inputs go to build-fuzz/corpus (build-fuzz/corpus-html); the
# seeds are only read.
#   fuzz/run.sh [SECONDS] [html]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
scripts/deps.sh fuzz
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DWEAVELOT_FUZZ=ON >/dev/null
if [ "${2:-}" = html ]; then
    cmake --build build-fuzz -j 2 --target weavelot-fuzz-html
    mkdir -p build-fuzz/corpus-html
    build-fuzz/fuzz/weavelot-fuzz-html -max_total_time="$seconds" -max_len=16384 \
        -dict=fuzz/html.dict -artifact_prefix=build-fuzz/html- -print_final_stats=1 \
        build-fuzz/corpus-html fuzz/corpus tests/merge/html_pages
    exit
fi
cmake --build build-fuzz -j 2 --target weavelot-fuzz
mkdir -p build-fuzz/corpus
build-fuzz/fuzz/weavelot-fuzz -max_total_time="$seconds" -max_len=16384 -dict=fuzz/body.dict \
    -artifact_prefix=build-fuzz/ -print_final_stats=1 build-fuzz/corpus fuzz/corpus
