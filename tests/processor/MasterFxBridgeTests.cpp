/*
 * Checks the two-way link between the one-knob effect macros and their detail parameters, and
 * between the EQ graph and its parameters. On the test's own thread a write moves its partners
 * before the call returns; from the audio thread it is only noted, and the partners move when the
 * message thread runs. Saving a state in between must already include the pending moves. Other
 * tests cover section resets, a graph that outlives seeding from parameters, and two threads
 * writing at once.
 */
#include "online/MessageThreadWait.h"
#include "processor/ProcessorFixtures.h"
#include "support/CountingAllocator.h"

#include <thread>

using namespace zarvik::test;

namespace
{
// A parameter and the value it should hold, in the parameter's own units rather than the host's 0
// to 1.
struct Expected
{
    const char* id;
    float value;
};

// One write and everything it should bring about, read back after that single write.
struct MacroCase
{
    const char* moved;
    float value;
    std::vector<Expected> expected;
};

// Counts every parameter write the processor makes.
struct WriteCounter final : juce::AudioProcessorValueTreeState::Listener
{
    void parameterChanged(const juce::String&, float) override { ++writes; }
    // A plain int is enough here because the test that uses it writes and reads on one thread.
    int writes = 0;
};

// Google Test builds a new fixture for each test, so no parameter value carries over. The
// processor is a member and is therefore constructed before SetUp runs.
struct MasterFxBridge : ::testing::Test
{
    void SetUp() override { resetProcessWideStores(); }
    ZarvikTrelmProcessor processor;
};
} // namespace

TEST_F(MasterFxBridge, macrosAndDetailsMoveEachOther)
{
    // Parameters snap to their steps, so results are compared to within one step.
    const MacroCase cases[] = {
        { "fxComp", 0.5f,
          { { "fxCompThresh", -15.0f }, { "fxCompRatio", 4.5f }, { "fxCompAttack", 8.0f }, { "fxCompRelease", 140.0f },
            { "fxCompMakeup", 2.0f }, { "fxCompKnee", 6.0f }, { "fxCompMix", 1.0f }, { "fxComp", 0.5f } } },
        { "fxEqLow", 1.0f, { { "fxEqLowGain", 8.0f } } },
        { "fxEqMid", 0.0f, { { "fxEqMidGain", -6.0f } } },
        { "fxEqHigh", 1.0f, { { "fxEqHighGain", 7.0f } } },
        { "fxDelay", 1.0f, { { "fxDelayMix", 0.42f }, { "fxDelayFeedback", 0.57f } } },
        { "fxReverb", 1.0f,
          { { "fxReverbRoom", 0.8f }, { "fxReverbDamp", 0.45f }, { "fxReverbWet", 0.55f }, { "fxReverbDecay", 3.2f } } },
        { "fxLimit", 1.0f, { { "fxLimitInput", 6.0f }, { "fxLimitCeiling", -1.6f }, { "fxLimitThresh", -4.0f } } },
        { "fxEqLowGain", 8.0f, { { "fxEqLow", 1.0f } } },
        { "fxEqLowGain", 20.0f, { { "fxEqLow", 1.0f } } },
        { "fxEqMidGain", -6.0f, { { "fxEqMid", 0.0f } } },
        { "fxEqHighGain", 0.0f, { { "fxEqHigh", 0.5f } } },
        { "fxDelayMix", 0.21f, { { "fxDelay", 0.5f } } },
        { "fxReverbWet", 0.9f, { { "fxReverb", 1.0f } } },
        { "fxLimitInput", 3.0f, { { "fxLimit", 0.5f } } },
        { "fxLimitInput", -5.0f, { { "fxLimit", 0.0f } } },
        { "fxLimitThresh", -4.0f, { { "fxLimitInput", 5.25f }, { "fxLimit", 0.875f } } },
    };
    for (const auto& c : cases)
    {
        // A new processor per case, since the previous case has moved parameters on both sides of
        // the link.
        ZarvikTrelmProcessor fresh;
        setParameter(fresh, c.moved, c.value);
        // With a step of 0.01, snapping to the nearest step moves a value by at most 0.005; the
        // tolerance adds a little for float rounding.
        for (const auto& e : c.expected)
            EXPECT_NEAR(parameter(fresh, e.id), e.value, 0.0051f) << c.moved << " = " << c.value << " -> " << e.id;
    }
}

TEST_F(MasterFxBridge, compressorDetailsMoveTheMacroFromThresholdAndRatio)
{
    // The macro depends on both values, so it is checked once both stand where a macro of 0.5
    // would put them: ratio 4.5 and threshold -15.
    setParameter(processor, "fxCompRatio", 4.5f);
    setParameter(processor, "fxCompThresh", -15.0f);
    EXPECT_NEAR(parameter(processor, "fxComp"), 0.5f, 0.0051f);
    const float before = parameter(processor, "fxComp");
    setParameter(processor, "fxCompMakeup", 9.0f);
    EXPECT_NEAR(parameter(processor, "fxComp"), before, 1e-6f) << "makeup does not enter the macro";
}

TEST_F(MasterFxBridge, sectionsOutsideTheMovedOneNeverChange)
{
    // Covers a detail of each other effect section and three parameters outside the effects, so a
    // write that spills over into another section shows up.
    const char* untouched[] = { "fxDelayMix", "fxReverbWet", "fxLimitInput", "fxEqLowGain", "gain", "hatMix", "bpm" };
    std::vector<float> before;
    for (auto* id : untouched)
        before.push_back(parameter(processor, id));
    setParameter(processor, "fxComp", 0.9f);
    // Compared exactly, because a parameter that was not written cannot have moved even by
    // rounding.
    for (size_t i = 0; i < std::size(untouched); ++i)
        EXPECT_EQ(parameter(processor, untouched[i]), before[i]) << untouched[i];
}

TEST_F(MasterFxBridge, sectionResetsWriteTheirDefaults)
{
    setParameter(processor, "fxComp", 1.0f);
    setParameter(processor, "fxDelay", 1.0f);
    setParameter(processor, "fxReverb", 1.0f);
    setParameter(processor, "fxLimit", 1.0f);
    // No macro case above moves this switch, so it is turned off by hand. Otherwise its default of
    // 1 would hold even if the reset skipped it.
    setParameter(processor, "fxLimitTruePeak", 0.0f);
    processor.resetMasterCompressorParameters();
    processor.resetMasterDelayParameters();
    processor.resetMasterReverbParameters();
    processor.resetMasterLimiterParameters();

    // The macros are expected to follow the details written by the reset: 0.05 / 0.42 = 0.119 and
    // 0.1 / 0.55 = 0.182, which snap to 0.12 and 0.18. The divisions are positions in their choice
    // lists, not times.
    const Expected defaults[] = {
        { "fxCompThresh", -13.2f }, { "fxCompRatio", 3.8f },      { "fxCompRelease", 152.0f },
        { "fxDelayMix", 0.05f },    { "fxDelayFeedback", 0.26f }, { "fxDelayDivision", 3.0f },
        { "fxReverbWet", 0.1f },    { "fxReverbDecay", 1.6f },    { "fxReverbDivision", 1.0f },
        { "fxLimitInput", 0.0f },   { "fxLimitCeiling", -1.0f },  { "fxLimitThresh", -0.5f },
        { "fxLimitTruePeak", 1.0f }, { "fxDelay", 0.05f / 0.42f }, { "fxReverb", 0.1f / 0.55f },
    };
    for (const auto& e : defaults)
        EXPECT_NEAR(parameter(processor, e.id), e.value, 0.0051f) << e.id;
}

TEST_F(MasterFxBridge, graphEditsReachOnlyTheBandsInUse)
{
    auto state = processor.getMasterEqState();
    // Band 1 gets a gain of 9 below but lies past the count, so the mid gain must keep its default
    // of -0.24.
    state.numBands = 1;
    state.bands[0].freqHz = 100.0f;
    state.bands[0].gainDb = 3.0f;
    state.bands[0].q = 12.0f;
    state.bands[1].gainDb = 9.0f;
    processor.setMasterEqState(state);
    // Setting the graph does not by itself stand for the parameters in these tests: each edit is
    // followed by this sync before they are read.
    processor.syncMasterEqParameters();
    EXPECT_NEAR(parameter(processor, "fxEqLowFreq"), 100.0f, 0.051f);
    EXPECT_NEAR(parameter(processor, "fxEqLowGain"), 3.0f, 0.0051f);
    EXPECT_NEAR(parameter(processor, "fxEqLowQ"), 4.0f, 0.0051f) << "Q 12 is written as 8, which the low Q caps";
    EXPECT_NEAR(parameter(processor, "fxEqMidGain"), -0.24f, 0.0051f) << "band 1 is outside the count";

    // The mid Q may go up to 8, so here the graph's own limit shows: 12 arrives as 8, where the
    // low band's parameter stopped at 4.
    state.numBands = 2;
    state.bands[1].q = 12.0f;
    processor.setMasterEqState(state);
    processor.syncMasterEqParameters();
    EXPECT_NEAR(parameter(processor, "fxEqMidQ"), 8.0f, 0.0051f);

    WriteCounter counter;
    for (auto* id : { "fxEqLowFreq", "fxEqLowGain", "fxEqLowQ", "fxEqMidFreq", "fxEqMidGain", "fxEqMidQ" })
        processor.getParameterTree().addParameterListener(id, &counter);
    // Writing back the state just read must be silent; otherwise a sync would send the host
    // automation for values that did not change.
    processor.setMasterEqState(processor.getMasterEqState());
    processor.syncMasterEqParameters();
    EXPECT_EQ(counter.writes, 0) << "an unchanged graph writes nothing";
    // The counter is local while the processor lives on in the fixture, so it must be unregistered
    // before it goes out of scope.
    for (auto* id : { "fxEqLowFreq", "fxEqLowGain", "fxEqLowQ", "fxEqMidFreq", "fxEqMidGain", "fxEqMidQ" })
        processor.getParameterTree().removeParameterListener(id, &counter);
}

TEST_F(MasterFxBridge, explicitEqStateOutlivesTheParameterSeed)
{
    auto state = flatParametricEqState();
    state.numBands = 2;
    state.bands[0].gainDb = -5.0f;
    processor.setMasterEqState(state);
    // Seeding from parameters gives way to a graph that was set explicitly: both the two bands and
    // the -5 dB gain survive the call.
    processor.initMasterEqFromParameters();
    EXPECT_EQ(processor.getMasterEqState().numBands, 2);
    EXPECT_FLOAT_EQ(processor.getMasterEqState().bands[0].gainDb, -5.0f);

    // Without an explicit graph the same call builds three bands from the parameters, in the order
    // low shelf, peak, high shelf.
    ZarvikTrelmProcessor seeded;
    setParameter(seeded, "fxEqHighGain", 4.0f);
    seeded.initMasterEqFromParameters();
    const auto eq = seeded.getMasterEqState();
    ASSERT_EQ(eq.numBands, 3);
    EXPECT_EQ(eq.bands[0].type, EqFilterType::LowShelf);
    EXPECT_EQ(eq.bands[1].type, EqFilterType::Peak);
    EXPECT_EQ(eq.bands[2].type, EqFilterType::HighShelf);
    EXPECT_NEAR(eq.bands[2].gainDb, 4.0f, 0.0051f);
}

TEST_F(MasterFxBridge, automationFromAnotherThreadCouplesWithoutRacing)
{
    // A host automating the macro from its own thread while the editor moves a detail must
    // leave every parameter at a value it can hold.
    std::atomic<bool> stop { false };
    std::thread host([&] {
        for (int i = 0; i < 2000 && !stop.load(); ++i)
            setParameter(processor, "fxComp", (float) (i % 100) / 100.0f);
    });
    // Walks the threshold from 0 down to -47, inside its range of -48 to 0, while the other thread
    // walks the macro from 0 to 0.99. Either write makes the bridge move the other's parameter.
    for (int i = 0; i < 2000; ++i)
        setParameter(processor, "fxCompThresh", -(float) (i % 48));
    stop.store(true);
    // The join must come before the reads below, so that they see settled values, and before the
    // captured locals end.
    host.join();
    for (auto* id : { "fxComp", "fxCompThresh", "fxCompRatio", "fxCompRelease" })
        EXPECT_TRUE(std::isfinite(parameter(processor, id))) << id;
}

TEST_F(MasterFxBridge, automationOnTheAudioThreadIsNotedWithoutAllocatingAndCoupledOnTheMessageThread)
{
    processor.prepareToPlay(44100.0, 512);
    processor.setPlaying(true);
    auto* macro = processor.getParameterTree().getParameter("fxComp");
    ASSERT_NE(macro, nullptr);
    const float thresholdBefore = parameter(processor, "fxCompThresh");

    // Starts at -1 so that a count that was never stored cannot pass for zero.
    long allocations = -1;
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 512);
        juce::MidiBuffer midi;
        // Room for events is reserved and twenty blocks are run before counting, so one-time
        // allocations of the first blocks are not charged to the automation.
        midi.ensureSize(16384);
        for (int block = 0; block < 20; ++block)
            processor.processBlock(buffer, midi);
        // As a host's automation arrives: the value is set on the audio thread, then the
        // block runs.
        startCountingAllocations();
        macro->setValueNotifyingHost(macro->convertTo0to1(0.5f));
        processor.processBlock(buffer, midi);
        allocations = stopCountingAllocations();
    });
    audio.join();

    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(parameter(processor, "fxCompThresh"), thresholdBefore) << "nothing is coupled on the audio thread";
    // A save before the message thread came round still holds what the macro moved.
    juce::MemoryBlock saved;
    // The message loop has not run yet, so the live threshold is still the old one. Saving must
    // work the macro's pending move into the state: 0.5 means a threshold of -15.
    processor.getStateInformation(saved);
    ZarvikTrelmProcessor reopened;
    reopened.setStateInformation(saved.getData(), (int) saved.getSize());
    EXPECT_NEAR(parameter(reopened, "fxCompThresh"), -15.0f, 0.0051f);
    // Pumps messages until the noted change is applied, for at most five seconds. The ratio and
    // release are read afterwards because they move with the same coupling.
    ASSERT_TRUE(runMessagesUntil([&] { return std::abs(parameter(processor, "fxCompThresh") + 15.0f) < 0.0051f; },
                                 5000));
    EXPECT_NEAR(parameter(processor, "fxCompRatio"), 4.5f, 0.0051f);
    EXPECT_NEAR(parameter(processor, "fxCompRelease"), 140.0f, 0.051f);
}

TEST_F(MasterFxBridge, hostTempoFromAnotherThreadArrivesOnTheMessageThread)
{
    const int composedTempo = processor.getTempo();
    // The starting song must not already have the tempo sent below, or its arrival could not be
    // seen.
    ASSERT_NE(composedTempo, 111);
    std::thread host([&] { setParameter(processor, "bpm", 111.0f); });
    host.join();
    // The host thread has finished, yet the song keeps its tempo: the change waits for the message
    // loop, which this test starts on the next line.
    EXPECT_EQ(processor.getTempo(), composedTempo);
    EXPECT_TRUE(runMessagesUntil([&] { return processor.getTempo() == 111; }, stateDeadlineMs));
}
