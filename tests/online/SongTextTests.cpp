/*
 * Checks the normalised form of song texts: punctuation and tabs separate words, while an accented
 * letter vanishes without leaving a gap, so "R&B\tSoul!!" gives "r b soul" and "Café Noir" gives
 * "caf noir".
 */
#include "online/SongText.h"

#include <gtest/gtest.h>

TEST(SongText, normalisedTextHoldsOnlyLowerCaseWordsAndSingleSpaces)
{
    const struct
    {
        const char* text;
        const char* expected;
    } cases[] = {
        { "  Song Name - Some Artist ", "song name some artist" },
        { "AC/DC", "ac dc" },
        { "R&B\tSoul!!", "r b soul" },
        { "Caf\xc3\xa9 Noir", "caf noir" },
        { "TRACK 93", "track 93" },
        { "!?", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(normaliseSongText(juce::String::fromUTF8(c.text)), c.expected) << c.text;
}
