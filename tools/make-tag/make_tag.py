#!/usr/bin/env python3
"""Makes the four built-in tag voice clips and writes them as base64 WAV text into a C++ source.

espeak-ng speaks each phrase, sox turns it into 16-bit mono 44.1 kHz and fits its length
with a pitch-keeping tempo change; the last few samples of difference are taken up by a
linear resample. sox runs repeatable (-R): its dither noise is seeded, so every build speaks
the same bits. Each clip must come out at exactly its length with its sound starting in
the first 20 ms and ending in the last 40 ms, else the build fails.

usage: make_tag.py OUTPUT.cpp WORK_FOLDER
"""
import array
import base64
import io
import os
import subprocess
import sys
import wave

RATE = 44100
LENGTHS = [66371, 60197, 65048, 67748]
PHRASES = [
    "Trelm on the beat",
    "Zarvik in the building",
    "Made with Trelm",
    "Zarvik, turn it up",
]
THRESHOLD = int(0.008 * 32768) + 1  # what the decoder counts as sound
MARGIN = 200  # samples kept around the sound before fitting


def run(args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def read_samples(path):
    with wave.open(path, "rb") as w:
        if w.getnchannels() != 1 or w.getsampwidth() != 2 or w.getframerate() != RATE:
            sys.exit(f"make_tag: {path} is not 16-bit mono {RATE} Hz")
        data = array.array("h")
        data.frombytes(w.readframes(w.getnframes()))
        if sys.byteorder != "little":
            data.byteswap()
        return list(data)


def wav_bytes(samples):
    out = io.BytesIO()
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        data = array.array("h", samples)
        if sys.byteorder != "little":
            data.byteswap()
        w.writeframes(data.tobytes())
    return out.getvalue()


def write_samples(path, samples):
    with open(path, "wb") as f:
        f.write(wav_bytes(samples))


def sound_bounds(samples):
    loud = [i for i, s in enumerate(samples) if abs(s) >= THRESHOLD]
    if not loud:
        sys.exit("make_tag: a clip came out silent")
    return loud[0], loud[-1]


def trimmed(samples):
    first, last = sound_bounds(samples)
    return samples[max(0, first - MARGIN): last + MARGIN + 1]


def resampled(samples, length):
    step = (len(samples) - 1) / (length - 1)
    out = []
    for i in range(length):
        position = i * step
        index = min(int(position), len(samples) - 1)
        following = min(index + 1, len(samples) - 1)
        value = samples[index] + (samples[following] - samples[index]) * (position - index)
        out.append(max(-32768, min(32767, int(round(value)))))
    return out


def make_clip(index, phrase, length, work):
    spoken = os.path.join(work, f"spoken-{index}.wav")
    levelled = os.path.join(work, f"levelled-{index}.wav")
    cut = os.path.join(work, f"cut-{index}.wav")
    fitted = os.path.join(work, f"fitted-{index}.wav")
    run(["espeak-ng", "-v", "en-us", "-s", "150", "-p", "35", "-w", spoken, phrase])
    run(["sox", "-R", spoken, "-r", str(RATE), "-c", "1", "-b", "16", levelled, "norm", "-3"])
    write_samples(cut, trimmed(read_samples(levelled)))
    factor = len(read_samples(cut)) / length
    run(["sox", "-R", cut, fitted, "tempo", "-s", f"{factor:.6f}"])
    samples = resampled(trimmed(read_samples(fitted)), length)

    first, last = sound_bounds(samples)
    if len(samples) != length or first > int(0.02 * RATE) or last < length - 1 - int(0.04 * RATE):
        sys.exit(f"make_tag: clip {index} has {len(samples)} samples, sound {first}..{last}; wanted {length}")
    return base64.b64encode(wav_bytes(samples)).decode("ascii")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    output, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    texts = [make_clip(i, p, n, work) for i, (p, n) in enumerate(zip(PHRASES, LENGTHS))]

    lines = ["// Made by tools/make-tag/make_tag.py at build time; do not edit.",
             '#include "generation/TagClips.h"', "", "namespace", "{"]
    for i, text in enumerate(texts):
        lines.append(f"const char* const clip{i}[] = {{")
        lines += [f'    "{text[p:p + 4000]}",' for p in range(0, len(text), 4000)]
        lines += ["    nullptr", "};"]
    lines += ["} // namespace", "",
              "juce::String tagClipText(int clipIndex)", "{",
              "    static const char* const* const clips[numTagClips] = { clip0, clip1, clip2, clip3 };",
              "    juce::String text;",
              "    if (clipIndex >= 0 && clipIndex < numTagClips)",
              "        for (auto* piece = clips[clipIndex]; *piece != nullptr; ++piece)",
              "            text << *piece;",
              "    return text;", "}"]
    with open(output + ".tmp", "w", encoding="ascii") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(output + ".tmp", output)


if __name__ == "__main__":
    main()
