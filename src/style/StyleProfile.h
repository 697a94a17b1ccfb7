#pragma once

#include "core/SongModel.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

// The style a beat is written in: family, key, scale, progression, tempo and feel, drum
// feel, sounds and seed. Copied by value; the defaults are what the builder starts from.
struct StyleProfile
{
    juce::String variant;
    juce::String family = "trap";
    juce::String genreId;
    juce::String scaleName = "Natural Minor";
    juce::String progressionName;
    juce::String matchedReference;
    juce::String styleSummary;
    float bpm = 140.0f;
    float swing = 0.18f;
    float density = 0.7f;
    float darkness = 0.65f;
    float energy = 0.7f;
    float syncopation = 0.5f;
    int bars = 8;
    int rootNote = 0;
    bool isMinor = true;
    int scaleKind = 1;
    int bassPattern = 0;
    int melodyPattern = 0;
    int drumPattern = 0;
    bool uses808 = false;
    juce::String kitId, kitName, kitEra;
    juce::String eight08PatchId, eight08PatchName;
    juce::String bassPatchId, bassPatchName;
    juce::String melodyPatchId, melodyPatchName;
    juce::String layerSummary;
    std::vector<TrackPart> referenceLayers;
    int hatGrid = 16;
    bool hatRolls = false;
    bool rideHats = false;
    bool hatTicks = false;
    float hatOpenRate = 0.15f;
    float hatLevel = 0.52f;
    float hatGhostRate = 0.18f;
    int hatPattern = 0;
    int seedVariant = 0;
    juce::String chartSummary;
    int rhythm = -1;
    int contour = -1;
    float leap = 0.45f;
    bool hookRepeat = false;
    bool aiAssisted = false;
    bool darkNight = false;
    std::array<int, 4> progression { 0, 5, 3, 6 };
    uint32_t seed = 1;

    // The tempo a beat of this style plays at: bpm to the nearest whole number, halves to even.
    int wholeBpm() const noexcept;

    // Rewrites styleSummary from the fields above.
    void summaryLine();
};

// A known song or artist and the style it suggests. The text before the first "|" of
// the aliases is the display name.
struct ReferenceHint
{
    const char* aliases;
    const char* genre;
    const char* mood;
    float tempo;
    int key; // pitch class; negative keeps the current key
    bool minor;
    int scale;
    float swing;

    juce::String displayName() const;
};

// The built-in hint rows, in search order.
const std::vector<ReferenceHint>& referenceHints();

std::optional<ReferenceHint> findReferenceSongHint(const juce::String& title);
std::optional<ReferenceHint> findReferenceSongHint(const juce::String& title,
                                                   const std::vector<ReferenceHint>& hints);

// A tempo for a song title: a known song's tempo, else a number 60..200 written in the
// title; 0 when none is known.
int tempoFromTitle(const juce::String& title);
int tempoFromTitle(const juce::String& title, const std::vector<ReferenceHint>& hints);

juce::String normaliseStyleText(const juce::String& text);
juce::String normaliseTitle(const juce::String& text);

// True when one of the "|"-separated alternatives occurs in the text (case-sensitive).
bool matchesAnyWord(const juce::String& text, const juce::String& pattern);
