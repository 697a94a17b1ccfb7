#!/usr/bin/env bash
# zarvik-dev export --wav onto a disk that fills up near the file's end: the export fails
# with its message, the earlier file stays as it was and no temporary is left; with room
# again the next export succeeds. The small disk is a tmpfs in a mount namespace of the
# test's own; where the system grants none, the test is skipped (exit 77).
set -eu
tool=$1
unshare --mount --propagation private true 2>/dev/null || { echo "skipped: no mount namespace"; exit 77; }
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home" "$work/disk"
export HOME="$work/home"
"$tool" export --genre trap --seed 3 --loop --wav "$work/whole.wav" > /dev/null 2> "$work/log.txt" \
    || { tail -5 "$work/log.txt"; exit 1; }
kib=$(( ($(stat -c %s "$work/whole.wav") + 1023) / 1024 ))

unshare --mount --propagation private bash -s "$tool" "$work" "$kib" <<'SH'
set -eu
tool=$1 work=$2 kib=$3 disk=$2/disk
mount -t tmpfs -o size=$((kib + 256))k tmpfs "$disk" 2>/dev/null || { echo "skipped: no tmpfs"; exit 77; }
cd "$disk"
# Short of room by less than the writer's buffer, by about a buffer and by a few buffers.
for short in 2 12 30 100; do
    rm -f filler; find . -maxdepth 1 -name '.zarvik-export-*' -delete
    printf 'the earlier export' > song.wav
    free=$(df -k --output=avail . | tail -1)
    head -c $(( (free - kib + short) * 1024 )) /dev/zero > filler
    if "$tool" export --genre trap --seed 3 --loop --wav song.wav > /dev/null 2> log.txt; then
        echo "short by ${short} KiB: the export reported success"; exit 1
    fi
    grep -q "Could not write audio (check disk space)." log.txt || { echo "short by ${short} KiB:"; tail -3 log.txt; exit 1; }
    [ "$(cat song.wav)" = "the earlier export" ] || { echo "short by ${short} KiB: the earlier file changed"; exit 1; }
    [ -z "$(find . -maxdepth 1 -name '.zarvik-export-*')" ] || { echo "short by ${short} KiB: a temporary is left"; exit 1; }
done
rm -f filler
"$tool" export --genre trap --seed 3 --loop --wav song.wav > /dev/null 2> log.txt || { tail -3 log.txt; exit 1; }
cmp -s song.wav "$work/whole.wav" || { echo "with room again the export differs"; exit 1; }
[ "$(ls -A | sort | tr '\n' ' ')" = "log.txt song.wav " ] || { echo "left in the folder: $(ls -A)"; exit 1; }
SH
echo ok
