#!/usr/bin/env bash
# The exported lanes of every genre's first hook for one seed: the hats peak 15 to 25 dB under
# the kick, an onset detector hears at least nine in ten hat notes, and every other lane sits
# against the mix within 1 dB of where the stored table has it.
set -eu
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
HOME="$work/home" "$1" levels --seed "$3" > "$work/levels.tsv" 2> "$work/log.txt" || { tail -5 "$work/log.txt"; exit 1; }

python3 - "$work/levels.tsv" "$2" "$3" <<'PY'
import sys
def table(path):
    lines = [l.rstrip("\n").split("\t") for l in open(path) if l.strip()]
    head = lines[0]
    return [dict(zip(head, row)) for row in lines[1:]]

rows, seed = table(sys.argv[1]), sys.argv[3]
stored = {(r["genre"], r["lane"]): float(r["to_mix_db"]) for r in table(sys.argv[2]) if r["seed"] == seed}
faults = []
beats = {}
for r in rows:
    beats.setdefault(r["genre"], {})[r["lane"]] = r
for genre, lanes in beats.items():
    kick, hats = lanes.get("KICK"), lanes.get("HATS")
    if kick is None or hats is None:
        faults.append(f"{genre}: no KICK or HATS lane")
        continue
    under = float(kick["peak_db"]) - float(hats["peak_db"])
    if not 15.0 <= under <= 25.0:
        faults.append(f"{genre}: hats peak {under:.1f} dB under the kick")
    notes, heard = int(hats["hat_notes"]), int(hats["heard"])
    if heard < 0.9 * notes:
        faults.append(f"{genre}: {heard} of {notes} hat notes heard")
    for lane, r in lanes.items():
        if lane == "HATS":
            continue
        before = stored.get((genre, lane))
        if before is None:
            faults.append(f"{genre}: {lane} is not in the stored table")
        elif abs(float(r["to_mix_db"]) - before) > 1.0:
            faults.append(f"{genre}: {lane} at {r['to_mix_db']} dB against the mix, {before:.2f} before")
missing = {g for g, _ in stored} - set(beats)
if len(beats) != 22 or missing:
    faults.append(f"{len(beats)} genres measured; missing {sorted(missing)}")
if faults:
    print("\n".join(faults))
    sys.exit(1)
print("ok")
PY
