/*
 * Sorts a plug-in into one of the filter categories by matching lower-case text against fixed
 * tables. The category the plug-in reports is tried first, then the start of its name, then
 * keywords in its name, and what matches nothing ends in the last category. The numbers in the
 * tables are positions in the name list, so the two must change together.
 */
#include "mixfx_ui/EffectCategories.h"

namespace
{
struct KeywordGroup
{
    std::initializer_list<const char*> keywords;
    EffectCategory category;
};

// Tested in this order; the first group with a keyword anywhere in the text decides.
const KeywordGroup keywordGroups[] = {
    { { "reverb", "room", "plate" }, 3 },
    { { "delay", "echo" }, 4 },
    { { "compress", "limiter", "dynamics", "gate", "de-ess", "deess", "transient", "maximizer" }, 2 },
    { { "equaliz", "eq", "filter", "lowpass", "hipass", "bandpass", "shelf" }, 1 },
    { { "chorus", "flang", "phas", "tremolo", "modulation" }, 5 },
    { { "distort", "saturat", "overdrive", "bitcrush" }, 6 },
    { { "pitch", "tune", "vocoder", "harmoniz" }, 7 },
};
constexpr EffectCategory otherCategory = 8;

struct NamePrefix
{
    const char* prefix;
    EffectCategory category;
};

// Product-name prefixes that say more than the category a plug-in reports.
constexpr NamePrefix namePrefixes[] = {
    { "pro-q", 1 }, { "pro-c", 2 }, { "pro-l", 2 }, { "pro-mb", 2 }, { "pro-ds", 2 }, { "pro-g", 2 }, { "pro-r", 3 },
};
} // namespace

const juce::StringArray& effectCategoryNames()
{
    static const juce::StringArray names { "All",        "EQ / Filters", "Dynamics", "Reverb",         "Delay",
                                           "Modulation", "Distortion",   "Pitch",    "Utility / Other" };
    return names;
}

// Builds the static list ahead of its first real use; later calls only return it.
void initEffectCategoryNames() { effectCategoryNames(); }

EffectCategory effectCategoryFromKeywords(const juce::String& text)
{
    // The keywords are lower case, so the text has to be too. Matches may sit inside a word:
    // "Gated Reverb" holds both "gate" and "reverb" and gives 3, as the reverb group is tested
    // first.
    const auto lower = text.toLowerCase();
    for (const auto& group : keywordGroups)
        for (const char* keyword : group.keywords)
            if (lower.contains(keyword))
                return group.category;
    return otherCategory;
}

EffectCategory effectCategoryOf(const juce::PluginDescription& description)
{
    const auto fromCategory = effectCategoryFromKeywords(description.category);
    if (fromCategory != otherCategory)
        return fromCategory;
    // Reached only when the reported category says nothing useful: a plug-in reporting "Fx" whose
    // name starts with "Pro-R" gets 3 here.
    const auto name = description.name.toLowerCase();
    for (const auto& p : namePrefixes)
        if (name.startsWith(p.prefix))
            return p.category;
    return effectCategoryFromKeywords(description.name);
}
