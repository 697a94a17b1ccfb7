#!/usr/bin/env bash
# zarvik-dev compose --processor: the processor's road prints its status line and the song;
# one seed gives the same song in two fresh processes, seed 0 a new seed each time.
set -eu
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
status='^TRAP  [|]  [A-G][b#]? (minor|major)  [|]  [0-9]+ BPM  [|]  [0-9]+ bars$'
for run in 1 2; do
    mkdir -p "$work/home$run"
    HOME="$work/home$run" "$1" compose --processor --genre trap --emotion dark --seed 42 > "$work/out$run.txt"
done
grep -Eq "$status" "$work/out1.txt" || { echo "no status line"; exit 1; }
grep -q '^bpm [0-9]* bars [0-9]* root .* seed ' "$work/out1.txt" || { echo "no song dump"; exit 1; }
cmp "$work/out1.txt" "$work/out2.txt" || { echo "the two songs differ"; exit 1; }
for run in 1 2; do
    HOME="$work/home1" "$1" compose --processor --genre trap --seed 0 | grep '^bpm ' > "$work/fresh$run.txt"
done
if cmp -s "$work/fresh1.txt" "$work/fresh2.txt"; then echo "seed 0 drew the same seed twice"; exit 1; fi
echo "ok"
