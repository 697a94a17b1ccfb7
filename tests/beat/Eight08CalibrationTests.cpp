/*
 * Checks how the calibration of an 808 sample is looked up by path, name or id. Records come from
 * a defaults file in the program's resources and from a cache file; without a matching record, a
 * note name in the file name answers, and after that a fixed C2 tuning. The store is one shared
 * instance, so the fixture points it at a temporary program folder and resets it around each test.
 * The tests write their JSON files before the first lookup. Two further tests cover the pure
 * helpers for reading note names and folding pitches.
 */
#include "beat/Eight08Calibration.h"

#include "core/AppFolders.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
class Eight08CalibrationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        programFolder = zarvik::test::testHome().getChildFile("program");
        programFolder.getChildFile("bin").createDirectory();
        // The program's location is set to a file inside bin, and the defaults are written to a
        // Resources folder beside bin. The reset comes afterwards so that nothing loaded for
        // another location survives.
        setProgramModuleFileForTesting(programFolder.getChildFile("bin").getChildFile("zarvik"));
        Eight08CalibrationStore::instance().resetForTesting();
    }

    void TearDown() override
    {
        // The override is cleared before the reset, so the next user of the shared store starts
        // from the program's real location.
        setProgramModuleFileForTesting({});
        Eight08CalibrationStore::instance().resetForTesting();
    }

    void writeDefaults(const juce::String& json)
    {
        auto file = programFolder.getChildFile("Resources/Eight08Calibration/defaults.json");
        file.getParentDirectory().createDirectory();
        file.replaceWithText(json);
    }

    static void writeCache(const juce::String& json)
    {
        auto file = Eight08CalibrationStore::cacheFile();
        file.getParentDirectory().createDirectory();
        file.replaceWithText(json);
    }

    static Eight08Calibration lookup(const juce::String& path)
    {
        return Eight08CalibrationStore::instance().lookup(path);
    }

    juce::File programFolder;
};
} // namespace

TEST_F(Eight08CalibrationTest, withoutRecordsTheFileNameOrTheC2TuningAnswers)
{
    struct Case
    {
        const char* path;
        int rootNote;
        float confidence;
        const char* source;
        bool glide;
    };
    // Octaves count from C1 = 24, so D#1 is 24 + 3 = 27 and F1 is 24 + 5 = 29. The last row has
    // the word glide but no note, and then glide isn't reported either: it counts only together
    // with a root note from the name.
    const Case cases[] = {
        { "", 36, 0.0f, "assumed_c2", false },
        { "808-long", 36, 0.0f, "assumed_c2", false },
        { "/kits/808 D#1.wav", 27, 0.55f, "filename", false },
        { "C:\\kits\\808_Glide_F1.wav", 29, 0.55f, "filename", true },
        { "808_glide.wav", 36, 0.0f, "assumed_c2", false },
    };
    for (const auto& c : cases)
    {
        const auto r = lookup(c.path);
        EXPECT_EQ(r.rootNote, c.rootNote) << c.path;
        EXPECT_FLOAT_EQ(r.confidence, c.confidence) << c.path;
        EXPECT_EQ(r.source, c.source) << c.path;
        EXPECT_EQ(r.prefersGlide, c.glide) << c.path;
        EXPECT_EQ(r.usableLow, 24);
        EXPECT_EQ(r.usableHigh, 48);
        EXPECT_EQ(r.path, c.path);
    }
    EXPECT_EQ(lookup("808-long").name, "808-long");
}

TEST(Eight08RootNames, noteNamesAreReadWithTheirOctave)
{
    struct Case
    {
        const char* name;
        bool found;
        int rootNote;
    };
    // A2 is 36 + 9 = 45 and Eb0 is 12 + 3 = 15. A note letter directly after another letter, as in
    // bc2, doesn't count, nor does a two-digit octave. In "808 c1 g5" the g5, which is refused by
    // itself, prevents an answer although c1 is well formed.
    const Case cases[] = {
        { "808 d#1", true, 27 }, { "bass-a2", true, 45 }, { "bass a 2", true, 45 }, { "808_glide_f1", true, 29 },
        { "bc2", false, 0 },     { "c10", false, 0 },     { "g5", false, 0 },       { "808 c1 g5", false, 0 },
        { "808-long", false, 0 }, { "kick_eb0", true, 15 },
    };
    for (const auto& c : cases)
    {
        const auto guess = rootNoteFromFileName(c.name);
        EXPECT_EQ(guess.found, c.found) << c.name;
        if (c.found)
        {
            EXPECT_EQ(guess.rootNote, c.rootNote) << c.name;
        }
    }
}

TEST(Eight08RootNames, pitchesFoldByOctavesIntoTheUsableRange)
{
    struct Case
    {
        int pitch, low, high, expected;
    };
    // Whole octaves are added or removed until the pitch fits: 7 goes to 19 and then 31, and 100
    // takes five steps down to 40. Swapped limits are put in order, so 55 folds to 43 within 40 to
    // 50. When the range is a single note no octave may fit, and that note is the answer.
    const Case cases[] = {
        { 12, 24, 48, 24 }, { 7, 24, 48, 31 }, { 50, 24, 48, 38 }, { 100, 24, 48, 40 },
        { 36, 24, 48, 36 }, { 55, 50, 40, 43 }, { 20, 30, 30, 30 }, { 99, 30, 30, 30 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(foldIntoUsableRange(c.pitch, c.low, c.high), c.expected) << c.pitch;
}

TEST_F(Eight08CalibrationTest, manualRecordsOutrankAutomaticOnesAndMissingKeysTakeTheirDefaults)
{
    // The records mix good and bad input. Boom is marked manual, held.wav has numbers far outside
    // any range, and the last three entries can't be used as records and must not spoil the
    // others.
    writeDefaults(R"({ "samples": [
        { "path": "C:\\Kits\\Boom.wav", "rootNote": 31, "manualOverride": true, "confidence": 0.9 },
        { "path": "/kits/plain.wav", "rootNote": 40 },
        { "file": "/kits/held.wav", "rootNote": 1e300, "usableLow": -1e300, "confidence": 1e40,
          "fineTuneCents": 12345678901234567890123 },
        { "name": "Named Sub", "rootNote": 33, "source": "" },
        "not a record", 12, {} ] })");
    // Boom is automatic here, so the manual default of 31 wins over 38. Plain is automatic in both
    // files, and then the cache's 41 wins over 40.
    writeCache(R"({ "samples": [
        { "path": "c:/kits/boom.wav", "rootNote": 38 },
        { "path": "/kits/plain.wav", "rootNote": 41, "source": "" },
        { "path": "/kits/manual.wav", "rootNote": 35, "manualOverride": true } ] })");

    // Letter case and the direction of slashes differ from the record, yet it must still be found.
    const auto boom = lookup("C:/KITS/boom.wav");
    EXPECT_EQ(boom.rootNote, 31);
    EXPECT_EQ(boom.source, "default");
    EXPECT_TRUE(boom.manualOverride);

    const auto plain = lookup("/kits/plain.wav");
    EXPECT_EQ(plain.rootNote, 41);
    EXPECT_FLOAT_EQ(plain.confidence, 0.8f);
    EXPECT_EQ(plain.source, "cache");
    EXPECT_EQ(lookup("/elsewhere/PLAIN.wav").rootNote, 41); // by file name

    const auto held = lookup("/kits/held.wav");
    // Huge values end at the nearest limit: 127 for the root, 0 for the low end, 1 for confidence
    // and 100 for cents. The high end is missing from the record and takes its default of 48.
    EXPECT_EQ(held.rootNote, 127);
    EXPECT_EQ(held.usableLow, 0);
    EXPECT_EQ(held.usableHigh, 48);
    EXPECT_FLOAT_EQ(held.confidence, 1.0f);
    EXPECT_FLOAT_EQ(held.fineTuneCents, 100.0f);

    const auto named = lookup("named sub");
    EXPECT_EQ(named.rootNote, 33);
    // A record found only by name gets a lower default confidence, 0.5, than the 0.8 of a record
    // with a path.
    EXPECT_FLOAT_EQ(named.confidence, 0.5f);
    EXPECT_EQ(named.source, "default");
    EXPECT_EQ(lookup("/kits/manual.wav").rootNote, 35);
}

TEST_F(Eight08CalibrationTest, replacingTheRecordsOfAManualDefaultNeedsAManualCacheRecord)
{
    writeDefaults(R"({ "samples": [ { "path": "/kits/a.wav", "rootNote": 31, "manualOverride": true } ] })");
    // Both records are manual, so the usual order applies again and the cache wins with 38.
    writeCache(R"({ "samples": [ { "path": "/kits/a.wav", "rootNote": 38, "manualOverride": true } ] })");
    EXPECT_EQ(lookup("/kits/a.wav").rootNote, 38);
}

TEST_F(Eight08CalibrationTest, malformedFilesAreSkipped)
{
    writeDefaults("{ not json");
    // This is valid JSON, but samples is an object where a list is needed. Neither file yields a
    // record and a.wav contains no note name, so the C2 tuning answers.
    writeCache(R"({ "samples": { "path": "/kits/a.wav" } })");
    EXPECT_EQ(lookup("/kits/a.wav").source, "assumed_c2");
}

TEST(Eight08CalibrationDefaults, theProgramsOwnDefaultsCoverTheCatalogue808s)
{
    // This test doesn't use the fixture, so the lookup reads the defaults that belong to the
    // program itself. The resets before and after keep records from passing between it and other
    // tests.
    Eight08CalibrationStore::instance().resetForTesting();
    for (const char* id : { "808-long", "808-dirty", "808-short", "808-slide", "bass-808-growl" })
    {
        const auto r = Eight08CalibrationStore::instance().lookup(id);
        EXPECT_EQ(r.source, "default") << id;
        EXPECT_LT(r.usableLow, r.usableHigh) << id;
    }
    Eight08CalibrationStore::instance().resetForTesting();
}
