/*
 * Pins down what a host and its saved sessions rely on: the order, identifiers, ranges and
 * defaults of the parameters, how the tempo rounds, and what a state restores. The expected values
 * are written out as literal tables and compared with a newly built processor, so changing a
 * parameter means changing its row here as well. Two values have to be told apart throughout: the
 * normalised 0 to 1 that hosts send, and the plain value in the parameter's own units. The last
 * two tests cover bus layouts and seeking.
 */
#include "processor/ZarvikTrelmProcessor.h"
#include "processor/HostParameter.h"

#include <gtest/gtest.h>

// Samples the order at both ends and at a few places between. A parameter inserted in the middle
// shifts those behind it, so the later positions catch it.
TEST(ParameterTree, sixtyFiveParametersInHostOrder)
{
    ZarvikTrelmProcessor processor;
    const auto& params = processor.getParameters();
    // Asserted rather than expected, since the fixed positions read below would otherwise run past
    // the list.
    ASSERT_EQ(params.size(), 65);

    auto id = [&](int i) { return dynamic_cast<juce::RangedAudioParameter*>(params[i])->getParameterID(); };
    EXPECT_EQ(id(0), "followHost");
    EXPECT_EQ(id(1), "bpm");
    EXPECT_EQ(id(4), "fxOn");
    EXPECT_EQ(id(33), "fxDelayDivision");
    EXPECT_EQ(id(63), "fxLimitThresh");
    EXPECT_EQ(id(64), "fxTone");
    // The version hint is part of how JUCE identifies a parameter to some hosts, so the parameters
    // are held to one common value.
    for (auto* p : params)
        EXPECT_EQ(dynamic_cast<juce::RangedAudioParameter*>(p)->getVersionHint(), 1);
}

TEST(ParameterTree, defaultsAsTheHostShowsThem)
{
    ZarvikTrelmProcessor processor;
    auto& tree = processor.getParameterTree();
    struct Case
    {
        const char* id;
        const char* text;
    };
    // Text made from the default, not from the current value. For choices it is the entry at the
    // default position: 3 in the delay list is "1/8", 1 in the reverb list is "1/32".
    const Case cases[] = {
        { "fxDelayDivision", "1/8" }, { "fxReverbDivision", "1/32" }, { "fxReverbType", "ROOM" }, { "bpm", "140" },
    };
    for (const auto& c : cases)
    {
        auto* p = tree.getParameter(c.id);
        ASSERT_NE(p, nullptr) << c.id;
        EXPECT_EQ(p->getText(p->getDefaultValue(), 64), c.text) << c.id;
    }

    // The complete list of switches that start on. A boolean parameter missing from it is expected
    // to start off, so a new switch that starts on has to be added here.
    const char* onByDefault[] = { "followHost", "fxOn", "fxLimitTruePeak" };
    for (auto* p : processor.getParameters())
        if (auto* b = dynamic_cast<juce::RangedAudioParameter*>(p); b != nullptr && b->isBoolean())
        {
            const bool expected = std::any_of(std::begin(onByDefault), std::end(onByDefault),
                                              [&](const char* id) { return b->getParameterID() == id; });
            // A boolean still reports a normalised float, and half or more counts as on.
            EXPECT_EQ(b->getValue() >= 0.5f, expected) << b->getParameterID();
        }

    struct Raw
    {
        const char* id;
        float value;
    };
    // Read as current plain values of a new processor, whereas the table test below checks the
    // value the host resets to. For these entries the two agree.
    const Raw raws[] = {
        { "gain", 0.95f },           { "hatMix", 0.7f },         { "fxEqLowFreq", 180.0f },
        { "fxEqMidGain", -0.24f },   { "fxCompThresh", -13.2f }, { "fxCompRelease", 152.0f },
        { "fxDelayHighCut", 20000 }, { "fxReverbLowCut", 80 },   { "fxLimitCeiling", -1.0f },
        { "fxLimitThresh", -0.5f },  { "fxTone", 0.5f },
    };
    for (const auto& r : raws)
        EXPECT_NEAR(tree.getRawParameterValue(r.id)->load(), r.value, 1e-3) << r.id;
}

// Every row of the parameter table as the host sees it: identifier, name, kind, range,
// step, skew and default, in order.
TEST(ParameterTree, everyRowMatchesTheParameterTable)
{
    // The kind is compared apart from the range, because a range alone does not tell a switch from
    // a float running from 0 to 1.
    enum class Kind { Bool, Int, Float, Choice };
    struct Row
    {
        const char* id;
        const char* name;
        Kind kind;
        // Range and default are plain values. For a choice the maximum is the last position in its
        // list, so fourteen delay divisions give 13.
        float minimum, maximum, step, skew, defaultValue;
    };
    // Row order is host order: the loop below pairs row i with parameter i. A skew below 1 gives
    // the low end more of the travel: for fxEqLowFreq with 0.4, the middle of the control is 40 +
    // 460 * 0.5^2.5, about 121 Hz rather than 270.
    const Row rows[] = {
        { "followHost", "Follow Host Tempo", Kind::Bool, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f },
        { "bpm", "BPM", Kind::Int, 60.0f, 200.0f, 1.0f, 1.0f, 140.0f },
        { "gain", "Volume", Kind::Float, 0.0f, 1.5f, 0.01f, 1.0f, 0.95f },
        { "hatMix", "Hats", Kind::Float, 0.0f, 1.2f, 0.01f, 1.0f, 0.7f },
        { "fxOn", "Mix FX", Kind::Bool, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f },
        { "fxEqLow", "EQ Low", Kind::Float, 0.0f, 1.0f, 0.01f, 1.0f, 0.55f },
        { "fxEqMid", "EQ Mid", Kind::Float, 0.0f, 1.0f, 0.01f, 1.0f, 0.48f },
        { "fxEqHigh", "EQ High", Kind::Float, 0.0f, 1.0f, 0.01f, 1.0f, 0.58f },
        { "fxComp", "Comp", Kind::Float, 0.0f, 1.0f, 0.01f, 1.0f, 0.4f },
        { "fxDelay", "Delay", Kind::Float, 0.0f, 1.0f, 0.01f, 1.0f, 0.12f },
        { "fxReverb", "Reverb", Kind::Float, 0.0f, 1.0f, 0.01f, 1.0f, 0.18f },
        { "fxLimit", "Limit", Kind::Float, 0.0f, 1.0f, 0.01f, 1.0f, 0.55f },
        { "fxEqLowFreq", "EQ Low Freq", Kind::Float, 40.0f, 500.0f, 0.1f, 0.4f, 180.0f },
        { "fxEqLowGain", "EQ Low Gain", Kind::Float, -18.0f, 18.0f, 0.01f, 1.0f, 0.8f },
        { "fxEqLowQ", "EQ Low Q", Kind::Float, 0.1f, 4.0f, 0.01f, 1.0f, 0.7f },
        { "fxEqMidFreq", "EQ Mid Freq", Kind::Float, 200.0f, 6000.0f, 0.1f, 0.4f, 1200.0f },
        { "fxEqMidGain", "EQ Mid Gain", Kind::Float, -18.0f, 18.0f, 0.01f, 1.0f, -0.24f },
        { "fxEqMidQ", "EQ Mid Q", Kind::Float, 0.1f, 8.0f, 0.01f, 1.0f, 0.8f },
        { "fxEqHighFreq", "EQ High Freq", Kind::Float, 1500.0f, 16000.0f, 0.1f, 0.4f, 3200.0f },
        { "fxEqHighGain", "EQ High Gain", Kind::Float, -18.0f, 18.0f, 0.01f, 1.0f, 1.12f },
        { "fxEqHighQ", "EQ High Q", Kind::Float, 0.1f, 4.0f, 0.01f, 1.0f, 0.7f },
        { "fxCompThresh", "Comp Threshold", Kind::Float, -48.0f, 0.0f, 0.01f, 1.0f, -13.2f },
        { "fxCompRatio", "Comp Ratio", Kind::Float, 1.0f, 20.0f, 0.01f, 1.0f, 3.8f },
        { "fxCompAttack", "Comp Attack", Kind::Float, 0.1f, 100.0f, 0.01f, 0.4f, 8.0f },
        { "fxCompRelease", "Comp Release", Kind::Float, 5.0f, 1000.0f, 0.1f, 0.35f, 152.0f },
        { "fxCompMakeup", "Comp Makeup", Kind::Float, 0.0f, 24.0f, 0.01f, 1.0f, 1.6f },
        { "fxCompKnee", "Comp Knee", Kind::Float, 0.0f, 24.0f, 0.01f, 1.0f, 6.0f },
        { "fxCompMix", "Comp Mix", Kind::Float, 0.0f, 1.0f, 0.01f, 1.0f, 1.0f },
        { "fxCompBypass", "Comp Bypass", Kind::Bool, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f },
        { "fxDelayTime", "Delay Time", Kind::Float, 1.0f, 2000.0f, 0.1f, 0.4f, 375.0f },
        { "fxDelayFeedback", "Delay Feedback", Kind::Float, 0.0f, 0.95f, 0.01f, 1.0f, 0.26f },
        { "fxDelayMix", "Delay Mix", Kind::Float, 0.0f, 1.0f, 0.01f, 1.0f, 0.05f },
        { "fxDelaySync", "Delay Sync", Kind::Bool, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f },
        { "fxDelayDivision", "Delay Division", Kind::Choice, 0.0f, 13.0f, 1.0f, 1.0f, 3.0f },
        { "fxDelayWidth", "Delay Width", Kind::Float, 0.0f, 1.5f, 0.01f, 1.0f, 1.0f },
        { "fxDelayPingPong", "Delay Ping Pong", Kind::Bool, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f },
        { "fxDelayLowCut", "Delay Low Cut", Kind::Float, 0.0f, 2000.0f, 1.0f, 0.4f, 0.0f },
        { "fxDelayHighCut", "Delay High Cut", Kind::Float, 1000.0f, 20000.0f, 1.0f, 0.4f, 20000.0f },
        { "fxDelayOutput", "Delay Output", Kind::Float, -12.0f, 6.0f, 0.01f, 1.0f, 0.0f },
        { "fxDelayBypass", "Delay Bypass", Kind::Bool, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f },
        { "fxReverbType", "Reverb Type", Kind::Choice, 0.0f, 5.0f, 1.0f, 1.0f, 0.0f },
        { "fxReverbPreDelay", "Reverb Pre-Delay", Kind::Float, 0.0f, 250.0f, 0.1f, 0.4f, 12.0f },
        { "fxReverbSync", "Reverb Pre-Delay Sync", Kind::Bool, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f },
        { "fxReverbDivision", "Reverb Pre-Delay Div", Kind::Choice, 0.0f, 11.0f, 1.0f, 1.0f, 1.0f },
        { "fxReverbDecay", "Reverb Decay", Kind::Float, 0.1f, 20.0f, 0.01f, 0.35f, 1.6f },
        { "fxReverbRoom", "Reverb Size", Kind::Float, 0.0f, 1.0f, 0.01f, 1.0f, 0.45f },
        { "fxReverbDamp", "Reverb Damping", Kind::Float, 0.0f, 1.0f, 0.01f, 1.0f, 0.45f },
        { "fxReverbLowCut", "Reverb Low Cut", Kind::Float, 0.0f, 2000.0f, 1.0f, 0.4f, 80.0f },
        { "fxReverbHighCut", "Reverb High Cut", Kind::Float, 1000.0f, 20000.0f, 1.0f, 0.4f, 12000.0f },
        { "fxReverbWidth", "Reverb Width", Kind::Float, 0.0f, 1.0f, 0.01f, 1.0f, 1.0f },
        { "fxReverbEarly", "Reverb Early Reflections", Kind::Float, 0.0f, 1.0f, 0.01f, 1.0f, 0.55f },
        { "fxReverbWet", "Reverb Mix", Kind::Float, 0.0f, 1.0f, 0.01f, 1.0f, 0.1f },
        { "fxReverbOutput", "Reverb Output", Kind::Float, -12.0f, 6.0f, 0.01f, 1.0f, 0.0f },
        { "fxReverbBypass", "Reverb Bypass", Kind::Bool, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f },
        { "fxLimitInput", "Limit Input", Kind::Float, -12.0f, 18.0f, 0.01f, 1.0f, 0.0f },
        { "fxLimitCeiling", "Limit Ceiling", Kind::Float, -6.0f, 0.0f, 0.01f, 1.0f, -1.0f },
        { "fxLimitRelease", "Limit Release", Kind::Float, 20.0f, 1000.0f, 0.1f, 0.35f, 100.0f },
        { "fxLimitLookahead", "Limit Lookahead", Kind::Float, 0.0f, 10.0f, 0.01f, 1.0f, 1.5f },
        { "fxLimitStereoLink", "Limit Stereo Link", Kind::Float, 0.0f, 1.0f, 0.01f, 1.0f, 1.0f },
        { "fxLimitTruePeak", "Limit True Peak", Kind::Bool, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f },
        { "fxLimitOutput", "Limit Output", Kind::Float, -12.0f, 3.0f, 0.01f, 1.0f, 0.0f },
        { "fxLimitBypass", "Limit Bypass", Kind::Bool, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f },
        { "fxLimitAutoRelease", "Limit Auto Release", Kind::Bool, 0.0f, 1.0f, 1.0f, 1.0f, 0.0f },
        { "fxLimitThresh", "Limit Threshold (Legacy)", Kind::Float, -12.0f, 0.0f, 0.01f, 1.0f, -0.5f },
        { "fxTone", "Tone", Kind::Float, 0.0f, 1.0f, 0.01f, 1.0f, 0.5f },
    };
    // A state or an automation lane holds a position in these lists, so reordering entries or
    // inserting one before the end changes what a saved value means.
    const char* const choiceLists[][2] = {
        { "fxDelayDivision", "1/1,1/2,1/4,1/8,1/16,1/32,1/2 D,1/4 D,1/8 D,1/16 D,1/2 T,1/4 T,1/8 T,1/16 T" },
        { "fxReverbType", "ROOM,CHAMBER,PLATE,HALL,AMBIENT,SPRING" },
        { "fxReverbDivision", "1/64,1/32,1/16,1/8,1/64 D,1/32 D,1/16 D,1/8 D,1/64 T,1/32 T,1/16 T,1/8 T" },
    };

    ZarvikTrelmProcessor processor;
    const auto& params = processor.getParameters();
    // Both the row and the parameter are indexed by i, so the counts must match before the loop
    // starts.
    ASSERT_EQ(params.size(), (int) std::size(rows));
    for (int i = 0; i < params.size(); ++i)
    {
        const auto& row = rows[i];
        auto* p = dynamic_cast<juce::RangedAudioParameter*>(params[i]);
        ASSERT_NE(p, nullptr) << i;
        EXPECT_EQ(p->getParameterID(), row.id) << i;
        EXPECT_EQ(p->getName(100), row.name) << row.id;
        // The registered object is a HostParameter, and the JUCE type that shows the kind sits
        // behind meaning(). The kind is therefore tested on that inner parameter, while range,
        // name and default are read from the outer one.
        auto* hosted = dynamic_cast<HostParameter*>(p);
        ASSERT_NE(hosted, nullptr) << row.id;
        const auto* meaning = &hosted->meaning();
        // Exactly the pair of declared kind and actual class is accepted: a row marked Int fails
        // on a float parameter even if both have a step of 1.
        const bool kindMatches = (row.kind == Kind::Bool && dynamic_cast<const juce::AudioParameterBool*>(meaning) != nullptr)
                                 || (row.kind == Kind::Int && dynamic_cast<const juce::AudioParameterInt*>(meaning) != nullptr)
                                 || (row.kind == Kind::Float && dynamic_cast<const juce::AudioParameterFloat*>(meaning) != nullptr)
                                 || (row.kind == Kind::Choice && dynamic_cast<const juce::AudioParameterChoice*>(meaning) != nullptr);
        EXPECT_TRUE(kindMatches) << row.id;
        // Range fields are compared directly, but the default has been through the normalised form
        // and back, skew included. Its tolerance grows with the range: 0.00014 for the tempo and
        // 0.019 for a high cut spanning 19000.
        const auto& range = p->getNormalisableRange();
        EXPECT_FLOAT_EQ(range.start, row.minimum) << row.id;
        EXPECT_FLOAT_EQ(range.end, row.maximum) << row.id;
        EXPECT_FLOAT_EQ(range.interval, row.step) << row.id;
        EXPECT_FLOAT_EQ(range.skew, row.skew) << row.id;
        // The start-up beat moves some values, so the default is the one the host resets to.
        EXPECT_NEAR(range.convertFrom0to1(p->getDefaultValue()), row.defaultValue,
                    1.0e-6f * (row.maximum - row.minimum))
            << row.id;
        // The units are not given to the host as a label, so the expected label is empty for each
        // row, including gains and times.
        EXPECT_EQ(p->getLabel(), juce::String()) << row.id;
    }
    for (const auto& [id, list] : choiceLists)
    {
        // Looked up by identifier instead of position, so this check does not depend on the order
        // of the table.
        auto* hosted = dynamic_cast<HostParameter*>(processor.getParameterTree().getParameter(id));
        ASSERT_NE(hosted, nullptr) << id;
        auto* choice = dynamic_cast<const juce::AudioParameterChoice*>(&hosted->meaning());
        ASSERT_NE(choice, nullptr) << id;
        // Joining the entries compares names, order and count in one step.
        EXPECT_EQ(choice->choices.joinIntoString(","), list) << id;
    }
}

TEST(ParameterTree, tempoTakesOnlyWholeNumbersInItsRange)
{
    ZarvikTrelmProcessor processor;
    auto* bpm = processor.getParameterTree().getParameter("bpm");
    auto& raw = *processor.getParameterTree().getRawParameterValue("bpm");
    // The tempo is 60 + 140 * normalised, rounded to the nearest whole number: 0.503 gives 130.42
    // and so 130, while 0.5037 gives 130.518 and so 131.
    const std::pair<float, float> cases[] = { { 0.0f, 60.0f }, { 1.0f, 200.0f }, { 0.5f, 130.0f },
                                              { 0.503f, 130.0f }, { 0.5037f, 131.0f } };
    for (auto [normalised, expected] : cases)
    {
        bpm->setValueNotifyingHost(normalised);
        EXPECT_FLOAT_EQ(raw.load(), expected) << normalised;
    }
}

TEST(ParameterTree, stateRoundTripRestoresEveryValue)
{
    ZarvikTrelmProcessor a;
    // Copies the list of pointers, not the parameters, which still belong to the first processor.
    const auto params = a.getParameters();
    // Spreads the values over the range with a different one for neighbours: 0.37, 0.483, 0.596
    // and so on, wrapping at 1, so index 6 gets 0.048. Because macros and details move each other,
    // an early value may be changed by a later write. The comparison therefore uses what the first
    // processor holds in the end, not this formula.
    for (int i = 0; i < params.size(); ++i)
        params[i]->setValueNotifyingHost(std::fmod(0.37f + 0.113f * (float) i, 1.0f));

    juce::MemoryBlock state;
    a.getStateInformation(state);

    // A second instance starts from its own defaults, so matching values must have come through
    // the state.
    ZarvikTrelmProcessor b;
    b.setStateInformation(state.getData(), (int) state.getSize());
    // Reads by identifier, so a parameter object of the first processor can be used to find its
    // counterpart in the second.
    auto rawValue = [](ZarvikTrelmProcessor& p, juce::AudioProcessorParameter* param) {
        const auto id = dynamic_cast<juce::RangedAudioParameter*>(param)->getParameterID();
        return p.getParameterTree().getRawParameterValue(id)->load();
    };
    // Plain values are compared, after snapping, which is what the sound depends on.
    for (auto* param : params)
        EXPECT_FLOAT_EQ(rawValue(b, param), rawValue(a, param)) << param->getName(64);

    // Garbage state leaves the instance as it was.
    const char junk[] = "not a state";
    // The size includes the terminating zero, making 12 bytes that do not form a state.
    b.setStateInformation(junk, (int) sizeof(junk));
    // Index 5 is fxEqLow, whose default is 0.55. It stands in for the rest: had the junk reset the
    // instance, this value would no longer match the first processor's.
    EXPECT_FLOAT_EQ(rawValue(b, params[5]), rawValue(a, params[5]));
}

TEST(Processor, acceptsMonoOrStereoOutputWithOptionalInput)
{
    ZarvikTrelmProcessor processor;
    using Set = juce::AudioChannelSet;
    struct Case
    {
        Set input, output;
        bool accepted;
    };
    // Input and output widths need not agree, so stereo into mono is accepted, and the input may
    // be disabled. The output may not: stereo in with no output is refused, as is a 5.1 layout on
    // either side.
    const Case cases[] = {
        { Set::disabled(), Set::stereo(), true },     { Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), true },         { Set::disabled(), Set::mono(), true },
        { Set::disabled(), Set::create5point1(), false }, { Set::create5point1(), Set::mono(), false },
        { Set::stereo(), Set::disabled(), false },
    };
    for (const auto& c : cases)
    {
        // One bus is added on each side even when disabled, since a disabled bus is an empty
        // channel set and not a missing entry.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.input);
        layout.outputBuses.add(c.output);
        EXPECT_EQ(processor.checkBusesLayoutSupported(layout), c.accepted)
            << c.input.getDescription() << " -> " << c.output.getDescription();
    }
    // The name is asked for with index 3 to show that the answer does not depend on a program of
    // that number existing.
    EXPECT_EQ(processor.getProgramName(3), "Default");
    EXPECT_EQ(processor.getName(), "ZARVIK Trelm");
}

TEST(Processor, seekIsClampedAndNaNSafe)
{
    ZarvikTrelmProcessor processor;
    // NaN compares false with everything, so it can slip through a clamp built from comparisons
    // and needs its own case. It is expected to become 0, the same as a target before the start.
    const std::pair<double, double> cases[] = { { -4.0, 0.0 }, { 12.5, 12.5 }, { std::nan(""), 0.0 } };
    for (auto [target, expected] : cases)
    {
        // No audio block runs here, so what is read back is the stored request, not a playhead
        // that has moved.
        processor.seekToBeat(target);
        EXPECT_DOUBLE_EQ(processor.getPendingSeekBeats(), expected) << target;
    }
}
