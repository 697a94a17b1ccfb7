#!/usr/bin/env bash
# Configures (once) and builds everything with Ninja on all cores.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${ZARVIK_BUILD_DIR:-$root/build}"
bash "$root/tools/setup.sh"
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build" --parallel "$(nproc)" "$@"
