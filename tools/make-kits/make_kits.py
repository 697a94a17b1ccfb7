#!/usr/bin/env python3
"""Makes the built-in drum kits from the samples of Debian's Hydrogen drum kits.

usage: make_kits.py HYDROGEN_DRUMKITS_DIR OUTPUT_DIR

One folder per kit style id, each holding mono 44.1 kHz 16-bit WAV files named by drum
role (kick, kick_2, snare, clap, rim, hat_closed, hat_open, hat_pedal, perc, 808). Every
sample has its DC removed and its leading silence trimmed, so that it speaks at once, is cut
below the length the kit library accepts for its role with a short fade so that the cut
never clicks, and is brought to its role's peak level. OUTPUT_DIR/sources.txt lists where
each file came from. sox, started with an argument list, decodes and resamples.
"""
import array
import math
import os
import shutil
import subprocess
import sys
import wave

# Short names of the Hydrogen kits the samples come from, with their Debian package.
KITS = {
    "T8": ("TR808EmulationKit", "hydrogen-data"),
    "GM": ("GMRockKit", "hydrogen-data"),
    "EE": ("ElectricEmpireKit", "hydrogen-drumkits"),
    "HE": ("HardElectro1", "hydrogen-drumkits"),
    "VB": ("VariBreaks", "hydrogen-drumkits"),
    "MD": ("Millo-Drums_v.1", "hydrogen-drumkits"),
    "BP": ("The Black Pearl 1.0", "hydrogen-drumkits"),
    "CA": ("ColomboAcousticDrumkit", "hydrogen-drumkits"),
    "GH": ("Gimme A Hand 1.0", "hydrogen-drumkits"),
    "FZ": ("ForzeeStereo", "hydrogen-drumkits"),
}

# Longest kept length per role name, in seconds: below the kit library's caps (0.55 s for
# closed and pedal hats, 1.4 s for open hats, 2.8 s for other drums, 6 s for 808s).
MAX_SECONDS = {"hat_closed": 0.5, "hat_pedal": 0.5, "hat_open": 1.2, "808": 4.0}
DEFAULT_MAX_SECONDS = 1.5

# The TR-808 boom is every kit's 808: it is the only tuned sub-bass hit among the sources.
BOOM = "T8:808_Kick_Long.flac"

# Kit style id -> role name -> "short kit name:file". Closed and pedal hats are bright ones:
# most of their energy lies above 4 kHz, so that they cut through a full mix.
STYLES = {
    "trap-modern": dict(kick="T8:808_Kick_Short.flac", kick_2="EE:EE_Kick_Hard_1.flac", snare="T8:808_Snare_1.flac",
                        clap="T8:808_Clap.flac", rim="T8:808_Clave.flac", hat_closed="T8:808_Hat_Closed.flac",
                        hat_open="T8:808_Hat_Open.flac", hat_pedal="T8:808_Hat_Pedal.flac", perc="T8:808_Tom_Mid.flac"),
    "trap-retro": dict(kick="T8:808_Kick_Short.flac", kick_2="VB:VP Kick 1.flac", snare="T8:808_Snare_2.flac",
                       clap="EE:EE_Clap.flac", rim="T8:808_Clave.flac", hat_closed="EE:EE_Hat_Cl_Dirty.flac",
                       hat_open="EE:EE_Hat_Op_Dirty.flac", hat_pedal="T8:808_Hat_Pedal.flac", perc="T8:808_Conga.flac"),
    "drill-modern": dict(kick="EE:EE_Kick_Dist.flac", kick_2="T8:808_Kick_Short.flac", snare="EE:EE_Snare_1.flac",
                         clap="EE:EE_Clap_Hard.flac", rim="EE:EE_Click.flac", hat_closed="T8:808_Hat_Closed.flac",
                         hat_open="EE:EE_Hat_Op_Phaser.flac", hat_pedal="T8:808_Hat_Pedal.flac", perc="T8:808_Tom_Hi.flac"),
    "boom-retro": dict(kick="VB:VP Kick 2.flac", kick_2="VB:VP Kick 3.flac", snare="VB:VP Snare 1.flac",
                       clap="GM:HandClap.wav", rim="GM:SideStick-Med.wav", hat_closed="VB:VP Hat 1 Cl.flac",
                       hat_open="VB:VP Hat 1 Op.flac", hat_pedal="VB:VP Hat 1 Pd.flac", perc="VB:VP Tom Mid.flac"),
    "boom-modern": dict(kick="VB:VP Kick 1.flac", kick_2="VB:VP Kick 2.flac", snare="VB:VP Snare 2.flac",
                        clap="GH:HandClap-Med.wav", rim="GM:SideStick-Med.wav", hat_closed="VB:VP Hat 2 Cl.flac",
                        hat_open="VB:VP Hat 1 Op.flac", hat_pedal="VB:VP Hat 1 Pd.flac", perc="VB:VP Tom Hi.flac"),
    "hiphop-modern": dict(kick="EE:EE_Kick_Power.flac", kick_2="VB:VP Kick 1.flac", snare="VB:VP Snare 3.flac",
                          clap="EE:EE_Clap.flac", rim="GM:SideStick-Med.wav", hat_closed="VB:VP Hat 3 Cl.flac",
                          hat_open="VB:VP Hat 1 Op.flac", hat_pedal="VB:VP Hat 1 Pd.flac", perc="VB:VP Tom Low.flac"),
    "hiphop-clean": dict(kick="EE:EE_Kick_Lite_1.flac", kick_2="EE:EE_Kick_Low_1.flac", snare="EE:EE_Snare_2.flac",
                         clap="EE:EE_Clap.flac", rim="EE:EE_Click.flac", hat_closed="VB:VP Hat 2 Cl.flac",
                         hat_open="EE:EE_Hat_Op_Dirty.flac", hat_pedal="T8:808_Hat_Pedal.flac", perc="EE:EE_Conga_1.flac"),
    "rnb-modern": dict(kick="EE:EE_Kick_Low_2.flac", kick_2="T8:808_Kick_Short.flac", snare="EE:EE_Snare_Ring.flac",
                       clap="GH:Fingersnap-Med.wav", rim="T8:808_Clave.flac", hat_closed="T8:808_Hat_Closed.flac",
                       hat_open="T8:808_Hat_Open.flac", hat_pedal="T8:808_Hat_Pedal.flac", perc="T8:808_Conga.flac"),
    "rnb-retro": dict(kick="BP:PearlKick-Soft.wav", kick_2="GM:Kick-Soft.wav", snare="BP:PearlSnare-Soft.wav",
                      clap="GH:Fingersnap-Soft.wav", rim="BP:PearlSideStick-Med.wav", hat_closed="BP:SabianHatClosed-Soft.wav",
                      hat_open="BP:SabianHatOpen-Soft.wav", hat_pedal="BP:SabianHatPedal-Soft.wav", perc="GH:BongoHi-Med.wav"),
    "house-modern": dict(kick="HE:HardHse_K_02.flac", kick_2="HE:PowR_BD_1.flac", snare="HE:PowR_SN_1.flac",
                         clap="HE:Clap_1.flac", rim="EE:EE_Click.flac", hat_closed="HE:CHH_1.flac",
                         hat_open="HE:Hard_Hse_OHH_1.flac", hat_pedal="HE:FX_Chh_01.flac", perc="EE:EE_Conga_2.flac"),
    "house-retro": dict(kick="HE:HardHse_K_03_B.flac", kick_2="T8:808_Kick_Short.flac", snare="T8:808_Snare_1.flac",
                        clap="T8:808_Clap.flac", rim="T8:808_Clave.flac", hat_closed="T8:808_Hat_Closed.flac",
                        hat_open="HE:Hard_Hse_OHH_1.flac", hat_pedal="T8:808_Hat_Pedal.flac", perc="T8:808_Cowbell.flac"),
    "edm-modern": dict(kick="HE:PowR_BD_1.flac", kick_2="EE:EE_Kick_Stomp.flac", snare="HE:PowR_SN_1.flac",
                       clap="HE:Amp_Clap_1.flac", rim="EE:EE_Click.flac", hat_closed="HE:CHH_1.flac",
                       hat_open="HE:Hard_Hse_OHH_1.flac", hat_pedal="HE:FX_Chh_01.flac", perc="EE:EE_Drum_1.flac"),
    "dnb-modern": dict(kick="EE:EE_Kick_Hard_2.flac", kick_2="VB:VP Kick 3.flac", snare="EE:EE_Snare_3.flac",
                       clap="EE:EE_Clap_Hard.flac", rim="EE:EE_Click.flac", hat_closed="VB:VP Hat 2 Cl.flac",
                       hat_open="EE:EE_Hat_Op_Phaser.flac", hat_pedal="VB:VP Hat 1 Pd.flac", perc="EE:EE_Drum_2.flac"),
    "afro-modern": dict(kick="EE:EE_Kick_Low_1.flac", kick_2="GH:CajonThumps-Med.wav", snare="GH:CajonSlaps-Med.wav",
                        clap="GH:HandClap-Med.wav", rim="GH:WoodBlock-Med.wav", hat_closed="GH:Maraca-Med.wav",
                        hat_open="GH:Tambourine-Med.wav", hat_pedal="T8:808_Hat_Pedal.flac", perc="GH:BongoHi-Med.wav"),
    "amapiano": dict(kick="T8:808_Kick_Short.flac", kick_2="EE:EE_Kick_Low_2.flac", snare="T8:808_Snare_2.flac",
                     clap="GH:HandClap-Hard.wav", rim="GH:WoodBlock-Hard.wav", hat_closed="GH:Maraca-Hard.wav",
                     hat_open="T8:808_Hat_Open.flac", hat_pedal="T8:808_Hat_Pedal.flac", perc="GH:BongoLo-Med.wav"),
    "reggaeton": dict(kick="EE:EE_Kick_Power.flac", kick_2="T8:808_Kick_Short.flac", snare="EE:EE_Snare_1.flac",
                      clap="EE:EE_Clap.flac", rim="T8:808_Clave.flac", hat_closed="T8:808_Hat_Closed.flac",
                      hat_open="T8:808_Hat_Open.flac", hat_pedal="T8:808_Hat_Pedal.flac", perc="T8:808_Conga.flac"),
    "jersey": dict(kick="EE:EE_Kick_Hard_1.flac", kick_2="HE:HardHse_K_02.flac", snare="EE:EE_Snare_2.flac",
                   clap="HE:Clap_1.flac", rim="EE:EE_Click.flac", hat_closed="HE:CHH_1.flac",
                   hat_open="EE:EE_Hat_Op_Dirty.flac", hat_pedal="T8:808_Hat_Pedal.flac", perc="EE:EE_Conga_1.flac"),
    "ukg": dict(kick="HE:HardHse_K_03_B.flac", kick_2="EE:EE_Kick_Lite_2.flac", snare="EE:EE_Snare_Low.flac",
                clap="EE:EE_Clap.flac", rim="T8:808_Clave.flac", hat_closed="HE:CHH_1.flac",
                hat_open="HE:Hard_Hse_OHH_1.flac", hat_pedal="T8:808_Hat_Pedal.flac", perc="T8:808_Cowbell.flac"),
    "funk-retro": dict(kick="MD:bd1.flac", kick_2="VB:VP Kick 2.flac", snare="MD:snare3.flac",
                       clap="MD:clap_Dry_c.flac", rim="MD:stick_Woody.flac", hat_closed="VB:VP Hat 1 Cl.flac",
                       hat_open="MD:openhat2.flac", hat_pedal="VB:VP Hat 1 Pd.flac", perc="MD:misc_Cowbell.flac"),
    "rock-retro": dict(kick="GM:Kick-Med.wav", kick_2="GM:Kick-Hard.wav", snare="GM:Snare-Med.wav",
                       clap="GM:HandClap.wav", rim="GM:SnareRimshot-Med.wav", hat_closed="GM:HatClosed-Med.wav",
                       hat_open="GM:HatOpen-Med.wav", hat_pedal="GM:HatPedal-Med.wav", perc="GM:Tom1-Med.wav"),
    "rock-modern": dict(kick="BP:PearlKick-Hard.wav", kick_2="GM:Kick-Hard.wav", snare="BP:PearlSnare-Hard.wav",
                        clap="GM:HandClap.wav", rim="BP:PearlSnareRimshot-Med.wav", hat_closed="BP:SabianHatClosed-Hard.wav",
                        hat_open="BP:SabianHatOpen-Hard.wav", hat_pedal="BP:SabianHatPedal-Med.wav", perc="BP:PearlTom1-Med.wav"),
    "pop-modern": dict(kick="EE:EE_Kick_Ring.flac", kick_2="HE:PowR_BD_1.flac", snare="EE:EE_Snare_2.flac",
                       clap="EE:EE_Clap.flac", rim="T8:808_Clave.flac", hat_closed="HE:CHH_1.flac",
                       hat_open="EE:EE_Hat_Op_Dirty.flac", hat_pedal="T8:808_Hat_Pedal.flac", perc="GH:Tambourine-Med.wav"),
    "country-kit": dict(kick="CA:bassdrum-4mics-br-stereo-soft2.flac", kick_2="GM:Kick-Soft.wav",
                        snare="CA:snare-opaque-2mics_normal-shot1.flac", clap="GH:HandClap-Soft.wav",
                        rim="CA:stick-rim-9.flac", hat_closed="CA:hihat-closed-1.flac", hat_open="FZ:HiHatOpen-1.wav",
                        hat_pedal="BP:SabianHatPedal-Soft.wav", perc="GH:Tambourine-Soft.wav"),
    "lofi-retro": dict(kick="MD:bd1.flac", kick_2="BP:PearlKick-Soft.wav", snare="MD:snare1.flac",
                       clap="GH:Fingersnap-Med.wav", rim="BP:PearlSideStick-Soft.wav", hat_closed="BP:SabianHatClosed-Soft.wav",
                       hat_open="FZ:HiHatOpen-0.wav", hat_pedal="BP:SabianHatPedal-Soft.wav", perc="GH:BongoLo-Soft.wav"),
    "gospel-retro": dict(kick="BP:PearlKick-Med.wav", kick_2="CA:bassdrum-4mics-br-stereo-normal3.flac",
                         snare="BP:PearlSnare-Med.wav", clap="GH:HandClap-Hard.wav", rim="BP:PearlSideStick-Med.wav",
                         hat_closed="BP:SabianHatClosed-Med.wav", hat_open="BP:SabianHatOpen-Med.wav",
                         hat_pedal="BP:SabianHatPedal-Med.wav", perc="GH:Tambourine-Hard.wav"),
}


def source_path(drumkits, ref):
    short, name = ref.split(":", 1)
    folder, package = KITS[short]
    return os.path.join(drumkits, folder, name), folder + "/" + name, package


RATE = 44100
# Peak level of every sample of a role, in dBFS; roles not listed use DEFAULT_PEAK_DB.
PEAK_DB = {"hat_closed": -3.0, "hat_open": -3.0, "hat_pedal": -4.0, "rim": -6.0, "perc": -4.0}
DEFAULT_PEAK_DB = -1.0
DC_CUTOFF_HZ = 10.0       # one-pole DC blocker
ONSET_FRACTION = 0.1      # -20 dB of the peak: where a hit is heard to start
PRE_ROLL = 32             # samples kept before that point, faded in from silence
FADE_OUT_SECONDS = 0.01


def decode(sox, source):
    """The source as mono 44.1 kHz floats (sox averages the channels)."""
    args = [sox, "-V1", source, "-t", "raw", "-e", "floating-point", "-b", "32", "-L",
            "-r", str(RATE), "-c", "1", "-"]
    samples = array.array("f")
    samples.frombytes(subprocess.run(args, check=True, stdout=subprocess.PIPE).stdout)
    if sys.byteorder != "little":
        samples.byteswap()
    return list(samples)


def remove_dc(x):
    """A one-pole DC blocker, started on the first sample so that it adds no step."""
    r = 1.0 - 2.0 * math.pi * DC_CUTOFF_HZ / RATE
    out, prev_in, prev_out = [], x[0] if x else 0.0, 0.0
    for v in x:
        prev_out = v - prev_in + r * prev_out
        prev_in = v
        out.append(prev_out)
    return out


def envelope(x, width):
    """The mean of |x| over `width` samples around each sample: a smooth, slow curve."""
    sums = [0.0]
    for v in x:
        sums.append(sums[-1] + abs(v))
    half = width // 2
    return [(sums[min(len(x), i + half + 1)] - sums[max(0, i - half)]) / width for i in range(len(x))]


def shape(x, seconds):
    """Trims the leading silence, cuts at `seconds`, fades both ends and removes what DC
    the cut leaves."""
    peak = max((abs(v) for v in x), default=0.0)
    if peak <= 0.0:
        return x
    onset = next(i for i, v in enumerate(x) if abs(v) >= ONSET_FRACTION * peak)
    start = max(0, onset - PRE_ROLL)
    y = x[start:start + int(seconds * RATE)]
    gains = [1.0] * len(y)
    for i in range(onset - start):
        gains[i] = i / (onset - start)
    fade = min(len(y), int(FADE_OUT_SECONDS * RATE))
    for i in range(fade):
        gains[len(y) - fade + i] = (fade - 1 - i) / fade
    y = [v * g for v, g in zip(y, gains)]
    # A short hit is rarely symmetric about zero: take what offset is left out along the
    # sample's own smoothed envelope, a curve far below the hearing range, which rests
    # where the fades rest.
    curve = [e * g for e, g in zip(envelope(y, RATE // 100), gains)]
    total = sum(curve)
    if total > 0.0:
        offset = sum(y) / total
        y = [v - offset * c for v, c in zip(y, curve)]
    return y


def write_wav(path, x, peak_db):
    peak = max((abs(v) for v in x), default=0.0)
    gain = 10.0 ** (peak_db / 20.0) / peak if peak > 0.0 else 0.0
    pcm = array.array("h", (max(-32768, min(32767, int(round(v * gain * 32767.0)))) for v in x))
    if sys.byteorder != "little":
        pcm.byteswap()
    tmp = path + ".tmp"
    with wave.open(tmp, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())
    os.replace(tmp, path)


def convert(sox, source, target, role):
    samples = shape(remove_dc(decode(sox, source)), MAX_SECONDS.get(role, DEFAULT_MAX_SECONDS))
    write_wav(target, samples, PEAK_DB.get(role, DEFAULT_PEAK_DB))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    drumkits, output = sys.argv[1], sys.argv[2]
    sox = shutil.which("sox")
    if sox is None:
        sys.exit("make_kits.py: sox is missing (tools/setup.sh installs it)")

    lines = ["# Built-in drum kits: each file, the Hydrogen drum-kit sample it was made from and",
             "# the Debian package that ships it (converted to mono 44.1 kHz 16-bit WAV, DC removed,",
             "# leading silence trimmed, cut, faded and brought to its role's peak level).", ""]
    for style in sorted(STYLES):
        folder = os.path.join(output, style)
        os.makedirs(folder, exist_ok=True)
        roles = dict(STYLES[style])
        roles["808"] = BOOM
        for role in sorted(roles):
            source, shown, package = source_path(drumkits, roles[role])
            if not os.path.isfile(source):
                sys.exit("make_kits.py: missing sample " + source)
            convert(sox, source, os.path.join(folder, role + ".wav"), role)
            lines.append("%s/%s.wav <- %s (%s)" % (style, role, shown, package))

    with open(os.path.join(output, "sources.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
