/*
 * Checks how a genre profile is built from compiled-in defaults and an optional JSON file laid
 * over them. The fixture redirects the program to an install folder in the test home; a test then
 * writes a file into the user or resource folder, calls loadGenreProfile and compares the merged
 * result. builtinGenreProfile gives the baseline without a file. The file has to be in place
 * before the load, and a later load sees a changed file, which lets one test write and load
 * several times.
 */
#include "style/GenreProfile.h"

#include "core/AppFolders.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Points the program at an install folder inside the test's HOME, so only the test's
// own files can be found.
class GenreProfileFiles : public ::testing::Test
{
protected:
    // The resource folder is expected next to "bin", one level above the folder of this module
    // file. The path only serves to locate things, so no program file is created there.
    void SetUp() override { setProgramModuleFileForTesting(installFolder().getChildFile("bin").getChildFile("zarvik")); }
    // Passing an empty file drops the redirection, so later tests do not inherit this install
    // folder.
    void TearDown() override { setProgramModuleFileForTesting({}); }

    static juce::File installFolder() { return zarvik::test::testHome().getChildFile("install"); }
    static juce::File userProfiles() { return userDocumentsAppFolder().getChildFile("GenreProfiles"); }
    static juce::File resourceProfiles() { return installFolder().getChildFile("Resources").getChildFile("GenreProfiles"); }

    // Creates lacking folders and overwrites a file of the same name, so a test can replace its
    // profile between loads. A failed ASSERT ends only this helper, not the test.
    static void write(const juce::File& folder, const juce::String& fileName, const juce::String& text)
    {
        ASSERT_TRUE(folder.createDirectory());
        ASSERT_TRUE(folder.getChildFile(fileName).replaceWithText(text));
    }
};

juce::String joined(const juce::StringArray& list) { return list.joinIntoString(","); }
} // namespace

TEST_F(GenreProfileFiles, genresWithoutAProfileGetTheGenericOne)
{
    // "pop" is a genre of the catalogue but has no profile. The result is then named "generic" and
    // not after the genre asked for, so callers can tell from the name.
    for (const char* id : { "generic", "pop", "" })
    {
        const auto p = loadGenreProfile(id);
        EXPECT_EQ(p.name, "generic") << id;
        EXPECT_EQ(joined(p.aliases), "generic,unknown") << id;
        EXPECT_FLOAT_EQ(p.bpmMin, 90.0f) << id;
        EXPECT_FLOAT_EQ(p.bpmMax, 130.0f) << id;
        EXPECT_FALSE(p.fromFile) << id;
    }
}

TEST(GenreProfile, builtInProfilesHoldTheirGenresDefaults)
{
    // What is expected of one built-in profile. For progressions only the last one is checked, by
    // name and degrees, which also notices entries added at the end.
    struct Case
    {
        const char* text;
        const char* name;
        float bpmDefault;
        const char* pocket;
        const char* bassRole;
        const char* lastProgression;
        std::array<int, 4> lastDegrees;
        std::array<int, 4> phraseLengths;
        size_t poolSize;
        int maxLayers;
        const char* emotions;
    };
    // Degrees count from 0, so i is 0 and VII is 6: "i-VII-VI-VII" is { 0, 6, 5, 6 }. "deep house"
    // shows that free text is accepted, and "uk drill" that it gets a profile of its own instead
    // of drill's.
    const std::vector<Case> cases = {
        { "deep house", "house", 124.0f, "four_on_floor", "pulse", "i-VII-VI-VII", { 0, 6, 5, 6 }, { 4, 4, 8, 8 }, 8, 0, "euphoric" },
        { "rnb", "rnb", 84.0f, "backbeat", "root_follow", "i-III-i-IV", { 0, 3, 0, 4 }, { 2, 4, 4, 8 }, 9, 0, "romantic,sensual" },
        { "drill", "drill", 144.0f, "drill_stutter", "808_sustain", "i-VII-i-VI", { 0, 6, 0, 5 }, { 1, 2, 2, 4 }, 11, 3, "dark,aggressive,melodic" },
        { "uk drill", "ukdrill", 142.0f, "drill_808_system", "808_drill_phrase", "i-VII-i-bII", { 0, 6, 0, 1 }, { 1, 1, 2, 4 }, 12, 3, "dark,aggressive,melodic" },
        { "trap", "trap", 140.0f, "trap_808_pocket", "808_trap_phrase", "i-bII-i-VII", { 0, 1, 0, 6 }, { 2, 2, 4, 8 }, 12, 3, "dark,aggressive" },
        { "hiphop", "hiphop", 98.0f, "backbeat", "root_follow", "VI-i-VII-III", { 5, 0, 6, 3 }, { 2, 4, 4, 8 }, 11, 0, "dark,melancholy" },
    };
    for (const auto& c : cases)
    {
        const auto p = builtinGenreProfile(c.text);
        EXPECT_EQ(p.name, c.name) << c.text;
        EXPECT_FLOAT_EQ(p.bpmDefault, c.bpmDefault) << c.text;
        EXPECT_EQ(p.drums.pocket, c.pocket) << c.text;
        EXPECT_EQ(p.bassRole, c.bassRole) << c.text;
        // back() on an empty vector is undefined, so an empty list has to end the test here.
        ASSERT_FALSE(p.progressions.empty()) << c.text;
        EXPECT_EQ(p.progressions.back().name, c.lastProgression) << c.text;
        EXPECT_EQ(p.progressions.back().degrees, c.lastDegrees) << c.text;
        EXPECT_EQ(p.phraseLengths, c.phraseLengths) << c.text;
        EXPECT_EQ(p.instrumentPool.size(), c.poolSize) << c.text;
        EXPECT_EQ(p.comping.maxLayers, c.maxLayers) << c.text;
        // The ids are joined in stored order, so the order of the overlays is checked along with
        // their names.
        juce::StringArray emotions;
        for (const auto& o : p.emotionOverlays)
            emotions.add(o.id);
        EXPECT_EQ(joined(emotions), c.emotions) << c.text;
    }

    const auto ukdrill = builtinGenreProfile("ukdrill");
    EXPECT_FLOAT_EQ(ukdrill.emotionOverlays[0].darknessAdd, 0.32f); // its own overlays, not drill's
    EXPECT_FLOAT_EQ(ukdrill.comping.space, 0.7f);
    const auto hiphop = builtinGenreProfile("hiphop");
    ASSERT_EQ(hiphop.artistOverlays.size(), 1u);
    EXPECT_EQ(hiphop.artistOverlays[0].id, "pellor");
    EXPECT_FLOAT_EQ(hiphop.artistOverlays[0].leapMul, 0.65f);
    EXPECT_EQ(hiphop.artistOverlays[0].melodyRoleHint, "sparse_motif");
    // Additive values may be negative: this overlay makes the result less dark.
    EXPECT_FLOAT_EQ(builtinGenreProfile("house").emotionOverlays[0].darknessAdd, -0.15f);
}

// A lacking key means two things. Aliases, modes, progressions, instrument hints and both overlay
// lists become empty, while the instrument pool, the phrase lengths and the single values stay
// built in. A file that wants to keep one of the emptied lists must repeat it.
TEST_F(GenreProfileFiles, aFileWithOnlyItsIdEmptiesTheListsAndKeepsEverythingElse)
{
    write(userProfiles(), "trap.json", R"({"id": "trap"})");
    const auto builtIn = builtinGenreProfile("trap");
    const auto p = loadGenreProfile("trap");
    EXPECT_TRUE(p.fromFile);
    EXPECT_EQ(p.name, "trap");
    EXPECT_TRUE(p.aliases.isEmpty());
    EXPECT_TRUE(p.modes.isEmpty());
    EXPECT_TRUE(p.progressions.empty());
    EXPECT_TRUE(p.instrumentHints.isEmpty());
    EXPECT_TRUE(p.emotionOverlays.empty());
    EXPECT_TRUE(p.artistOverlays.empty());
    // Stops before the index below, which needs at least one instrument.
    ASSERT_EQ(p.instrumentPool.size(), builtIn.instrumentPool.size());
    EXPECT_EQ(p.instrumentPool[0].category, "bell");
    EXPECT_FLOAT_EQ(p.bpmDefault, 140.0f);
    EXPECT_FLOAT_EQ(p.melody.tension, 0.58f);
    EXPECT_EQ(p.drums.pocket, "trap_808_pocket");
    EXPECT_FLOAT_EQ(p.arrangement.preferQA, 0.58f);
    EXPECT_EQ(p.phraseLengths, builtIn.phraseLengths);
}

TEST_F(GenreProfileFiles, fileValuesReplaceKeyByKeyAndWrongTypesKeepTheBuiltIns)
{
    // Mixes good values with wrong types, empty strings and surplus items, so that one load shows
    // each being judged by itself: a bad bpmMin must not cost the file its bpmDefault.
    write(userProfiles(), "trap.json", R"({
        "id": "trap", "bpmMin": "fast", "bpmDefault": 150,
        "instrumentPool": "bells",
        "progressions": [ {"name": "two", "degrees": [0, 3]}, 5, {"degrees": [1, "x", 2, 3, 4, 5]} ],
        "melody": {"density": "lots", "tension": 0.3, "rhythmFirstMotif": 0},
        "drums": {"pocket": "", "hatGrid": 16.9, "hatRolls": 0.5, "hatTicks": 0, "swing": 0.2},
        "bassRole": "",
        "emotionOverlays": [ {"id": "hype", "energyMul": 1.2} ],
        "artistOverlays": [ {"id": "kae", "melodyRoleHint": "lead"}, "x" ]
    })");
    const auto p = loadGenreProfile("trap");
    EXPECT_TRUE(p.fromFile);
    EXPECT_FLOAT_EQ(p.bpmMin, 130.0f);
    EXPECT_FLOAT_EQ(p.bpmDefault, 150.0f);
    // The pool is a string here, not a list, so all twelve built-in instruments stay.
    EXPECT_EQ(p.instrumentPool.size(), 12u);
    // Of the three items the bare 5 is no object and is skipped, and the others move up.
    ASSERT_EQ(p.progressions.size(), 2u);
    EXPECT_EQ(p.progressions[0].name, "two");
    // The file gives only 0 and 3; the third and fourth places are filled with 3 and 6.
    EXPECT_EQ(p.progressions[0].degrees, (std::array<int, 4> { 0, 3, 3, 6 }));
    // The text "x" is skipped without leaving a gap, and the first four numbers of what remains,
    // 1, 2, 3 and 4, are taken.
    EXPECT_EQ(p.progressions[1].degrees, (std::array<int, 4> { 1, 2, 3, 4 }));
    EXPECT_FLOAT_EQ(p.melody.density, 0.48f);
    EXPECT_FLOAT_EQ(p.melody.tension, 0.3f);
    EXPECT_FALSE(p.melody.rhythmFirstMotif);
    // An empty string counts as not given, both here and for bassRole.
    EXPECT_EQ(p.drums.pocket, "trap_808_pocket");
    // Fractions are cut off, not rounded: 16.9 becomes 16.
    EXPECT_EQ(p.drums.hatGrid, 16);
    // Numbers work as switches, and whatever is not zero is on. 0.5 would read as off if it were
    // first cut to a whole number.
    EXPECT_TRUE(p.drums.hatRolls);
    EXPECT_FALSE(p.drums.hatTicks);
    EXPECT_FLOAT_EQ(p.drums.swing, 0.2f);
    EXPECT_EQ(p.bassRole, "808_trap_phrase");
    ASSERT_EQ(p.emotionOverlays.size(), 1u);
    EXPECT_FLOAT_EQ(p.emotionOverlays[0].energyMul, 1.2f);
    // A multiplier the file leaves out is 1, which changes nothing.
    EXPECT_FLOAT_EQ(p.emotionOverlays[0].densityMul, 1.0f);
    ASSERT_EQ(p.artistOverlays.size(), 1u);
    EXPECT_EQ(p.artistOverlays[0].melodyRoleHint, "lead");
}

TEST_F(GenreProfileFiles, partialListsReplaceOnlyTheLeadingValues)
{
    write(userProfiles(), "house.json", R"({"id": "house", "phraseLengths": [2],
        "instrumentPool": [ {"category": "pad"}, {"category": "", "weight": 3}, {"weight": 2} ]})");
    const auto p = loadGenreProfile("house");
    // The built-in lengths are { 4, 4, 8, 8 }; one number in the file replaces the first and
    // leaves the other three.
    EXPECT_EQ(p.phraseLengths, (std::array<int, 4> { 2, 4, 8, 8 }));
    // The pool is replaced as a whole and not by position: eight built-in entries give way to the
    // single usable one. Entries with an empty or lacking category are dropped whatever their
    // weight.
    ASSERT_EQ(p.instrumentPool.size(), 1u);
    EXPECT_EQ(p.instrumentPool[0].category, "pad");
    EXPECT_FLOAT_EQ(p.instrumentPool[0].weight, 1.0f);
}

TEST_F(GenreProfileFiles, theUsersFolderWinsOverTheProgramsResources)
{
    write(resourceProfiles(), "rnb.json", R"({"id": "rnb", "bpmDefault": 90})");
    EXPECT_FLOAT_EQ(loadGenreProfile("rnb").bpmDefault, 90.0f);
    EXPECT_EQ(genreProfileFile("rnb"), resourceProfiles().getChildFile("rnb.json"));

    // From here on both files exist, so the results below show which folder is preferred, not
    // merely which file is there.
    write(userProfiles(), "rnb.json", R"({"id": "rnb", "bpmDefault": 80})");
    // Outer spaces and capitals in the id do not matter: " RNB " finds rnb.json.
    EXPECT_FLOAT_EQ(loadGenreProfile(" RNB ").bpmDefault, 80.0f);
    EXPECT_EQ(genreProfileFile("rnb"), userProfiles().getChildFile("rnb.json"));
}

TEST_F(GenreProfileFiles, outOfRangeFileValuesAreHeldInsideUsableRanges)
{
    write(userProfiles(), "drill.json", R"({"id": "drill",
        "bpmMin": 10, "bpmMax": 500, "bpmDefault": 900,
        "phraseLengths": [0, -3, 99],
        "progressions": [ {"name": "wild", "degrees": [9, -2, 3, 70]} ],
        "melody": {"density": 5, "restBias": -1, "rangeSemitones": 0},
        "drums": {"hatGrid": 0, "hatOpenRate": 3, "swing": 2},
        "arrangement": {"enterProb": -1, "preferQA": 7},
        "instrumentPool": [ {"category": "pad", "weight": -3} ],
        "emotionOverlays": [ {"id": "dark", "densityMul": -2, "darknessAdd": 9} ]})");
    const auto p = loadGenreProfile("drill");
    EXPECT_FLOAT_EQ(p.bpmMin, 60.0f);
    EXPECT_FLOAT_EQ(p.bpmMax, 200.0f);
    // The default tempo ends at 200, the same top value that bpmMax is held to.
    EXPECT_FLOAT_EQ(p.bpmDefault, 200.0f);
    // Lengths are held to 1 to 16: 0 and -3 become 1 and 99 becomes 16. The file has no fourth
    // value, so drill's built-in 4 stays.
    EXPECT_EQ(p.phraseLengths, (std::array<int, 4> { 1, 1, 16, 4 }));
    // Degrees are held to 0 to 6, the seven steps of a scale: 9 and 70 become 6, -2 becomes 0 and
    // 3 passes.
    EXPECT_EQ(p.progressions[0].degrees, (std::array<int, 4> { 6, 0, 3, 6 }));
    EXPECT_FLOAT_EQ(p.melody.density, 1.0f);
    EXPECT_FLOAT_EQ(p.melody.restBias, 0.0f);
    EXPECT_FLOAT_EQ(p.melody.rangeSemitones, 1.0f);
    // Zero is raised to the smallest grid, 8; the second file below shows the upper end, where 100
    // becomes 32.
    EXPECT_EQ(p.drums.hatGrid, 8);
    EXPECT_FLOAT_EQ(p.drums.hatOpenRate, 1.0f);
    EXPECT_FLOAT_EQ(p.drums.swing, 0.5f);
    EXPECT_FLOAT_EQ(p.arrangement.enterProb, 0.0f);
    EXPECT_FLOAT_EQ(p.arrangement.preferQA, 1.0f);
    EXPECT_FLOAT_EQ(p.instrumentPool[0].weight, 0.0f);
    // A negative multiplier is raised to 0, as a negative weight is.
    EXPECT_FLOAT_EQ(p.emotionOverlays[0].densityMul, 0.0f);
    EXPECT_FLOAT_EQ(p.emotionOverlays[0].darknessAdd, 1.0f);

    // Both tempos are usable but in the wrong order, so they are exchanged rather than limited.
    // The built-in default of 140 lies between 90 and 180 and stays.
    write(userProfiles(), "trap.json", R"({"id": "trap", "bpmMin": 180, "bpmMax": 90, "drums": {"hatGrid": 100}})");
    const auto swapped = loadGenreProfile("trap");
    EXPECT_FLOAT_EQ(swapped.bpmMin, 90.0f);
    EXPECT_FLOAT_EQ(swapped.bpmMax, 180.0f);
    EXPECT_FLOAT_EQ(swapped.bpmDefault, 140.0f);
    EXPECT_EQ(swapped.drums.hatGrid, 32);
}

TEST_F(GenreProfileFiles, unusableFilesFallBackToTheBuiltInProfile)
{
    // A usable file is a JSON object whose id is a text that is not empty. Most of these rows also
    // carry a tempo of 150, which would show in the result if such a file were applied after all.
    const std::vector<const char*> texts = {
        R"({ "id": "trap", "bpmDefault": 150 )", // malformed
        R"([ {"id": "trap"} ])",                  // not an object
        R"({"bpmDefault": 150})",                 // no id
        R"({"id": "", "bpmDefault": 150})",
        R"({"id": 7, "bpmDefault": 150})",
        "",
    };
    for (const auto* text : texts)
    {
        write(userProfiles(), "trap.json", text);
        const auto p = loadGenreProfile("trap");
        EXPECT_FALSE(p.fromFile) << text;
        EXPECT_FLOAT_EQ(p.bpmDefault, 140.0f) << text;
        // A file that was applied would have emptied the aliases, as none of these texts lists
        // them. Three aliases therefore prove that the built-in profile came back whole.
        EXPECT_EQ(p.aliases.size(), 3) << text;
    }
}

TEST_F(GenreProfileFiles, onlyGenreIdsNameProfileFiles)
{
    // Lies one level above the profiles folder, exactly where "../x" would lead if the id were
    // simply joined to the path.
    write(userDocumentsAppFolder(), "x.json", R"({"id": "x"})");
    // A well-formed file for a genre without a profile: it must be ignored, since the id decides
    // before the disk is searched.
    write(userProfiles(), "pop.json", R"({"id": "pop"})");
    ASSERT_TRUE(userProfiles().getChildFile("house.json").createDirectory()); // a folder is no file
    for (const char* id : { "../x", "pop", "house", "nothing" })
        EXPECT_EQ(genreProfileFile(id), juce::File()) << id;
    EXPECT_FALSE(loadGenreProfile("../x").fromFile);
    // With a folder in the file's place the built-in house profile is still given.
    EXPECT_EQ(loadGenreProfile("house").name, "house");

    write(userProfiles(), "boombap.json", R"({"id": "boombap", "bassRole": "walking_bass"})");
    // Takes free text, so "Boom Bap" has to be folded to "boombap" before the file is looked up.
    EXPECT_EQ(loadGenreProfileForStyle("Boom Bap").bassRole, "walking_bass");
}
