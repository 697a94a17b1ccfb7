#pragma once

#include <juce_core/juce_core.h>

// The pitch vocabulary of all composition code. Every function is pure.

enum class ScaleKind : int
{
    Major = 0,
    NaturalMinor = 1,
    Dorian = 2,
    Phrygian = 3,
    HarmonicMinor = 4,
    MinorPentatonic = 5,
    Mixolydian = 6,
    Lydian = 7,
};

// What a chosen melodic pitch is relative to the chord under it.
enum class NoteRole : int
{
    ChordTone = 0,
    ScaleTone = 1,
    Passing = 2,
    Neighbor = 3,
    Approach = 4,
    Suspension = 5,
    Tension = 6,
    Chromatic = 7,
};

struct ScaleIntervals
{
    const int* semitones = nullptr; // ascending, above the root
    int size = 0;                   // 7, or 5 for the pentatonic
};

// Kinds outside 0..7 read as natural minor.
ScaleIntervals scaleIntervals(int kind) noexcept;
ScaleIntervals scaleIntervals(ScaleKind kind) noexcept;

// Kinds outside 0..7 are natural minor.
ScaleKind knownScaleKind(int kind) noexcept;

// Kinds outside 0..7 are named "Minor".
juce::String scaleKindName(int kind);
juce::String scaleKindName(ScaleKind kind);

ScaleKind parseScaleKind(const juce::String& text);

// Degrees may be negative or run past the scale: degree 7 of a seven-note scale is the
// root an octave up. Root 0, degree 0, octave 5 is middle C (60). Not clamped to 0..127.
int scaleDegreeToMidi(int root, int kind, int degree, int octave) noexcept;
int scaleDegreeToMidi(int root, ScaleKind kind, int degree, int octave) noexcept;

juce::String pitchClassName(int pitch);

bool scaleHasMinorThird(int kind) noexcept;
bool scaleHasMinorThird(ScaleKind kind) noexcept;

// Roles outside 0..7 are named "scale_tone".
juce::String noteRoleName(int role);
juce::String noteRoleName(NoteRole role);
