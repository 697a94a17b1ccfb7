/*
 * Pins two lookups over one mood table. canonicalMood takes free text and gives back a lower-case
 * key, or an empty string when nothing fits; isKnownMood takes a text and gives back the address
 * of the matching row of moodOptions, or null.
 */
#include "style/MoodVocabulary.h"

#include <gtest/gtest.h>

TEST(MoodVocabulary, freeTextFoldsToAMoodKey)
{
    struct Case
    {
        const char* text; // UTF-8
        const char* expected;
    };
    // A synonym does not stretch to a longer text by itself: "night" gives "dark" but "late night"
    // gives nothing, and "blue" gives "sad" but "blues" nothing.
    const Case cases[] = {
        { "", "" },
        { " \t\n ", "" },
        { "Dark", "dark" },
        { " dark ", "dark" },
        { "DARK", "dark" },
        { "Melodic", "melodic" },
        { "HeartBreak", "heartbreak" },
        { "night", "dark" },
        { "late night", "" },
        { "hard", "aggressive" },
        { "hardcore", "" },
        { "blue", "sad" },
        { "blues", "" },
        { "soft", "romantic" },
        { "moody", "dark" },
        { "rage", "aggressive" },
        { "summer", "happy" },
        { "lo-fi", "chill" },
        { "90s", "nostalgic" },
        { "paranoid", "anxious" },
        { "cinematic", "epic" },
        { "love in the shadow", "dark" },
        { "Crying!", "sad" },
        { "dark, confident", "" },
        { "???", "" },
        { u8"ÉPIC", "" },
        { u8"MÉLANCOLIE", "" },
        { u8"SUMMER ☀", "happy" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(canonicalMood(juce::String::fromUTF8(c.text)), c.expected) << c.text;
}

TEST(MoodVocabulary, knownMoodsAreTheSeventeenRowsOnly)
{
    ASSERT_EQ(moodOptionCount, 17);
    for (int i = 0; i < moodOptionCount; ++i)
    {
        EXPECT_EQ(isKnownMood(moodOptions()[i].key), &moodOptions()[i]);
        // Upper case and a trailing blank must still lead to the same row.
        EXPECT_EQ(isKnownMood(juce::String(moodOptions()[i].display).toUpperCase() + " "), &moodOptions()[i]);
    }
    EXPECT_STREQ(moodOptions()[0].key, "dark");
    EXPECT_STREQ(moodOptions()[8].key, "heartbreak");
    EXPECT_STREQ(moodOptions()[16].key, "melodic");
    // canonicalMood folds "night" to "dark", yet isKnownMood refuses it, so synonyms do not count
    // here.
    for (auto* text : { "", "evil", "dark, confident", "night" })
        EXPECT_EQ(isKnownMood(text), nullptr) << text;
}
