#!/usr/bin/env bash
# zarvik-dev plan gives the same layers for the same seed in two separate processes.
set -eu
home=$(mktemp -d); trap 'rm -rf "$home"' EXIT
for genre in trap rnb hiphop ukdrill; do
    first=$(HOME="$home" "$1" plan "$genre" 12345)
    second=$(HOME="$home" "$1" plan "$genre" 12345)
    layers=$(printf '%s\n' "$first" | grep -c '^Lead' || true)
    [ "$layers" -eq 1 ] || { echo "$genre: expected one Lead layer, got: $first"; exit 1; }
    [ "$first" = "$second" ] || { echo "$genre: plans differ"; echo "$first"; echo "$second"; exit 1; }
done
echo "ok"
