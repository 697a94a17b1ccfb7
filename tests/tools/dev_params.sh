#!/usr/bin/env bash
# zarvik-dev params prints only the 65 parameter rows, followHost first and fxTone last;
# the trace lines of the start-up beat go to standard error.
set -eu
home=$(mktemp -d); trap 'rm -rf "$home"' EXIT
out=$(HOME="$home" "$1" params 2>/dev/null)
count=$(printf '%s\n' "$out" | wc -l)
first=$(printf '%s\n' "$out" | head -n 1)
last=$(printf '%s\n' "$out" | tail -n 1 | cut -f2)
bpm=$(printf '%s\n' "$out" | awk -F'\t' '$2=="bpm"{print $4}')
[ "$count" -eq 65 ] || { echo "expected 65 lines, got $count"; exit 1; }
[ "$first" = "$(printf '1\tfollowHost\tFollow Host Tempo\tOn')" ] || { echo "first line is: $first"; exit 1; }
[ "$last" = fxTone ] || { echo "last is $last"; exit 1; }
[ "$bpm" = 140 ] || { echo "bpm default shows as $bpm"; exit 1; }
echo "ok"
