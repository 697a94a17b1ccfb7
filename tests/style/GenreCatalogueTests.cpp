/*
 * Pins the genre text functions with tables of input and expected result. Each table test runs its
 * rows through one or more functions and streams the input into the assertion, so a failing row
 * names itself. canonicalGenreId and toGenreId have separate tables because they answer the same
 * text differently: "garage" folds to "ukg" in the first and to "trap" in the second. Rows do not
 * depend on one another, so their order is free.
 */
#include "style/GenreCatalogue.h"

#include <gtest/gtest.h>

namespace
{
// One row: an input and the exact result wanted. Tests that pass text straight to a function,
// without utf8(), need ASCII rows.
struct TextCase
{
    const char* text; // UTF-8
    const char* expected;
};

// juce::String's plain char constructor is meant for ASCII, so accented rows such as "Música" have
// to be decoded explicitly.
juce::String utf8(const char* text)
{
    return juce::String::fromUTF8(text);
}
} // namespace

TEST(GenreCatalogue, holdsTheTwentyTwoGenresInOrder)
{
    const char* ids[] = {"hiphop",   "boombap",   "trap", "drill",    "rnb",    "pop",
                         "country",  "rock",      "edm",  "house",    "funk",   "afrobeats",
                         "amapiano", "reggaeton", "lofi", "jazz",     "gospel", "phonk",
                         "jersey",   "ukg",       "dnb",  "dancehall"};
    // Stops the test on a mismatch, because the loop below indexes ids with the catalogue's size
    // and would read past its end if the catalogue grew.
    ASSERT_EQ(genreCatalogSize, 22);
    for (int i = 0; i < genreCatalogSize; ++i)
    {
        EXPECT_STREQ(genreCatalog()[i].id, ids[i]) << i;
        // Every catalogue genre is recognised by its own id, label and folder name.
        EXPECT_EQ(canonicalGenreId(genreCatalog()[i].id), ids[i]);
        // The folder name differs from the id, so this is a real way back: "Hip-Hop" must give
        // "hiphop".
        EXPECT_EQ(genreIdForFolderName(genreCatalog()[i].folder), ids[i]);
    }
}

TEST(GenreCatalogue, freeTextFoldsToACatalogueId)
{
    // Where a text names several genres the rows fix which wins: trap beats hip hop, and "afro
    // house" is afrobeats, not house. "rap ballads" matches while "rapper" does not, so "rap"
    // counts only as a whole word. Accented letters are not folded to plain ones: "Reggaetón"
    // finds nothing, while "ÜK GARAGE" still matches through "garage".
    const TextCase cases[] = {
        {"", ""},
        {"   \t ", ""},
        {"synthwave", ""},
        {"?!", ""},
        {"Hip Hop/Trap/Rap", "trap"},
        {"hiphop / trap", "trap"},
        {"HipHop-Trap", "trap"},
        {"hip-hop", "hiphop"},
        {"Hip Hop", "hiphop"},
        {"  HIP HOP  ", "hiphop"},
        {"Drum & Bass", "dnb"},
        {"drum and bass", "dnb"},
        {"Drum-and-Bass", "dnb"},
        {"liquid drum", "dnb"},
        {"UK Garage", "ukg"},
        {"UK-Garage", "ukg"},
        {"garage", "ukg"},
        {"R&B", "rnb"},
        {"RnB", "rnb"},
        {"r and b", "rnb"},
        {"Jersey Club", "jersey"},
        {"deep house", "house"},
        {"techno", "house"},
        {"afro house", "afrobeats"},
        {"afro amapiano", "amapiano"},
        {"amapiano", "amapiano"},
        {"rap", "hiphop"},
        {"rap ballads", "hiphop"},
        {"rapper", ""},
        {"k-pop", "pop"},
        {"Lo Fi", "lofi"},
        {"Boom Bap!", "boombap"},
        {"dark drill, UK", "drill"},
        {"trap soul", "trap"},
        {u8"Électro House", "house"},
        {u8"Música Pop", "pop"},
        {u8"Reggaetón", ""},
        {u8"ÜK GARAGE", "ukg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(canonicalGenreId(utf8(c.text)), c.expected) << c.text;
}

TEST(GenreCatalogue, freeTextFoldsToACompositionGenre)
{
    // This fold has no empty result: what it cannot place becomes "generic". Qualifiers matter, as
    // "soul" gives "rnb" but "neo soul" gives "generic", and "uk drill" is kept apart from "ny
    // drill".
    const TextCase cases[] = {
        {"", "generic"},
        {"   ", "generic"},
        {"///", "generic"},
        {"Hip Hop/Trap/Rap", "trap"},
        {"uk drill", "ukdrill"},
        {"UK-Drill", "ukdrill"},
        {"London Drill", "ukdrill"},
        {"ny drill", "drill"},
        {"chicago drill", "drill"},
        {"neo soul", "generic"},
        {"soul", "rnb"},
        {"Rhythm & Blues", "rnb"},
        {"R+B", "rnb"},
        {"lo-fi hip hop", "generic"},
        {"deep", "house"},
        {"Deep House", "house"},
        {"garage", "trap"},
        {"uk garage", "trap"},
        {"afrobeats", "generic"},
        {"phonk", "generic"},
        {"Boom Bap", "boombap"},
        {"90s rap", "boombap"},
        {"Folk/Americana", "country"},
        {"grime", "hiphop"},
        {"Pellor Dark", "hiphop"},
        {"pellor jazz", "generic"},
        {"808 & soul", "trap"},
        {u8"Música Latina", "generic"},
        {u8"HÍP HOP", "generic"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(toGenreId(utf8(c.text)), c.expected) << c.text;
}

TEST(GenreCatalogue, familyAndKnownIdTests)
{
    struct Case
    {
        const char* text;
        bool known;
        bool country;
        bool drill;
    };
    // The drill test ignores case and outer spaces, so " Drill " passes, but inner spaces count
    // and "uk drill" fails. The country test is stricter about case: "Country" is a known id yet
    // not in the family.
    const Case cases[] = {
        {"uk drill", true, false, false},
        {"phonk", false, false, false},
        {"Generic", true, false, false},
        {"ny drill", true, false, false},
        {"", false, false, false},
        {"country", true, true, false},
        {"Country", true, false, false},
        {"folk", false, true, false},
        {"americana ", false, false, false},
        {" Drill ", true, false, true},
        {"drill music", false, false, false},
        {"UKDRILL", true, false, true},
        {"chicagodrill", true, false, true},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(isKnownGenreId(c.text), c.known) << c.text;
        EXPECT_EQ(isCountryFamily(c.text), c.country) << c.text;
        EXPECT_EQ(isDrillFamily(c.text), c.drill) << c.text;
    }
}

TEST(GenreCatalogue, labelsOfKnownAndUnknownGenres)
{
    // An unknown genre gets its own text with a capital, and empty text gets "Trap", although the
    // id "trap" itself has a longer label.
    const TextCase cases[] = {
        {"drill", "Drill"}, {"synthwave", "Synthwave"},       {"", "Trap"}, {"trap", "Hip Hop/Trap/Rap"},
        {"r&b", "R&B"},     {" Drum & Bass ", "Drum & Bass"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(genreDisplayLabel(c.text), c.expected) << c.text;
}

TEST(GenreCatalogue, folderNamesAreOneSafePathComponent)
{
    const juce::String longName = juce::String::repeatedString("ab", 50);
    // Separators become hyphens and dots vanish, so "../x" ends as "-x" and cannot climb a level.
    // Control and accented characters are dropped, and a text with nothing left falls back to
    // "Trap".
    const TextCase cases[] = {
        {"r&b", "RnB"},
        {"hiphop/trap", "hiphop-trap"},
        {"Boom Bap", "Boom-Bap"},
        {"  synthwave  ", "synthwave"},
        {"", "Trap"},
        {"   ", "Trap"},
        {".", "Trap"},
        {"..", "Trap"},
        {"../x", "-x"},
        {"..\\..\\x", "--x"},
        {"C:", "C"},
        {"~/music", "-music"},
        {"a  .  b", "a b"},
        {"dark\ttrap\n", "darktrap"},
        {u8"Música", "Msica"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(genreFolderName(utf8(c.text)), c.expected) << c.text;
    // The input is 102 characters long, 50 pairs plus "zz", and the name is cut to the first 64.
    EXPECT_EQ(genreFolderName(longName + "zz"), longName.substring(0, 64));
}

TEST(GenreCatalogue, folderNamesLeadBackToGenres)
{
    // "Hip Hop/Trap/Rap" gives "hiphop" here but "trap" from canonicalGenreId, so the two
    // functions cannot stand in for each other.
    const TextCase cases[] = {
        {"Hip-Hop", "hiphop"},
        {"hiphop-trap", "trap"},
        {"Hip Hop/Trap/Rap", "hiphop"},
        {"Jersey-Club", "jersey"},
        {"My Trap Kits", "trap"},
        {"", ""},
        {"misc", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(genreIdForFolderName(c.text), c.expected) << c.text;
}
