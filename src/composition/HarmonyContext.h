#pragma once

#include "composition/GrooveStyle.h"
#include "core/Lcg48.h"
#include "core/Scales.h"
#include "style/GenreProfile.h"
#include "style/StyleProfile.h"

#include <array>
#include <vector>

// The harmonic frame a melodic line is realised over: one chord per bar with its chord
// and scale tones inside the part's register, and the pitch chooser that turns a target
// pitch into a chord tone, a passing tone, a neighbour or a tension within a maximum leap.

// One bar's chord, or the chord at one tick.
struct BarHarmony
{
    int bar = 0;
    int tickInBar = 0;
    int chordDegree = 0;
    ScaleKind scale = ScaleKind::NaturalMinor;
    int root = 0;
    bool strong = true; // for a tick: the first and ninth sixteenth of the bar
    std::vector<int> chordTones; // root, third, fifth and seventh in each octave of the window
    std::vector<int> scaleTones;
    int centrePitch = 60; // the chord tone nearest the middle of the register

    // By pitch class.
    bool isChordTone(int pitch) const;
    bool isScaleTone(int pitch) const;
};

struct PitchChoice
{
    int pitch = 60;
    NoteRole role = NoteRole::ChordTone;
};

struct HarmonyContext
{
    int root = 0;
    ScaleKind scale = ScaleKind::NaturalMinor;
    juce::String scaleName;
    bool isMinor = true;
    std::array<int, 4> degrees { { 0, 5, 3, 6 } }; // bar b uses degrees[b mod 4]
    juce::String progressionName;
    int bars = 1;
    int ticksPerQuarter = 960;
    int registerLow = 55;
    int registerHigh = 79;
    float chromatic = 0.08f;
    float tension = 0.4f;
    float leapBias = 0.35f;
    int maxLeap = 6;
    std::vector<BarHarmony> barChords;

    BarHarmony chordForBar(int bar) const;
    // Past the last bar the last bar's chord, with a tickInBar beyond the bar.
    BarHarmony harmonyAt(int tick) const;
    // Moved by octaves towards the register and clamped to 0..127; a window narrower than an
    // octave may leave it outside.
    int foldIntoRegister(int pitch) const;
    int degreeToPitch(const BarHarmony& chord, int degree, int octave) const;
};

HarmonyContext buildHarmonyContext(const GrooveStyle& groove, const GenreProfile& profile,
                                   const StyleProfile& style);

// The earliest member nearest the pitch; the pitch clamped to 0..127 for an empty list.
int nearestPitch(const std::vector<int>& pitches, int pitch);
int nearestChordToneInRegister(const HarmonyContext& harmony, const BarHarmony& chord, int pitch);
int limitLeap(int previous, int target, int maxLeap);

// previous <= 0: no previous pitch.
PitchChoice choosePitch(const HarmonyContext& harmony, const BarHarmony& chord, int target, int previous,
                        bool allowTension, Lcg48& rng);

bool isAccentStep(int step, float density);
