#pragma once

#include <juce_core/juce_core.h>

// One row of the built-in instrument table or of the sound catalogue: a sound id and
// how the synth voices render it.
struct SoundPreset
{
    juce::String id;
    juce::String displayName;
    juce::String family;
    juce::String genres;
    int synthType = 0;
    float decay = 0.0f;
    float drive = 1.0f;
    float tone = 0.5f;
    float glide = 0.0f;
    float attack = 0.0f;

    // How a player treats the sound: guitars strum, keys roll and take the piano fonts.
    bool isGuitar() const { return synthType == 10 || family.containsIgnoreCase("guitar"); }
    bool isKeys() const
    {
        return synthType == 12 || synthType == 5 || family.containsIgnoreCase("piano") || family.containsIgnoreCase("keys");
    }
};
