#!/usr/bin/env bash
# zarvik-dev kits assigns the same kit sample to every drum role in two separate processes.
set -eu
home=$(mktemp -d); trap 'rm -rf "$home"' EXIT
kits="$home/kits"
# A kit tree of short sines: several candidates per role, so that the seed decides.
python3 - "$kits" <<'PY'
import math, os, struct, sys, wave
root = sys.argv[1]
names = ["Trap Kicks/Kick %d.wav" % i for i in range(1, 8)] + ["Trap Snares/Snare %d.wav" % i for i in range(1, 7)] \
      + ["Hats/Closed %d.wav" % i for i in range(1, 6)] + ["808s/Boom %d.wav" % i for i in range(1, 4)]
for n, name in enumerate(names):
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with wave.open(path, "wb") as w:
        w.setnchannels(1); w.setsampwidth(2); w.setframerate(44100)
        w.writeframes(b"".join(struct.pack("<h", int(12000 * math.sin(2 * math.pi * (100 + n) * i / 44100)))
                               for i in range(8000)))
PY
first=$(HOME="$home" ZARVIK_DRUM_KITS="$kits" "$1" kits trap trap-modern 12345)
second=$(HOME="$home" ZARVIK_DRUM_KITS="$kits" "$1" kits trap trap-modern 12345)
[ "$first" = "$second" ] || { echo "assignments differ"; echo "$first"; echo "$second"; exit 1; }
for role in kick snare hat_closed 808; do
    printf '%s\n' "$first" | grep -q "^$role	$kits/" || { echo "$role not from the kit tree: $first"; exit 1; }
done
echo "ok"
