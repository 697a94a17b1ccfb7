/*
 * Builds the chords a melody runs over and picks single pitches against them. buildHarmonyContext
 * copies the groove and genre settings, narrows them for night beats and then stores one chord per
 * bar. harmonyAt takes a copy of a stored chord and adds the position of one tick to it.
 * choosePitch folds its target into the register, lets the strong or the weak chooser propose a
 * pitch, limits the leap and folds again. The choosers draw from the caller's generator, and how
 * many draws they take depends on the path, so the order of calls is part of the result.
 */
#include "composition/HarmonyContext.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
int clampMidi(int pitch) { return std::clamp(pitch, 0, 127); }
// The second modulo brings negative pitches back into 0..11: -1 % 12 is -1, which becomes 11.
int pitchClass(int pitch) { return ((pitch % 12) + 12) % 12; }

bool hasPitchClass(const std::vector<int>& pitches, int pitch)
{
    const int pc = pitchClass(pitch);
    return std::any_of(pitches.begin(), pitches.end(), [pc](int p) { return pitchClass(p) == pc; });
}

// Equal pitches count as downward and give -1.
int towards(int from, int to) { return to > from ? 1 : -1; }

// With allowTension false the test stops before the draw, so no random number is used. With a
// tension of 0.4 the chance of a tension is 0.22, and a second draw picks one or two semitones
// above the nearest chord tone.
PitchChoice strongPitch(const HarmonyContext& h, const BarHarmony& chord, int p, bool allowTension, Lcg48& rng)
{
    if (allowTension && h.tension * 0.55f > rng.nextFloat())
    {
        const int c = nearestPitch(chord.chordTones, p);
        return { h.foldIntoRegister(c + (rng.nextCoin() ? 1 : 2)), NoteRole::Tension };
    }
    return { nearestPitch(chord.chordTones, p), NoteRole::ChordTone };
}

// One draw is cut into consecutive bands. With chromatic at 0.08 the chromatic band ends at 0.068,
// neighbours at 0.288, passing and scale tones at 0.468 and approaches at 0.618; the rest keeps p
// or its nearest scale tone. Without allowTension the approach band joins that rest.
PitchChoice weakPitch(const HarmonyContext& h, const BarHarmony& chord, int p, int previous, bool allowTension,
                      Lcg48& rng)
{
    const float u = rng.nextFloat();
    const float chromaticBelow = h.chromatic * 0.85f;
    if (chromaticBelow > u)
    {
        const int base = previous > 0 ? previous : p;
        return { h.foldIntoRegister(base + (rng.nextCoin() ? 1 : -1)), NoteRole::Chromatic };
    }
    if (u < chromaticBelow + 0.22f)
    {
        const int c = nearestPitch(chord.chordTones, p);
        return { h.foldIntoRegister(c + (rng.nextCoin() ? 2 : -2)), NoteRole::Neighbor };
    }
    if (u < chromaticBelow + 0.4f)
    {
        const int c = nearestPitch(chord.chordTones, p);
        // A passing tone needs at least three semitones between the previous pitch and the goal; a
        // closer or absent previous pitch gets the nearest scale tone instead.
        if (previous > 0 && std::abs(c - previous) >= 3)
        {
            const int dir = towards(previous, c);
            // Takes a whole step when it lands in the scale, else a semitone. In C natural minor,
            // going from 62 up to 67, 64 is outside the scale, so the step is 1 and the result is
            // 63.
            const int step = chord.isScaleTone(previous + 2 * dir) ? 2 : 1;
            return { h.foldIntoRegister(previous + step * dir), NoteRole::Passing };
        }
        return { nearestPitch(chord.scaleTones, p), NoteRole::ScaleTone };
    }
    if (u < chromaticBelow + 0.55f && allowTension)
    {
        const int c = nearestPitch(chord.chordTones, p);
        return { h.foldIntoRegister(c + (rng.nextCoin() ? 1 : -1)), NoteRole::Approach };
    }
    const int q = chord.isScaleTone(p) ? p : nearestPitch(chord.scaleTones, p);
    // The pitch came from the scale, but the role is reported as a chord tone when its pitch class
    // is in the chord.
    return { q, chord.isChordTone(q) ? NoteRole::ChordTone : NoteRole::ScaleTone };
}
} // namespace

bool BarHarmony::isChordTone(int pitch) const { return hasPitchClass(chordTones, pitch); }
bool BarHarmony::isScaleTone(int pitch) const { return hasPitchClass(scaleTones, pitch); }

BarHarmony HarmonyContext::chordForBar(int b) const
{
    BarHarmony chord;
    chord.bar = b;
    chord.tickInBar = 0;
    // The double modulo keeps the index in 0..3 even for negative bars: -1 reads entry 3.
    chord.chordDegree = degrees[(size_t) (((b % 4) + 4) % 4)];
    chord.scale = scale;
    chord.root = root;
    chord.strong = true;

    // One octave is added on both sides so that the window test below, not the loop bounds,
    // decides what is kept.
    const int lowOctave = std::max(2, registerLow / 12 - 1);
    const int highOctave = std::min(7, registerHigh / 12 + 1);
    // The window reaches five semitones past the register: 55..79 accepts 50..84. The tone lists
    // can therefore hold pitches outside the register, which choosePitch folds back at its end.
    const auto inWindow = [this](int p) { return p >= registerLow - 5 && p <= registerHigh + 5; };
    const auto intervals = scaleIntervals(scale);
    for (int o = lowOctave; o <= highOctave; ++o)
    {
        for (int k : { 0, 2, 4, 6 })
        {
            const int p = clampMidi(scaleDegreeToMidi(root, scale, chord.chordDegree + k, o));
            if (inWindow(p))
                chord.chordTones.push_back(p);
        }
        for (int i = 0; i < intervals.size; ++i)
        {
            const int p = clampMidi(root + intervals.semitones[i] + 12 * o);
            if (inWindow(p))
                chord.scaleTones.push_back(p);
        }
    }
    if (chord.chordTones.empty())
        chord.chordTones.push_back(clampMidi(root + 60));
    // Runs after the chord fallback, so the copied list has at least one entry.
    if (chord.scaleTones.empty())
        chord.scaleTones = chord.chordTones;
    chord.centrePitch = nearestPitch(chord.chordTones, (registerLow + registerHigh) / 2);
    return chord;
}

// Needs bars of at least 1, or the clamp would get an upper bound below its lower one;
// buildHarmonyContext ensures it. At 960 ticks per quarter a bar has 3840 ticks, so tick 5760 is
// bar 1, tick 1920, step 8, which is strong.
BarHarmony HarmonyContext::harmonyAt(int tick) const
{
    const int ticksPerBar = 4 * ticksPerQuarter;
    const int bar = std::clamp(tick / std::max(1, ticksPerBar), 0, bars - 1);
    // A context whose bar chords were not filled computes the chord on demand. The fields set
    // below overwrite the copy, not the stored chord.
    BarHarmony chord = barChords.empty() ? chordForBar(bar)
                                         : barChords[(size_t) std::min(bar, static_cast<int>(barChords.size()) - 1)];
    chord.bar = bar;
    chord.tickInBar = tick - bar * ticksPerBar;
    const int step = chord.tickInBar / std::max(1, ticksPerQuarter / 4);
    const int pos = ((step % 16) + 16) % 16;
    chord.strong = pos == 0 || pos == 8;
    chord.chordDegree = degrees[(size_t) (bar % 4)];
    return chord;
}

// Moves up first, then down. In a register of 55..79, 50 becomes 62 and 83 becomes 71. The 127 and
// 0 tests end the loops when another octave would leave the MIDI range.
int HarmonyContext::foldIntoRegister(int pitch) const
{
    int p = clampMidi(pitch);
    while (p < registerLow && p + 12 <= 127)
        p += 12;
    while (p > registerHigh && p - 12 >= 0)
        p -= 12;
    return clampMidi(p);
}

// Takes the chord degree from the chord, but root and scale from this context.
int HarmonyContext::degreeToPitch(const BarHarmony& chord, int degree, int octave) const
{
    return foldIntoRegister(scaleDegreeToMidi(root, scale, degree + chord.chordDegree, octave));
}

HarmonyContext buildHarmonyContext(const GrooveStyle& groove, const GenreProfile& profile, const StyleProfile& style)
{
    HarmonyContext h;
    h.root = groove.rootNote;
    // A kind outside the table reads as natural minor, named "Minor".
    h.scale = knownScaleKind(style.scaleKind);
    if (groove.scaleName.isNotEmpty())
    {
        h.scale = parseScaleKind(groove.scaleName);
        h.scaleName = groove.scaleName;
    }
    else
    {
        h.scaleName = scaleKindName(style.scaleKind);
    }
    h.isMinor = groove.isMinor;
    h.progressionName = groove.progressionName;
    h.degrees = groove.progressionDegrees;
    h.bars = std::max(1, groove.bars);
    h.ticksPerQuarter = 960;
    h.registerLow = groove.registerLow;
    h.registerHigh = groove.registerHigh;
    h.chromatic = profile.melody.chromatic;
    h.tension = profile.melody.tension;
    h.leapBias = profile.melody.leapBias;
    // A leapBias of 0.35 gives 6.15, rounded to 6 semitones; the result stays within 3..12.
    h.maxLeap = std::clamp(static_cast<int>(std::nearbyint(9.0f * h.leapBias + 3.0f)), 3, 12);
    if (groove.darkNight)
    {
        // Night lines stay in a narrow middle register and move in small steps.
        h.registerLow = std::max(h.registerLow, 55);
        // A register already tighter than 55..74 is kept.
        h.registerHigh = std::min(h.registerHigh, 74);
        h.maxLeap = std::min(h.maxLeap, 5);
        h.chromatic *= 0.5f;
    }
    // Must come last, since chordForBar reads the root, scale, degrees and the final register set
    // above.
    for (int b = 0; b < h.bars; ++b)
        h.barChords.push_back(h.chordForBar(b));
    return h;
}

int nearestPitch(const std::vector<int>& pitches, int pitch)
{
    if (pitches.empty())
        return clampMidi(pitch);
    int best = pitches.front();
    for (int p : pitches)
        if (std::abs(p - pitch) < std::abs(best - pitch))
            best = p;
    return best;
}

int nearestChordToneInRegister(const HarmonyContext& harmony, const BarHarmony& chord, int pitch)
{
    return nearestPitch(chord.chordTones, harmony.foldIntoRegister(pitch));
}

// From 60 towards 70 with a limit of 6 the result is 66, whether or not that pitch is in the
// chord. Without a previous pitch the target passes unchanged.
int limitLeap(int previous, int target, int maxLeap)
{
    if (previous > 0 && std::abs(target - previous) > maxLeap)
        return target > previous ? previous + maxLeap : previous - maxLeap;
    return target;
}

PitchChoice choosePitch(const HarmonyContext& harmony, const BarHarmony& chord, int target, int previous,
                        bool allowTension, Lcg48& rng)
{
    const int p = harmony.foldIntoRegister(target);
    auto choice = chord.strong ? strongPitch(harmony, chord, p, allowTension, rng)
                               : weakPitch(harmony, chord, p, previous, allowTension, rng);
    if (previous > 0 && std::abs(choice.pitch - previous) > harmony.maxLeap)
    {
        const int h = nearestPitch(chord.chordTones, choice.pitch);
        // If the nearest chord tone is still too far, the line moves exactly maxLeap in its
        // direction: from 60 towards 72 with a limit of 6 it lands on 66.
        choice.pitch = std::abs(h - previous) <= harmony.maxLeap
                           ? h
                           : previous + towards(previous, h) * harmony.maxLeap;
        choice.role = NoteRole::ChordTone;
    }
    // Needed because list tones from the margin and a step from previous can lie outside the
    // register.
    choice.pitch = clampMidi(harmony.foldIntoRegister(choice.pitch));
    return choice;
}

// Sparse patterns get a second accent in mid-bar. Step 24 wraps to 8, an accent at density 0.3 but
// not at 0.5.
bool isAccentStep(int step, float density)
{
    const int pos = ((step % 16) + 16) % 16;
    return density >= 0.38f ? pos == 0 : (pos == 0 || pos == 8);
}
