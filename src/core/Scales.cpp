/*
 * Turns scale kinds and degrees into intervals and MIDI pitches, and kinds, pitches and note roles
 * into names. Where a function takes either an int or an enum, the int overload does the work and
 * the enum one casts and forwards. Interval lookups share scaleRow, which replaces an unknown kind
 * before indexing; the name functions check their own bounds and have their own fallback text. The
 * tables are constant, so calls may come in any order.
 */
#include "core/Scales.h"

#include <array>

namespace
{
struct ScaleRow
{
    const char* name;
    std::array<int, 7> intervals;
    int size;
};

// Indexed by the value of ScaleKind, so rows must keep the order of the enum. The pentatonic row
// is padded with zeros to seven entries; readers must stop at size.
static constexpr ScaleRow scaleTable[] = {
    { "Major", { 0, 2, 4, 5, 7, 9, 11 }, 7 },
    { "Natural Minor", { 0, 2, 3, 5, 7, 8, 10 }, 7 },
    { "Dorian", { 0, 2, 3, 5, 7, 9, 10 }, 7 },
    { "Phrygian", { 0, 1, 3, 5, 7, 8, 10 }, 7 },
    { "Harmonic Minor", { 0, 2, 3, 5, 7, 8, 11 }, 7 },
    { "Minor Pentatonic", { 0, 3, 5, 7, 10, 0, 0 }, 5 },
    { "Mixolydian", { 0, 2, 4, 5, 7, 9, 10 }, 7 },
    { "Lydian", { 0, 2, 4, 6, 7, 9, 11 }, 7 },
};

static constexpr const char* noteRoleNames[] = {
    "chord_tone", "scale_tone", "passing", "neighbor", "approach", "suspension", "tension", "chromatic",
};

constexpr int numScaleKinds = static_cast<int>(std::size(scaleTable));

bool isKnownKind(int kind) noexcept { return kind >= 0 && kind < numScaleKinds; }

const ScaleRow& scaleRow(int kind) noexcept
{
    return scaleTable[isKnownKind(kind) ? kind : static_cast<int>(ScaleKind::NaturalMinor)];
}

// Floor division, so negative degrees step down whole octaves.
int floorDiv(int a, int b) noexcept
{
    // Integer division truncates toward zero: -1 / 7 is 0 with remainder -1, so the signs differ
    // and the result becomes -1.
    const int q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
} // namespace

ScaleIntervals scaleIntervals(int kind) noexcept
{
    const auto& row = scaleRow(kind);
    // Points into the static table, so the caller owns nothing and the pointer stays valid.
    return { row.intervals.data(), row.size };
}

ScaleKind knownScaleKind(int kind) noexcept
{
    return isKnownKind(kind) ? static_cast<ScaleKind>(kind) : ScaleKind::NaturalMinor;
}

ScaleIntervals scaleIntervals(ScaleKind kind) noexcept { return scaleIntervals(static_cast<int>(kind)); }

juce::String scaleKindName(int kind) { return isKnownKind(kind) ? juce::String(scaleTable[kind].name) : "Minor"; }

juce::String scaleKindName(ScaleKind kind) { return scaleKindName(static_cast<int>(kind)); }

ScaleKind parseScaleKind(const juce::String& text)
{
    const auto t = text.toLowerCase();
    // The first matching word wins. "Harmonic Major" is kept out here and ends as harmonic minor.
    if (t.contains("major") && !t.contains("harmonic"))
        return ScaleKind::Major;
    if (t.contains("dorian"))
        return ScaleKind::Dorian;
    if (t.contains("phrygian"))
        return ScaleKind::Phrygian;
    // Mixolydian before Lydian: the one name contains the other.
    if (t.contains("mixolydian"))
        return ScaleKind::Mixolydian;
    if (t.contains("lydian"))
        return ScaleKind::Lydian;
    if (t.contains("harmonic"))
        return ScaleKind::HarmonicMinor;
    if (t.contains("penta"))
        return ScaleKind::MinorPentatonic;
    return ScaleKind::NaturalMinor;
}

int scaleDegreeToMidi(int root, int kind, int degree, int octave) noexcept
{
    const auto& row = scaleRow(kind);
    const int q = floorDiv(degree, row.size);
    // Floor division keeps r within 0..size-1. In major, degree -1 gives q = -1 and r = 6, so root
    // 0 and octave 5 yield 0 + 11 + 12 * 4 = 59.
    const int r = degree - q * row.size;
    return root + row.intervals[static_cast<size_t>(r)] + 12 * (octave + q);
}

int scaleDegreeToMidi(int root, ScaleKind kind, int degree, int octave) noexcept
{
    return scaleDegreeToMidi(root, static_cast<int>(kind), degree, octave);
}

juce::String pitchClassName(int pitch)
{
    static constexpr const char* names[] = { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };
    // The remainder of a negative pitch is negative: -1 gives -1, then 11, which is "B".
    const int pc = ((pitch % 12) + 12) % 12;
    return names[pc];
}

bool scaleHasMinorThird(int kind) noexcept
{
    const auto& row = scaleRow(kind);
    for (int i = 0; i < row.size; ++i)
        if (row.intervals[static_cast<size_t>(i)] == 3)
            return true;
    return false;
}

bool scaleHasMinorThird(ScaleKind kind) noexcept { return scaleHasMinorThird(static_cast<int>(kind)); }

juce::String noteRoleName(int role)
{
    if (role < 0 || role >= static_cast<int>(std::size(noteRoleNames)))
        return "scale_tone";
    return noteRoleNames[role];
}

juce::String noteRoleName(NoteRole role) { return noteRoleName(static_cast<int>(role)); }
