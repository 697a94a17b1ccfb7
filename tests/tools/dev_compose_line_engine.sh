#!/usr/bin/env bash
# zarvik-dev compose --line-engine writes the same JSON and MIDI files in two fresh processes,
# and with --trace the take's trace line says the line engine made it with the trap strategy.
set -eu
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
for run in 1 2; do
    mkdir -p "$work/home$run"
    HOME="$work/home$run" "$1" compose --line-engine --trace --genre trap --emotion dark --seed 12345 \
        --json "$work/a$run.json" --mid "$work/a$run.mid" 2>/dev/null
done
cmp "$work/a1.json" "$work/a2.json" || { echo "the JSON files differ"; exit 1; }
cmp "$work/a1.mid" "$work/a2.mid" || { echo "the MIDI files differ"; exit 1; }
log=$(find "$work/home1" -name composition-trace.log | head -n 1)
[ -n "$log" ] || { echo "no composition trace log"; exit 1; }
line=$(grep -a "newEngine=1" "$log" || true)
[ -n "$line" ] || { echo "no line-engine trace line"; exit 1; }
case "$line" in
    *"strategy=strategy.trap.rebuild"*) ;;
    *) echo "not the trap strategy: $line"; exit 1 ;;
esac
# Without --line-engine the composer writes its own trace line, never the engine's.
mkdir -p "$work/home3"
HOME="$work/home3" "$1" compose --trace --genre trap --emotion dark --seed 12345 --json "$work/b.json" 2>/dev/null
if grep -aq "newEngine=1" "$(find "$work/home3" -name composition-trace.log | head -n 1)"; then
    echo "the line engine ran without --line-engine"; exit 1
fi
cmp -s "$work/a1.json" "$work/b.json" && { echo "the line engine changed nothing"; exit 1; }
echo "ok"
