#!/usr/bin/env bash
# run.sh [--merge] [SECONDS] [TARGET...] - builds the fuzz targets with clang,
# libFuzzer, ASan and UBSan in build/fuzz and runs a campaign of SECONDS
# (default QORN_FUZZ_SECONDS, else 60) for each TARGET (default: all four):
# qorn_fuzz, the differential target, from fuzz/corpus, qorn_bmp_fuzz, the
# BMP companion's reader, from fuzz/bmp-corpus, qorn_fax_fuzz, the fax
# decoder, from fuzz/fax-corpus, and qorn_files_fuzz, the TIFF and PNG
# readers, from fuzz/files-corpus. Each campaign works on a copy in
# build/fuzz/corpus/TARGET, so a run changes no file of the tree. With
# --merge the target's corpus and what the campaign found are then merged
# (-merge=1) back into the tree's corpus: only inputs that reach edges no
# other input reaches stay, so it grows but stays small. Exits non-zero on any
# finding; the input that found it is left in build/fuzz/findings/TARGET/.
# qorn_fuzz prints its rate at the end ("fuzz: N inputs in S s, R inputs/s").
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
qorn_require cmake ninja-build clang libclang-rt-14-dev googletest

merge=0
if [ "${1:-}" = --merge ]; then
    merge=1
    shift
fi
seconds=${QORN_FUZZ_SECONDS:-60}
if [[ ${1:-} =~ ^[0-9]+$ ]]; then
    seconds=$1
    shift
fi
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(qorn_fuzz qorn_bmp_fuzz qorn_fax_fuzz qorn_files_fuzz)
for target in "${targets[@]}"; do
    case $target in
    qorn_fuzz | qorn_bmp_fuzz | qorn_fax_fuzz | qorn_files_fuzz) ;;
    *) echo "run.sh: no fuzz target $target" >&2; exit 2 ;;
    esac
done
cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DQORN_SANITIZE=address,undefined -DQORN_BUILD_FUZZ=ON -DQORN_BUILD_TESTS=OFF \
      -DQORN_BUILD_EXAMPLES=OFF >/dev/null
cmake --build build/fuzz --target "${targets[@]}"

# memcmp is not intercepted: the differential target compares whole images
# with it after operations, and the library calls it nowhere.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:intercept_memcmp=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

for target in "${targets[@]}"; do
    case $target in
    qorn_fuzz) seeds=fuzz/corpus max_len=1024 ;;
    # Long enough for files of two and three bands.
    qorn_bmp_fuzz) seeds=fuzz/bmp-corpus max_len=40000 ;;
    # Strips of a few dozen rows.
    qorn_fax_fuzz) seeds=fuzz/fax-corpus max_len=4096 ;;
    qorn_files_fuzz) seeds=fuzz/files-corpus max_len=40000 ;;
    esac
    # The campaign works on a copy; the tree's corpus changes only by --merge.
    corpus=build/fuzz/corpus/$target merged=build/fuzz/merged/$target findings=build/fuzz/findings/$target
    rm -rf "$corpus" "$merged" "$findings"
    mkdir -p "$corpus" "$merged" "$findings" "$seeds"
    cp "$seeds"/* "$corpus"/ 2>/dev/null || true
    fuzz=("./build/fuzz/bin/$target" -timeout=20 -rss_limit_mb=2560 -max_len="$max_len")
    "${fuzz[@]}" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$findings/" "$corpus"
    if [ "$merge" = 0 ]; then
        echo "fuzz: $target, no finding in ${seconds} s; $corpus holds $(ls "$corpus" | wc -l) inputs" \
             "(fuzz/run.sh --merge keeps the new ones in $seeds)"
        continue
    fi

    # Merged by edges alone (not by hit counts), which keeps the corpus to a
    # few hundred short inputs.
    log=build/fuzz/merge-$target.log
    if "${fuzz[@]}" -merge=1 -use_counters=0 "$merged" "$seeds" "$corpus" >"$log" 2>&1 &&
        [ -n "$(ls "$merged")" ]; then
        grep -E '^MERGE-OUTER: [0-9]+ new files' "$log" || true
        rm -f "$seeds"/*
        cp "$merged"/* "$seeds"/
    else
        echo "fuzz: $target: the merge failed ($log); $seeds stays as it was" >&2
        exit 1
    fi
    echo "fuzz: $target, no finding in ${seconds} s; $seeds holds $(ls "$seeds" | wc -l) inputs"
done
