#!/usr/bin/env bash
# Builds everything once more with clang under AddressSanitizer and UndefinedBehaviorSanitizer
# (with the fuzz targets) in build-fuzz, and runs the whole test suite there:
#   tools/sanitize.sh               build and run the suite
#   tools/sanitize.sh --build-only  only configure and build
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${ZARVIK_FUZZ_BUILD_DIR:-$root/build-fuzz}"
bash "$root/tools/setup.sh"
if [ ! -f "$build/build.ninja" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DZARVIK_FUZZ=ON -DZARVIK_BUILD_BENCHMARKS=OFF >/dev/null
fi
# The build's output goes to a log; a failed build shows its errors here.
if ! cmake --build "$build" --parallel "${ZARVIK_BUILD_JOBS:-$(nproc)}" >"$build/build.log" 2>&1; then
    grep -E "^FAILED:|error:" "$build/build.log" | head -40 >&2 || true
    echo "sanitize.sh: the build failed; its whole output is in $build/build.log" >&2
    exit 1
fi
[ "${1:-}" = "--build-only" ] && exit 0

cd "$build"
# Any report fails its test: UndefinedBehaviorSanitizer stops at the first one.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Each test runs several times slower under the sanitizers; too many at once starve the
# tests that wait on a plug-in host.
ctest --output-on-failure --parallel "${ZARVIK_TEST_JOBS:-4}" --timeout 900
