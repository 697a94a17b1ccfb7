#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

// The chord-rhythm parameters of a genre. With maxLayers 0 the groove style falls back
// to its own genre defaults.
struct CompingParams
{
    float presence = 0.55f;
    float space = 0.25f;
    float callResponse = 0.4f;
    float fullness = 0.5f;
    float chordRate = 2.0f;
    bool enabled = true;
    int maxLayers = 0;
};

struct MelodyTraits
{
    float density = 0.55f;
    float repetition = 0.45f;
    float variation = 0.4f;
    float syncopation = 0.4f;
    float tension = 0.4f;
    float restBias = 0.25f;
    float rangeSemitones = 12.0f;
    float leapBias = 0.35f;
    float chromatic = 0.08f;
    float humanize = 0.2f;
    bool rhythmFirstMotif = false;
};

struct DrumTraits
{
    juce::String pocket = "backbeat";
    float hatOpenRate = 0.15f;
    bool hatRolls = false;
    bool hatTicks = false;
    int hatGrid = 16;
    float swing = 0.15f;
};

struct ArrangementTraits
{
    float enterProb = 0.15f;
    float leaveProb = 0.12f;
    float answerProb = 0.4f;
    float doubleProb = 0.1f;
    float octaveShiftProb = 0.12f;
    float simplifyProb = 0.18f;
    float preferAaba = 0.35f;
    float preferQA = 0.4f;
};

struct ProgressionEntry
{
    juce::String name;
    std::array<int, 4> degrees { 0, 5, 3, 6 }; // zero-based scale degrees, one chord a bar
};

struct InstrumentPoolEntry
{
    juce::String category;
    float weight = 1.0f;
};

struct EmotionOverlay
{
    juce::String id;
    float densityMul = 1.0f;
    float energyMul = 1.0f;
    float darknessAdd = 0.0f;
    float restBiasAdd = 0.0f;
    float leapMul = 1.0f;
};

struct ArtistOverlay
{
    juce::String id;
    float densityMul = 1.0f;
    float restBiasAdd = 0.0f;
    float repetitionAdd = 0.0f;
    float leapMul = 1.0f;
    juce::String melodyRoleHint;
};

// The musical defaults of one composition genre, built in and replaceable key by key
// from a JSON file named after the genre id.
struct GenreProfile
{
    juce::String name = "generic";
    juce::StringArray aliases;
    float bpmMin = 80.0f;
    float bpmMax = 140.0f;
    float bpmDefault = 110.0f;
    juce::StringArray modes;
    std::vector<ProgressionEntry> progressions;
    std::array<int, 4> phraseLengths { 2, 4, 4, 8 };
    MelodyTraits melody;
    DrumTraits drums;
    juce::String bassRole = "root_follow";
    juce::StringArray instrumentHints;
    std::vector<InstrumentPoolEntry> instrumentPool;
    ArrangementTraits arrangement;
    CompingParams comping;
    std::vector<EmotionOverlay> emotionOverlays;
    std::vector<ArtistOverlay> artistOverlays;
    bool fromFile = false;

    // Applies a profile file's keys over the profile and holds every value inside the
    // range its users need. False, leaving the profile partly changed, when the value is
    // not an object or has no "id".
    static bool applyJson(const juce::var& json, GenreProfile& profile);
};

// The built-in profile of the composition genre the text maps to; "generic" for others.
GenreProfile builtinGenreProfile(const juce::String& text);

// The profile file of a genre id: the user's "GenreProfiles" folder first, then the
// program's Resources. An invalid file when none exists or the text is no genre id.
juce::File genreProfileFile(const juce::String& genreId);

// The built-in profile completed by its file when a valid one exists. Never fails.
GenreProfile loadGenreProfile(const juce::String& genreId);

GenreProfile loadGenreProfileForStyle(const juce::String& styleText);
