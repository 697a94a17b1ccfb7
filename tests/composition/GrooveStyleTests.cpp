/*
 * Checks how a style profile becomes a groove: phrase layout, feel values, style words and
 * register, plus the chord comping settings per genre. Building a groove also sets the base and
 * trend weights on the shared trend engine, which then blends the feel values. That engine and the
 * composer switches outlive a single call, so the fixture resets both before and after each test.
 */
#include "composition/GrooveStyle.h"

#include "core/ComposerSwitches.h"
#include "style/GenreCatalogue.h"
#include "style/TrendEngine.h"

#include <gtest/gtest.h>

namespace
{
// The trend engine is a singleton, so weights set by one test would still be there for the next.
class GrooveStyleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetComposerSwitchesForTesting();
        TrendBiasEngine::instance().resetForTesting();
    }
    void TearDown() override { SetUp(); }
};
} // namespace

TEST_F(GrooveStyleTest, phraseLayoutFollowsTheBarCount)
{
    struct Case
    {
        int bars, phraseBars, phraseCount;
    };
    // A phrase is half the bars but at least 2, and the count is the bars divided by that, at
    // least 1. For 6 bars this gives 3 and 2; for 2 bars the half is raised to 2, leaving one
    // phrase; 0 bars still give one phrase of 2.
    const Case cases[] = { { 8, 4, 2 }, { 4, 2, 2 }, { 2, 2, 1 }, { 6, 3, 2 }, { 16, 8, 2 }, { 0, 2, 1 } };
    for (const auto& c : cases)
    {
        StyleProfile p;
        p.bars = c.bars;
        const auto g = makeGrooveStyle(p, "trap");
        EXPECT_EQ(g.phraseBars, c.phraseBars) << c.bars;
        EXPECT_EQ(g.phraseCount, c.phraseCount) << c.bars;
    }
}

TEST_F(GrooveStyleTest, derivedFeelValues)
{
    StyleProfile p;
    p.genreId = "generic"; // no trend biases for generic: the derived values show through
    p.energy = 0.9f;
    p.darkness = 0.2f;
    // A density above 1 is deliberate: the rest chance is one minus the density, so 1.2 would give
    // -0.2 and is held at 0. At density 0 it reaches 1.
    p.density = 1.2f;
    p.syncopation = 0.4f;
    auto g = makeGrooveStyle(p, "");
    EXPECT_NEAR(g.space, 0.135f, 1e-6f);
    EXPECT_FLOAT_EQ(g.restChance, 0.0f);
    EXPECT_FLOAT_EQ(g.syncopation, 0.62f);
    p.density = 0.0f;
    EXPECT_FLOAT_EQ(makeGrooveStyle(p, "").restChance, 1.0f);

    // Seed 0 is replaced by 1, while other seeds such as 42 pass through unchanged.
    p.seed = 0;
    EXPECT_EQ(makeGrooveStyle(p, "").seed, 1);
    p.seed = 42;
    EXPECT_EQ(makeGrooveStyle(p, "").seed, 42);
}

TEST_F(GrooveStyleTest, styleWordsByFamilyAndDarkNight)
{
    struct Case
    {
        const char* family;
        const char* genreId;
        bool darkNight;
        const char* bass;
        const char* groove;
        const char* melody;
        int low, high;
    };
    // The genre id can outweigh the family: a hiphop family with the ukdrill id still gets the
    // drill words. Within the drill family the id picks the melody, sparse_tense for ukdrill and
    // drill_cell for drill. The dark night row also narrows the register from 55 to 79 down to 57
    // to 72.
    const Case cases[] = {
        { "drill", "ukdrill", false, "808_sustain", "drill_stutter", "sparse_tense", 55, 79 },
        { "drill", "drill", false, "808_sustain", "drill_stutter", "drill_cell", 55, 79 },
        { "hiphop", "ukdrill", false, "808_sustain", "drill_stutter", "sparse_tense", 55, 79 },
        { "phonk", "trap", false, "808_sustain", "trap_grid", "hook", 55, 79 },
        { "Trap", "trap", false, "root_follow", "backbeat", "hook", 55, 79 },
        { "boombap", "boombap", false, "walking", "boom_bap", "hook", 55, 79 },
        { "edm", "house", false, "pulse", "four_on_floor", "arp", 55, 79 },
        { "country", "country", false, "root_follow", "backbeat", "hook", 55, 79 },
        { "trap", "trap", true, "root_follow", "backbeat", "sparse_motif", 57, 72 },
    };
    for (const auto& c : cases)
    {
        StyleProfile p;
        p.family = c.family;
        p.genreId = c.genreId;
        p.darkNight = c.darkNight;
        // An empty genre argument leaves the choice to the profile, so the result carries the
        // profile's id.
        const auto g = makeGrooveStyle(p, "");
        SCOPED_TRACE(c.family);
        EXPECT_EQ(g.genre, c.genreId);
        EXPECT_EQ(g.bassStyle, c.bass);
        EXPECT_EQ(g.grooveName, c.groove);
        EXPECT_EQ(g.melodyStyle, c.melody);
        EXPECT_EQ(g.registerLow, c.low);
        EXPECT_EQ(g.registerHigh, c.high);
    }

    StyleProfile hipHop;
    hipHop.family = "Hip Hop";
    // With no id set on the profile, the genre is derived from the family. A genre passed as the
    // argument goes before both.
    EXPECT_EQ(makeGrooveStyle(hipHop, "").genre, toGenreId("Hip Hop"));
    EXPECT_EQ(makeGrooveStyle(hipHop, "country").genre, "country");
}

TEST_F(GrooveStyleTest, trendWeightsAndBlendFollowTheGenre)
{
    struct Case
    {
        const char* genreId;
        bool darkNight, phaseA;
        float base, trend;
    };
    // Each pair adds up to 1. Country takes the smallest trend share, 0.03. Phase A cuts the share
    // from 0.15 to 0.06 for hiphop and for trap at dark night, but leaves ordinary trap at 0.15.
    const Case cases[] = {
        { "country", false, true, 0.97f, 0.03f }, { "hiphop", false, true, 0.94f, 0.06f },
        { "hiphop", false, false, 0.85f, 0.15f }, { "trap", true, true, 0.94f, 0.06f },
        { "trap", true, false, 0.85f, 0.15f },    { "trap", false, true, 0.85f, 0.15f },
    };
    for (const auto& c : cases)
    {
        composerSwitches().phaseAEnabled = c.phaseA;
        StyleProfile p;
        p.genreId = c.genreId;
        p.darkNight = c.darkNight;
        // The returned groove is dropped on purpose, since this row is about the weights the call
        // leaves on the shared engine.
        makeGrooveStyle(p, "");
        EXPECT_FLOAT_EQ(TrendBiasEngine::instance().baseWeight, c.base) << c.genreId;
        EXPECT_FLOAT_EQ(TrendBiasEngine::instance().trendWeight, c.trend) << c.genreId;
    }

    // The five feel values are the engine's blend; the tempo stays as the profile had it.
    composerSwitches().phaseAEnabled = true;
    StyleProfile trap;
    trap.genreId = "trap";
    trap.density = 0.5f;
    trap.energy = 0.6f;
    trap.darkness = 0.5f;
    trap.leap = 0.35f;
    trap.syncopation = 0.3f;
    const auto g = makeGrooveStyle(trap, "");
    // This has to run after makeGrooveStyle, so that the engine holds the weights set for this
    // genre. The syncopation passed in is 0.325 rather than the profile's 0.3, because the groove
    // derives its own value before blending.
    const auto expected = TrendBiasEngine::instance().adjust("trap", 0.5f, 0.6f, 0.5f, 0.325f, 140.0f, 0.35f, "");
    EXPECT_FLOAT_EQ(g.density, expected.density);
    EXPECT_FLOAT_EQ(g.energy, expected.energy);
    EXPECT_FLOAT_EQ(g.darkness, expected.darkness);
    EXPECT_FLOAT_EQ(g.syncopation, expected.syncopation);
    EXPECT_FLOAT_EQ(g.leap, expected.leap);
    EXPECT_FLOAT_EQ(g.bpm, 140.0f);
}

TEST_F(GrooveStyleTest, compingParamsPerGenre)
{
    struct Case
    {
        const char* name;
        bool phaseA;
        float presence, space, fullness, chordRate;
        int maxLayers;
    };
    // Phase A thins hiphop out: presence falls from 0.48 to 0.44, space grows from 0.32 to 0.4 and
    // the layers drop from 3 to 2. "UKDrill" is found despite its capitals and differs from plain
    // "drill".
    const Case cases[] = {
        { "rnb", true, 0.55f, 0.38f, 0.72f, 2.0f, 3 },     { "UKDrill", true, 0.18f, 0.7f, 0.24f, 1.0f, 3 },
        { "drill", true, 0.22f, 0.62f, 0.28f, 1.0f, 3 },   { "phonk", true, 0.28f, 0.55f, 0.35f, 1.0f, 3 },
        { "hiphop", true, 0.44f, 0.4f, 0.52f, 2.0f, 2 },   { "hiphop", false, 0.48f, 0.32f, 0.55f, 2.0f, 3 },
        { "boombap", true, 0.42f, 0.4f, 0.48f, 1.0f, 2 },  { "country", true, 0.7f, 0.15f, 0.5f, 2.0f, 3 },
        { "house", true, 0.55f, 0.25f, 0.5f, 2.0f, 0 },
    };
    for (const auto& c : cases)
    {
        composerSwitches().phaseAEnabled = c.phaseA;
        GenreProfile profile;
        profile.name = c.name;
        const auto comping = compingParamsFor(profile);
        SCOPED_TRACE(c.name);
        EXPECT_FLOAT_EQ(comping.presence, c.presence);
        EXPECT_FLOAT_EQ(comping.space, c.space);
        EXPECT_FLOAT_EQ(comping.fullness, c.fullness);
        EXPECT_FLOAT_EQ(comping.chordRate, c.chordRate);
        EXPECT_EQ(comping.maxLayers, c.maxLayers);
        // Comping is on for each genre in the table, so switching it off is left to a profile's
        // own settings, as below.
        EXPECT_TRUE(comping.enabled);
    }

    GenreProfile own;
    own.name = "trap";
    // A profile that brings its own comping keeps it: presence stays 0.9 and the disabled flag
    // survives, instead of being overwritten by the genre's values.
    own.comping.maxLayers = 3;
    own.comping.presence = 0.9f;
    own.comping.enabled = false;
    const auto kept = compingParamsFor(own);
    EXPECT_FLOAT_EQ(kept.presence, 0.9f);
    EXPECT_FALSE(kept.enabled);
}
