/*
 * Gives empty answers for the plan, the family memory and the patch choice, whatever the
 * arguments, so callers need a path for empty results. Nothing is stored, so the order of calls
 * does not matter.
 */
#include "beat/MelodicPlanStandIn.h"

std::vector<RolePlanLayer> instrumentPlanLayers(const GenreProfile&, const StyleProfile&)
{
    return {};
}

juce::String registryFamilyChoice(const GenreProfile&, int32_t)
{
    return {};
}

void registryRememberFamily(const GenreProfile&, const juce::String&, int32_t) {}

juce::String planLayerPatch(const juce::String&, int, const juce::String&, uint32_t, const juce::StringArray&, float)
{
    return {};
}

juce::String broadFamilyWord(const juce::String& word)
{
    // Words are lower-cased but not trimmed, so "EP" gives "piano" while " pad" falls through to
    // "lead".
    const auto w = word.toLowerCase();
    if (w == "ep" || w == "keys" || w == "piano" || w == "organ")
        return "piano";
    if (w == "guitar")
        return "guitar";
    if (w == "pad" || w == "ambient" || w == "texture")
        return "pad";
    if (w == "strings")
        return "strings";
    if (w == "bell" || w == "mallet")
        return "bells";
    return "lead";
}

juce::String catalogueFamilyWord(const juce::String& familyText, const juce::String&, int)
{
    return familyText.isEmpty() ? juce::String("lead") : familyText;
}
