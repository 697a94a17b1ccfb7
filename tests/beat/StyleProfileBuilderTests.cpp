/*
 * Pins down how a free-text request (genre, mood, reference words, seed and an optional climate)
 * is turned into a style profile. Most tests build a profile and check chosen fields; two call the
 * family and mood steps directly, so that a failure there points to the step itself. The last one
 * replays stored requests and compares the whole document as text. The fixture clears the shared
 * patch registry around each test, so results do not depend on test order.
 */
#include "beat/StyleProfileBuilder.h"
#include "beat/StyleProfileJson.h"

#include "composition/MelodicPatches.h"

#include <gtest/gtest.h>

namespace
{
// The sound choice remembers families across takes; every test starts with none remembered.
class StyleProfileBuilder : public ::testing::Test
{
protected:
    void SetUp() override { MelodicPatchRegistry::instance().resetForTesting(); }
    // The registry is a process-wide singleton, so it is cleared on the way out as well. Otherwise
    // tests of other suites in the same binary would start with the families picked here.
    void TearDown() override { SetUp(); }
};

// Turning the profile into JSON text lets one string comparison cover each field that
// styleProfileToVar writes, and a failure prints both texts.
juce::String dump(const StyleProfile& p)
{
    return juce::JSON::toString(styleProfileToVar(p));
}
} // namespace

TEST_F(StyleProfileBuilder, anEmptyRequestIsAPedalTrapWithAirSounds)
{
    const auto p = buildStyleProfile("", "", "", 0, ChartClimate {});
    EXPECT_EQ(p.family, "trap");
    EXPECT_EQ(p.variant, "trap-air");
    EXPECT_EQ(p.progressionName, "i - VI (slow pedal)");
    // Degrees count from zero, so 0, 0, 5, 5 is two slots of i followed by two of VI, matching the
    // progression name.
    EXPECT_EQ(p.progression, (std::array<int, 4> { 0, 0, 5, 5 }));
    EXPECT_FLOAT_EQ(p.swing, 0.025f);
    EXPECT_FLOAT_EQ(p.density, 0.38f);
    EXPECT_EQ(p.scaleName, "Natural Minor");
    EXPECT_TRUE(p.isMinor);
    EXPECT_EQ(p.bars, 8);
    // A request seed of 0 must still come out as a nonzero profile seed.
    EXPECT_NE(p.seed, 0u);
    EXPECT_EQ(p.eight08PatchId, "808-short");
    EXPECT_EQ(p.bassPatchId, "ref-pulse-bass");
    ASSERT_EQ(p.referenceLayers.size(), 2u);
    EXPECT_TRUE(p.styleSummary.startsWith("trap  |  "));
}

TEST_F(StyleProfileBuilder, hipHopGenreNamesBuildTheTrapProfile)
{
    const auto trap = dump(buildStyleProfile("Trap", "dark", "", 5, ChartClimate {}));
    // The spellings differ in case, outer spaces and separators, yet must give the same profile as
    // plain "Trap".
    for (const char* alias : { "  Hip Hop/Trap/Rap ", "hip-hop", "HIP HOP", "HipHop" })
        EXPECT_EQ(dump(buildStyleProfile(alias, "dark", "", 5, ChartClimate {})), trap) << alias;
    // An extra word breaks the alias: the name has to match as a whole, not as a part of the text.
    EXPECT_NE(dump(buildStyleProfile("hip hop beats", "dark", "", 5, ChartClimate {})), trap);
}

TEST_F(StyleProfileBuilder, aKnownSongFixesTheTempoWhateverMoodAndSeed)
{
    for (const char* mood : { "", "sad", "hype", "chill" })
        for (int seed : { 1, 2, 99 })
        {
            const auto p = buildStyleProfile("pop", mood, "glass balloons", seed, ChartClimate {});
            EXPECT_FLOAT_EQ(p.bpm, 118.0f) << mood << " " << seed;
            EXPECT_EQ(p.matchedReference, "glass balloons");
        }
}

TEST_F(StyleProfileBuilder, darkHipHopSitsInTheSlowPocket)
{
    for (int seed : { 1, 2, 3, 4, 50 })
    {
        // Plain "rap" is expected in the hiphop family, unlike the "hip hop" spellings above,
        // which build the same profile as "Trap".
        const auto p = buildStyleProfile("rap", "dark", "", seed, ChartClimate {});
        EXPECT_TRUE(p.darkNight);
        EXPECT_EQ(p.family, "hiphop");
        EXPECT_GE(p.bpm, 70.0f);
        EXPECT_LE(p.bpm, 100.0f);
        EXPECT_TRUE(p.isMinor);
        EXPECT_TRUE(p.styleSummary.contains("  |  dark RUXA pocket"));
    }
    // The invented artist's world asks for the same pocket without a dark word.
    EXPECT_TRUE(buildStyleProfile("grime", "", "velmo krane", 3, ChartClimate {}).darkNight);
}

TEST_F(StyleProfileBuilder, moodGroupsSetScaleAndFeel)
{
    struct Case
    {
        const char* family;
        const char* emotion;
        int scaleKind;
        float darkness;
        float energy;
        bool minor;
    };
    const Case cases[] = {
        { "drill", "dark", 3, 0.9f, 0.7f, true },       { "hiphop", "dark", 1, 0.82f, 0.42f, true },
        { "hiphop", "evil", 3, 0.82f, 0.55f, true },    { "trap", "confident", 2, 0.2f, 0.9f, true },
        { "pop", "happy", 0, 0.2f, 0.9f, false },       { "pop", "heartbreak", 1, 0.75f, 0.35f, true },
        { "pop", "triumph", 0, 0.25f, 0.85f, false },   { "pop", "", 1, 0.5f, 0.65f, true },
    };
    for (const auto& c : cases)
    {
        StyleProfile p;
        // The family is set before the mood is applied because the same word depends on it: "dark"
        // gives scale kind 3 and darkness 0.9 for drill, but 1 and 0.82 for hiphop.
        p.family = c.family;
        applyMoodGroups(p, c.emotion);
        EXPECT_EQ(p.scaleKind, c.scaleKind) << c.family << " " << c.emotion;
        EXPECT_FLOAT_EQ(p.darkness, c.darkness) << c.emotion;
        EXPECT_FLOAT_EQ(p.energy, c.energy) << c.emotion;
        EXPECT_EQ(p.isMinor, c.minor) << c.emotion;
    }
}

TEST_F(StyleProfileBuilder, familiesComeFromTheFirstMatchingPhrase)
{
    struct Case
    {
        const char* text;
        const char* family;
    };
    // Near neighbours show which phrase decides: "UK Drill" is drill while "uk rap" is hiphop.
    // "polka" matches nothing and falls back to trap, as empty text does.
    const Case cases[] = { { "UK Drill", "drill" }, { "uk rap", "hiphop" }, { "deep house", "house" },
                           { "Afro swing", "afrobeats" }, { "R&B", "rnb" }, { "future bass", "edm" },
                           { "bluegrass", "country" }, { "", "trap" }, { "polka", "trap" } };
    for (const auto& c : cases)
        EXPECT_EQ(regionalFamily(c.text), c.family) << c.text;
}

TEST_F(StyleProfileBuilder, progressionsFollowTheRoadThatMadeTheProfile)
{
    for (int seed : { 1, 2, 3, 4, 5, 6 })
    {
        const auto trap = buildStyleProfile("trap", "", "", seed, ChartClimate {});
        EXPECT_EQ(trap.progressionName, "i - VI (slow pedal)");

        const auto silk = buildStyleProfile("rnb", "", "velour nights", seed, ChartClimate {});
        EXPECT_EQ(silk.variant, "silk");
        // The seed may move the choice among these four rows, so any of them passes; the trap
        // profile keeps one progression for all six seeds.
        const juce::StringArray rows { "1-6-4-7", "1-4-6-5", "1-5-6-4", "6-4-1-5" };
        EXPECT_TRUE(rows.contains(silk.progressionName)) << silk.progressionName;
        EXPECT_GE(silk.bpm, 72.0f);
        EXPECT_LE(silk.bpm, 96.0f);
    }
}

TEST_F(StyleProfileBuilder, aCountryGenreDropsAReferenceStyle)
{
    // The same reference words yield the "silk" variant under "rnb" in the test above; under
    // "country" both the variant and the matched reference must come back empty.
    const auto withReference = buildStyleProfile("country", "", "velour nights", 4, ChartClimate {});
    EXPECT_EQ(withReference.family, "country");
    EXPECT_TRUE(withReference.variant.isEmpty());
    EXPECT_TRUE(withReference.matchedReference.isEmpty());
}

TEST_F(StyleProfileBuilder, aClimateWithOutOfRangeIndicesIsHeldToItsTables)
{
    ChartClimate c;
    // The climate has to be marked valid, or its values might be skipped and the limits below
    // would prove nothing.
    c.valid = true;
    c.rhythm = 99;
    c.contour = -40;
    c.scaleHint = 12;
    c.energy = 7.0f;
    const auto p = buildStyleProfile("", "", "", 1, c);
    EXPECT_GE(p.scaleKind, 0);
    EXPECT_LE(p.scaleKind, 7);
    EXPECT_LE(p.rhythm, 7);
    // A contour of -1 is still allowed, so the lower limit is -1 here and 0 for the scale kind.
    EXPECT_GE(p.contour, -1);
    EXPECT_LE(p.energy, 1.0f);
}

TEST_F(StyleProfileBuilder, theGoldenProfilesAreReproducedExactly)
{
    const auto file = juce::File(ZARVIK_SOURCE_DIR).getChildFile("tests/golden/style-profiles.json");
    const auto stored = file.loadFileAsString();
    // The requests are read from the stored document and built again, so the file is both input
    // and expected output. The text comparison also makes order and formatting count.
    const auto requests = styleRequestsFromDocument(stored);
    // Guards against two nearly empty documents comparing equal; loadFileAsString returns an empty
    // string when the file cannot be read.
    ASSERT_GE(requests.size(), 30u);
    // Regenerate with "zarvik-dev style --write-golden tests/golden/style-profiles.json".
    EXPECT_EQ(styleProfileDocument(requests), stored);
}
