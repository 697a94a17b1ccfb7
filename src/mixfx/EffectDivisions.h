#pragma once

#include <juce_core/juce_core.h>

// Note values for tempo-synced delay and reverb pre-delay, and the reverb types.
// The parameter tree's choice lists use these names in this index order.

// Indices into the division tables below.
using DelayDivision = int;
using PreDelayDivision = int;

constexpr int numDelayDivisions = 14;
constexpr int numPreDelayDivisions = 12;

enum class ReverbType : int
{
    Room = 0,
    Chamber,
    Plate,
    Hall,
    Ambient,
    Spring,
};
constexpr int numReverbTypes = 6;

int clampDelayDivision(int division) noexcept;
int clampPreDelayDivision(int division) noexcept;
int clampReverbType(int type) noexcept;

juce::String delayDivisionName(int division);
juce::String preDelayDivisionName(int division);
juce::String reverbTypeName(int type);

juce::StringArray delayDivisionNames();
juce::StringArray preDelayDivisionNames();
juce::StringArray reverbTypeNames();

// Lengths in quarter-note beats; values outside the tables count as "1/8" and "1/32".
double delayDivisionBeats(int division) noexcept;
double preDelayDivisionBeats(int division) noexcept;

// Synced times in milliseconds: the delay clamps tempo to 20..400 BPM and the result
// to 1..2000 ms; the pre-delay clamps tempo to 40..300 BPM and the result to 0..250 ms.
double delayMsFor(double bpm, int division) noexcept;
double preDelayMsFor(double bpm, int division) noexcept;
