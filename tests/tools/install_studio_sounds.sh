#!/usr/bin/env bash
# After `cmake --install` (which runs tools/install.sh, as the README's run command does) on a
# fresh HOME, the plug-in bundle lies in ~/.vst3 with its Resources and the built-in fonts in
# Documents/"ZARVIK Trelm"/Instruments (a font the user put there stays his); trap and gospel
# beats then take "studio-" sounds, and a render differs from the same beat rendered without
# the fonts.
# usage: install_studio_sounds.sh <cmake> <build folder> <zarvik-dev>
set -eu
cmake=$1 build=$2 dev=$3
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
installed="$work/installed" bare="$work/bare"
mkdir -p "$installed/Documents/ZARVIK Trelm/Instruments" "$bare"
printf 'mine' > "$installed/Documents/ZARVIK Trelm/Instruments/kalimba.sf2"

HOME="$installed" "$cmake" --install "$build" > /dev/null
[ -f "$installed/.vst3/ZARVIK Trelm.vst3/Contents/x86_64-linux/ZARVIK Trelm.so" ] || { echo "no bundle in ~/.vst3"; exit 1; }
[ -f "$installed/.vst3/ZARVIK Trelm.vst3/Contents/Resources/Kits/sources.txt" ] || { echo "bundle without Resources"; exit 1; }
fonts=$(ls "$installed/Documents/ZARVIK Trelm/Instruments"/*.sf2 | wc -l)
[ "$fonts" -eq 18 ] || { echo "expected 18 fonts, found $fonts"; exit 1; }
[ "$(cat "$installed/Documents/ZARVIK Trelm/Instruments/kalimba.sf2")" = mine ] || { echo "the user's font was overwritten"; exit 1; }

melody_sounds() { # home genre emotion seed -> the MELODY parts' sound ids
    HOME="$1" "$dev" compose --processor --genre "$2" --emotion "$3" --seed "$4" --json "$work/beat.json" > /dev/null 2>&1
    python3 -c 'import json, sys; print(" ".join(p["instId"] for p in json.load(open(sys.argv[1]))["tracks"][6]["parts"]))' "$work/beat.json"
}
for request in "trap dark 3" "gospel uplifting 1"; do
    set -- $request
    with=$(melody_sounds "$installed" "$@")
    without=$(melody_sounds "$bare" "$@")
    case " $with " in *" studio-"*) ;; *) echo "$request: no studio sound after the install: $with"; exit 1 ;; esac
    case " $without " in *" studio-"*) echo "$request: a studio sound without fonts: $without"; exit 1 ;; esac
    echo "$request: $with"
done

HOME="$installed" "$dev" render --genre gospel --emotion uplifting --seed 1 --seconds 10 --out "$work/with.wav" > /dev/null 2>&1
HOME="$bare" "$dev" render --genre gospel --emotion uplifting --seed 1 --seconds 10 --out "$work/without.wav" > /dev/null 2>&1
if cmp -s "$work/with.wav" "$work/without.wav"; then echo "the fonts change nothing in the render"; exit 1; fi
echo "ok"
