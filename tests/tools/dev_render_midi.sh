#!/usr/bin/env bash
# zarvik-dev render --midi writes the plug-in's MIDI output for the song as a one-track MIDI file.
set -eu
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
HOME="$work/home" "$1" render --genre trap --emotion dark --seed 3 --seconds 6 --midi "$work/out.mid"
[ "$(head -c 4 "$work/out.mid")" = "MThd" ] || { echo "not a MIDI file"; exit 1; }
[ "$(grep -ao MTrk "$work/out.mid" | wc -l)" -eq 1 ] || { echo "not one track"; exit 1; }
[ ! -e "$work/out.wav" ] || { echo "a WAV nobody asked for"; exit 1; }
echo "ok"
