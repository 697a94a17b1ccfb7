#!/usr/bin/env bash
# zarvik-dev scan lists the fixture instrument and effect from the test home's ~/.vst3
# through the real instrument service, answers a second scan from its cache, counts a
# hanging plug-in as unavailable, and leaves everything alone while another copy scans.
# Arguments: zarvik-dev, then the libraries inside the instrument, effect and product bundles.
set -eu
dev=$1
bundle() { dirname "$(dirname "$(dirname "$1")")"; }
home=$(mktemp -d)
# Its scan locks are this run's own, so another scan on the machine never stops it.
export ZARVIK_LOCK_PREFIX="${ZARVIK_LOCK_PREFIX:-zarvik-test-}${home##*.}-"
trap 'rm -rf "$home" /var/tmp/"$ZARVIK_LOCK_PREFIX"* /tmp/"$ZARVIK_LOCK_PREFIX"*; [ -z "${holder:-}" ] || kill "$holder" 2>/dev/null || true' EXIT
mkdir -p "$home/.vst3"
for library in "$2" "$3" "$4"; do ln -s "$(bundle "$library")" "$home/.vst3/"; done
library="$home/.config/Application Support/ZARVIK Trelm/InstrumentLibrary"
fail() { echo "$1"; exit 1; }
status() { printf '%s\n' "$1" | head -n 1; }

out=$(HOME="$home" "$dev" scan)
[ "$(status "$out")" = "1 installed instruments" ] || fail "instrument scan: $out"
printf '%s\n' "$out" | grep -q "^Trelm Test Instrument	$home/.vst3/" || fail "instrument not listed: $out"
out=$(HOME="$home" "$dev" scan --effects)
[ "$(status "$out")" = "1 installed effects" ] || fail "effect scan: $out"
printf '%s\n' "$out" | grep -q "^Trelm Test Fx	" || fail "effect not listed: $out"

# A second scan reads the kept service answers: a renamed answer shows that no child ran.
sed -i 's/name="Trelm Test Instrument"/name="Kept Answer"/' "$library"/*.xml
out=$(HOME="$home" "$dev" scan)
printf '%s\n' "$out" | grep -q "^Kept Answer	" || fail "second scan ran the service again: $out"
out=$(HOME="$home" "$dev" scan --force)
printf '%s\n' "$out" | grep -q "^Trelm Test Instrument	" || fail "forced scan kept the old answer: $out"

# A plug-in that hangs its scan is ended at the time limit. It is scanned alone, in a home of
# its own, so that a loaded machine cannot push the other bundles' scans past the short limit.
hung="$home/hung"
mkdir -p "$hung/.vst3"
ln -s "$(bundle "$2")" "$hung/.vst3/"
out=$(HOME="$hung" ZARVIK_TEST_INSTRUMENT_HANG=1 "$dev" scan --force --time-limit 500)
[ "$(status "$out")" = "0 installed instruments; 1 plugins unavailable" ] || fail "hanging scan: $out"

# While another running copy holds the scan lock, a scan changes nothing.
before=$(cat "$library/catalog.xml" "$library/scan-cache.json" | md5sum)
python3 -c '
import fcntl, os, sys, time
f = open("/var/tmp/" + os.environ["ZARVIK_LOCK_PREFIX"] + "ZARVIK-INSTRUMENT-SCAN", "a+")
fcntl.lockf(f, fcntl.LOCK_EX)
print("held", flush=True)
time.sleep(60)' > "$home/holder.out" &
holder=$!
# Polls until the holder has the lock, for a minute or more.
for _ in $(seq 1 1200); do grep -q held "$home/holder.out" && break; sleep 0.05; done
grep -q held "$home/holder.out" || fail "the lock holder never took the lock"
out=$(HOME="$home" "$dev" scan --force)
[ "$(status "$out")" = "" ] || fail "scan ran beside another copy: $out"
[ "$(cat "$library/catalog.xml" "$library/scan-cache.json" | md5sum)" = "$before" ] || fail "files changed"
echo "ok"
