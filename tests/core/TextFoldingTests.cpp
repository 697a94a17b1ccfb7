/*
 * Checks that lowerCaseText lowers Latin, Greek and Cyrillic capitals, accented ones included, and
 * leaves Japanese characters, digits and signs as they are.
 */
#include "core/TextFolding.h"

#include <gtest/gtest.h>

TEST(TextFolding, lowerCasesEveryScriptWhateverTheLocale)
{
    struct Case
    {
        const char* text; // UTF-8
        const char* expected;
    };
    const Case cases[] = {
        {"", ""},
        {"HIP HOP / R&B 808", "hip hop / r&b 808"},
        {u8"ÉLECTRO Ünder", u8"électro ünder"},
        {u8"ΚΑΛΗ ΜΕΡΑ", u8"καλη μερα"},
        {u8"ТРЭП", u8"трэп"},
        {u8"日本 TRAP", u8"日本 trap"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lowerCaseText(juce::String::fromUTF8(c.text)), juce::String::fromUTF8(c.expected))
            << c.text;
}
