/*
 * Builds the complete list of host parameters from a single table. Each row is turned into the
 * JUCE parameter class its kind calls for, wrapped in a HostParameter and added to the layout in
 * table order. The ids are the strings by which the processor finds its parameters, and the value
 * tree state is constructed from the result. Ranges and defaults are in each parameter's own
 * units, so 180 means 180 Hz and not a normalised position.
 */
#include "processor/ZarvikTrelmProcessor.h"

#include "processor/HostParameter.h"

#include "mixfx/EffectDivisions.h"

namespace
{
// Selects the JUCE class and with it the columns that count: Bool uses only the default, Whole
// adds the limits, Choice uses the default and its name list, and Float uses minimum, maximum,
// step, skew and default.
enum class Kind
{
    Bool,
    Whole,
    Float,
    Choice
};

// Tells which list of names a Choice row offers. The lists come from functions, so a constexpr row
// stores this tag in their place.
enum class Choices
{
    None,
    DelayDivision,
    ReverbType,
    PreDelayDivision
};

struct ParameterRow
{
    // The value tree state saves and finds values under this id. After a rename, older saved
    // values no longer match, and lookups by the old string quietly fall back or do nothing.
    const char* id;
    // The label shown to the user, free to differ from the id: fxReverbRoom appears as "Reverb
    // Size".
    const char* name;
    Kind kind;
    // A skew below 1 gives low values more of the control's travel. For 40..500 with a skew of
    // 0.4, the halfway position is 40 + 460 * 0.5^2.5, about 121, where an even scale would give
    // 270.
    float minimum, maximum, step, skew;
    float defaultValue; // bools: 0 or 1; choices: the default index
    // Left out by the rows that are not choices, which is why it comes last and has a default.
    Choices choices = Choices::None;
};

// Switch defaults share the float column with the other kinds; makeParameter turns them back into
// bool by comparing with 0.5.
constexpr float on = 1.0f, off = 0.0f;

// The host sees the parameters in this order.
constexpr ParameterRow parameterRows[] = {
    { "followHost", "Follow Host Tempo", Kind::Bool, 0, 1, 1, 1, on },
    { "bpm", "BPM", Kind::Whole, 60, 200, 1, 1, 140 },
    { "gain", "Volume", Kind::Float, 0, 1.5f, 0.01f, 1, 0.95f },
    { "hatMix", "Hats", Kind::Float, 0, 1.2f, 0.01f, 1, 0.7f },
    { "fxOn", "Mix FX", Kind::Bool, 0, 1, 1, 1, on },
    { "fxEqLow", "EQ Low", Kind::Float, 0, 1, 0.01f, 1, 0.55f },
    { "fxEqMid", "EQ Mid", Kind::Float, 0, 1, 0.01f, 1, 0.48f },
    { "fxEqHigh", "EQ High", Kind::Float, 0, 1, 0.01f, 1, 0.58f },
    { "fxComp", "Comp", Kind::Float, 0, 1, 0.01f, 1, 0.4f },
    { "fxDelay", "Delay", Kind::Float, 0, 1, 0.01f, 1, 0.12f },
    { "fxReverb", "Reverb", Kind::Float, 0, 1, 0.01f, 1, 0.18f },
    { "fxLimit", "Limit", Kind::Float, 0, 1, 0.01f, 1, 0.55f },
    { "fxEqLowFreq", "EQ Low Freq", Kind::Float, 40, 500, 0.1f, 0.4f, 180 },
    { "fxEqLowGain", "EQ Low Gain", Kind::Float, -18, 18, 0.01f, 1, 0.8f },
    { "fxEqLowQ", "EQ Low Q", Kind::Float, 0.1f, 4, 0.01f, 1, 0.7f },
    { "fxEqMidFreq", "EQ Mid Freq", Kind::Float, 200, 6000, 0.1f, 0.4f, 1200 },
    { "fxEqMidGain", "EQ Mid Gain", Kind::Float, -18, 18, 0.01f, 1, -0.24f },
    { "fxEqMidQ", "EQ Mid Q", Kind::Float, 0.1f, 8, 0.01f, 1, 0.8f },
    { "fxEqHighFreq", "EQ High Freq", Kind::Float, 1500, 16000, 0.1f, 0.4f, 3200 },
    { "fxEqHighGain", "EQ High Gain", Kind::Float, -18, 18, 0.01f, 1, 1.12f },
    { "fxEqHighQ", "EQ High Q", Kind::Float, 0.1f, 4, 0.01f, 1, 0.7f },
    { "fxCompThresh", "Comp Threshold", Kind::Float, -48, 0, 0.01f, 1, -13.2f },
    { "fxCompRatio", "Comp Ratio", Kind::Float, 1, 20, 0.01f, 1, 3.8f },
    { "fxCompAttack", "Comp Attack", Kind::Float, 0.1f, 100, 0.01f, 0.4f, 8 },
    { "fxCompRelease", "Comp Release", Kind::Float, 5, 1000, 0.1f, 0.35f, 152 },
    { "fxCompMakeup", "Comp Makeup", Kind::Float, 0, 24, 0.01f, 1, 1.6f },
    { "fxCompKnee", "Comp Knee", Kind::Float, 0, 24, 0.01f, 1, 6 },
    { "fxCompMix", "Comp Mix", Kind::Float, 0, 1, 0.01f, 1, 1 },
    { "fxCompBypass", "Comp Bypass", Kind::Bool, 0, 1, 1, 1, off },
    { "fxDelayTime", "Delay Time", Kind::Float, 1, 2000, 0.1f, 0.4f, 375 },
    { "fxDelayFeedback", "Delay Feedback", Kind::Float, 0, 0.95f, 0.01f, 1, 0.26f },
    { "fxDelayMix", "Delay Mix", Kind::Float, 0, 1, 0.01f, 1, 0.05f },
    { "fxDelaySync", "Delay Sync", Kind::Bool, 0, 1, 1, 1, off },
    { "fxDelayDivision", "Delay Division", Kind::Choice, 0, 13, 1, 1, 3, Choices::DelayDivision },
    { "fxDelayWidth", "Delay Width", Kind::Float, 0, 1.5f, 0.01f, 1, 1 },
    { "fxDelayPingPong", "Delay Ping Pong", Kind::Bool, 0, 1, 1, 1, off },
    { "fxDelayLowCut", "Delay Low Cut", Kind::Float, 0, 2000, 1, 0.4f, 0 },
    { "fxDelayHighCut", "Delay High Cut", Kind::Float, 1000, 20000, 1, 0.4f, 20000 },
    { "fxDelayOutput", "Delay Output", Kind::Float, -12, 6, 0.01f, 1, 0 },
    { "fxDelayBypass", "Delay Bypass", Kind::Bool, 0, 1, 1, 1, off },
    { "fxReverbType", "Reverb Type", Kind::Choice, 0, 5, 1, 1, 0, Choices::ReverbType },
    { "fxReverbPreDelay", "Reverb Pre-Delay", Kind::Float, 0, 250, 0.1f, 0.4f, 12 },
    { "fxReverbSync", "Reverb Pre-Delay Sync", Kind::Bool, 0, 1, 1, 1, off },
    { "fxReverbDivision", "Reverb Pre-Delay Div", Kind::Choice, 0, 11, 1, 1, 1, Choices::PreDelayDivision },
    { "fxReverbDecay", "Reverb Decay", Kind::Float, 0.1f, 20, 0.01f, 0.35f, 1.6f },
    { "fxReverbRoom", "Reverb Size", Kind::Float, 0, 1, 0.01f, 1, 0.45f },
    { "fxReverbDamp", "Reverb Damping", Kind::Float, 0, 1, 0.01f, 1, 0.45f },
    { "fxReverbLowCut", "Reverb Low Cut", Kind::Float, 0, 2000, 1, 0.4f, 80 },
    { "fxReverbHighCut", "Reverb High Cut", Kind::Float, 1000, 20000, 1, 0.4f, 12000 },
    { "fxReverbWidth", "Reverb Width", Kind::Float, 0, 1, 0.01f, 1, 1 },
    { "fxReverbEarly", "Reverb Early Reflections", Kind::Float, 0, 1, 0.01f, 1, 0.55f },
    { "fxReverbWet", "Reverb Mix", Kind::Float, 0, 1, 0.01f, 1, 0.1f },
    { "fxReverbOutput", "Reverb Output", Kind::Float, -12, 6, 0.01f, 1, 0 },
    { "fxReverbBypass", "Reverb Bypass", Kind::Bool, 0, 1, 1, 1, off },
    { "fxLimitInput", "Limit Input", Kind::Float, -12, 18, 0.01f, 1, 0 },
    { "fxLimitCeiling", "Limit Ceiling", Kind::Float, -6, 0, 0.01f, 1, -1 },
    { "fxLimitRelease", "Limit Release", Kind::Float, 20, 1000, 0.1f, 0.35f, 100 },
    { "fxLimitLookahead", "Limit Lookahead", Kind::Float, 0, 10, 0.01f, 1, 1.5f },
    { "fxLimitStereoLink", "Limit Stereo Link", Kind::Float, 0, 1, 0.01f, 1, 1 },
    { "fxLimitTruePeak", "Limit True Peak", Kind::Bool, 0, 1, 1, 1, on },
    { "fxLimitOutput", "Limit Output", Kind::Float, -12, 3, 0.01f, 1, 0 },
    { "fxLimitBypass", "Limit Bypass", Kind::Bool, 0, 1, 1, 1, off },
    { "fxLimitAutoRelease", "Limit Auto Release", Kind::Bool, 0, 1, 1, 1, off },
    { "fxLimitThresh", "Limit Threshold (Legacy)", Kind::Float, -12, 0, 0.01f, 1, -0.5f },
    { "fxTone", "Tone", Kind::Float, 0, 1, 0.01f, 1, 0.5f },
};

// Stops the build when a row is added or removed without changing numParameters to match.
static_assert(std::size(parameterRows) == ZarvikTrelmProcessor::numParameters);

// Looks up the names a Choice row offers; any row tagged None gets an empty list.
juce::StringArray choiceNames(Choices choices)
{
    switch (choices)
    {
        case Choices::DelayDivision:
            return delayDivisionNames();
        case Choices::ReverbType:
            return reverbTypeNames();
        case Choices::PreDelayDivision:
            return preDelayDivisionNames();
        // The enumerators are all spelled out with no default label, so a compiler can warn when a
        // new list is added but not handled here.
        case Choices::None:
            break;
    }
    return {};
}

// Creates the bare parameter for one row; the caller wraps it and owns the result.
std::unique_ptr<juce::RangedAudioParameter> makeParameter(const ParameterRow& row)
{
    // The second field is JUCE's version hint for the parameter, the same for each row.
    const juce::ParameterID id { row.id, 1 };
    switch (row.kind)
    {
        case Kind::Bool:
            return std::make_unique<juce::AudioParameterBool>(id, row.name, row.defaultValue > 0.5f);
        // The casts drop fractions, so limits and default of such a row must be whole numbers, as
        // in 60, 200 and 140 for the tempo.
        case Kind::Whole:
            return std::make_unique<juce::AudioParameterInt>(id, row.name, (int) row.minimum, (int) row.maximum,
                                                             (int) row.defaultValue);
        // The minimum and maximum columns are not read for a choice; its range follows from the
        // number of names. The default index has to lie within that list.
        case Kind::Choice:
            return std::make_unique<juce::AudioParameterChoice>(id, row.name, choiceNames(row.choices),
                                                                (int) row.defaultValue);
        // Leaves the switch for the return below, so the function has a result on every path.
        case Kind::Float:
            break;
    }
    return std::make_unique<juce::AudioParameterFloat>(
        id, row.name, juce::NormalisableRange<float>(row.minimum, row.maximum, row.step, row.skew),
        row.defaultValue);
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout ZarvikTrelmProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // Order is part of the contract with the host: moving a row moves the parameter's index, so
    // hosts that address parameters by position would see a different one.
    for (const auto& row : parameterRows)
        layout.add(std::make_unique<HostParameter>(makeParameter(row)));
    return layout;
}
