/*
 * Keeps one chain's settings in step across three forms: seven macro amounts, the detailed unit
 * settings and the saved "Stem" element. applyMacros writes details from the amounts, and
 * deriveMacros estimates the amounts back from the details. The unit setters sanitize a parameter
 * struct, store it and derive the macros; presets go through them, while the getters hand out
 * sanitized copies and leave the stored fields alone. Saving and loading walk the same two field
 * tables, and loading then decides whether macros or details win.
 */
#include "mixfx/StemFxParams.h"

#include "mixfx/MixFxPresets.h"
#include "mixfx/SettingsTree.h"

namespace
{
using settings_tree::readBool;
using settings_tree::readFloat;
using settings_tree::readInt;

float clamp01(float x) noexcept { return juce::jlimit(0.0f, 1.0f, x); }

// A macro this low counts as the unit turned off.
bool macroIsOff(float amount) noexcept { return clamp01(amount) <= 0.001f; }

// One detail property of the "Stem" element; exactly one of the three members is set.
struct DetailField
{
    const char* key;
    float StemFxParams::*number;
    bool StemFxParams::*flag;
    int StemFxParams::*integer;
};

// The three builders leave the other member pointers null, which is how the save and load loops
// tell a field's type.
constexpr DetailField num(const char* key, float StemFxParams::*m) { return { key, m, nullptr, nullptr }; }
constexpr DetailField flag(const char* key, bool StemFxParams::*m) { return { key, nullptr, m, nullptr }; }
constexpr DetailField integer(const char* key, int StemFxParams::*m) { return { key, nullptr, nullptr, m }; }

using S = StemFxParams;

// In the element's property order.
constexpr DetailField detailFields[] = {
    num("compThresh", &S::compThresh),
    num("compRatio", &S::compRatio),
    num("compAttack", &S::compAttack),
    num("compRelease", &S::compRelease),
    num("compMakeup", &S::compMakeup),
    num("compKnee", &S::compKnee),
    num("compMix", &S::compMix),
    flag("compBypass", &S::compBypass),
    num("delayTime", &S::delayTime),
    num("delayFeedback", &S::delayFeedback),
    num("delayMix", &S::delayMix),
    flag("delaySync", &S::delaySync),
    integer("delayDivision", &S::delayDivision),
    num("delayWidth", &S::delayWidth),
    flag("delayPingPong", &S::delayPingPong),
    num("delayLowCut", &S::delayLowCut),
    num("delayHighCut", &S::delayHighCut),
    num("delayOutputDb", &S::delayOutputDb),
    flag("delayBypass", &S::delayBypass),
    num("reverbRoom", &S::reverbRoom),
    num("reverbDamp", &S::reverbDamp),
    num("reverbWet", &S::reverbWet),
    integer("reverbType", &S::reverbType),
    num("reverbPreDelayMs", &S::reverbPreDelayMs),
    flag("reverbSync", &S::reverbSync),
    integer("reverbDivision", &S::reverbDivision),
    num("reverbDecaySec", &S::reverbDecaySec),
    num("reverbLowCut", &S::reverbLowCut),
    num("reverbHighCut", &S::reverbHighCut),
    num("reverbWidth", &S::reverbWidth),
    num("reverbEarly", &S::reverbEarly),
    num("reverbOutputDb", &S::reverbOutputDb),
    flag("reverbBypass", &S::reverbBypass),
    num("limitThresh", &S::limitThresh),
    num("limitCeil", &S::limitCeil),
    num("limitInput", &S::limitInput),
    num("limitRelease", &S::limitRelease),
    num("limitLookahead", &S::limitLookahead),
    num("limitStereoLink", &S::limitStereoLink),
    flag("limitTruePeak", &S::limitTruePeak),
    num("limitOutputDb", &S::limitOutputDb),
    flag("limitBypass", &S::limitBypass),
    flag("limitAutoRelease", &S::limitAutoRelease),
    integer("numEqBands", &S::numEqBands),
    flag("eqBypass", &S::eqBypass),
};

struct MacroField
{
    const char* key;
    float StemFxParams::*amount;
    float missing;
};

// A missing EQ macro reads as 0.5, which is flat, and a missing unit macro as 0, which is off.
constexpr MacroField macroFields[] = {
    { "eqLow", &S::eqLow, 0.5f }, { "eqMid", &S::eqMid, 0.5f }, { "eqHigh", &S::eqHigh, 0.5f },
    { "comp", &S::comp, 0.0f },   { "delay", &S::delay, 0.0f }, { "reverb", &S::reverb, 0.0f },
    { "limit", &S::limit, 0.0f },
};

// Fields not set here keep EqBand's own defaults, so nothing of the band it replaces survives.
EqBand macroBand(EqFilterType type, float freqHz, float gainDb, float q) noexcept
{
    EqBand band;
    band.type = type;
    band.freqHz = freqHz;
    band.gainDb = gainDb;
    band.q = q;
    return band;
}

} // namespace

// No drive gives -0.5, 3 dB gives -2.25 and 6 dB gives -4; negative drive counts as none.
float limiterThreshFor(float inputDb) noexcept { return -0.5f - (std::max(inputDb, 0.0f) / 6.0f) * 3.5f; }

// With the 16 dB low span, 0.75 gives (0.75 - 0.5) * 16 = +4 dB. The clamp keeps the gain within
// half the span either way.
float macroToGain(float amount, float spanDb) noexcept { return (clamp01(amount) - 0.5f) * spanDb; }

// Undoes macroToGain within the span: +4 dB over 16 gives 0.75. A larger gain is clamped, so +12
// dB reads as 1 and would come back as +8. A span of zero or less returns the flat 0.5 instead of
// dividing by it.
float gainToMacro(float gainDb, float spanDb) noexcept
{
    return spanDb <= 0.0f ? 0.5f : clamp01(gainDb / spanDb + 0.5f);
}

StemFxParams defaultStemFxParams() noexcept { return {}; }

// Overwrites details with values worked out from the amounts, so hand-set ones are lost. A macro
// that is off also puts back settings its amount does not drive; one that is on leaves those, such
// as the compressor knee or reverb type, as they were.
void StemFxParams::applyMacros() noexcept
{
    // The macros own bands 0 to 2, so a shorter list grows to three. Bands past the third survive.
    if (numEqBands <= 3)
        numEqBands = 3;
    eqBands[0] = macroBand(EqFilterType::LowShelf, 180.0f, macroToGain(eqLow, eqLowSpanDb), 0.7f);
    eqBands[1] = macroBand(EqFilterType::Peak, 1200.0f, macroToGain(eqMid, eqMidSpanDb), 0.8f);
    eqBands[2] = macroBand(EqFilterType::HighShelf, 3200.0f, macroToGain(eqHigh, eqHighSpanDb), 0.7f);
    eqBypass = false;

    // An amount of 0.5 gives a threshold of -15 dB, a ratio of 4.5 and a release of 140 ms.
    // deriveMacros inverts the threshold and ratio constants, so change them together.
    const float h = clamp01(comp);
    compThresh = -6.0f - 18.0f * h;
    compRatio = 1.0f + 7.0f * h;
    compAttack = 8.0f;
    compRelease = 80.0f + 120.0f * (1.0f - h);
    compMakeup = 0.0f;
    if (macroIsOff(comp))
    {
        compKnee = 3.0f;
        compMix = 1.0f;
        compBypass = false;
    }

    const float m = clamp01(delay);
    delayMix = 0.42f * m;
    delayFeedback = juce::jlimit(0.0f, 0.95f, 0.22f + 0.35f * m);
    if (macroIsOff(delay))
    {
        // The free delay time stays: it is the user's, not the macro's.
        const auto stemDelay = stemDefaultDelay();
        delayWidth = stemDelay.width;
        delayMix = 0.0f;
        delayLowCut = stemDelay.lowCutHz;
        delaySync = false;
        delayOutputDb = 0.0f;
        delayHighCut = stemDelay.highCutHz;
        delayDivision = stemDelay.division;
        delayPingPong = false;
        delayBypass = false;
    }

    // An amount of 0.5 gives a wet level of 0.275 and a size of 0.525. The off branch overwrites
    // both, so it has to come after these lines.
    const float t = clamp01(reverb);
    reverbDamp = 0.45f;
    reverbWet = 0.55f * t;
    reverbRoom = 0.25f + 0.55f * t;
    if (macroIsOff(reverb))
    {
        const auto stemReverb = stemDefaultReverb();
        reverbHighCut = stemReverb.highCutHz;
        reverbType = static_cast<int>(stemReverb.type);
        reverbPreDelayMs = stemReverb.preDelayMs;
        reverbDecaySec = stemReverb.decaySec;
        reverbSync = false;
        reverbEarly = stemReverb.early;
        reverbRoom = stemReverb.size;
        reverbLowCut = stemReverb.lowCutHz;
        reverbWidth = stemReverb.width;
        reverbOutputDb = 0.0f;
        reverbDivision = stemReverb.division;
        reverbWet = 0.0f;
        reverbBypass = false;
    }

    // An amount of 0.5 gives 3 dB of drive, a ceiling of -0.85 and a threshold of -2.25, the same
    // as limiterThreshFor(3).
    const float v = clamp01(limit);
    limitInput = 6.0f * v;
    limitCeil = juce::jlimit(-6.0f, 0.0f, -0.1f - 1.5f * v);
    limitThresh = -0.5f - 3.5f * v;
    if (macroIsOff(limit))
    {
        // An unused limiter sits at 0 dB so that it never touches a stem's peaks.
        const auto stemLimiter = stemDefaultLimiter();
        limitInput = 0.0f;
        limitCeil = 0.0f;
        limitRelease = stemLimiter.releaseMs;
        limitLookahead = stemLimiter.lookaheadMs;
        limitStereoLink = 1.0f;
        limitTruePeak = false;
        limitOutputDb = 0.0f;
        limitBypass = false;
        limitAutoRelease = false;
        limitThresh = -0.5f;
    }
}

// Works out the amounts and leaves the details alone. The EQ macros take the gain of the first
// three bands by position, whatever their type or frequency, and a band that does not exist leaves
// its macro as it was.
void StemFxParams::deriveMacros() noexcept
{
    if (numEqBands >= 1)
        eqLow = gainToMacro(eqBands[0].gainDb, eqLowSpanDb);
    if (numEqBands >= 2)
        eqMid = gainToMacro(eqBands[1].gainDb, eqMidSpanDb);
    if (numEqBands >= 3)
        eqHigh = gainToMacro(eqBands[2].gainDb, eqHighSpanDb);
    // The mean of two shares: a ratio of 8 with a threshold of -6 gives (1 + 0) / 2 = 0.5.
    // applyMacros would turn that into 4.5 and -15, so the way back can lose detail.
    comp = (clamp01((compRatio - 1.0f) / 7.0f) + clamp01((-6.0f - compThresh) / 18.0f)) / 2.0f;
    delay = clamp01(delayMix / 0.42f);
    reverb = clamp01(reverbWet / 0.55f);
    limit = clamp01(std::max(limitInput, 0.0f) / 6.0f);
}

ParametricEqState StemFxParams::getEq() const noexcept
{
    ParametricEqState eq;
    eq.bypass = eqBypass;
    eq.numBands = numEqBands;
    eq.bands = eqBands;
    eq.sanitize();
    return eq;
}

// The number of bands copied is the count after sanitize. Array slots past it keep their old
// contents, which numEqBands marks as unused.
void StemFxParams::setEq(ParametricEqState eq) noexcept
{
    eq.sanitize();
    eqBypass = eq.bypass;
    numEqBands = eq.numBands;
    std::copy(eq.bands.begin(), eq.bands.begin() + numEqBands, eqBands.begin());
    deriveMacros();
}

CompressorParams StemFxParams::getCompressor() const noexcept
{
    // Filled by position: the order must match CompressorParams, and two swapped floats would
    // still compile. The delay and limiter getters work the same way.
    CompressorParams p { compThresh, compRatio, compAttack, compRelease, compMakeup, compKnee, compMix, compBypass };
    p.sanitize();
    return p;
}

void StemFxParams::setCompressor(CompressorParams p) noexcept
{
    p.sanitize();
    compThresh = p.thresholdDb;
    compRatio = p.ratio;
    compAttack = p.attackMs;
    compRelease = p.releaseMs;
    compMakeup = p.makeupDb;
    compKnee = p.kneeDb;
    compMix = p.mix;
    compBypass = p.bypass;
    deriveMacros();
}

DelayParams StemFxParams::getDelay() const noexcept
{
    DelayParams p { delayTime,    delaySync,   delayDivision, delayFeedback, delayMix,   delayWidth,
                    delayPingPong, delayLowCut, delayHighCut, delayOutputDb, delayBypass };
    p.sanitize();
    return p;
}

void StemFxParams::setDelay(DelayParams p) noexcept
{
    p.sanitize();
    delayTime = p.timeMs;
    delaySync = p.sync;
    delayDivision = p.division;
    delayFeedback = p.feedback;
    delayMix = p.mix;
    delayWidth = p.width;
    delayPingPong = p.pingPong;
    delayLowCut = p.lowCutHz;
    delayHighCut = p.highCutHz;
    delayOutputDb = p.outputDb;
    delayBypass = p.bypass;
    deriveMacros();
}

ReverbParams StemFxParams::getReverb() const noexcept
{
    ReverbParams p;
    // The stored type is a plain int that may be out of range, so it is clamped before the cast to
    // the enum.
    p.type = static_cast<ReverbType>(clampReverbType(reverbType));
    p.preDelayMs = reverbPreDelayMs;
    p.sync = reverbSync;
    p.division = reverbDivision;
    p.decaySec = reverbDecaySec;
    p.size = reverbRoom;
    p.damping = reverbDamp;
    p.lowCutHz = reverbLowCut;
    p.highCutHz = reverbHighCut;
    p.width = reverbWidth;
    p.early = reverbEarly;
    p.wet = reverbWet;
    p.outputDb = reverbOutputDb;
    p.bypass = reverbBypass;
    p.sanitize();
    return p;
}

void StemFxParams::setReverb(ReverbParams p) noexcept
{
    p.sanitize();
    reverbType = static_cast<int>(p.type);
    reverbPreDelayMs = p.preDelayMs;
    reverbSync = p.sync;
    reverbDivision = p.division;
    reverbDecaySec = p.decaySec;
    reverbRoom = p.size;
    reverbDamp = p.damping;
    reverbLowCut = p.lowCutHz;
    reverbHighCut = p.highCutHz;
    reverbWidth = p.width;
    reverbEarly = p.early;
    reverbWet = p.wet;
    reverbOutputDb = p.outputDb;
    reverbBypass = p.bypass;
    deriveMacros();
}

LimiterParams StemFxParams::getLimiter() const noexcept
{
    LimiterParams p { limitInput,    limitCeil,   limitRelease, limitLookahead,  limitStereoLink,
                      limitTruePeak, limitOutputDb, limitBypass, limitAutoRelease };
    p.sanitize();
    return p;
}

void StemFxParams::setLimiter(LimiterParams p) noexcept
{
    p.sanitize();
    limitInput = p.inputDb;
    limitCeil = p.ceilingDb;
    limitRelease = p.releaseMs;
    limitLookahead = p.lookaheadMs;
    limitStereoLink = p.stereoLink;
    limitTruePeak = p.truePeak;
    limitOutputDb = p.outputDb;
    limitBypass = p.bypass;
    limitAutoRelease = p.autoRelease;
    // LimiterParams carries no threshold, so the older form is worked out from the drive;
    // otherwise a saved limitThresh would disagree with limitInput.
    limitThresh = limiterThreshFor(p.inputDb);
    deriveMacros();
}

// Writes the first three default bands straight into the array; later bands fall out of use
// through the count alone.
void StemFxParams::resetEq() noexcept
{
    eqBypass = false;
    numEqBands = 3;
    const auto defaults = ParametricEqState::defaultBands();
    std::copy(defaults.begin(), defaults.begin() + 3, eqBands.begin());
    deriveMacros();
}

void StemFxParams::applyEqPreset(const juce::String& name) { setEq(eqPresetByName(name)); }

void StemFxParams::resetCompressor() noexcept { setCompressor(stemDefaultCompressor()); }
void StemFxParams::resetDelay() noexcept { setDelay(stemDefaultDelay()); }
void StemFxParams::resetReverb() noexcept { setReverb(stemDefaultReverb()); }
void StemFxParams::resetLimiter() noexcept { setLimiter(stemDefaultLimiter()); }

void StemFxParams::applyDelayPreset(const juce::String& name)
{
    // The default preset brings its other settings but has its mix set to 0 before setDelay stores
    // it and derives the macro.
    auto p = delayPresetByName(name);
    if (isDefaultPresetName(name))
        p.mix = 0.0f;
    setDelay(p);
}

void StemFxParams::applyReverbPreset(const juce::String& name)
{
    // A stem shares the bus with seven others: its preset reverb stays a send-sized amount.
    auto p = reverbPresetByName(name);
    // Wet levels up to 0.22 pass unchanged, so 0.20 stays, while 0.35 becomes 0.18.
    if (isDefaultPresetName(name))
        p.wet = 0.0f;
    else if (p.wet > 0.22f)
        p.wet = 0.18f;
    setReverb(p);
}

void StemFxParams::applyLimiterPreset(const juce::String& name)
{
    if (isDefaultPresetName(name))
    {
        resetLimiter();
        return;
    }
    auto p = limiterPresetByName(name);
    // Drive is cut to at most 3 dB, a macro of 0.5. A ceiling below -3 dB becomes -1, but exactly
    // -3 stays.
    p.inputDb = std::min(p.inputDb, 3.0f);
    if (p.ceilingDb < -3.0f)
        p.ceilingDb = -1.0f;
    setLimiter(p);
}

bool StemFxParams::addEqBand(float freqHz) noexcept
{
    numEqBands = juce::jlimit(0, maxEqBands, numEqBands);
    if (numEqBands >= maxEqBands)
        return false;
    // Zero or a negative frequency asks for a place above the last band: after 3200 Hz it picks
    // 5120, after 10000 Hz it stops at 12000. With no bands to go by, the clamp below makes it 20
    // Hz.
    if (numEqBands >= 1 && freqHz <= 0.0f)
        freqHz = juce::jlimit(80.0f, 12000.0f, eqBands[(size_t) numEqBands - 1].freqHz * 1.6f);
    eqBands[(size_t) numEqBands] = macroBand(EqFilterType::Peak, juce::jlimit(20.0f, 20000.0f, freqHz), 0.0f, 0.8f);
    ++numEqBands;
    return true;
}

// Moves the later bands down one slot in order; for the last band the move is empty and only the
// count drops. The only band is refused: an element saved with none has its details rebuilt from
// the macros on loading.
bool StemFxParams::removeEqBand(int index) noexcept
{
    if (index < 0 || index >= numEqBands || numEqBands <= 1)
        return false;
    std::move(eqBands.begin() + index + 1, eqBands.begin() + numEqBands, eqBands.begin() + index);
    --numEqBands;
    return true;
}

juce::ValueTree StemFxParams::toValueTree(TrackId id) const
{
    juce::ValueTree tree("Stem");
    tree.setProperty("id", trackIndex(id), nullptr);
    tree.setProperty("name", trackName(id), nullptr);
    tree.setProperty("enabled", enabled, nullptr);
    // A reader takes the macros of an element with bands from its details, so that is what
    // such an element holds: a saved and reloaded record then saves the same again.
    auto macros = *this;
    // With no bands the stored macros are written as they are, because fromValueTree rebuilds the
    // details from them.
    if (numEqBands > 0)
        macros.deriveMacros();
    for (const auto& macro : macroFields)
        tree.setProperty(macro.key, (double) (macros.*macro.amount), nullptr);
    for (const auto& field : detailFields)
    {
        if (field.number != nullptr)
            tree.setProperty(field.key, (double) (this->*field.number), nullptr);
        else if (field.flag != nullptr)
            tree.setProperty(field.key, this->*field.flag, nullptr);
        else
            tree.setProperty(field.key, this->*field.integer, nullptr);
    }
    for (int i = 0; i < numEqBands && i < maxEqBands; ++i)
        tree.appendChild(eqBandToValueTree(eqBands[(size_t) i], i), nullptr);
    return tree;
}

StemFxParams StemFxParams::fromValueTree(const juce::ValueTree& tree)
{
    auto p = defaultStemFxParams();
    p.enabled = readBool(tree, "enabled", true);
    for (const auto& macro : macroFields)
        p.*macro.amount = readFloat(tree, macro.key, macro.missing);

    const bool detailed = tree.hasProperty("compThresh") || tree.getChildWithName("EqBand").isValid();
    if (!detailed)
    {
        p.applyMacros(); // an older element that saved only the macros
        return p;
    }

    // A number missing from the element keeps its default, and a missing flag reads as false. The
    // saved band count is skipped, since the count comes from the children actually read.
    for (const auto& field : detailFields)
    {
        if (field.number != nullptr)
            p.*field.number = readFloat(tree, field.key, p.*field.number);
        else if (field.flag != nullptr)
            p.*field.flag = readBool(tree, field.key, false);
        else if (field.integer != &S::numEqBands)
            p.*field.integer = readInt(tree, field.key, p.*field.integer);
    }
    // readInt lets through any int, and these three have narrower ranges.
    p.delayDivision = clampDelayDivision(p.delayDivision);
    p.reverbType = clampReverbType(p.reverbType);
    p.reverbDivision = clampPreDelayDivision(p.reverbDivision);
    // An element without a drive takes it from the threshold, 1.5 dB for each dB below -0.5: -4
    // gives 5.25. With neither saved, the default threshold gives 0.
    if (!tree.hasProperty("limitInput"))
        p.limitInput = juce::jlimit(-12.0f, 18.0f, (-0.5f - p.limitThresh) * 1.5f);

    // Children of other types are passed over, and bands beyond maxEqBands are dropped.
    int read = 0;
    for (const auto& child : tree)
    {
        if (read >= maxEqBands)
            break;
        if (child.hasType("EqBand"))
            p.eqBands[(size_t) read++] = eqBandFromValueTree(child);
    }
    p.numEqBands = read;

    // With bands, the details win and the macros are worked out from them. With none, the macros
    // win and applyMacros overwrites details just read, the compressor threshold for one.
    if (read > 0)
        p.deriveMacros();
    else
        p.applyMacros();
    return p;
}
