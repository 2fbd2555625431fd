#!/usr/bin/env bash
# demo.sh - builds the library and the demo natively and runs it; the demo
# writes its pictures into qorn-demo-out/ (--out DIR to change).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
qorn_require cmake ninja-build g++ zlib1g-dev
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DQORN_BUILD_TESTS=OFF >/dev/null
cmake --build build/demo --target qorn_demo
./build/demo/bin/qorn_demo "$@"
