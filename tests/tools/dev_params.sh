#!/usr/bin/env bash
# zarvik-dev params lists 65 parameters, followHost first and fxTone last.
set -eu
home=$(mktemp -d); trap 'rm -rf "$home"' EXIT
# Composing the start-up beat prints its trace lines too; keep the parameter rows.
out=$(HOME="$home" "$1" params | grep -P '^[0-9]+\t')
count=$(printf '%s\n' "$out" | wc -l)
first=$(printf '%s\n' "$out" | head -n 1 | cut -f2)
last=$(printf '%s\n' "$out" | tail -n 1 | cut -f2)
bpm=$(printf '%s\n' "$out" | awk -F'\t' '$2=="bpm"{print $4}')
[ "$count" -eq 65 ] || { echo "expected 65 parameters, got $count"; exit 1; }
[ "$first" = followHost ] || { echo "first is $first"; exit 1; }
[ "$last" = fxTone ] || { echo "last is $last"; exit 1; }
[ "$bpm" = 140 ] || { echo "bpm default shows as $bpm"; exit 1; }
echo "ok"
