#!/usr/bin/env bash
# zarvik-dev snapshot stem writes the stem panel's six pages at their card heights and the
# effect window's list and slot pages, its list offering the test effect bundle that the
# effect library's scan finds in the home's ~/.vst3.
set -eu
home=$(mktemp -d); trap 'rm -rf "$home"' EXIT
# $2 is the effect's binary inside .../Trelm Test Fx.vst3/Contents/x86_64-linux/.
bundle=$(dirname "$(dirname "$(dirname "$2")")")
mkdir -p "$home/.vst3" && ln -s "$bundle" "$home/.vst3/"
out=$(HOME="$home" "$1" snapshot stem --out "$home/pictures")
expected='stem-mixfx 293
stem-eq 496
stem-compressor 476
stem-delay 526
stem-reverb 546
stem-limiter 546
effects-list
effects-slots'
got=$(printf '%s\n' "$out" | python3 -c '
import json, sys
for line in sys.stdin:
    v = json.loads(line)
    print(v["view"] + ("" if v["view"].startswith("effects") else " " + str(v["cardHeight"])))
')
[ "$got" = "$expected" ] || { echo "views:"; echo "$got"; exit 1; }
for view in $(printf '%s\n' "$got" | cut -d' ' -f1); do
    [ -s "$home/pictures/$view.png" ] || { echo "missing $view.png"; exit 1; }
done
echo "ok"
