#!/usr/bin/env bash
# zarvik-dev snapshot chooser draws the instrument service's sound chooser around the test
# instrument's editor, at the smallest panel the chooser makes.
set -eu
home=$(mktemp -d); trap 'rm -rf "$home"' EXIT
# $2 is the instrument's binary inside .../Trelm Test Instrument.vst3/Contents/x86_64-linux/.
bundle=$(dirname "$(dirname "$(dirname "$2")")")
out=$(HOME="$home" "$1" snapshot chooser --instrument "$bundle" --out "$home/chooser.png")
[ "$out" = '{"view":"chooser","width":500,"height":250}' ] || { echo "view: $out"; exit 1; }
[ -s "$home/chooser.png" ] || { echo "no chooser.png"; exit 1; }
echo "ok"
