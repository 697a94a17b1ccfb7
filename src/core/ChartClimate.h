#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// What the current music of a genre is like, and where that knowledge came from: the
// chart store, a genre's learned climate or the user's reference audio. Passed by value
// along the composition road.
struct ChartClimate
{
    // The family, summary and musical values may bias composition only when set.
    bool valid = false;

    // Measurements of reference audio; they hold their defaults while audioCount is 0.
    int32_t audioCount = 0;
    int32_t key = -1; // pitch class 0..11, -1 = no key
    float keyConfidence = 0.0f;
    bool keyIsMinor = false;
    float bpm = 0.0f;
    float tempoConfidence = 0.0f;
    float density = 0.0f;

    int32_t topSongCount = 0;
    // Mixed into the style seed whether or not the climate is valid; 0 = none.
    uint32_t signature = 0;
    juce::String family { "trap" };
    juce::String summary;
    juce::StringArray genreKeys; // the genre keys the climate stands for

    float energy = 0.7f;
    float darkness = 0.55f;
    int32_t rhythm = -1;  // rhythm template index, -1 = no preference
    int32_t contour = -1; // melodic contour index, -1 = no preference
    float leap = 0.45f;
    bool hookRepeat = false;
    int32_t scaleHint = -1; // ScaleKind index 0..7, -1 = no preference
    bool isMinor = true;
};
