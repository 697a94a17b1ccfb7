#!/usr/bin/env python3
"""Makes the built-in FX samples (risers, a downlifter, impacts) and their catalogue.

Every sample is synthesised here from fixed seeds, so the build writes the same files
on every machine and nothing is downloaded. Usage: make_fx.py OUTPUT_FOLDER
"""
import json
import math
import random
import struct
import sys
import wave
from pathlib import Path

RATE = 44100


def write_wav(path, samples):
    peak = max(1e-9, max(abs(s) for s in samples))
    scale = 0.89 / peak
    frames = b"".join(struct.pack("<h", int(round(s * scale * 32767))) for s in samples)
    with wave.open(str(path), "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(frames)


def one_pole_lowpass(samples, cutoffs):
    out, y = [], 0.0
    for x, fc in zip(samples, cutoffs):
        a = 1.0 - math.exp(-2.0 * math.pi * fc / RATE)
        y += a * (x - y)
        out.append(y)
    return out


def noise_sweep(seconds, rising, seed):
    rnd = random.Random(seed)
    n = int(seconds * RATE)
    noise = [rnd.uniform(-1.0, 1.0) for _ in range(n)]
    progress = [(i / n) if rising else 1.0 - i / n for i in range(n)]
    # The filter opens (or closes) exponentially, which the ear hears as an even sweep.
    cutoffs = [200.0 * (60.0 ** p) for p in progress]
    filtered = one_pole_lowpass(noise, cutoffs)
    return [s * (p ** 1.6 if rising else p) for s, p in zip(filtered, progress)]


def tonal_riser(seconds):
    # A pitched riser at middle C climbing an octave, so a tonal catalogue entry
    # follows the key when the renderer repitches it.
    n = int(seconds * RATE)
    phase, out = 0.0, []
    for i in range(n):
        p = i / n
        f = 261.63 * (2.0 ** p)
        phase += 2.0 * math.pi * f / RATE
        tone = math.sin(phase) + 0.3 * math.sin(2.0 * phase) + 0.15 * math.sin(3.0 * phase)
        out.append(tone * p ** 2)
    return out


def impact(seconds, seed, tonal):
    rnd = random.Random(seed)
    n = int(seconds * RATE)
    phase, out = 0.0, []
    for i in range(n):
        t = i / RATE
        f = 261.63 if tonal else 55.0 + 90.0 * math.exp(-t * 18.0)
        phase += 2.0 * math.pi * f / RATE
        body = math.sin(phase) * math.exp(-t * (2.5 if tonal else 3.5))
        crack = rnd.uniform(-1.0, 1.0) * math.exp(-t * 30.0)
        out.append(body + 0.5 * crack)
    return out


SAMPLES = [
    ("riser-noise-sweep.wav", "riser", False, False, 4.0, lambda: noise_sweep(4.0, True, 11)),
    ("riser-dark-sweep.wav", "riser", False, True, 2.0, lambda: noise_sweep(2.0, True, 12)),
    ("riser-tonal.wav", "riser", True, False, 2.0, lambda: tonal_riser(2.0)),
    ("downlifter-noise.wav", "downlifter", False, False, 2.0, lambda: noise_sweep(2.0, False, 13)),
    ("impact-sub-boom.wav", "impact", False, False, 2.0, lambda: impact(2.0, 21, False)),
    ("impact-tonal-hit.wav", "impact", True, False, 1.5, lambda: impact(1.5, 22, True)),
]


def main():
    out = Path(sys.argv[1])
    out.mkdir(parents=True, exist_ok=True)
    entries = []
    for name, role, tonal, minor, seconds, make in SAMPLES:
        write_wav(out / name, make())
        # Paths are relative: the program resolves them inside the catalogue's folder.
        entries.append({"role": role, "path": name, "tonal": tonal, "duration": seconds, "minor": minor})
    (out / "catalog.json").write_text(json.dumps({"samples": entries}, indent=2) + "\n")


if __name__ == "__main__":
    main()
