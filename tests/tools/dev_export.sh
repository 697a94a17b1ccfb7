#!/usr/bin/env bash
# zarvik-dev export writes the song as WAV, MP3 and MIDI and each lane as WAV and MIDI;
# outside readers check what the files hold.
set -eu
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
cd "$work"
HOME="$work/home" "$1" export --genre trap --seed 3 --wav out.wav --mp3 out.mp3 --mid out.mid --lanes lanes \
    > summary.json 2> log.txt || { tail -5 log.txt; exit 1; }

python3 - "$work" <<'PY'
import json, math, os, struct, subprocess, sys
work = sys.argv[1]
summary = json.load(open(os.path.join(work, "summary.json")))
bars, bpm = summary["bars"], summary["bpm"]
expected = math.ceil(bars * 240 / bpm * 44100 - 1e-7)

def soxi(flag, path):
    return subprocess.run(["soxi", flag, path], capture_output=True, text=True, check=True).stdout.strip()

wav = os.path.join(work, "out.wav")
assert int(soxi("-s", wav)) == expected, (soxi("-s", wav), expected)
assert soxi("-r", wav) == "44100" and soxi("-b", wav) == "24" and soxi("-c", wav) == "2"
mp3 = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                      os.path.join(work, "out.mp3")], capture_output=True, text=True, check=True).stdout
assert abs(float(mp3) - expected / 44100) <= 0.05, (mp3, expected / 44100)

def read_midi(path):
    data = open(path, "rb").read()
    assert data[:4] == b"MThd"
    kind, count, division = struct.unpack(">HHH", data[8:14])
    tracks, at = [], 14
    for _ in range(count):
        assert data[at:at + 4] == b"MTrk"
        length = struct.unpack(">I", data[at + 4:at + 8])[0]
        chunk, at = data[at + 8:at + 8 + length], at + 8 + length
        events, i, tick, status = [], 0, 0, 0
        while i < len(chunk):
            delta = 0
            while True:
                b = chunk[i]; i += 1
                delta = (delta << 7) | (b & 0x7F)
                if b < 0x80: break
            tick += delta
            if chunk[i] == 0xFF:
                meta, n = chunk[i + 1], chunk[i + 2]
                events.append((tick, "meta", meta, chunk[i + 3:i + 3 + n])); i += 3 + n
                continue
            if chunk[i] & 0x80:
                status = chunk[i]; i += 1
            data1, data2 = chunk[i], chunk[i + 1]; i += 2
            events.append((tick, status & 0xF0, (status & 0x0F) + 1, data1, data2))
        tracks.append(events)
    return kind, division, tracks

def check_closed(events):
    open_notes = {}
    for e in events:
        if e[1] == 0x90 and e[4] > 0:
            open_notes[(e[2], e[3])] = open_notes.get((e[2], e[3]), 0) + 1
        elif e[1] == 0x80 or (e[1] == 0x90 and e[4] == 0):
            assert open_notes.get((e[2], e[3]), 0) > 0, "note-off without note-on"
            open_notes[(e[2], e[3])] -= 1
    assert all(v == 0 for v in open_notes.values()), "a note-on is never closed"

drums = {b"KICK", b"SNARE", b"HATS", b"PERC"}
kind, division, tracks = read_midi(os.path.join(work, "out.mid"))
assert kind == 1 and division == 960, (kind, division)
names = []
for events in tracks:
    name = next(e[3] for e in events if e[1] == "meta" and e[2] == 3)
    names.append(name)
    channels = {e[2] for e in events if e[1] in (0x80, 0x90)}
    if name in drums:
        assert channels == {10}, (name, channels)
    else:
        assert 10 not in channels, (name, channels)
    check_closed(events)
assert b"KICK" in names and b"FX SAMPLES" not in names, names

lanes = sorted(os.listdir(os.path.join(work, "lanes")))
wavs = [f for f in lanes if f.endswith(".wav")]
for f in wavs:
    assert int(soxi("-s", os.path.join(work, "lanes", f))) == expected, (f, soxi("-s", os.path.join(work, "lanes", f)))
mids = [f for f in lanes if f.endswith("_MIDI.midi")]
assert len(wavs) == len(mids) == len(lanes) // 2 and len(wavs) >= 5, lanes
for f in mids:
    k, d, t = read_midi(os.path.join(work, "lanes", f))
    assert k == 0 and d == 960 and len(t) == 1, f
    check_closed(t[0])
print("ok")
PY
