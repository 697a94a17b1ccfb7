#pragma once

#include "style/GenreProfile.h"
#include "style/StyleProfile.h"

#include <juce_core/juce_core.h>

#include <array>

// The compact context the melodic engine and the composition trace work from: key,
// progression, phrase layout, feel, register and three style words.
struct GrooveStyle
{
    juce::String genre { "generic" };
    float bpm = 120.0f;
    int rootNote = 0;
    juce::String scaleName { "Natural Minor" };
    bool isMinor = true;
    juce::String progressionName;
    std::array<int, 4> progressionDegrees { { 0, 5, 3, 6 } };
    int bars = 8;
    int phraseBars = 4;
    int phraseCount = 2;
    float density = 0.55f;
    float space = 0.45f;
    float swing = 0.15f;
    float syncopation = 0.45f;
    float restChance = 0.25f;
    int hatGrid = 16;
    int registerLow = 55;
    int registerHigh = 79;
    float leap = 0.35f;
    int seed = 1;
    juce::String bassStyle { "root_follow" };
    juce::String melodyStyle { "hook" };
    juce::String grooveName { "backbeat" };
    float darkness = 0.5f;
    float energy = 0.6f;
    bool darkNight = false;
};

// Also sets the process-wide trend engine's blend weights for the genre.
GrooveStyle makeGrooveStyle(const StyleProfile& profile, const juce::String& genreText);

// The chord-rhythm parameters of a genre: the profile's own block when it names a layer
// count, else the built-in values for its name.
CompingParams compingParamsFor(const GenreProfile& profile);
