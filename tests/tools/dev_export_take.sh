#!/usr/bin/env bash
# zarvik-dev export --take writes a saved take's edited mix, its transcribed beat as MIDI and
# per lane of its mixer a WAV and a MIDI file, with the whole mix; outside readers check them.
set -eu
work=$(mktemp -d)
# Its render lock is this run's own, so another generation on the machine never refuses it.
export ZARVIK_LOCK_PREFIX="${ZARVIK_LOCK_PREFIX:-zarvik-test-}${work##*.}-"
trap 'rm -rf "$work" /var/tmp/"$ZARVIK_LOCK_PREFIX"* /tmp/"$ZARVIK_LOCK_PREFIX"*' EXIT
mkdir -p "$work/home" "$work/tmp"
python3 - "$work/take" <<'PY'
import json, math, os, struct, sys, wave
folder = sys.argv[1]
os.makedirs(folder)
rate, n = 48000, 48000 * 4

def write(name, hz, level):
    with wave.open(os.path.join(folder, name), "wb") as w:
        w.setnchannels(2); w.setsampwidth(2); w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<hh", *[int(level * math.sin(2 * math.pi * hz * i / rate))] * 2)
                               for i in range(n)))

write("kick.wav", 60, 6000); write("snare.wav", 200, 3000); write("other.wav", 440, 3000)
write("AI Beat.wav", 110, 9000)
stems = {k: os.path.join(folder, k + ".wav") for k in ("kick", "snare", "other")}
hits = lambda pitch: [{"start": 0.5 * k, "end": 0.5 * k + 0.1, "pitch": pitch, "velocity": 100} for k in range(8)]
json.dump({"success": True, "bpm": 120, "stems": stems,
           "tracks": [{"track": 0, "name": "Kick", "source": "kick", "notes": hits(36)},
                      {"track": 1, "name": "Snare", "source": "snare", "notes": hits(38)},
                      {"track": 6, "name": "Keys", "source": "other", "notes": hits(57)}]},
          open(os.path.join(folder, "transcription.json"), "w"))
json.dump({"success": True, "path": "AI Beat.wav"}, open(os.path.join(folder, "result.json"), "w"))
PY
cd "$work"
HOME="$work/home" TMPDIR="$work/tmp" "$1" export --take take --wav out.wav --mid out.mid --lanes lanes \
    > summary.json 2> log.txt || { tail -5 log.txt; exit 1; }

python3 - "$work" <<'PY'
import json, os, struct, subprocess, sys
work = sys.argv[1]
summary = json.load(open(os.path.join(work, "summary.json")))
assert summary["sampleRate"] == 48000 and summary["parts"] == 3, summary
frames = 48000 * 4

def soxi(flag, path):
    return subprocess.run(["soxi", flag, path], capture_output=True, text=True, check=True).stdout.strip()

wav = os.path.join(work, "out.wav")
assert int(soxi("-s", wav)) == frames and soxi("-r", wav) == "48000", (soxi("-s", wav), soxi("-r", wav))
assert soxi("-b", wav) == "24" and soxi("-c", wav) == "2"
peak = subprocess.run(["sox", wav, "-n", "stat"], capture_output=True, text=True).stderr
assert float(next(l for l in peak.splitlines() if l.startswith("Maximum amplitude")).split()[-1]) > 0.1, peak

def midi(path):
    data = open(path, "rb").read()
    assert data[:4] == b"MThd"
    kind, count, division = struct.unpack(">HHH", data[8:14])
    channels, at = [], 14
    for _ in range(count):
        length = struct.unpack(">I", data[at + 4:at + 8])[0]
        chunk, at = data[at + 8:at + 8 + length], at + 8 + length
        found, i, status = set(), 0, 0
        while i < len(chunk):
            while chunk[i] & 0x80: i += 1
            i += 1
            if chunk[i] == 0xFF:
                i += 3 + chunk[i + 2]; continue
            if chunk[i] & 0x80:
                status = chunk[i]; i += 1
            if status & 0xF0 in (0x80, 0x90): found.add((status & 0x0F) + 1)
            i += 2
        channels.append(found)
    return kind, division, channels

kind, division, channels = midi(os.path.join(work, "out.mid"))
assert kind == 1 and division == 960 and channels == [{10}, {10}, {1}], (kind, division, channels)

lanes = sorted(os.listdir(os.path.join(work, "lanes")))
wavs = sorted(f for f in lanes if f.endswith(".wav"))
assert wavs == ["Full beat.wav", "KICK.wav", "MELODY.wav", "SNARE.wav"], lanes
assert len([f for f in lanes if f.endswith("_MIDI.midi")]) == 3, lanes
for f in wavs:
    path = os.path.join(work, "lanes", f)
    assert int(soxi("-s", path)) == frames and soxi("-r", path) == "48000" and soxi("-c", path) == "2", f
print("ok")
PY
