#!/usr/bin/env bash
# zarvik-bench --benchmark_format=json prints one JSON document on standard output, even
# while the benchmarks compose beats that write trace lines.
set -eu
home=$(mktemp -d); trap 'rm -rf "$home"' EXIT
HOME="$home" "$1" --benchmark_filter='composeAndArrange/trap$' --benchmark_min_time=0.01 \
    --benchmark_format=json 2>/dev/null >"$home/out.json"
python3 - "$home/out.json" <<'PY'
import json, sys
doc = json.load(open(sys.argv[1]))
names = [b["name"] for b in doc["benchmarks"]]
assert names, "no benchmark ran"
PY
echo "ok"
