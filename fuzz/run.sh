#!/usr/bin/env bash
# run.sh - builds the fuzz targets with clang, libFuzzer, ASan and UBSan in
# build/fuzz and runs each from its checked-in seed corpus for a bounded time
# (QORN_FUZZ_SECONDS, 60 by default, per target): qorn_fuzz, the differential
# target, from fuzz/corpus, and qorn_bmp_fuzz, the BMP companion's reader,
# from fuzz/bmp-corpus. Arguments name the targets to run (default: both).
# Exits non-zero on any finding; the input that found it is left in
# build/fuzz/findings/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
qorn_require cmake ninja-build clang libclang-rt-14-dev googletest

seconds=${QORN_FUZZ_SECONDS:-60}
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(qorn_fuzz qorn_bmp_fuzz)
cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQORN_SANITIZE=address,undefined -DQORN_BUILD_FUZZ=ON -DQORN_BUILD_TESTS=OFF \
      -DQORN_BUILD_EXAMPLES=OFF >/dev/null
cmake --build build/fuzz --target "${targets[@]}"

for target in "${targets[@]}"; do
    case $target in
    qorn_fuzz) seeds=fuzz/corpus max_len=2048 ;;
    # Long enough for files of two and three bands.
    qorn_bmp_fuzz) seeds=fuzz/bmp-corpus max_len=40000 ;;
    *) echo "run.sh: no fuzz target $target" >&2; exit 2 ;;
    esac
    # The fuzzer adds what it finds to the first directory: a copy, so that
    # the checked-in seeds stay as they are.
    corpus=build/fuzz/corpus/$target findings=build/fuzz/findings/$target
    rm -rf "$corpus" "$findings"
    mkdir -p "$corpus" "$findings"
    cp "$seeds"/* "$corpus"/
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "./build/fuzz/bin/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
        -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$findings/" "$corpus"
    echo "fuzz: $target, no finding in ${seconds} s"
done
