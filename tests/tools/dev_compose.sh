#!/usr/bin/env bash
# zarvik-dev compose writes the same JSON and MIDI files, byte for byte, in two fresh processes.
set -eu
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
for run in 1 2; do
    mkdir -p "$work/home$run"
    HOME="$work/home$run" "$1" compose --genre trap --emotion dark --ref "" --seed 42 \
        --json "$work/out$run.json" --mid "$work/out$run.mid"
done
cmp "$work/out1.json" "$work/out2.json" || { echo "the JSON files differ"; exit 1; }
cmp "$work/out1.mid" "$work/out2.mid" || { echo "the MIDI files differ"; exit 1; }
[ "$(head -c 4 "$work/out1.mid")" = "MThd" ] || { echo "not a MIDI file"; exit 1; }
# One track per lane: eight track chunks.
[ "$(grep -ao MTrk "$work/out1.mid" | wc -l)" -eq 8 ] || { echo "not one track per lane"; exit 1; }
grep -q '"tracks"' "$work/out1.json" || { echo "no tracks in the JSON"; exit 1; }
echo "ok"
