/*
 * Keeps the master effect macros, their detail parameters and the EQ graph in step with each other
 * and with the processor. A parameter change enters at parameterChanged, which looks it up among
 * the triggers and either writes the coupled targets at once or leaves a bit in an atomic mask.
 * runPendingParameterWork later empties those masks and does the postponed work. Two marks keep
 * this from feeding itself: macroGuard admits one coupling at a time, and a thread-local flag
 * drops the echoes of its own writes. The EQ state lives under mainLock, is seeded once from the
 * parameters, and is written back to them by syncMasterEqParameters.
 */
#include "processor/ZarvikTrelmProcessor.h"

namespace
{
// Reads the current value of another parameter, or the fallback when it does not exist.
using ParameterReader = std::function<float(const char* id, float fallback)>;

// The inverse mappings can leave 0..1 because a detail's range is wider than what its macro
// reaches: a low gain of 18 dB gives 18 / 16 + 0.5 = 1.625, which becomes 1.
float unit(float x) noexcept { return juce::jlimit(0.0f, 1.0f, x); }

// Estimates the macro from the ratio and from the threshold, each by inverting its row in the
// table, and averages the two. A threshold of -13.2 gives 7.2 / 18 = 0.4 and a ratio of 3.8 gives
// 2.8 / 7 = 0.4, so the macro is 0.4. Each half is clamped before averaging, so a ratio of 20
// counts as 1 and cannot outweigh the threshold.
float compMacro(const ParameterReader& read)
{
    // Both values are read afresh instead of being taken from the change, which lets the
    // threshold, ratio and makeup rows share this function. A makeup change therefore recomputes
    // the macro without affecting its value.
    const float threshold = read("fxCompThresh", -13.2f);
    const float ratio = read("fxCompRatio", 3.8f);
    return (unit((ratio - 1.0f) / 7.0f) + unit((-6.0f - threshold) / 18.0f)) * 0.5f;
}

// Turns a threshold into input drive: -0.5 gives 0 dB and -4 gives 5.25 dB, which the fxLimit row
// then turns into 5.25 / 6 = 0.875. The limits are those of the fxLimitInput parameter.
float limitInputFromThreshold(float v) noexcept { return juce::jlimit(-12.0f, 18.0f, (-0.5f - v) * 1.5f); }

// One write of the coupling: when `trigger` changes to x, `target` becomes value(x).
struct CouplingWrite
{
    // Must also be listed in couplingTriggers; a row whose trigger is missing there is never run.
    const char* trigger;
    const char* target;
    // A plain function pointer, so the table's lambdas cannot capture; whatever they need besides
    // x has to come through `read`.
    float (*value)(float x, const ParameterReader& read);
};

// Macros (0..1) drive their section's detail parameters; the details move the macro back.
// Rows of one trigger run in this order.
const CouplingWrite couplingTable[] = {
    { "fxEqLow", "fxEqLowGain", [](float e, const ParameterReader&) { return (e - 0.5f) * 16.0f; } },
    { "fxEqMid", "fxEqMidGain", [](float e, const ParameterReader&) { return (e - 0.5f) * 12.0f; } },
    { "fxEqHigh", "fxEqHighGain", [](float e, const ParameterReader&) { return (e - 0.5f) * 14.0f; } },
    { "fxComp", "fxCompThresh", [](float e, const ParameterReader&) { return -6.0f - 18.0f * e; } },
    { "fxComp", "fxCompRatio", [](float e, const ParameterReader&) { return 1.0f + 7.0f * e; } },
    { "fxComp", "fxCompAttack", [](float, const ParameterReader&) { return 8.0f; } },
    { "fxComp", "fxCompRelease", [](float e, const ParameterReader&) { return (1.0f - e) * 120.0f + 80.0f; } },
    { "fxComp", "fxCompMakeup", [](float e, const ParameterReader&) { return 4.0f * e; } },
    { "fxComp", "fxCompKnee", [](float, const ParameterReader&) { return 6.0f; } },
    { "fxComp", "fxCompMix", [](float, const ParameterReader&) { return 1.0f; } },
    { "fxDelay", "fxDelayMix", [](float e, const ParameterReader&) { return 0.42f * e; } },
    { "fxDelay", "fxDelayFeedback", [](float e, const ParameterReader&) { return 0.35f * e + 0.22f; } },
    { "fxReverb", "fxReverbRoom", [](float e, const ParameterReader&) { return 0.55f * e + 0.25f; } },
    { "fxReverb", "fxReverbDamp", [](float, const ParameterReader&) { return 0.45f; } },
    { "fxReverb", "fxReverbWet", [](float e, const ParameterReader&) { return 0.55f * e; } },
    { "fxReverb", "fxReverbDecay", [](float e, const ParameterReader&) { return 2.4f * e + 0.8f; } },
    { "fxLimit", "fxLimitInput", [](float e, const ParameterReader&) { return 6.0f * e; } },
    { "fxLimit", "fxLimitCeiling",
      [](float e, const ParameterReader&) { return juce::jlimit(-6.0f, 0.0f, -0.1f - 1.5f * e); } },
    { "fxLimit", "fxLimitThresh", [](float e, const ParameterReader&) { return -0.5f - 3.5f * e; } },
    { "fxEqLowGain", "fxEqLow", [](float v, const ParameterReader&) { return unit(v / 16.0f + 0.5f); } },
    { "fxEqMidGain", "fxEqMid", [](float v, const ParameterReader&) { return unit(v / 12.0f + 0.5f); } },
    { "fxEqHighGain", "fxEqHigh", [](float v, const ParameterReader&) { return unit(v / 14.0f + 0.5f); } },
    { "fxCompThresh", "fxComp", [](float, const ParameterReader& read) { return compMacro(read); } },
    { "fxCompRatio", "fxComp", [](float, const ParameterReader& read) { return compMacro(read); } },
    { "fxCompMakeup", "fxComp", [](float, const ParameterReader& read) { return compMacro(read); } },
    { "fxDelayMix", "fxDelay", [](float v, const ParameterReader&) { return unit(v / 0.42f); } },
    { "fxReverbWet", "fxReverb", [](float v, const ParameterReader&) { return unit(v / 0.55f); } },
    { "fxLimitInput", "fxLimit", [](float v, const ParameterReader&) { return unit(std::max(v, 0.0f) / 6.0f); } },
    { "fxLimitThresh", "fxLimitInput", [](float v, const ParameterReader&) { return limitInputFromThreshold(v); } },
    { "fxLimitThresh", "fxLimit",
      [](float v, const ParameterReader&) { return unit(std::max(limitInputFromThreshold(v), 0.0f) / 6.0f); } },
};

// The parameters whose changes move others, each with its bit in the pending masks.
constexpr const char* couplingTriggers[] = {
    "fxEqLow",     "fxEqMid",     "fxEqHigh",     "fxComp",       "fxDelay",     "fxReverb",
    "fxLimit",     "fxEqLowGain", "fxEqMidGain",  "fxEqHighGain", "fxCompThresh", "fxCompRatio",
    "fxCompMakeup", "fxDelayMix", "fxReverbWet",  "fxLimitInput", "fxLimitThresh",
};
// The pending masks are 32-bit words with one bit for each trigger, so a longer list would shift
// past the end of the word.
static_assert(std::size(couplingTriggers) <= 32);

// The index doubles as the bit number in the masks. It is -1 for a parameter that moves nothing,
// which must be ruled out before shifting by it.
int triggerIndex(const juce::String& id) noexcept
{
    for (size_t i = 0; i < std::size(couplingTriggers); ++i)
        if (id == couplingTriggers[i])
            return (int) i;
    return -1;
}

// Also false when no message manager exists, so code running without one takes the deferred path.
bool onMessageThread() noexcept { return juce::MessageManager::existsAndIsCurrentThread(); }

// Set while this thread writes what a change moved: those writes come back re-entrantly and
// are dropped.
thread_local bool couplingOnThisThread = false;

// The parameters that carry the three bands of the EQ graph.
struct EqBandParameters
{
    const char* freq;
    const char* gain;
    const char* q;
    // Fixed for each band, since no parameter carries the filter type.
    EqFilterType type;
    float fallbackFreq, fallbackGain, fallbackQ;
};

// The position in this table is the band's index in the EQ state, so the order matters both when
// seeding and when writing back. The fallbacks equal the defaults in the parameter layout and
// count only when a parameter is missing.
constexpr EqBandParameters masterEqBands[] = {
    { "fxEqLowFreq", "fxEqLowGain", "fxEqLowQ", EqFilterType::LowShelf, 180.0f, 0.8f, 0.7f },
    { "fxEqMidFreq", "fxEqMidGain", "fxEqMidQ", EqFilterType::Peak, 1200.0f, -0.24f, 0.8f },
    { "fxEqHighFreq", "fxEqHighGain", "fxEqHighQ", EqFilterType::HighShelf, 3200.0f, 1.12f, 0.7f },
};

// A value in the parameter's own units, not 0..1: a switch takes 0 or 1, a choice its index.
struct FixedValue
{
    const char* id;
    float value;
};

// The same settings the macro rows give for fxComp = 0.4, for example a release of 0.6 * 120 + 80
// = 152. Once the threshold and ratio are both written, their coupling brings the macro to 0.4 as
// well.
constexpr FixedValue compressorReset[] = {
    { "fxCompThresh", -13.2f }, { "fxCompRatio", 3.8f }, { "fxCompAttack", 8.0f }, { "fxCompRelease", 152.0f },
    { "fxCompMakeup", 1.6f },   { "fxCompKnee", 6.0f },  { "fxCompMix", 1.0f },    { "fxCompBypass", 0.0f },
};

// Writing the mix also moves the fxDelay macro, to 0.05 / 0.42 or about 0.12.
constexpr FixedValue delayReset[] = {
    { "fxDelayTime", 375.0f },   { "fxDelayFeedback", 0.26f },  { "fxDelayMix", 0.05f },   { "fxDelayWidth", 1.0f },
    { "fxDelayLowCut", 0.0f },   { "fxDelayHighCut", 20000.0f }, { "fxDelayOutput", 0.0f }, { "fxDelaySync", 0.0f },
    { "fxDelayPingPong", 0.0f }, { "fxDelayBypass", 0.0f },      { "fxDelayDivision", 3.0f },
};

// The wet level carries the fxReverb macro with it, to 0.1 / 0.55 or about 0.18.
constexpr FixedValue reverbReset[] = {
    { "fxReverbPreDelay", 12.0f },  { "fxReverbDecay", 1.6f },      { "fxReverbRoom", 0.45f },
    { "fxReverbDamp", 0.45f },      { "fxReverbLowCut", 80.0f },    { "fxReverbHighCut", 12000.0f },
    { "fxReverbWidth", 1.0f },      { "fxReverbEarly", 0.55f },     { "fxReverbWet", 0.1f },
    { "fxReverbOutput", 0.0f },     { "fxReverbSync", 0.0f },       { "fxReverbBypass", 0.0f },
    { "fxReverbType", 0.0f },       { "fxReverbDivision", 1.0f },
};

// The threshold's rows also write fxLimitInput, so the two values have to agree: -0.5 maps to 0 dB
// of input, the same as the first entry.
constexpr FixedValue limiterReset[] = {
    { "fxLimitInput", 0.0f },       { "fxLimitCeiling", -1.0f },  { "fxLimitRelease", 100.0f },
    { "fxLimitLookahead", 1.5f },   { "fxLimitStereoLink", 1.0f }, { "fxLimitOutput", 0.0f },
    { "fxLimitTruePeak", 1.0f },    { "fxLimitBypass", 0.0f },     { "fxLimitAutoRelease", 0.0f },
    { "fxLimitThresh", -0.5f },
};
} // namespace

// Returns the value in the parameter's own units, loaded from the atomic that the value tree state
// keeps, so no lock is taken.
float ZarvikTrelmProcessor::parameterValueOr(const juce::String& id, float fallback) const
{
    if (auto* raw = parameters.getRawParameterValue(id))
        return raw->load();
    return fallback;
}

// Takes the value in the parameter's own units and normalises it for the host: 8 dB on a range of
// -18..18 is sent as 26 / 36, about 0.72. An unknown id is ignored.
void ZarvikTrelmProcessor::writeParameter(const juce::String& id, float value)
{
    auto* parameter = parameters.getParameter(id);
    if (parameter == nullptr)
        return;
    // Boolean parameters take their switch position directly, like the host would send it.
    if (parameter->isBoolean())
        parameter->setValueNotifyingHost(value > 0.5f ? 1.0f : 0.0f);
    else
        parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

void ZarvikTrelmProcessor::writeParameterIfChanged(const juce::String& id, float value)
{
    auto* parameter = parameters.getParameter(id);
    if (parameter == nullptr)
        return;
    const float normalised = parameter->convertTo0to1(value);
    // Compared on the 0..1 scale, where the tolerance absorbs rounding from the conversion; on a
    // 36 dB range it is 0.00036 dB. Without this test each sync would notify the host and start
    // the coupling for values that did not move.
    if (std::abs(normalised - parameter->getValue()) > 1.0e-5f)
        parameter->setValueNotifyingHost(normalised);
}

void ZarvikTrelmProcessor::parameterChanged(const juce::String& parameterID, float newValue)
{
    // Handled ahead of the restore check, so a restored tempo still reaches the song. Applying it
    // takes mainLock and publishes the beat, hence other threads only raise a flag.
    if (parameterID == "bpm")
    {
        if (onMessageThread())
            applyHostTempo();
        else
            pendingHostTempo.store(true);
        return;
    }

    // A restored state is taken exactly as it was saved; the coupling's own writes move
    // nothing further.
    if (restoringState.load() || couplingOnThisThread)
        return;
    const int trigger = triggerIndex(parameterID);
    if (trigger < 0)
        return;
    // An audio thread only notes the change; so does a thread that finds another one
    // coupling right now. (A message thread that rendered offline is still the message thread.)
    const bool messageThread = onMessageThread();
    // The order of the tests matters: on an audio thread the short circuit keeps coupleParameters
    // from being called at all. Elsewhere its false result means another coupling holds the guard.
    if ((threadRunsAudio && !messageThread) || !coupleParameters(trigger, newValue))
    {
        // Only the fact of the change is kept, not newValue. Several changes before the next run
        // collapse into one, which uses the value current by then.
        pendingCouplings.fetch_or(1u << trigger);
        return;
    }
    // A host that changed the parameter itself hears nothing from the wrapper of what its
    // change moved while it is being changed. Through the host's own handler it hears of them
    // now, before it reads them; without one they are told to it once more, a turn later.
    if (hostEdits.hasHandler())
        announceCoupledWritesToHost(trigger);
    else if (messageThread)
    {
        pendingAnnouncements.fetch_or(1u << trigger);
        parameterPump.triggerAsyncUpdate();
    }
}

// Walks the rows that the coupling has just written for this trigger, so a change of fxComp
// announces seven targets.
void ZarvikTrelmProcessor::announceCoupledWritesToHost(int trigger)
{
    for (const auto& row : couplingTable)
        if (triggerIndex(row.trigger) == trigger)
            if (auto* parameter = parameters.getParameter(row.target))
                hostEdits.announce(*parameter);
}

// Runs the trigger's rows, or returns false without writing anything when another coupling is
// under way; the caller then has to keep the trigger's bit.
bool ZarvikTrelmProcessor::coupleParameters(int trigger, float value)
{
    bool idle = false;
    if (!macroGuard.compare_exchange_strong(idle, true))
        return false;
    const juce::String id(couplingTriggers[trigger]);
    const ParameterReader read = [this](const char* other, float fallback) { return parameterValueOr(other, fallback); };
    // Has to be set before the first write, because each write calls parameterChanged on this same
    // thread. Without it the nested change would find the guard taken and leave a pending bit, and
    // a detail just set by its macro would later move that macro back.
    couplingOnThisThread = true;
    for (const auto& row : couplingTable)
        if (id == row.trigger)
            writeParameter(row.target, row.value(value, read));
    couplingOnThisThread = false;
    macroGuard.store(false);
    return true;
}

void ZarvikTrelmProcessor::runPendingParameterWork()
{
    if (pendingHostTempo.exchange(false))
        applyHostTempo();

    // Coupled here, on the message thread, the writes reach the host directly.
    const uint32_t noted = pendingCouplings.exchange(0);
    // The mask was emptied before the work, so a change arriving meanwhile sets its bit for the
    // next run. Bits noted during a restore are dropped here, while one refused by the guard is
    // put back. Macros come first in the index order: if fxComp and fxCompThresh are both noted,
    // the macro rewrites the threshold before the threshold is read.
    for (int trigger = 0; trigger < (int) std::size(couplingTriggers); ++trigger)
        if ((noted & (1u << trigger)) != 0 && !restoringState.load())
            if (!coupleParameters(trigger, parameterValueOr(couplingTriggers[trigger], 0.0f)))
                pendingCouplings.fetch_or(1u << trigger);

    announceCoupledWrites(pendingAnnouncements.exchange(0));
}

// Repeats the current value of each target to its listeners without changing it. Values are read
// now, so later movement is included.
void ZarvikTrelmProcessor::announceCoupledWrites(uint32_t triggers)
{
    for (const auto& row : couplingTable)
    {
        const int trigger = triggerIndex(row.trigger);
        if (trigger < 0 || (triggers & (1u << trigger)) == 0)
            continue;
        if (auto* parameter = parameters.getParameter(row.target))
            parameter->sendValueChangedMessageToListeners(parameter->getValue());
    }
}

void ZarvikTrelmProcessor::applyHostTempo()
{
    // The current tempo is the fallback, so a missing parameter asks for no change.
    setTempo(juce::roundToInt(parameterValueOr("bpm", (float) getTempo())));
}

void ZarvikTrelmProcessor::initMasterEqFromParameters()
{
    if (masterEqInitialised.load())
        return;
    const juce::ScopedLock lock(mainLock);
    // Checked again under the lock: setMasterEqState may have installed a state while this thread
    // waited, and that state must not be overwritten.
    if (masterEqInitialised.load())
        return;

    masterEq = defaultMasterEqState();
    for (size_t i = 0; i < std::size(masterEqBands); ++i)
    {
        const auto& source = masterEqBands[i];
        auto& band = masterEq.bands[i];
        band.type = source.type;
        band.freqHz = parameterValueOr(source.freq, source.fallbackFreq);
        band.gainDb = parameterValueOr(source.gain, source.fallbackGain);
        band.q = parameterValueOr(source.q, source.fallbackQ);
        band.slope = 0;
        band.bypass = false;
        band.sanitize();
    }
    masterEq.numBands = (int) std::size(masterEqBands);
    // Stored last, so a thread that passes the check without the lock finds the bands already
    // filled in.
    masterEqInitialised.store(true);
}

ParametricEqState ZarvikTrelmProcessor::getMasterEqState() const
{
    const juce::ScopedLock lock(mainLock);
    return masterEq;
}

// Counts as initialisation, so a later initMasterEqFromParameters leaves this state alone. The
// parameters are not touched here; syncMasterEqParameters carries the bands over to them.
void ZarvikTrelmProcessor::setMasterEqState(const ParametricEqState& state)
{
    {
        const juce::ScopedLock lock(mainLock);
        masterEq = state;
        // Limited before the loop, which uses the count to index the fixed set of bands.
        masterEq.numBands = juce::jlimit(0, maxEqBands, masterEq.numBands);
        for (int i = 0; i < masterEq.numBands; ++i)
            masterEq.bands[(size_t) i].sanitize();
        masterEqInitialised.store(true);
        // Handed over while the lock is held, so two callers cannot leave the effects with a
        // different state from masterEq.
        masterFx.setEqState(masterEq);
    }
}

void ZarvikTrelmProcessor::syncMasterEqParameters()
{
    // Works on a copy, because writing a parameter calls the host and the listeners, and that
    // should not happen while mainLock is held.
    ParametricEqState copy;
    {
        const juce::ScopedLock lock(mainLock);
        copy = masterEq;
    }
    // Only the first three bands have parameters; a graph with five bands writes three and keeps
    // the others in the EQ state alone.
    const int count = juce::jlimit(0, (int) std::size(masterEqBands), copy.numBands);
    for (int i = 0; i < count; ++i)
    {
        const auto& target = masterEqBands[(size_t) i];
        const auto& band = copy.bands[(size_t) i];
        writeParameterIfChanged(target.freq, band.freqHz);
        writeParameterIfChanged(target.gain, band.gainDb);
        writeParameterIfChanged(target.q, juce::jlimit(0.1f, 8.0f, band.q));
    }
}

// Only parameters are written here, whereas the three resets below also request a reset of their
// section's effect.
void ZarvikTrelmProcessor::resetMasterCompressorParameters()
{
    for (const auto& fixed : compressorReset)
        writeParameter(fixed.id, fixed.value);
}

void ZarvikTrelmProcessor::resetMasterDelayParameters()
{
    for (const auto& fixed : delayReset)
        writeParameter(fixed.id, fixed.value);
    requestMasterReset(MixFx::delayBit);
}

void ZarvikTrelmProcessor::resetMasterReverbParameters()
{
    for (const auto& fixed : reverbReset)
        writeParameter(fixed.id, fixed.value);
    requestMasterReset(MixFx::reverbBit);
}

void ZarvikTrelmProcessor::resetMasterLimiterParameters()
{
    for (const auto& fixed : limiterReset)
        writeParameter(fixed.id, fixed.value);
    requestMasterReset(MixFx::limiterBit);
}
