/*
 * Tests how a genre's trend shifts the feel of a beat. The provider turns genre and mood into
 * small deltas; the engine bounds and normalises its two weights, adds each delta times the trend
 * weight to the incoming value, and clamps the result. The engine is one shared instance whose
 * weights and provider these tests change directly, so the fixture resets it around each test.
 */
#include "style/TrendEngine.h"

#include <gtest/gtest.h>

namespace
{
// The reset after the test matters as much as the one before: a removed provider or a changed
// weight would otherwise stay in the shared engine for whatever runs next in the process.
class TrendEngineTest : public ::testing::Test
{
protected:
    void SetUp() override { TrendBiasEngine::instance().resetForTesting(); }
    void TearDown() override { TrendBiasEngine::instance().resetForTesting(); }
};
} // namespace

TEST_F(TrendEngineTest, trapLeansItsFeelByTheTrendWeight)
{
    // The numbers stand for density, energy, darkness, syncopation, tempo and leap, in that order.
    // Density, for example, becomes 0.5 + 0.08 * 0.15 = 0.512, where 0.08 is trap's delta and 0.15
    // the trend weight.
    const auto r = TrendBiasEngine::instance().adjust("trap", 0.5f, 0.6f, 0.5f, 0.4f, 140.0f, 0.35f, "");
    EXPECT_NEAR(r.density, 0.512f, 1e-6f);
    EXPECT_NEAR(r.energy, 0.609f, 1e-6f);
    EXPECT_NEAR(r.darkness, 0.506f, 1e-6f);
    EXPECT_NEAR(r.syncopation, 0.4075f, 1e-6f);
    EXPECT_FLOAT_EQ(r.tempo, 140.0f);
    EXPECT_NEAR(r.leap, 0.35f, 1e-6f);
    EXPECT_NEAR(r.baseWeight, 0.85f, 1e-6f);
    EXPECT_NEAR(r.trendWeight, 0.15f, 1e-6f);
    EXPECT_TRUE(r.biases.valid);
    EXPECT_EQ(r.biases.provider, "manual_dataset");
    EXPECT_EQ(r.biases.version, "1.0");
    EXPECT_EQ(r.biases.note, "manual_dataset biases for trap");
}

TEST_F(TrendEngineTest, biasesPerGenre)
{
    struct Case
    {
        const char* genre;
        const char* mood;
        float energy, darkness, density, syncopation;
        bool preferMinor;
        const char* modes;
    };
    // Letter case does not matter in the genre, but blanks do: "TrAp" gets trap's deltas and "
    // trap" gets none. For trap and hiphop a mood containing "dark" in any case lifts the darkness
    // delta from 0.04 to 0.1.
    const Case cases[] = {
        {"trap", "", 0.06f, 0.04f, 0.08f, 0.05f, true, "Natural Minor,Phrygian"},
        {"TrAp", "Very DARK", 0.06f, 0.1f, 0.08f, 0.05f, true, "Natural Minor,Phrygian"},
        {"hiphop", "dark, confident", 0.06f, 0.1f, 0.02f, 0.05f, true, "Natural Minor,Phrygian"},
        {"hiphop", "", 0.06f, 0.04f, 0.02f, 0.05f, true, "Natural Minor,Phrygian"},
        {"rnb", "dark", -0.04f, 0.0f, -0.05f, 0.06f, true, "Dorian"},
        {"house", "", 0.1f, 0.0f, 0.06f, 0.0f, false, "Major,Minor"},
        {"country", "", 0.0f, 0.0f, 0.0f, 0.0f, false, "Major"},
        {"boombap", "dark", -0.05f, 0.03f, 0.0f, -0.02f, true, ""},
        {"drill", "dark", 0.0f, 0.0f, 0.0f, 0.0f, true, ""},
        {"ukdrill", "", 0.0f, 0.0f, 0.0f, 0.0f, true, ""},
        {"generic", "", 0.0f, 0.0f, 0.0f, 0.0f, true, ""},
        {" trap", "", 0.0f, 0.0f, 0.0f, 0.0f, true, ""},
        {"", "", 0.0f, 0.0f, 0.0f, 0.0f, true, ""},
    };
    const ManualDatasetTrendProvider provider;
    EXPECT_FALSE(provider.isOnline());
    for (const auto& c : cases)
    {
        const auto b = provider.biasesFor(c.genre, c.mood);
        // Holds for unknown and empty genres as well, so valid tells that a provider answered, not
        // that it knew the genre.
        EXPECT_TRUE(b.valid) << c.genre;
        EXPECT_EQ(b.genre, c.genre);
        EXPECT_EQ(b.note, juce::String("manual_dataset biases for ") + c.genre);
        EXPECT_FLOAT_EQ(b.energyDelta, c.energy) << c.genre;
        EXPECT_FLOAT_EQ(b.darknessDelta, c.darkness) << c.genre << " " << c.mood;
        EXPECT_FLOAT_EQ(b.densityDelta, c.density) << c.genre;
        EXPECT_FLOAT_EQ(b.syncopationDelta, c.syncopation) << c.genre;
        EXPECT_EQ(b.tempoDelta, 0.0f);
        EXPECT_EQ(b.leapDelta, 0.0f);
        EXPECT_EQ(b.preferMinor, c.preferMinor) << c.genre;
        EXPECT_EQ(b.preferredModes.joinIntoString(","), c.modes) << c.genre;
    }
}

TEST_F(TrendEngineTest, weightsAreBoundedAndNormalised)
{
    struct Case
    {
        float base, trend;
        float expectedBase, expectedTrend;
    };
    // A base of 0.3 is raised to 0.55 and then divided by the sum of 0.70, giving about 0.786 and
    // 0.214. A trend of 0.9 is cut to 0.15 and a negative one to 0, while a base of 2.0 leaves the
    // trend no share.
    const Case cases[] = {
        {0.85f, 0.15f, 0.85f, 0.15f}, {0.3f, 0.15f, 0.55f / 0.70f, 0.15f / 0.70f},
        {0.85f, 0.9f, 0.85f, 0.15f},  {0.94f, 0.06f, 0.94f, 0.06f},
        {0.85f, -0.2f, 1.0f, 0.0f},   {2.0f, 0.5f, 1.0f, 0.0f},
    };
    auto& engine = TrendBiasEngine::instance();
    for (const auto& c : cases)
    {
        engine.baseWeight = c.base;
        engine.trendWeight = c.trend;
        const auto r = engine.adjust("house", 0.5f, 0.5f, 0.5f, 0.5f, 120.0f, 0.5f, "");
        EXPECT_NEAR(r.baseWeight, c.expectedBase, 1e-6f) << c.base << "/" << c.trend;
        EXPECT_NEAR(r.trendWeight, c.expectedTrend, 1e-6f) << c.base << "/" << c.trend;
        // 0.1 is the energy delta of house, so this checks that the reported weight is the one
        // applied.
        EXPECT_NEAR(r.energy, 0.5f + 0.1f * c.expectedTrend, 1e-6f) << c.base << "/" << c.trend;
    }
}

TEST_F(TrendEngineTest, valuesAreClampedWithOrWithoutAProvider)
{
    auto& engine = TrendBiasEngine::instance();
    // Runs once without a provider and once with it restored, since the clamping must not depend
    // on having one.
    for (int withProvider = 0; withProvider < 2; ++withProvider)
    {
        if (withProvider == 0)
            engine.provider.reset();
        else
            engine.resetForTesting();
        // Drill has only zero deltas, so what is clamped here is the input itself.
        const auto r = engine.adjust("drill", 0.0f, 0.99f, 0.01f, 1.5f, 250.0f, -1.0f, "");
        EXPECT_EQ(r.biases.valid, withProvider == 1);
        EXPECT_FLOAT_EQ(r.density, 0.05f);
        EXPECT_FLOAT_EQ(r.energy, 0.95f);
        EXPECT_FLOAT_EQ(r.darkness, 0.05f);
        EXPECT_FLOAT_EQ(r.syncopation, 0.95f);
        EXPECT_FLOAT_EQ(r.tempo, 200.0f);
        EXPECT_FLOAT_EQ(r.leap, 0.05f);
        EXPECT_FLOAT_EQ(engine.adjust("trap", 0.5f, 0.5f, 0.5f, 0.5f, 20.0f, 0.5f, "").tempo, 60.0f);
    }
    // The second pass put the provider back, so it has to be removed again. Without it the density
    // stays at 0.5, where trap's trend would make it 0.512.
    engine.provider.reset();
    const auto r = engine.adjust("trap", 0.5f, 0.6f, 0.5f, 0.4f, 140.0f, 0.35f, "dark");
    EXPECT_EQ(r.biases.provider, "none");
    EXPECT_FLOAT_EQ(r.density, 0.5f);
    EXPECT_FLOAT_EQ(r.energy, 0.6f);
}
