#!/usr/bin/env bash
# Starts the standalone program on the virtual display and waits until its main
# window is mapped, then closes it. Runs in a fresh HOME.
set -u
program="$1"
home=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; rm -rf "$home"' EXIT

HOME="$home" "$program" >"$home/out.log" 2>&1 &
pid=$!

# Poll for the window for up to 60 s; the loop ends as soon as it is there.
for _ in $(seq 1 600); do
    if ! kill -0 "$pid" 2>/dev/null; then
        echo "standalone exited early:"; cat "$home/out.log"; exit 1
    fi
    if xwininfo -root -tree 2>/dev/null | grep -q '"ZARVIK Trelm"'; then
        size=$(xwininfo -root -tree | grep '"ZARVIK Trelm"' | head -n 1)
        echo "window: $size"
        exit 0
    fi
    sleep 0.1
done
echo "no window named ZARVIK Trelm appeared"; cat "$home/out.log"; exit 1
