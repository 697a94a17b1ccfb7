#!/usr/bin/env bash
# zarvik-dev render refuses bad values with a message and exit 2, writes nothing then, never
# deletes a folder named as its output, says when it cannot write, and holds --seconds to the
# song's length.
set -u
dev="$1"
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/folder"
export HOME="$work/home"
failed=0

# expect CODE MESSAGE-PART ARGS...
expect() {
    local code="$1" message="$2"; shift 2
    "$dev" render --seed 3 "$@" >/dev/null 2>"$work/err"
    local got=$?
    if [ "$got" -ne "$code" ] || ! grep -q -- "$message" "$work/err"; then
        echo "render $*: exit $got (want $code), stderr: $(cat "$work/err")"; failed=1
    fi
}

for seconds in -5 0 nan abc inf -inf "" 1e999; do
    expect 2 "--seconds must be a number" --seconds "$seconds" --out "$work/out.wav"
done
expect 2 "--seed must be a whole number" --seed x3 --seconds 1 --out "$work/out.wav"
[ ! -e "$work/out.wav" ] || { echo "a refused render wrote its output"; failed=1; }

expect 2 "names a folder" --seconds 1 --out "$work/folder"
expect 2 "names a folder" --seconds 1 --midi "$work/folder"
[ -d "$work/folder" ] || { echo "the folder named as output is gone"; failed=1; }
expect 2 "does not exist" --seconds 1 --out "$work/missing/out.wav"
expect 1 "could not write" --seconds 1 --out /proc/zarvik-render.wav

# Far more seconds than the song has: the whole song, once.
expect 0 "the song lasts" --seconds 30000 --out "$work/long.wav"
song=$(sed -n 's/.*the song lasts \([0-9.]*\) s.*/\1/p' "$work/err")
bytes=$(stat -c %s "$work/long.wav" 2>/dev/null || echo 0)
awk -v b="$bytes" -v s="$song" 'BEGIN { frames = (b - 44) / 6; exit !(s > 0 && frames > 0 && frames <= s * 44100 + 1) }' \
    || { echo "a ${song} s song rendered $bytes bytes"; failed=1; }

[ "$failed" -eq 0 ] && echo "ok"
exit "$failed"
