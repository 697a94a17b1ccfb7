#!/usr/bin/env python3
"""Builds the eighteen built-in SoundFonts from presets of a General MIDI SoundFont.

Each output font holds the chosen General MIDI presets, renumbered 0, 1, 2, ... in bank 0
so that the synthesiser's sorted preset list puts them at the indices the sounds ask for,
with only the instruments and samples they use. A "sources.txt" beside them says which
General MIDI preset each came from.

Usage: make_fonts.py <source.sf2> <output folder>
"""
import array
import math
import os
import struct
import sys

# (file name, [(General MIDI program, what the sounds use it as), ...]) in the bank's order.
FONTS = [
    ("freepats-natural-piano.sf2", [(0, "piano")]),
    ("freepats-natural-guitar.sf2", [(24, "guitar")]),
    ("florestan-subset.sf2", [
        (4, "electric piano"), (11, "vibraphone"), (9, "bells"), (12, "marimba"),
        (19, "organ"), (32, "acoustic bass"), (38, "bass and 808"), (48, "strings"),
        (45, "pizzicato"), (42, "cello"), (56, "trumpet"), (73, "flute"),
        (90, "five-saw stack"), (68, "oboe"), (89, "pad"),
    ]),
    ("zarvik-trap-textures.sf2", [(77, "air reed"), (52, "shadow ensemble"), (12, "muted mallet")]),
    ("studio-grand.sf2", [(1, "studio grand")]),
    ("steel-guitar.sf2", [(25, "steel guitar")]),
    ("clean-electric.sf2", [(27, "clean electric guitar")]),
    ("surge-lead.sf2", [(81, "saw lead")]),
    ("fifths-lead.sf2", [(86, "fifths lead")]),
    ("choir-pad.sf2", [(91, "choir pad")]),
    ("sweep-pad.sf2", [(95, "sweep pad")]),
    ("fm-electric.sf2", [(5, "FM electric piano")]),
    ("kalimba.sf2", [(108, "kalimba")]),
    ("finger-bass.sf2", [(33, "finger bass")]),
    ("synth-strings.sf2", [(50, "synth strings")]),
    ("distorted-electric.sf2", [(30, "distorted guitar")]),
    ("drawbar-organ.sf2", [(16, "drawbar organ")]),
    ("tenor-sax.sf2", [(66, "tenor sax")]),
]

GEN_INSTRUMENT = 41
GEN_SAMPLE = 53
GEN_LOOP_START, GEN_LOOP_END, GEN_LOOP_START_COARSE, GEN_LOOP_END_COARSE = 2, 3, 45, 50
GEN_SAMPLE_MODES = 54
LOOP_GENERATORS = (GEN_LOOP_START, GEN_LOOP_END, GEN_LOOP_START_COARSE, GEN_LOOP_END_COARSE)
SAMPLE_PADDING = 46  # zero samples after every sample, as the format asks


def signed(amount):
    return amount - 65536 if amount >= 32768 else amount


def chunks(data, offset, end):
    while offset + 8 <= end:
        cid = data[offset:offset + 4]
        size = struct.unpack_from("<I", data, offset + 4)[0]
        yield cid, offset + 8, size
        offset += 8 + size + (size & 1)


def read_font(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[0:4] != b"RIFF" or data[8:12] != b"sfbk":
        sys.exit(f"{path}: not a SoundFont 2 file")
    hydra, smpl = {}, None
    for cid, body, size in chunks(data, 12, len(data)):
        if cid != b"LIST":
            continue
        kind = data[body:body + 4]
        for sub, sbody, ssize in chunks(data, body + 4, body + size):
            if kind == b"pdta":
                hydra[sub.decode()] = data[sbody:sbody + ssize]
            elif kind == b"sdta" and sub == b"smpl":
                smpl = data[sbody:sbody + ssize]
    return hydra, smpl


def records(raw, size, fmt):
    return [struct.unpack_from(fmt, raw, i) for i in range(0, len(raw) - len(raw) % size, size)]


class Source:
    def __init__(self, path):
        hydra, self.smpl = read_font(path)
        self.phdr = records(hydra["phdr"], 38, "<20sHHHIII")
        self.pbag = records(hydra["pbag"], 4, "<HH")
        self.pgen = records(hydra["pgen"], 4, "<HH")
        self.inst = records(hydra["inst"], 22, "<20sH")
        self.ibag = records(hydra["ibag"], 4, "<HH")
        self.igen = records(hydra["igen"], 4, "<HH")
        self.shdr = records(hydra["shdr"], 46, "<20sIIIIIBbHH")

    def preset_index(self, program, bank=0):
        for i, p in enumerate(self.phdr[:-1]):
            if p[1] == program and p[2] == bank:
                return i
        sys.exit(f"General MIDI program {program} is missing from the source font")

    def zones(self, bags, gens, first, last):
        return [gens[bags[z][0]:bags[z + 1][0]] for z in range(first, last)]


DC_LIMIT = 32              # a sample whose offset stays within this many steps is kept as it is
DC_TIME_CONSTANT = 0.03    # seconds over which the offset is followed


def without_dc(smpl, start, end, loop_start, loop_end, rate):
    """The 16-bit sample data from start to end with its DC offset taken out.

    Several General MIDI pads, strings and single-cycle saws sit far off zero (up to 13 % of
    full scale), which a sustained note turns into a steady offset in the mix. The offset is
    followed by a slow one-pole low-pass, started on the mean of the loop (or of the whole
    sample without one) and subtracted. Over the loop the low-pass is run until it repeats
    itself, so that what is written there still loops seamlessly and has a mean of zero."""
    data = array.array("h", smpl[2 * start:2 * end])
    if sys.byteorder != "little":
        data.byteswap()
    looped = start <= loop_start and loop_start + 8 <= loop_end <= end
    body = data[loop_start - start:loop_end - start] if looped else data
    offset = sum(body) / len(body) if len(body) else 0.0
    if abs(offset) < DC_LIMIT:
        return smpl[2 * start:2 * end]

    k = 1.0 - math.exp(-1.0 / (DC_TIME_CONSTANT * max(rate, 1)))
    level = offset
    out = []

    def follow(values):
        nonlocal level
        result = []
        for v in values:
            level += (v - level) * k
            result.append(v - level)
        return result

    if looped:
        first, last = loop_start - start, loop_end - start
        out += follow(data[:first])
        loop = data[first:last]
        passes = max(1, math.ceil(12.0 * DC_TIME_CONSTANT * max(rate, 1) / len(loop)))
        for _ in range(passes):
            settled = follow(loop)
        out += settled
        out += follow(data[last:])
    else:
        out = follow(data)
    fixed = array.array("h", (max(-32768, min(32767, int(round(v)))) for v in out))
    if sys.byteorder != "little":
        fixed.byteswap()
    return fixed.tobytes()


def build_font(src, programs):
    """Returns the bytes of a font holding the given General MIDI programs as presets 0..n-1."""
    inst_map, sample_map = {}, {}
    out_inst, out_samples = [], []  # (name, zones) / (source sample, loop shifts, looped)

    def map_sample(key):
        if key not in sample_map:
            sample_map[key] = len(out_samples)
            out_samples.append(key)
        return sample_map[key]

    def map_instrument(i):
        if i in inst_map:
            return inst_map[i]
        source_zones = src.zones(src.ibag, src.igen, src.inst[i][1], src.inst[i + 1][1])
        shared = {} if not source_zones or any(op == GEN_SAMPLE for op, _ in source_zones[0]) else dict(source_zones[0])
        zones = []
        for zone in source_zones:
            gens = dict(zone)
            if GEN_SAMPLE in gens:
                # Each zone's own loop is baked into a sample of its own, so that the loop a
                # note repeats is the one whose offset is taken out.
                value = lambda op: signed(gens.get(op, shared.get(op, 0)))
                key = (gens[GEN_SAMPLE], value(GEN_LOOP_START) + 32768 * value(GEN_LOOP_START_COARSE),
                       value(GEN_LOOP_END) + 32768 * value(GEN_LOOP_END_COARSE),
                       value(GEN_SAMPLE_MODES) & 1 == 1)
                zone = [(op, map_sample(key) if op == GEN_SAMPLE else amt) for op, amt in zone
                        if op not in LOOP_GENERATORS]
            else:
                zone = [(op, amt) for op, amt in zone if op not in LOOP_GENERATORS]
            zones.append(zone)
        inst_map[i] = len(out_inst)
        out_inst.append((src.inst[i][0], zones))
        return inst_map[i]

    out_presets = []
    for number, program in enumerate(programs):
        p = src.preset_index(program)
        zones = []
        for zone in src.zones(src.pbag, src.pgen, src.phdr[p][3], src.phdr[p + 1][3]):
            zones.append([(op, map_instrument(amt) if op == GEN_INSTRUMENT else amt) for op, amt in zone])
        out_presets.append((src.phdr[p][0], number, zones))

    # Sample pool: every used sample with its padding; linked partners not kept become mono.
    pool = bytearray()
    shdr = bytearray()
    for s, loop_start_shift, loop_end_shift, looped in out_samples:
        name, start, end, loop_start, loop_end, rate, pitch, corr, link, stype = src.shdr[s]
        loop_start += loop_start_shift
        loop_end += loop_end_shift
        new_start = len(pool) // 2
        pool += without_dc(src.smpl, start, end, loop_start if looped else end, loop_end if looped else end,
                           rate) + bytes(2 * SAMPLE_PADDING)
        partner = sample_map.get((link, loop_start_shift, loop_end_shift, looped)) if stype & 0x6 else None
        if partner is None:
            stype, partner = 1, 0
        shdr += struct.pack("<20sIIIIIBbHH", name, new_start, new_start + end - start,
                            new_start + loop_start - start, new_start + loop_end - start,
                            rate, pitch, corr, partner, stype)
    shdr += struct.pack("<20sIIIIIBbHH", b"EOS", 0, 0, 0, 0, 0, 0, 0, 0, 0)

    def hydra_lists(headers):
        bags, gens = bytearray(), bytearray()
        heads = []
        count_bags = count_gens = 0
        for head, zones in headers:
            heads.append((head, count_bags))
            for zone in zones:
                bags += struct.pack("<HH", count_gens, 0)
                count_bags += 1
                for op, amt in zone:
                    gens += struct.pack("<HH", op, amt)
                    count_gens += 1
        bags += struct.pack("<HH", count_gens, 0)
        gens += struct.pack("<HH", 0, 0)
        return heads, count_bags, bags, gens

    pheads, pbag_end, pbag, pgen = hydra_lists([((n, num), z) for n, num, z in out_presets])
    phdr = b"".join(struct.pack("<20sHHHIII", n, num, 0, bag, 0, 0, 0) for (n, num), bag in pheads)
    phdr += struct.pack("<20sHHHIII", b"EOP", 0, 0, pbag_end, 0, 0, 0)
    iheads, ibag_end, ibag, igen = hydra_lists(out_inst)
    inst = b"".join(struct.pack("<20sH", n, bag) for n, bag in iheads)
    inst += struct.pack("<20sH", b"EOI", ibag_end)
    terminal_mod = bytes(10)

    def chunk(cid, body):
        return cid + struct.pack("<I", len(body)) + body + (b"\0" if len(body) & 1 else b"")

    def text(value):
        # An INFO text ends in one or two zero bytes, so that its chunk has an even size.
        raw = value.encode("ascii") + b"\0"
        return raw + (b"\0" if len(raw) & 1 else b"")

    def list_chunk(kind, body):
        return chunk(b"LIST", kind + body)

    info = list_chunk(b"INFO", chunk(b"ifil", struct.pack("<HH", 2, 1))
                      + chunk(b"isng", text("EMU8000")) + chunk(b"INAM", text("ZARVIK Trelm built-in")))
    sdta = list_chunk(b"sdta", chunk(b"smpl", bytes(pool)))
    pdta = list_chunk(b"pdta", chunk(b"phdr", phdr) + chunk(b"pbag", pbag) + chunk(b"pmod", terminal_mod)
                      + chunk(b"pgen", pgen) + chunk(b"inst", inst) + chunk(b"ibag", ibag)
                      + chunk(b"imod", terminal_mod) + chunk(b"igen", igen) + chunk(b"shdr", bytes(shdr)))
    return chunk(b"RIFF", b"sfbk" + info + sdta + pdta)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source_path, out_dir = sys.argv[1], sys.argv[2]
    src = Source(source_path)
    os.makedirs(out_dir, exist_ok=True)
    lines = [f"Built-in SoundFonts, made from presets of {os.path.basename(source_path)} (General MIDI bank 0).",
             "Each line: font file, preset index, General MIDI program (0-based) and name, use.", ""]
    for file_name, presets in FONTS:
        data = build_font(src, [program for program, _ in presets])
        tmp = os.path.join(out_dir, file_name + ".tmp")
        with open(tmp, "wb") as f:
            f.write(data)
        os.replace(tmp, os.path.join(out_dir, file_name))
        for index, (program, use) in enumerate(presets):
            name = src.phdr[src.preset_index(program)][0].split(b"\0")[0].decode("latin-1")
            lines.append(f"{file_name}\t{index}\t{program} {name}\t{use}")
    with open(os.path.join(out_dir, "sources.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
