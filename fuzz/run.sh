#!/usr/bin/env bash
# run.sh - builds the differential fuzz target with clang, libFuzzer, ASan and
# UBSan in build/fuzz and runs it from the checked-in seed corpus for a bounded
# time (QORN_FUZZ_SECONDS, 60 by default). Exits non-zero on any finding; the
# input that found it is left in build/fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
qorn_require cmake ninja-build clang libclang-rt-14-dev googletest

seconds=${QORN_FUZZ_SECONDS:-60}
cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQORN_SANITIZE=address,undefined -DQORN_BUILD_FUZZ=ON -DQORN_BUILD_TESTS=OFF \
      -DQORN_BUILD_EXAMPLES=OFF >/dev/null
cmake --build build/fuzz --target qorn_fuzz

# The fuzzer adds what it finds to the first directory: a copy, so that the
# checked-in seeds stay as they are.
rm -rf build/fuzz/corpus build/fuzz/findings
mkdir -p build/fuzz/corpus build/fuzz/findings
cp fuzz/corpus/* build/fuzz/corpus/
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ./build/fuzz/bin/qorn_fuzz -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -max_len=2048 \
    -print_final_stats=1 -artifact_prefix=build/fuzz/findings/ build/fuzz/corpus
echo "fuzz: no finding in ${seconds} s"
