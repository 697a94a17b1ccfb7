#!/usr/bin/env bash
# zarvik-dev style prints the same profile, byte for byte, in two separate processes.
set -eu
home=$(mktemp -d); trap 'rm -rf "$home"' EXIT
args=(style --genre drill --emotion "dark, confident" --ref "kaelo vance" --seed 42)
first=$(HOME="$home" "$1" "${args[@]}")
second=$(HOME="$home" "$1" "${args[@]}")
[ -n "$first" ] || { echo "no output"; exit 1; }
[ "$first" = "$second" ] || { echo "the two runs differ"; exit 1; }
printf '%s\n' "$first" | grep -q '"referenceLayers"' || { echo "no layers in the profile"; exit 1; }
printf '%s\n' "$first" | grep -q '"kitId"' || { echo "no kit in the profile"; exit 1; }
echo "ok"
