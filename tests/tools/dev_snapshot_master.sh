#!/usr/bin/env bash
# zarvik-dev snapshot master writes one PNG per page and one of the limiter bypassed, and
# each picture shows the card at its page's height for a 1040 x 760 view; standard output
# carries only the JSON lines.
set -eu
home=$(mktemp -d); trap 'rm -rf "$home"' EXIT
out=$(HOME="$home" "$1" snapshot master --out "$home/pictures")
expected='master-eq 496
master-compressor 476
master-delay 526
master-reverb 546
master-limiter 546
master-limiter-bypassed 546'
got=$(printf '%s\n' "$out" | python3 -c '
import json, sys
for line in sys.stdin:
    v = json.loads(line)
    print(v["view"], v["cardHeight"])
')
[ "$got" = "$expected" ] || { echo "card heights:"; echo "$got"; exit 1; }
for view in eq compressor delay reverb limiter limiter-bypassed; do
    [ -s "$home/pictures/master-$view.png" ] || { echo "missing master-$view.png"; exit 1; }
done
echo "ok"
