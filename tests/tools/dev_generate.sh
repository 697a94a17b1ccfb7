#!/usr/bin/env bash
# zarvik-dev generate runs a local generation through the processor with the renderer's
# python stand-ins: its progress texts, two publications, an A-minor take in a new take
# folder, the take's lanes as the song without a history entry, and an offline play to the
# take's end; a cancel publishes nothing; a saved take reloads; a project round trips it; an
# adjustment loads its new take with the old mix; a recovery keeps the take playing.
set -eu
tool=$1
home=$(mktemp -d)
# Its render lock is this run's own, so another generation on the machine never refuses it.
export ZARVIK_LOCK_PREFIX="${ZARVIK_LOCK_PREFIX:-zarvik-test-}${home##*.}-"
trap 'rm -rf "$home" /var/tmp/"$ZARVIK_LOCK_PREFIX"* /tmp/"$ZARVIK_LOCK_PREFIX"*' EXIT
export HOME=$home ZARVIK_LOCAL_RENDERER=1
unset ZARVIK_GENERATION_URL || true
renderer="$home/.config/ZARVIK Trelm/NeuralRenderer"
mkdir -p "$renderer"
cp "$(dirname "$0")/../fixtures/renderer/"*.py "$renderer/"
python=$(command -v python3)
printf '{"python": "%s", "transcription_python": "%s"}' "$python" "$python" > "$renderer/runtime.json"

"$tool" generate --genre trap --seconds 12 > "$home/first.json"
printf '{"render": {"sleep": 30}}' > "$renderer/standin.json"
"$tool" generate --genre trap --seconds 12 --cancel-after 0.5 > "$home/cancelled.json"
rm "$renderer/standin.json"
take=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["take"]["folder"])' "$home/first.json")
"$tool" generate --load "$take" > "$home/loaded.json"
python3 -c 'import wave,sys
w=wave.open(sys.argv[1],"wb"); w.setnchannels(1); w.setsampwidth(2); w.setframerate(44100); w.writeframes(b"\x10\x00"*44100)' "$home/vocal.wav"
"$tool" project save "$home/project" --take "$take" --vocal "$home/vocal.wav" > "$home/saved.json"
"$tool" project open "$home/project" > "$home/opened.json"
# The first take, told it is in C major, moved down to B; then its tracks recovered while it plays.
python3 -c 'import json,sys,os
p=os.path.join(sys.argv[1],"result.json"); r=json.load(open(p)); r["edit_key"]="C major"; json.dump(r,open(p,"w"))' "$take"
"$tool" generate --load "$take" --adjust 120 11 > "$home/adjusted.json"
"$tool" generate --load "$take" --recover > "$home/recovered.json"

python3 - "$home" "$take" <<'PY'
import json, math, os, re, sys
home, take = sys.argv[1], sys.argv[2]
load = lambda name: json.load(open(os.path.join(home, name + ".json")))
first = load("first")
assert first["started"] and first["publications"] == 2, first
assert first["status"] == first["processorStatus"] == "100% complete | Ready - press Play", first
assert any(re.fullmatch(r"~\d+% complete  \|  ETA ~\d+m \d\ds", s) for s in first["statuses"]), first["statuses"]
assert "Audio ready - press Play | Separating stems" in first["statuses"], first["statuses"]
assert re.fullmatch(r"[0-9a-f]{32}", first["requestFolder"]), first
assert first["take"]["estimatedKey"] == "A minor" and first["take"]["seconds"] == 12.0, first["take"]
assert [l["notes"] for l in first["lanes"]] == [16, 0, 0, 0, 0, 0, 4, 0], first["lanes"]
assert first["bpm"] == 120 and first["historyEntriesAdded"] == 0, first
play = first["playback"]
assert play["stoppedAtEnd"] and play["peak"] > 0.1, play
assert play["blocks"] == math.ceil((12 * 44100 - 1) / 512), play

cancelled = load("cancelled")
assert cancelled["status"] == "Cancelled" and cancelled["publications"] == 0, cancelled
assert not cancelled["take"]["loaded"], cancelled

loaded = load("loaded")
assert loaded["publications"] == 1 and loaded["take"]["folder"] == take, loaded
assert loaded["status"] == "100% complete | Ready - press Play", loaded

saved, opened = load("saved"), load("opened")
assert saved["saved"] and saved["take"]["folder"] == take, saved
project = open(os.path.join(home, "project", "project.xml")).read()
assert 'neuralTake="%s"' % take in project and "<Arrangement" in project, project[:400]
assert opened["opened"] and opened["generationCount"] == 1, opened
assert opened["take"]["loaded"] and opened["take"]["folder"] == take, opened
assert opened["vocalLanes"] == 1 and not opened["stateHasArrangement"], opened

adjusted = load("adjusted")
adjust = adjusted["adjust"]
assert adjust["started"] and adjust["mutedBefore"] and adjust["mutedAfter"], adjust
assert re.fullmatch(r"[0-9a-f]{32}", os.path.basename(adjust["folder"])) and adjust["folder"] != take, adjust
job = adjust["job"]
assert (job["semitones"], job["key"], job["origin"], job["bpm"]) == (-1, "B major", take, 120), job
assert adjusted["take"]["folder"] == adjust["folder"] and adjusted["publications"] == 2, adjusted
assert adjusted["take"]["estimatedKey"] == "B major", adjusted["take"]

recovered = load("recovered")
rec = recovered["recover"]
assert rec["started"] and rec["playingAfter"] and rec["positionAfter"] == rec["positionBefore"] > 0, rec
assert rec["status"] == "100% complete | Ready - press Play" and recovered["publications"] == 2, recovered
PY
