#pragma once

#include "style/GenreProfile.h"
#include "style/StyleProfile.h"

#include <cstdint>
#include <vector>

// What the role sounds need from the melodic composition: the instrument plan of a
// performer genre, the patch registry's family memory, the patch table's choice for a
// plan layer and the family word of a catalogue sound. Until the melodic composition
// provides them, these give the answers of an empty plan and an empty registry.

struct RolePlanLayer
{
    juce::String roleName;   // "Lead", "Bed", "CounterMelody", "ChordBed", "Texture", "Bass", "Accent"
    int roleValue = 0;       // the same role as a number 0..6
    juce::String family;     // catalogue family word such as "piano", "pad", "lead"
    juce::String patchFamily; // such as "ep", "keys", "ambient", "texture", "sample"
    juce::String patchId;    // may be empty
    float density = 0.55f;
    int registerOffset = 0;
    juce::String instrumentFamily;
};

std::vector<RolePlanLayer> instrumentPlanLayers(const GenreProfile& genreProfile, const StyleProfile& style);

// The registry's family word for a genre, and remembering the word a take settled on.
juce::String registryFamilyChoice(const GenreProfile& genreProfile, int32_t value);
void registryRememberFamily(const GenreProfile& genreProfile, const juce::String& familyWord, int32_t value);

// The patch table's sound for a plan layer, or an empty text when none suits.
juce::String planLayerPatch(const juce::String& genre, int roleValue, const juce::String& familyWord, uint32_t seed,
                            const juce::StringArray& usedIds, float level);

// The broad family ("piano", "guitar", "pad", "strings", "bells", "lead") of a family word.
juce::String broadFamilyWord(const juce::String& word);

// The family word of a catalogue sound from its family text, id and synth voice type.
juce::String catalogueFamilyWord(const juce::String& familyText, const juce::String& soundId, int voiceType);
