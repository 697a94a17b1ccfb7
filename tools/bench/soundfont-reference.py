#!/usr/bin/env python3
"""Plays the notes of the SoundFontDenseMidi benchmark through the reference SoundFont
synthesiser (fluidsynth, installed by tools/setup.sh) and prints its CPU time as JSON.

    taskset -c 3 tools/bench/soundfont-reference.py FONT.sf2 --polyphony 256 --seconds 60

The figure to set beside the benchmark's voices_x_realtime is mean voices x realtime_x,
with the mean voices that the benchmark reports at the same voice limit over the same span:
the benchmark plays 60 s, the default here, and --seconds must stay at that for the product
to mean anything. The reference runs its default four-point interpolation. Reverb and chorus
are off, as our synthesiser has neither; the start-up (font load) is measured on an empty
file and taken off. --voices-mean takes the benchmark's figure and prints the product too."""
import argparse
import json
import os
import resource
import struct
import subprocess
import sys
import tempfile

TICKS_PER_QUARTER = 480
SIXTEENTH = TICKS_PER_QUARTER // 4
HELD_STEPS = 6


def variable_length(value):
    out = [value & 0x7F]
    value >>= 7
    while value:
        out.insert(0, 0x80 | (value & 0x7F))
        value >>= 7
    return bytes(out)


def dense_midi(seconds):
    """Four sixteenth-note lines at 150 BPM, each note held for six sixteenths; what
    still sounds at the end is let go there and silenced."""
    steps = seconds * 10  # a sixteenth at 150 BPM lasts 0.1 s
    events = []  # (tick, order, bytes): note-offs before note-ons on one tick
    key = lambda step, line: 36 + (step * (5 + 2 * line) + 7 * line) % 60
    for step in range(steps):
        for line in range(4):
            velocity = int((0.55 + 0.1 * line) * 127)
            events.append((step * SIXTEENTH, 1, bytes([0x90, key(step, line), velocity])))
            end = min(step + HELD_STEPS, steps)
            events.append((end * SIXTEENTH, 0, bytes([0x80, key(step, line), 0])))
    events.sort(key=lambda e: (e[0], e[1]))
    track = bytearray(b"\x00\xff\x51\x03" + (400000).to_bytes(3, "big"))  # 150 BPM
    last = 0
    for tick, _, data in events:
        track += variable_length(tick - last) + data
        last = tick
    # All sound off at the end, as the benchmark renders no release tails either.
    track += variable_length(steps * SIXTEENTH - last) + b"\xb0\x78\x00\x00\xff\x2f\x00"
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS_PER_QUARTER) + b"MTrk" + struct.pack(">I", len(track)) + track


def child_cpu(command):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("font")
    parser.add_argument("--polyphony", type=int, default=256)
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--voices-mean", type=float, default=None)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        dense = os.path.join(folder, "dense.mid")
        empty = os.path.join(folder, "empty.mid")
        with open(dense, "wb") as f:
            f.write(dense_midi(args.seconds))
        with open(empty, "wb") as f:
            f.write(dense_midi(0))
        command = ["fluidsynth", "-ni", "-q", "-R", "0", "-C", "0", "-r", "44100", "-T", "raw",
                   "-F", os.devnull, "-o", "synth.polyphony=%d" % args.polyphony, args.font]
        startup = child_cpu(command + [empty])
        total = child_cpu(command + [dense])
    rendering = max(total - startup, 1e-9)
    report = {"polyphony": args.polyphony, "song_seconds": args.seconds, "cpu_seconds": round(total, 3),
              "startup_cpu_seconds": round(startup, 3), "realtime_x": round(args.seconds / rendering, 2)}
    if args.voices_mean is not None:
        report["voices_x_realtime"] = round(args.voices_mean * args.seconds / rendering, 1)
    json.dump(report, sys.stdout)
    print()


if __name__ == "__main__":
    main()
