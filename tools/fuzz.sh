#!/usr/bin/env bash
# Builds the fuzz targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer, libFuzzer) and
# runs each for the given number of seconds, at most ZARVIK_FUZZ_JOBS at once (default 4):
#   tools/fuzz.sh [seconds] [target ...]      (no target: every target)
# Each corpus starts from seeds that the program's own writers make and grows in
# build-fuzz/corpus/<target>; a finding is written to build-fuzz/findings/<target>/ and fails
# the run. The last line per target gives its executions and coverage.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="${ZARVIK_FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds="${1:-60}"
shift || true
jobs="${ZARVIK_FUZZ_JOBS:-4}"
all=(host_state project_folder song_tree midi_file audio_file soundfont json_files xml_files http_replies
     take_folder library_files service_job ads_json cloud_replies project_take)
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=("${all[@]}")

bash "$root/tools/sanitize.sh" --build-only
cmake --build "$build" --parallel "${ZARVIK_BUILD_JOBS:-$(nproc)}" --target zarvik-fuzz-seeds \
    $(printf 'fuzz_%s ' "${targets[@]}") >/dev/null

export ASAN_OPTIONS="detect_leaks=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
seeds="$build/seeds"
rm -rf "$seeds"
"$build/tests/fuzz/zarvik-fuzz-seeds" "$seeds"


run_one() {
    local target=$1
    local corpus="$build/corpus/$target" findings="$build/findings/$target" log="$build/fuzz-logs/$target.log"
    mkdir -p "$corpus" "$findings" "$(dirname "$log")"
    # A saved state or project with its mix settings is about 120 kB and a take's audio about
    # 100 kB; the other readers' files are small, and longer inputs only slow their runs down.
    local max_len=65536
    case "$target" in host_state|project_folder|project_take|take_folder|xml_files) max_len=262144 ;; esac
    # Each project opened makes the processor allocate and free large blocks; with the
    # sanitizer's full quarantine the resident size passes the 2 GB limit within ten opens, while
    # with a small one it stays near 300 MB. The small quarantine still catches a use after free
    # within one open.
    local asan="$ASAN_OPTIONS"
    case "$target" in project_take) asan="$ASAN_OPTIONS:quarantine_size_mb=8" ;; esac
    if ASAN_OPTIONS="$asan" "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=512 \
        -max_len="$max_len" -artifact_prefix="$findings/" -print_final_stats=1 \
        "$corpus" "$seeds/$target" >"$log" 2>&1; then
        status=ok
    else
        status=FINDING
    fi
    local runs cov ft
    runs=$(grep -a -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo 0)
    cov=$(grep -a -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo 0)
    ft=$(grep -a -o 'ft: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*' || echo 0)
    printf '%-16s %-8s executions=%s coverage=%s features=%s\n' "$target" "$status" "$runs" "$cov" "$ft"
    [ "$status" = ok ]
}

export build seconds seeds
export -f run_one
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$1"' _ {}
