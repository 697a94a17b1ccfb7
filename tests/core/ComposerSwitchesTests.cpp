/*
 * Checks the composer switches and the static functions of ZarvikTrelmProcessor that read and
 * write them. Both sides work on one shared state, so a test sets a switch directly and asks the
 * processor, or calls the processor and reads the switch.
 */
#include "processor/ZarvikTrelmProcessor.h"

#include <gtest/gtest.h>

class ComposerSwitchesTest : public ::testing::Test
{
protected:
    void SetUp() override { resetComposerSwitchesForTesting(); }
    void TearDown() override { resetComposerSwitchesForTesting(); }
};

TEST_F(ComposerSwitchesTest, startValuesAndNoListeningLockBeforeAnyComposition)
{
    // A reference to the live switches and not a snapshot.
    const auto& s = composerSwitches();
    EXPECT_EQ(s.engineMode, 0);
    EXPECT_FALSE(s.variantB);
    EXPECT_FALSE(s.traceEnabled);
    EXPECT_TRUE(s.phaseAEnabled);
    EXPECT_FALSE(s.lineEngineEnabled);
    EXPECT_FALSE(ZarvikTrelmProcessor::isListenLocked());
    EXPECT_TRUE(ZarvikTrelmProcessor::getListenTakeId().isEmpty());

    // A lock needs a seed as well.
    listenAbState().locked = true;
    EXPECT_FALSE(ZarvikTrelmProcessor::isListenLocked());
    listenAbState().seed = 7;
    EXPECT_TRUE(ZarvikTrelmProcessor::isListenLocked());
    EXPECT_EQ(ZarvikTrelmProcessor::getLockedSeed(), 7);
}

TEST_F(ComposerSwitchesTest, selectingAnEngineSetsModeAndVariant)
{
    EXPECT_EQ(ZarvikTrelmProcessor::selectEngine(0), 1);
    EXPECT_FALSE(composerSwitches().variantB);
    EXPECT_FALSE(composerSwitches().traceEnabled); // left as it was

    // Only the second engine turns tracing on, and going back to the first does not turn it off
    // again; the return value is the index plus one.
    EXPECT_EQ(ZarvikTrelmProcessor::selectEngine(1), 2);
    EXPECT_TRUE(composerSwitches().variantB);
    EXPECT_TRUE(composerSwitches().traceEnabled);

    EXPECT_EQ(ZarvikTrelmProcessor::selectEngine(0), 1);
    EXPECT_FALSE(composerSwitches().variantB);
    EXPECT_TRUE(composerSwitches().traceEnabled);

    const std::pair<int, bool> modes[] = { { 0, false }, { 1, false }, { 2, true }, { 3, true } };
    for (auto [mode, perf] : modes)
    {
        composerSwitches().engineMode = mode;
        EXPECT_EQ(ZarvikTrelmProcessor::isPerfEngineSelected(), perf) << mode;
    }
}

TEST_F(ComposerSwitchesTest, phaseASwitchTurnsTracingOnAndGatesTheHipHopTest)
{
    struct Case
    {
        const char* text;
        bool expected;
    };
    // Case, spaces and hyphens do not count, so "h i p h o p" matches, and other words may stand
    // in front. An underscore is kept, so "hip_hop" fails.
    const Case cases[] = {
        { "Hip-Hop", true },  { "dark hip hop", true }, { "HIPHOP", true }, { "hip_hop", false },
        { "trap", false },    { "", false },            { "h i p h o p", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(isHipHopPhaseA(c.text), c.expected) << c.text;

    // Tracing comes on even though the switch is being turned off, and with it off a genre that
    // matched above no longer does.
    ZarvikTrelmProcessor::setPhaseAEnabled(false);
    EXPECT_FALSE(ZarvikTrelmProcessor::isPhaseAEnabled());
    EXPECT_TRUE(composerSwitches().traceEnabled);
    EXPECT_FALSE(isHipHopPhaseA("Hip-Hop"));

    // Set by hand first, since it is off after a reset and disabling it would otherwise prove
    // nothing.
    composerSwitches().lineEngineEnabled = true;
    ZarvikTrelmProcessor::disableLineEngine();
    EXPECT_FALSE(composerSwitches().lineEngineEnabled);
}

TEST_F(ComposerSwitchesTest, openingTheEditorSelectsTheCurrentEngineWithTracing)
{
    // No engine is selected beforehand, so mode, variant and tracing must all change from their
    // start values in this one call.
    applyEditorComposerSwitches();
    const auto& s = composerSwitches();
    EXPECT_EQ(s.engineMode, 3);
    EXPECT_TRUE(s.variantB);
    EXPECT_TRUE(s.traceEnabled);
    EXPECT_TRUE(s.phaseAEnabled);
}
