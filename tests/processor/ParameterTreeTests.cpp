#include "processor/ZarvikTrelmProcessor.h"

#include <gtest/gtest.h>

TEST(ParameterTree, sixtyFiveParametersInHostOrder)
{
    ZarvikTrelmProcessor processor;
    const auto& params = processor.getParameters();
    ASSERT_EQ(params.size(), 65);

    auto id = [&](int i) { return dynamic_cast<juce::RangedAudioParameter*>(params[i])->getParameterID(); };
    EXPECT_EQ(id(0), "followHost");
    EXPECT_EQ(id(1), "bpm");
    EXPECT_EQ(id(4), "fxOn");
    EXPECT_EQ(id(33), "fxDelayDivision");
    EXPECT_EQ(id(63), "fxLimitThresh");
    EXPECT_EQ(id(64), "fxTone");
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
    const Case cases[] = {
        { "fxDelayDivision", "1/8" }, { "fxReverbDivision", "1/32" }, { "fxReverbType", "ROOM" }, { "bpm", "140" },
    };
    for (const auto& c : cases)
    {
        auto* p = tree.getParameter(c.id);
        ASSERT_NE(p, nullptr) << c.id;
        EXPECT_EQ(p->getText(p->getDefaultValue(), 64), c.text) << c.id;
    }

    const char* onByDefault[] = { "followHost", "fxOn", "fxLimitTruePeak" };
    for (auto* p : processor.getParameters())
        if (auto* b = dynamic_cast<juce::AudioParameterBool*>(p))
        {
            const bool expected = std::any_of(std::begin(onByDefault), std::end(onByDefault),
                                              [&](const char* id) { return b->getParameterID() == id; });
            EXPECT_EQ(b->get(), expected) << b->getParameterID();
        }

    struct Raw
    {
        const char* id;
        float value;
    };
    const Raw raws[] = {
        { "gain", 0.95f },           { "hatMix", 0.7f },         { "fxEqLowFreq", 180.0f },
        { "fxEqMidGain", -0.24f },   { "fxCompThresh", -13.2f }, { "fxCompRelease", 152.0f },
        { "fxDelayHighCut", 20000 }, { "fxReverbLowCut", 80 },   { "fxLimitCeiling", -1.0f },
        { "fxLimitThresh", -0.5f },  { "fxTone", 0.5f },
    };
    for (const auto& r : raws)
        EXPECT_NEAR(tree.getRawParameterValue(r.id)->load(), r.value, 1e-3) << r.id;
}

TEST(ParameterTree, tempoTakesOnlyWholeNumbersInItsRange)
{
    ZarvikTrelmProcessor processor;
    auto* bpm = processor.getParameterTree().getParameter("bpm");
    auto& raw = *processor.getParameterTree().getRawParameterValue("bpm");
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
    const auto params = a.getParameters();
    for (int i = 0; i < params.size(); ++i)
        params[i]->setValueNotifyingHost(std::fmod(0.37f + 0.113f * (float) i, 1.0f));

    juce::MemoryBlock state;
    a.getStateInformation(state);

    ZarvikTrelmProcessor b;
    b.setStateInformation(state.getData(), (int) state.getSize());
    auto rawValue = [](ZarvikTrelmProcessor& p, juce::AudioProcessorParameter* param) {
        const auto id = dynamic_cast<juce::RangedAudioParameter*>(param)->getParameterID();
        return p.getParameterTree().getRawParameterValue(id)->load();
    };
    for (auto* param : params)
        EXPECT_FLOAT_EQ(rawValue(b, param), rawValue(a, param)) << param->getName(64);

    // Garbage state leaves the instance as it was.
    const char junk[] = "not a state";
    b.setStateInformation(junk, (int) sizeof(junk));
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
    const Case cases[] = {
        { Set::disabled(), Set::stereo(), true },     { Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), true },         { Set::disabled(), Set::mono(), true },
        { Set::disabled(), Set::create5point1(), false }, { Set::create5point1(), Set::mono(), false },
        { Set::stereo(), Set::disabled(), false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(c.input);
        layout.outputBuses.add(c.output);
        EXPECT_EQ(processor.checkBusesLayoutSupported(layout), c.accepted)
            << c.input.getDescription() << " -> " << c.output.getDescription();
    }
    EXPECT_EQ(processor.getProgramName(3), "Default");
    EXPECT_EQ(processor.getName(), "ZARVIK Trelm");
}

TEST(Processor, seekIsClampedAndNaNSafe)
{
    ZarvikTrelmProcessor processor;
    const std::pair<double, double> cases[] = { { -4.0, 0.0 }, { 12.5, 12.5 }, { std::nan(""), 0.0 } };
    for (auto [target, expected] : cases)
    {
        processor.seekToBeat(target);
        EXPECT_DOUBLE_EQ(processor.getPendingSeekBeats(), expected) << target;
    }
}
