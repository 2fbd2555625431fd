#!/usr/bin/env bash
# demo.sh - builds the library and the example natively and runs it; any
# arguments go to the example.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
qorn_require cmake ninja-build g++
cmake -S . -B build/demo -G Ninja -DCMAKE_BUILD_TYPE=Release -DQORN_BUILD_TESTS=OFF >/dev/null
cmake --build build/demo --target qorn_geometry
./build/demo/bin/qorn_geometry "$@"
