/*
 * Checks how a free reference text leads to a style row and a genre. normaliseReferenceText first
 * brings the text into a form with one blank around each word, containsAnyPhrase looks in that
 * form for the phrases of a list separated by bars, and findReferenceStyle gives the row of the
 * first list that has a match. resolveReferenceGenre then weighs the chosen genre against what the
 * reference says. The order of the lists decides between two matches, so it is checked as strictly
 * as their content.
 */
#include "core/ReferenceStyle.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// A missing row becomes the text none, so hits and misses can stand in one table column.
juce::String tagOf(const std::optional<StyleVariant>& row) { return row ? juce::String(row->tag) : "none"; }
} // namespace

TEST(ReferenceStyle, normalisedTextsKeepWholeWordsBetweenSingleBlanks)
{
    struct Case
    {
        const char* text;
        const char* expected;
    };
    // The blanks at both ends belong to the result: with them the first and last words can be
    // matched whole, like those in the middle. A text without a letter or digit, empty or not,
    // gives just two blanks.
    const std::vector<Case> cases = {
        { "Billboard, Hot-100 chart!", " billboard hot 100 chart " },
        { "R&B", " r b " },
        { "", "  " },
        { "?!...", "  " },
        { "  Don't   STOP  ", " don t stop " },
        { "Zo\xc3\xa9 Live", " zo\xc3\xa9 live " },
    };
    for (const auto& c : cases)
        EXPECT_EQ(normaliseReferenceText(juce::String::fromUTF8(c.text)), juce::String::fromUTF8(c.expected))
            << c.text;
}

TEST(ReferenceStyle, phrasesMatchOnlyWholeWords)
{
    // The hyphen in two-words turns into a blank, so that text meets the phrase Two Words, while
    // twowords has no blank and misses it. The capitals in the list do not matter.
    const juce::String list = "chart pop|hot 100|Two Words";
    struct Case
    {
        const char* text;
        bool expected;
    };
    const std::vector<Case> cases = {
        { "my chart pop mix", true }, { "chartpop", false },       { "hot 1000", false },
        { "HOT 100!", true },         { "two-words", true },       { "twowords", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(containsAnyPhrase(normaliseReferenceText(c.text), list), c.expected) << c.text;
    // An empty list must not count as one empty phrase, which would be found in every text.
    EXPECT_FALSE(containsAnyPhrase(normaliseReferenceText("anything"), ""));
}

TEST(ReferenceStyle, theFirstMatchingListGivesItsStyleRow)
{
    const std::vector<ReferencePhraseList> lists = {
        { "moon tide", "silk" },
        { "slow river|river", "night" },
        { "billboard|hot 100|chart pop", "charts" },
        { "unknown style", "street" },
    };
    struct Case
    {
        const char* text;
        const char* tag;
    };
    const std::vector<Case> cases = {
        { "Moon Tide", "silk" },
        { "billboard river", "night" }, // the earlier list wins
        { "on the billboard hot 100", "charts" },
        { "riverside", "none" },
        { "unknown style", "none" }, // a tag without a row gives none
        { "trap", "none" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(tagOf(findReferenceStyle(c.text, lists)), c.tag) << c.text;
}

TEST(ReferenceStyle, builtInListsLeadToRowsAndTheChartWordsToChartPop)
{
    EXPECT_EQ(tagOf(findReferenceStyle("Billboard, Hot-100 chart!")), "charts");
    EXPECT_EQ(tagOf(findReferenceStyle("trap")), "none");
    EXPECT_EQ(tagOf(findReferenceStyle("chartpop")), "none");
    EXPECT_EQ(tagOf(findReferenceStyle("")), "none");

    const auto& lists = referencePhraseLists();
    // The loop below indexes an array of eight tags, so another size has to stop the test here.
    ASSERT_EQ(lists.size(), 8u);
    const char* tags[] = { "retro", "pulse", "acoustic", "synth", "silk", "night", "pulse", "charts" };
    for (size_t i = 0; i < lists.size(); ++i)
    {
        EXPECT_STREQ(lists[i].tag, tags[i]);
        juce::StringArray phrases;
        phrases.addTokens(lists[i].phrases, "|", "");
        for (const auto& phrase : phrases)
        {
            // A phrase of punctuation alone would normalise to two blanks, the same as an empty
            // reference, and name no word.
            EXPECT_NE(normaliseReferenceText(phrase).trim(), "") << phrase;
            EXPECT_FALSE(normaliseReferenceText(phrase).contains(" trap ")) << phrase;
            // An earlier list may claim a phrase first, but every phrase leads somewhere.
            EXPECT_TRUE(findReferenceStyle(phrase).has_value()) << phrase;
        }
    }
}

TEST(ReferenceStyle, genreResolutionFoldsHipHopAndFillsAutomaticGenres)
{
    struct Case
    {
        const char* genre;
        const char* reference;
        const char* expected;
    };
    // Spellings of hip hop give Trap whatever the reference says. The automatic genre gives pop
    // even when the reference is unknown, but an empty genre is filled only by a known one and
    // otherwise comes back as it was. Other genres keep their exact text, outer blanks included.
    const std::vector<Case> cases = {
        { "Auto (reference)", "Billboard, Hot-100 chart!", "pop" },
        { "AUTO (REFERENCE)", "nothing known", "pop" },
        { "auto (reference)", "billboard", "pop" },
        { "  Hip Hop ", "billboard", "Trap" },
        { "Hip Hop/Trap/Rap", "", "Trap" },
        { "HIPHOP", "", "Trap" },
        { "hip-hop", "", "Trap" },
        { "Drill", "billboard", "Drill" },
        { "", "nothing known", "" },
        { "  ", "nothing known", "  " },
        { "", "hot 100", "pop" },
        { " House ", "billboard", " House " },
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolveReferenceGenre(c.genre, c.reference), c.expected) << c.genre << " / " << c.reference;
}
