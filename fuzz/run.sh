#!/usr/bin/env bash
# run.sh [SECONDS] - builds the differential fuzz target with clang, libFuzzer,
# ASan and UBSan in build/fuzz and runs a campaign of SECONDS (default
# QORN_FUZZ_SECONDS, else 60) from the corpus kept in fuzz/corpus. Afterwards
# the corpus and what the campaign found are merged (-merge=1) back into
# fuzz/corpus: only inputs that reach edges no other input reaches stay, so
# it grows but stays small. Exits non-zero on any finding; the input that found it is left in
# build/fuzz/findings/. The target prints its rate at the end
# ("fuzz: N inputs in S s, R inputs/s").
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
qorn_require cmake ninja-build clang libclang-rt-14-dev googletest

seconds=${1:-${QORN_FUZZ_SECONDS:-60}}
cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQORN_SANITIZE=address,undefined -DQORN_BUILD_FUZZ=ON -DQORN_BUILD_TESTS=OFF \
      -DQORN_BUILD_EXAMPLES=OFF >/dev/null
cmake --build build/fuzz --target qorn_fuzz

# The campaign works on a copy; fuzz/corpus changes only by the merge.
rm -rf build/fuzz/corpus build/fuzz/merged build/fuzz/findings
mkdir -p build/fuzz/corpus build/fuzz/merged build/fuzz/findings fuzz/corpus
cp fuzz/corpus/* build/fuzz/corpus/ 2>/dev/null || true
# memcmp is not intercepted: the target compares whole images with it after
# every operation, and the library calls it nowhere.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_memcmp=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fuzz=(./build/fuzz/bin/qorn_fuzz -timeout=20 -rss_limit_mb=2560 -max_len=1024)
"${fuzz[@]}" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix=build/fuzz/findings/ \
    build/fuzz/corpus

# Merged by edges alone (not by hit counts), which keeps the corpus to a few
# hundred short inputs.
if "${fuzz[@]}" -merge=1 -use_counters=0 build/fuzz/merged fuzz/corpus build/fuzz/corpus >build/fuzz/merge.log 2>&1 &&
    [ -n "$(ls build/fuzz/merged)" ]; then
    grep -E '^MERGE-OUTER: [0-9]+ new files' build/fuzz/merge.log || true
    rm -f fuzz/corpus/*
    cp build/fuzz/merged/* fuzz/corpus/
else
    echo "fuzz: the merge failed (build/fuzz/merge.log); fuzz/corpus stays as it was" >&2
    exit 1
fi
echo "fuzz: no finding in ${seconds} s; fuzz/corpus holds $(ls fuzz/corpus | wc -l) inputs"
