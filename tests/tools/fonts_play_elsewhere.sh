#!/usr/bin/env bash
# Every built-in SoundFont loads in an independent SoundFont player (fluidsynth) and plays a
# note into a file that is not silent; a reader's complaint about the file fails the test.
# usage: fonts_play_elsewhere.sh <folder of the built fonts>
set -eu
fonts=$1
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
python3 - "$work/note.mid" <<'PY'
import struct, sys
# Format 0, 480 ticks per quarter: middle C for one beat on channel 1.
track = bytes([0, 0x90, 60, 100, 0x83, 0x60, 0x80, 60, 0, 0, 0xFF, 0x2F, 0])
with open(sys.argv[1], "wb") as f:
    f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + b"MTrk" + struct.pack(">I", len(track)) + track)
PY
count=0
for font in "$fonts"/*.sf2; do
    name=$(basename "$font")
    out="$work/${name%.sf2}.wav"
    fluidsynth -n -i -q -F "$out" -r 44100 "$font" "$work/note.mid" 2> "$work/err.txt" || true
    if grep -qi "error\|failed" "$work/err.txt"; then
        echo "$name: the reader refuses it:"; cat "$work/err.txt"; exit 1
    fi
    peak=$(python3 - "$out" <<'PY'
import array, sys, wave
with wave.open(sys.argv[1]) as w:
    samples = array.array("h", w.readframes(w.getnframes()))
print(max((abs(s) for s in samples), default=0))
PY
)
    [ "$peak" -gt 100 ] || { echo "$name: silent (peak $peak)"; exit 1; }
    echo "$name: peak $peak"
    count=$((count + 1))
done
[ "$count" -eq 18 ] || { echo "expected 18 fonts, played $count"; exit 1; }
echo "ok"
