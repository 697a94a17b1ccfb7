#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// What the user tends to compose, summarised for the processor, the planner and the
// composer. The start values are what a user without learned takes gets.
struct UserTaste
{
    float energy = 0.65f;
    float darkness = 0.55f;
    float density = 0.65f;
    float swing = 0.14f;
    float leap = 0.45f;
    float bpm = 140.0f;
    bool isMinor = true;
    juce::String family{"trap"};
    juce::String genre{"trap"};
    juce::String emotion{"dark"};
    juce::String summary;
    int32_t samples = 0;
};
