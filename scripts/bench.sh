#!/usr/bin/env bash
# bench.sh - builds the release library with the benchmark and runs it; the
# run ends with one "ratio <name> <measured> target <bound>" line per target.
# Any arguments go to the benchmark (for instance --benchmark_filter=rop).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
qorn_require cmake ninja-build g++ libbenchmark-dev libleptonica-dev pkgconf
cmake --preset release >/dev/null
cmake --build --preset release --target qorn_bench
exec ./build/release/bin/qorn_bench "$@"
