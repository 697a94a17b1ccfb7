#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

// Fixed prompts for comparing composition engines by ear: each is regenerated with the same
// seeds under both engines.
struct ListenPreset
{
    juce::String id;
    juce::String displayName;
    juce::String genre;
    juce::String emotion;
    juce::String reference;
    int bpm = 0; // 0 keeps the current tempo
    std::array<int, 5> seeds {};
};

const std::vector<ListenPreset>& listenPresets();

// The first preset whose id or display name equals the trimmed text ignoring case.
const ListenPreset* findListenPreset(const juce::String& text);
