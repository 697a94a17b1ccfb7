#include "mixfx_ui/EffectCategories.h"

#include <gtest/gtest.h>

TEST(EffectCategories, categoryTextThenNamePrefixesThenNameKeywords)
{
    struct Case
    {
        const char* category;
        const char* name;
        EffectCategory expected;
    };
    const Case cases[] = {
        { "Fx|Reverb", "Echo Chorus", 3 },     // the reported category wins
        { "Fx|Pitch Shift", "Room", 7 },
        { "Fx", "Nothing Known", 8 },
        { "Fx", "Pro-Q 3", 1 },                // prefixes only where the category says nothing
        { "Fx", "pro-MB", 2 },
        { "Fx", "Pro-R", 3 },
        { "Fx", "Pro-L 2", 2 },
        { "Fx", "Super Pro-Q", 8 },            // a prefix later in the name falls through
        { "Fx", "Echo Chorus", 4 },            // group order decides mixed names
        { "Fx", "EQ Compressor", 2 },
        { "Fx", "Room Delay", 3 },
        { "Fx", "Frequency Shifter", 1 },      // "eq" inside a longer word
        { "", "BITCRUSHER", 6 },
        { "", "Tremolo", 5 },
        { "", "", 8 },
        { "DYNAMICS", "", 2 },
    };
    for (const auto& c : cases)
    {
        juce::PluginDescription d;
        d.category = c.category;
        d.name = c.name;
        EXPECT_EQ(effectCategoryOf(d), c.expected) << c.category << " / " << c.name;
    }
    ASSERT_EQ(effectCategoryNames().size(), numEffectCategories);
    EXPECT_EQ(effectCategoryNames()[0], "All");
    EXPECT_EQ(effectCategoryNames()[8], "Utility / Other");
}
