/*
 * Checks the sound and drum kit tables and the choices made from them by genre and seed. The table
 * tests pin row counts, the rows at the ends and unique ids, because lookups go by id and fall
 * back to the first row. The palette tests then run chooseDrumKitStyle and chooseSoundPalette over
 * fixed genre and seed pairs, so a changed table or selection rule shows up as a different id.
 */
#include "beat/SoundPalette.h"

#include <gtest/gtest.h>

#include <set>

namespace
{
StyleProfile profileFor(const juce::String& genre, uint32_t seed)
{
    StyleProfile p;
    p.family = genre;
    p.seed = seed;
    return p;
}
} // namespace

TEST(SoundTables, haveTheirRowCountsAndNoIdTwice)
{
    EXPECT_EQ(builtinInstrumentTable().size(), 32u);
    EXPECT_EQ(soundCatalogue().size(), 67u);
    EXPECT_EQ(soundCatalogue().front().id, "808-long");

    std::set<juce::String> ids;
    // Both tables share one set because findSoundPreset looks through both; an id found in each
    // would hide one of the rows.
    for (const auto* table : { &builtinInstrumentTable(), &soundCatalogue() })
        for (const auto& row : *table)
            EXPECT_TRUE(ids.insert(row.id).second) << row.id;

    // Kits have a lookup of their own, so their ids are checked apart from the sounds.
    std::set<juce::String> kitIds;
    for (int i = 0; i < drumKitStyleCount; ++i)
        EXPECT_TRUE(kitIds.insert(drumKitStyles()[i].id).second) << drumKitStyles()[i].id;
    EXPECT_STREQ(drumKitStyles()[0].id, "trap-modern");
    EXPECT_STREQ(drumKitStyles()[drumKitStyleCount - 1].id, "gospel-retro");
}

TEST(SoundTables, unknownIdsFallBackToTheFirstRows)
{
    EXPECT_EQ(findSoundPreset("").id, "808-long");
    EXPECT_EQ(findSoundPreset("no-such-sound").id, "808-long");
    const auto& grand = findSoundPreset("studio-grand");
    EXPECT_EQ(grand.displayName, "Studio Grand Piano");
    EXPECT_EQ(grand.synthType, 12);
    // Comparing addresses shows that the lookup returns the table's own row and not a copy. It
    // also pins the row to index 7.
    EXPECT_EQ(&grand, &builtinInstrumentTable()[7]);
    EXPECT_FLOAT_EQ(findSoundPreset("ref-dusk-lead").glide, 0.05f);
    EXPECT_STREQ(findDrumKitStyle("unknown").id, "trap-modern");
    EXPECT_FLOAT_EQ(findDrumKitStyle("dnb-modern").percFrequency, 1100.0f);
}

TEST(SoundPalette, kitStylesFollowGenreEraAndSeed)
{
    struct Case
    {
        const char* genre;
        uint32_t seed;
        const char* kit;
    };
    // Trap is modern at seed 1 and retro at 2, while boombap is retro at both, so the era hangs on
    // genre as well as seed. Gospel gets rnb-retro although the table has a gospel-retro row.
    const Case cases[] = {
        { "trap", 1, "trap-modern" },  { "trap", 2, "trap-retro" },    { "ukdrill", 7, "trap-modern" },
        { "boombap", 1, "boom-retro" }, { "boombap", 2, "boom-retro" }, { "house", 2, "house-retro" },
        { "gospel", 5, "rnb-retro" },   { "jazz", 3, "lofi-retro" },    { "", 1, "house-modern" },
        { "hiphop", 1, "hiphop-modern" },
    };
    for (const auto& c : cases)
        EXPECT_STREQ(chooseDrumKitStyle(c.genre, c.seed).id, c.kit) << c.genre << " " << c.seed;
}

TEST(SoundPalette, eight08AndBassChoicesPerGenreAndSeed)
{
    struct Case
    {
        const char* genre;
        uint32_t seed;
        bool uses808;
        const char* eight08;
        const char* bass;
    };
    // An 808 patch is filled in even where uses808 is false, as for country, so a caller must
    // check the flag and not whether the id is set.
    const Case cases[] = {
        { "trap", 1, true, "808-dirty", "bass-sub" },
        { "hiphop", 1, true, "808-short", "bass-sub" },
        { "hiphop", 4, true, "808-short", "bass-sub" },
        { "ukhiphop", 9, true, "808-short", "bass-finger" },
        { "amapiano", 3, false, "808-dirty", "bass-log" },
        { "drill", 2, true, "808-slide", "bass-sub" },
        { "trap", 4, true, "bass-808-growl", "bass-sub" },
        { "dnb", 1, false, "bass-808-growl", "bass-reese" },
        { "country", 2, false, "808-short", "bass-finger" },
    };
    for (const auto& c : cases)
    {
        auto p = profileFor(c.genre, c.seed);
        chooseSoundPalette(p);
        EXPECT_EQ(p.uses808, c.uses808) << c.genre;
        EXPECT_EQ(p.eight08PatchId, c.eight08) << c.genre << " " << c.seed;
        EXPECT_EQ(p.bassPatchId, c.bass) << c.genre << " " << c.seed;
        EXPECT_EQ(p.eight08PatchName, findSoundPreset(c.eight08).displayName);
    }
    auto amapiano = profileFor("amapiano", 3);
    chooseSoundPalette(amapiano);
    EXPECT_EQ(amapiano.bassPatchName, "ZARVIK Log Drum");
}

TEST(SoundPalette, genreMatchIsBySubstringAndUnknownFamiliesGiveTheFirstRow)
{
    const auto drillKeys = catalogueCandidates("drill", "piano");
    bool hasUkOnlyRow = false;
    for (const auto* row : drillKeys)
        hasUkOnlyRow = hasUkOnlyRow || row->id == "keys-soft-dusk";
    EXPECT_TRUE(hasUkOnlyRow);

    // With no bell row to offer for trap, the pick falls back to the first row, which is an 808
    // and not a bell.
    EXPECT_EQ(pickCatalogSound("trap", "bell", 5).id, "808-long");
    EXPECT_TRUE(genreListMatches("*", ""));
    EXPECT_TRUE(genreListMatches("*", "*"));
    // The star is no wildcard. It is matched as plain text, so a list of "*" contains "*" but not
    // "trap".
    EXPECT_FALSE(genreListMatches("*", "trap"));
    EXPECT_TRUE(genreListMatches("trap|phonk", ""));
}
