#!/usr/bin/env bash
# coverage.sh - builds the library and its tests with clang's source-based
# coverage in build/coverage, runs the native tests once at each kernel level
# (QORN_SIMD=portable, sse2, avx2), and prints the line and branch coverage of
# each file of src/. Fails when a file of src/transfer/ or src/kernels/ has less than 90% of
# its lines covered.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
qorn_require cmake ninja-build clang llvm googletest zlib1g-dev

build=build/coverage
cmake -S . -B "$build" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
      -DQORN_COVERAGE=ON -DQORN_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j "${QORN_JOBS:-6}"

rm -rf "$build/profiles"
mkdir -p "$build/profiles"
for level in portable sse2 avx2; do
    echo "=== coverage: tests at kernel level $level"
    LLVM_PROFILE_FILE="$PWD/$build/profiles/$level-%p.profraw" QORN_SIMD=$level \
        ctest --test-dir "$build" -j "${QORN_JOBS:-6}" --output-on-failure >"$build/profiles/ctest-$level.log" ||
        { cat "$build/profiles/ctest-$level.log"; exit 1; }
    tail -n 1 "$build/profiles/ctest-$level.log"
done
llvm-profdata merge -sparse -o "$build/coverage.profdata" "$build"/profiles/*.profraw

report=$(llvm-cov report "$build/bin/libQorn.so" -instr-profile="$build/coverage.profdata" \
             -show-region-summary=false "$PWD/src")
echo "$report"

# Columns: file, functions, missed, cover, lines, missed, cover, branches, ...
low=$(echo "$report" | awk '$1 ~ /^(transfer|kernels)\// && $5 > 0 && 100 * ($5 - $6) / $5 < 90 { print $1, $7 }')
if [ -n "$low" ]; then
    echo "Files of src/transfer/ and src/kernels/ below 90% of their lines:" $low
    exit 1
fi
echo "Every file of src/transfer/ and src/kernels/ has at least 90% of its lines covered."
