#pragma once

#include "composition/InstrumentFamilies.h"
#include "style/GenreProfile.h"
#include "style/StyleProfile.h"

#include <juce_core/juce_core.h>

#include <vector>

// One entry of a genre's pool of melodic role slots.
struct RoleSlot
{
    MelodicRole role = MelodicRole::Lead;
    float probability = 1.0f;
    juce::StringArray families;
    float level = 0.55f;
    int transpose = 0;
};

struct InstrumentPlanLayer
{
    MelodicRole role = MelodicRole::Lead;
    juce::String roleName { "lead" };
    juce::String familyWord;
    juce::String patchId; // left to the sound choice
    float level = 0.55f;
    int transpose = 0;
    InstrumentFamilyProfile articulation;
};

// Which melodic layers a beat has, in which roles, families, levels and articulations.
struct InstrumentPlan
{
    juce::String genre;
    std::vector<InstrumentPlanLayer> layers; // ascending role order
    CompingParams comping;
    juce::String interactionStyle;
    juce::StringArray roleNames;
    juce::StringArray familyWords;
    juce::StringArray articulationNames;

    // Draws from its own stream of the style's seed; tells the patch registry the first
    // layer's family.
    static InstrumentPlan build(const GenreProfile& genreProfile, const StyleProfile& style);
};

std::vector<RoleSlot> defaultRolePool(const juce::String& profileName);

// The part role word of a layer ("piano", "pad", "counter", ...).
juce::String roleWordFor(MelodicRole role, const juce::String& family);

// The role of a part that carries no role text, from its role word and index.
MelodicRole defaultMelodicRole(const juce::String& roleWord, int partIndex);
