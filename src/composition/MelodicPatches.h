#pragma once

#include "composition/InstrumentFamilies.h"
#include "style/GenreProfile.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

// One melodic sound of the built-in table. Only id, family, genres, roles, brightness and
// level take part in choosing; the rest describes the sound to whoever looks it up.
struct MelodicPatch
{
    const char* id;
    const char* family;
    const char* genres; // words joined by "|"
    const char* roles;  // words joined by "|"
    int32_t octave;
    float presence;
    float brightness;
    float attack;
    float body;
    float level;
    bool sustained;
    const char* familyName;
};

const std::vector<MelodicPatch>& melodicPatchTable();

// Looks the id up ignoring case.
std::optional<MelodicPatch> findMelodicPatch(const juce::String& id);

// The id of the best-scoring sound for a layer, or an empty text when no row suits the genre.
juce::String selectMelodicPatches(const juce::String& genre, MelodicRole role, const juce::String& familyWord,
                                  uint32_t seed, const juce::StringArray& usedIds, float level);

// What a family choice weighed and why; for traces.
struct PatchChoice
{
    juce::String patch;
    float weight = 0.0f;
    float score = 0.0f;
    float penalty = 0.0f;
    juce::String family;
    juce::StringArray candidates;
    std::vector<float> scores;
};

// Chooses instrument family words per genre profile and keeps a short memory of recent
// choices so that consecutive takes do not all sound alike. No lock: it is used only
// inside a composition, and compositions run one at a time on the message thread.
class MelodicPatchRegistry
{
public:
    static MelodicPatchRegistry& instance();

    std::vector<std::pair<juce::String, float>> candidates(const GenreProfile& profile) const;

    // The value is the caller's seed for this choice: an entry remembered with the same
    // value belongs to the same take and is not held against it.
    juce::String choose(const GenreProfile& profile, int32_t value, PatchChoice* choice = nullptr) const;
    void remember(const GenreProfile& profile, const juce::String& familyWord, int32_t value);

    // Forgets every choice, so that tests never depend on the order they run in.
    void resetForTesting();

    static constexpr size_t memorySize = 6;

private:
    MelodicPatchRegistry() = default;

    struct Entry
    {
        juce::String word;
        int32_t value;
    };
    std::map<juce::String, std::vector<Entry>> recent;
};

// Folds any family word into "piano", "guitar", "pad", "strings", "bells" or "lead".
juce::String patchFamilyWord(const juce::String& word);

// The family word of a catalogue sound, from its family text, id and synth voice type.
juce::String familyWordForPatch(const juce::String& familyText, const juce::String& soundId, int voiceType);
