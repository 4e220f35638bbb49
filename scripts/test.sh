#!/usr/bin/env bash
# Builds the engine and the command line alone, then everything with warnings as errors and runs
# every test, then again under AddressSanitizer and UndefinedBehaviorSanitizer, then the Windows
# build (MinGW-w64) and its tests under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

jobs=$(nproc)

# The engine and the command line alone, with nothing found but the compiler.
echo "== the engine and weavelot-merge alone"
cmake -S . -B build-test-engine -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWEAVELOT_WERROR=ON \
    -DWEAVELOT_WINDOW=OFF -DBUILD_TESTING=OFF -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON \
    -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON >/dev/null
cmake --build build-test-engine -j "$jobs"
build-test-engine/cli/weavelot-merge --version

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

# Windows: cross-built, its tests run under wine in a prefix of its own, by one wineserver that
# stays up between them. Console programs need no display, so none is given.
echo "== tests (Windows build, under wine)"
dir=build-test-windows
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DWEAVELOT_WERROR=ON \
    -DWEAVELOT_LINUX_BUILD="$PWD/build-test-plain" >/dev/null
cmake --build "$dir" -j "$jobs"
unset DISPLAY WAYLAND_DISPLAY
export WINEPREFIX="$PWD/$dir/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$WINEPREFIX"
trap 'wineserver -k || true' EXIT
wineserver -p
# The first start makes the prefix; its messages go to a file, as wine garbles a pipe.
wine "$dir/cli/weavelot-merge.exe" --version </dev/null >"$dir/wine-start.log" 2>&1 ||
    { cat "$dir/wine-start.log"; exit 1; }
ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 300
