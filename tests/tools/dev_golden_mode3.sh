#!/usr/bin/env bash
# The golden beat dumps of engine mode 3 come out byte for byte the same in two fresh
# processes, and equal to the stored file; a composed request names its performer.
set -eu
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
for run in 1 2; do
    mkdir -p "$work/home$run"
    HOME="$work/home$run" "$1" compose --mode 3 --write-golden "$work/golden$run.txt" 2>/dev/null
done
cmp "$work/golden1.txt" "$work/golden2.txt" || { echo "the two processes differ"; exit 1; }
cmp "$work/golden1.txt" "$2" || { echo "differs from $2"; exit 1; }
summary=$(HOME="$work/home1" "$1" compose --mode 3 --genre rnb --emotion romantic --seed 9 2>/dev/null | head -n 1)
case "$summary" in
    "summary rnb "*" | PE:performer.rnb.harmony-first") ;;
    *) echo "no performer in: $summary"; exit 1 ;;
esac
echo "ok"
