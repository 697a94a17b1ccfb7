#!/usr/bin/env bash
# zarvik-dev take imports a take folder: its song, mixer parts and tag as JSON, a whole-mix
# WAV that equals the take sample for sample at 0 dB, the tag WAV and the four tag clips.
set -eu
home=$(mktemp -d); trap 'rm -rf "$home"' EXIT
take="$home/take"
python3 - "$take" <<'PY'
import json, math, os, random, struct, sys, wave
folder = sys.argv[1]
os.makedirs(folder)
rate, n = 44100, 44100 * 6
random.seed(5)

def write(name, channels, sample):
    with wave.open(os.path.join(folder, name), "wb") as w:
        w.setnchannels(channels); w.setsampwidth(2); w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", sample(i, c)) for i in range(n) for c in range(channels)))

write("drums.wav", 2, lambda i, c: int(9000 * math.sin(2 * math.pi * 60 * i / rate)))
write("other.wav", 1, lambda i, c: int(5000 * math.sin(2 * math.pi * 440 * i / rate)))
write("AI Beat.wav", 2, lambda i, c: random.randint(-12000, 12000))
stems = {k: os.path.join(folder, k + ".wav") for k in ("drums", "other")}
os.rename(stems["drums"], os.path.join(folder, "Kick (approximate).wav"))
notes = [{"start": 0.5 * k, "end": 0.5 * k + 0.1, "pitch": 36, "velocity": 110} for k in range(10)]
json.dump({"success": True, "bpm": 140, "stems": stems,
           "tracks": [{"track": 0, "name": "Kick", "source": "kick", "role": "drums", "notes": notes},
                      {"track": 6, "name": "Keys", "source": "other", "role": "lead", "notes": notes}]},
          open(os.path.join(folder, "transcription.json"), "w"))
json.dump({"success": True}, open(os.path.join(folder, "result.json"), "w"))
json.dump({"family": "drill", "seed": 777}, open(os.path.join(folder, "request.json"), "w"))
PY
"$1" take --folder "$take" --mix "$home/mix.wav" --tag "$home/tag.wav" --clips "$home/clips" > "$home/out.json"
python3 - "$home" <<'PY'
import json, os, struct, sys, wave
home = sys.argv[1]
out = json.load(open(os.path.join(home, "out.json")))
beat, mixer, tag = out["beat"], out["mixer"], out["tag"]
assert (beat["bpm"], beat["bars"], beat["family"], beat["seed"]) == (140, 4, "drill", 777), beat
assert [len(l["parts"]) for l in beat["lanes"]] == [1, 0, 0, 0, 0, 0, 1, 0], beat
assert mixer["split"] and [(p["track"], p["sourceId"]) for p in mixer["parts"]] == [(0, "kick"), (6, "other")], mixer
assert 0 <= tag["clip"] <= 3 and 1.0 <= tag["beats"] <= 8.0 and tag["start"] >= 0, tag

def float_frames(path):
    data = open(path, "rb").read()
    pos = 12
    while pos < len(data):
        cid, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        if cid == b"fmt ":
            assert struct.unpack("<H", data[pos + 8:pos + 10])[0] == 3, "not float"
        if cid == b"data":
            body = data[pos + 8:pos + 8 + size]
            return struct.unpack("<%df" % (len(body) // 4), body)
        pos += 8 + size + (size & 1)

with wave.open(os.path.join(home, "take", "AI Beat.wav")) as w:
    pcm = struct.unpack("<%dh" % (w.getnframes() * 2), w.readframes(w.getnframes()))
mix = float_frames(os.path.join(home, "mix.wav"))
assert len(mix) == len(pcm), (len(mix), len(pcm))
bad = [i for i, (a, b) in enumerate(zip(mix, pcm)) if a != b / 32768.0]
assert not bad, "mix differs from the take at %d samples, first %d" % (len(bad), bad[0])
assert len(float_frames(os.path.join(home, "tag.wav"))) == tag["length"]
for clip, length in enumerate([66371, 60197, 65048, 67748]):
    with wave.open(os.path.join(home, "clips", "clip-%d.wav" % clip)) as w:
        assert (w.getnframes(), w.getnchannels(), w.getframerate()) == (length, 1, 44100), clip
print("ok")
PY
