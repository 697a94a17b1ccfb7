/*
 * Checks the text side of a style profile: the summary line, the matching of song titles against
 * reference hints, the tempo taken from a title, and the folding of style names and titles. The
 * matching tests pass a small table of their own, so their scores do not depend on the built-in
 * rows. The built-in table gets its own test, which checks value ranges and then looks each row up
 * by its display name. Most tests run a list of cases through one function and print the input
 * when a case fails.
 */
#include "style/StyleProfile.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

namespace
{
// The rows are chosen to collide: "parade" lies inside "moonlit parade", and "twin song" stands in
// two rows. Their order matters, because a tie is settled in favour of the earlier row.
const std::vector<ReferenceHint>& testHints()
{
    static const std::vector<ReferenceHint> rows = {
        { "moonlit parade|moonlit parade - kae lorn|kae lorn", "pop", "euphoric", 101.6f, 4, false, 0, 0.04f },
        { "parade|big parade", "trap", "dark", 90.0f, 2, true, 1, 0.02f },
        { "velvet storm rising", "rnb", "smooth", 77.0f, -1, true, 2, 0.2f },
        { "ox sky", "lofi", "chill", 70.0f, 0, false, 6, 0.3f },
        { "twin song", "edm", "hype", 128.0f, 1, true, 1, 0.0f },
        { "twin song|second twin", "house", "groovy", 124.0f, 1, true, 2, 0.0f },
    };
    return rows;
}

// Puts the name and tempo into one string, so a case can tell two rows with a shared alias apart:
// "twin song@128" is the edm row and "twin song@124" the house row. An empty optional becomes
// "none".
juce::String displayOf(const std::optional<ReferenceHint>& hint)
{
    return hint ? hint->displayName() + "@" + juce::String(hint->tempo) : "none";
}
} // namespace

TEST(StyleProfile, summaryLineJoinsTheStyleAndItsOptionalParts)
{
    StyleProfile p;
    p.family = "trap";
    p.rootNote = 10;
    p.progressionName = "i-VI-III-VII";
    p.bpm = 141.9f;
    p.kitName = "Night Kit";
    p.melodyPatchName = "Bells";
    p.eight08PatchName = "808 Long";
    // "808 Long" is set above but missing from the expected line, because the 808 patch is named
    // only once uses808 is true.
    p.summaryLine();
    EXPECT_EQ(p.styleSummary, "trap  |  Bb minor  |  Natural Minor  |  i-VI-III-VII  |  142 BPM  |  Night Kit  |  Bells")
        << "the tempo is rounded as the beat rounds it, not cut";

    // The same profile is summarised again, so summaryLine has to rebuild the text and not append
    // to it. "Natural Minor" stays beside "Bb major", since the key and the scale name come from
    // separate fields.
    p.isMinor = false;
    p.uses808 = true;
    p.matchedReference = "Moonlit Parade";
    p.darkNight = true;
    p.chartSummary = "charts: 12 songs";
    // An exact half tells the rounding rules apart: 142.5 goes to 142, where rounding halves up
    // would give 143.
    p.bpm = 142.5f;
    p.summaryLine();
    EXPECT_EQ(p.wholeBpm(), 142) << "a half goes to the even tempo";
    EXPECT_EQ(p.styleSummary, "trap  |  Bb major  |  Natural Minor  |  i-VI-III-VII  |  142 BPM  |  Night Kit  |  "
                              "808 Long  |  Bells  |  ref: Moonlit Parade  |  dark RUXA pocket  |  charts: 12 songs");
}

TEST(StyleProfile, songHintsScoreExactContainedAndWordMatches)
{
    struct Case
    {
        const char* title;
        const char* expected;
    };
    // Titles are compared after folding, so "KAE-LORN" equals the alias "kae lorn". Where several
    // aliases are contained in a title the longest decides: "moonlit parade (live remix)" contains
    // both "moonlit parade" and "parade", and the first one wins.
    const std::vector<Case> cases = {
        { "Moonlit Parade!", "moonlit parade@101.6" },       // exact beats the shorter contained alias
        { "moonlit parade (live remix)", "moonlit parade@101.6" },
        { "KAE-LORN", "moonlit parade@101.6" },              // an artist alias, exact
        { "moonlit", "moonlit parade@101.6" },               // title inside an alias
        { "moon", "none" },                                  // too short to be found inside an alias
        { "big parade tonight", "parade@90" },               // contains the longer alias
        { "rising in the velvet storm", "velvet storm rising@77" }, // all long words present
        { "the sky ox is here", "none" },                    // one long word is not enough
        { "twin song", "twin song@128" },                    // a tie keeps the earlier row
        { "second twin", "twin song@124" },
        { "pa", "none" },
        { "zzzzzzzz", "none" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(displayOf(findReferenceSongHint(c.title, testHints())), c.expected) << c.title;
}

TEST(StyleProfile, tempoFromTitlePrefersAKnownSongThenANumberInTheTitle)
{
    struct Case
    {
        const char* title;
        int expected;
    };
    // A number counts only as a word of its own and within the tempo range: "120bpm" and 250 give
    // 0, while in "59 then 60" the 59 is skipped and 60 taken. Leading zeros are harmless, and a
    // run of digits too long for an int is passed over so that the 80 behind it is still found. A
    // known song wins over a number, so "parade 140" gives 90, and 101.6 is rounded to 102.
    const std::vector<Case> cases = {
        { "track 93 remix", 93 }, { "track 250", 0 },       { "ab", 0 },
        { "59 then 60", 60 },     { "track 120bpm", 0 },    { "track 0093", 93 },
        { "Moonlit Parade", 102 }, { "parade 140", 90 },    { "", 0 },
        { "track 99999999999999999999 80", 80 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(tempoFromTitle(c.title, testHints()), c.expected) << c.title;

    // The form without a table has to give the same answers for a number in range, a number out of
    // range and a title without one.
    EXPECT_EQ(tempoFromTitle("track 93 remix"), 93);
    EXPECT_EQ(tempoFromTitle("track 250"), 0);
    EXPECT_EQ(tempoFromTitle("x"), 0);
}

TEST(StyleProfile, builtInHintsKeepTheirColumnsInRangeAndFindThemselves)
{
    const auto& hints = referenceHints();
    // The genre counts at the end of this test add up to the same 91, so adding or removing a row
    // means changing both places.
    ASSERT_EQ(hints.size(), 91u);
    const std::set<juce::String> moods = { "hype",      "dark",       "aggressive", "euphoric", "romantic",
                                           "melancholic", "smooth",   "chill",      "nostalgic", "confident",
                                           "sensual",   "triumphant", "playful",    "hypnotic", "groovy",
                                           "hazy",      "arrogant",   "tense",      "cinematic", "pop" };
    std::map<juce::String, int> genres;
    for (const auto& h : hints)
    {
        const auto name = h.displayName();
        ++genres[h.genre];
        juce::StringArray aliases;
        aliases.addTokens(h.aliases, "|", "");
        EXPECT_GE(aliases.size(), 1) << name;
        EXPECT_LE(aliases.size(), 9) << name;
        EXPECT_EQ(juce::String(h.aliases), juce::String(h.aliases).toLowerCase()) << name;
        EXPECT_TRUE(moods.count(h.mood) == 1) << name;
        EXPECT_GE(h.tempo, 67.0f) << name;
        EXPECT_LE(h.tempo, 174.0f) << name;
        // There is no lower bound here, so a negative key such as the -1 in the test table above
        // would pass.
        EXPECT_LE(h.key, 11) << name;
        EXPECT_GE(h.swing, 0.0f) << name;
        EXPECT_LE(h.swing, 0.32f) << name;
        // The minor flag and the scale number must agree: 1 to 5 belong to minor rows, 0 and 6 to
        // major ones. A row with the flag set and scale 0 fails.
        if (h.minor)
            EXPECT_TRUE(h.scale >= 1 && h.scale <= 5) << name;
        else
            EXPECT_TRUE(h.scale == 0 || h.scale == 6) << name;
        // No earlier or longer alias may shadow a row's own name.
        const auto found = findReferenceSongHint(name);
        // The fatal check ends the test here, because the next line reads the optional's content.
        ASSERT_TRUE(found.has_value()) << name;
        EXPECT_EQ(found->displayName(), name);
    }
    const std::map<juce::String, int> expected = {
        { "pop", 26 },      { "trap", 18 }, { "hiphop", 17 }, { "rnb", 10 },  { "edm", 3 },   { "afrobeats", 3 },
        { "funk", 2 },      { "amapiano", 2 }, { "reggaeton", 2 }, { "rock", 2 }, { "house", 1 }, { "indie", 1 },
        { "jersey", 1 },    { "phonk", 1 }, { "ukg", 1 },     { "lofi", 1 },
    };
    EXPECT_EQ(genres, expected);
}

TEST(StyleProfile, styleTextsFoldSpellingsOfGenres)
{
    struct Case
    {
        const char* text;
        const char* expected;
    };
    // Both "&" and "and" have to lead to the same short name, with or without hyphens. Other
    // separators turn into one blank, so "R&B / Soul" becomes "rnb soul" and not three parts.
    const std::vector<Case> cases = {
        { "Rhythm & Blues", "rnb" },       { "R&B / Soul", "rnb soul" },     { "R and B", "rnb" },
        { "Drum & Bass", "dnb" },          { "  drum and bass  ", "dnb" },   { "Drum-and-Bass", "dnb" },
        { "Hip Hop", "hiphop" },           { "hip-hop/trap", "hiphop trap" }, { "Boom-Bap + Lo-Fi", "boombap lofi" },
        { "dark   trap", "dark trap" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(normaliseStyleText(c.text), c.expected) << c.text;
}

TEST(StyleProfile, titlesKeepOnlyLettersDigitsAndSingleBlanks)
{
    // The apostrophe becomes a blank and is not dropped, which splits "Don't" into "don t". Runs
    // of such characters shrink to a single blank, and blanks at the ends go.
    EXPECT_EQ(normaliseTitle("Don't Stop (Remix) - Ft. X"), "don t stop remix ft x");
    EXPECT_EQ(normaliseTitle("  ...  "), "");
    EXPECT_EQ(normaliseTitle(juce::String::fromUTF8("Caf\xc3\xa9 93")), "caf 93");
}

TEST(StyleProfile, wordPatternsMatchTrimmedAlternativesCaseSensitively)
{
    struct Case
    {
        const char* text;
        const char* pattern;
        bool expected;
    };
    // Each alternative between the bars is trimmed, and an empty one is ignored; otherwise "||"
    // would match any text. A match may lie inside a word: " | b" finds the "b" in "abc".
    const std::vector<Case> cases = {
        { "dark trap", "drill| trap |x", true }, { "DARK", "dark", false }, { "abc", "||", false },
        { "abc", " | b", true },                 { "", "a", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(matchesAnyWord(c.text, c.pattern), c.expected) << c.text << " ~ " << c.pattern;
}
