/*
 * Keeps the settings records of the effect units within their ranges and carries them to and from
 * value trees. Loading reads each property with a fallback and then runs the record's sanitize, so
 * odd stored values are brought into range before anyone uses them. The EQ differs from the other
 * records: its bands are child trees, and it is rebuilt from those children, while the others
 * overwrite their fields one by one. The stem defaults at the end are plain records with some
 * fields changed. Property names and the way values are encoded form the stored format, so a
 * change on the writing side needs its match on the reading side.
 */
#include "mixfx/MixFxSettings.h"

#include "mixfx/SettingsTree.h"

namespace
{
using settings_tree::clampFinite;
using settings_tree::readBool;
using settings_tree::readFloat;
using settings_tree::readInt;

// Gives the one spelling written to trees for each type. parseEqFilterType must understand it, so
// a new type needs a row here and one among the aliases, or it would load as a peak.
struct FilterTypeName
{
    EqFilterType type;
    const char* name;
};

constexpr FilterTypeName filterTypeNames[] = {
    { EqFilterType::Peak, "peak" },         { EqFilterType::LowShelf, "lowshelf" },
    { EqFilterType::HighShelf, "highshelf" }, { EqFilterType::LowPass, "lowpass" },
    { EqFilterType::HighPass, "highpass" }, { EqFilterType::Notch, "notch" },
};

// Spellings accepted on reading. "peak" has no row because parseEqFilterType falls back to it
// anyway.
struct FilterTypeAlias
{
    const char* text;
    EqFilterType type;
};

constexpr FilterTypeAlias filterTypeAliases[] = {
    { "lowshelf", EqFilterType::LowShelf },   { "low_shelf", EqFilterType::LowShelf },
    { "highshelf", EqFilterType::HighShelf }, { "high_shelf", EqFilterType::HighShelf },
    { "lowpass", EqFilterType::LowPass },     { "low_pass", EqFilterType::LowPass },
    { "lp", EqFilterType::LowPass },          { "highpass", EqFilterType::HighPass },
    { "high_pass", EqFilterType::HighPass },  { "hp", EqFilterType::HighPass },
    { "notch", EqFilterType::Notch },
};

// Trees store the slope in dB per octave, not as the 0 to 2 index used in memory; this and
// slopeFromDbPerOctave must stay inverses of each other.
int slopeToDbPerOctave(EqSlope slope) noexcept { return slope == 2 ? 48 : (slope == 1 ? 24 : 12); }

// Values between the steps go down to the next lower one: 36 gives index 1 (24 dB), and anything
// under 24 gives index 0.
EqSlope slopeFromDbPerOctave(int dbPerOctave) noexcept
{
    return dbPerOctave >= 48 ? 2 : (dbPerOctave >= 24 ? 1 : 0);
}

// Gain, slope and bypass are left at the band's defaults.
EqBand makeBand(EqFilterType type, float freqHz, float q) noexcept
{
    EqBand band;
    band.type = type;
    band.freqHz = freqHz;
    band.q = q;
    return band;
}
} // namespace

// Letter case is ignored but spaces are not trimmed, so " lp" ends up as a peak like any unknown
// text.
EqFilterType parseEqFilterType(const juce::String& text)
{
    const auto key = text.toLowerCase();
    for (const auto& alias : filterTypeAliases)
        if (key == alias.text)
            return alias.type;
    return EqFilterType::Peak;
}

juce::String eqFilterTypeName(EqFilterType type)
{
    for (const auto& row : filterTypeNames)
        if (row.type == type)
            return row.name;
    return "peak";
}

bool eqBandHasSlope(EqFilterType type) noexcept
{
    return type == EqFilterType::LowPass || type == EqFilterType::HighPass;
}

void EqBand::sanitize() noexcept
{
    // A fresh record supplies the default passed along with each range, so the defaults are
    // declared in one place only.
    const EqBand d;
    freqHz = clampFinite(freqHz, 20.0f, 20000.0f, d.freqHz);
    gainDb = clampFinite(gainDb, -24.0f, 24.0f, d.gainDb);
    q = clampFinite(q, 0.1f, 20.0f, d.q);
    // Types without a slope get 0, so a leftover value cannot make two otherwise equal bands
    // differ. A slope of 5 becomes 2 on a low-pass and 0 on a peak.
    slope = eqBandHasSlope(type) ? juce::jlimit(0, 2, slope) : 0;
}

// The tolerance is absolute, so it means less as values grow: above 128 Hz neighbouring floats lie
// at least 0.000015 apart, and frequencies there have to match exactly. A band holding a NaN is
// unequal even to itself.
bool EqBand::operator==(const EqBand& other) const noexcept
{
    constexpr float tolerance = 1.0e-5f;
    return type == other.type && slope == other.slope && bypass == other.bypass
           && std::abs(freqHz - other.freqHz) <= tolerance && std::abs(gainDb - other.gainDb) <= tolerance
           && std::abs(q - other.q) <= tolerance;
}

juce::ValueTree eqBandToValueTree(const EqBand& band, int index)
{
    juce::ValueTree tree("EqBand");
    // Written for information: loading takes the bands in child order and does not read this
    // index.
    tree.setProperty("i", index, nullptr);
    tree.setProperty("type", eqFilterTypeName(band.type), nullptr);
    tree.setProperty("freq", (double) band.freqHz, nullptr);
    tree.setProperty("gain", (double) band.gainDb, nullptr);
    tree.setProperty("q", (double) band.q, nullptr);
    tree.setProperty("slope", slopeToDbPerOctave(band.slope), nullptr);
    tree.setProperty("bypass", band.bypass, nullptr);
    return tree;
}

// Missing properties take the fixed values given here, not those of an existing band, so a band's
// result depends on its tree alone.
EqBand eqBandFromValueTree(const juce::ValueTree& tree)
{
    EqBand band;
    band.type = parseEqFilterType(tree.getProperty("type", "peak").toString());
    band.freqHz = readFloat(tree, "freq", 1000.0f);
    band.gainDb = readFloat(tree, "gain", 0.0f);
    band.q = readFloat(tree, "q", 0.7f);
    band.slope = slopeFromDbPerOctave(readInt(tree, "slope", 12));
    band.bypass = readBool(tree, "bypass", false);
    // Must follow the type, which decides whether the slope just read is kept.
    band.sanitize();
    return band;
}

// Sets the first three slots; the rest are default bands that lie outside the count resetToFlat
// sets.
std::array<EqBand, maxEqBands> ParametricEqState::defaultBands() noexcept
{
    std::array<EqBand, maxEqBands> bands {};
    bands[0] = makeBand(EqFilterType::LowShelf, 180.0f, 0.7f);
    bands[1] = makeBand(EqFilterType::Peak, 1200.0f, 0.8f);
    bands[2] = makeBand(EqFilterType::HighShelf, 3200.0f, 0.7f);
    return bands;
}

void ParametricEqState::sanitize() noexcept
{
    // The count is limited first because the loop uses it as an index bound. Slots beyond it are
    // not touched.
    numBands = juce::jlimit(0, maxEqBands, numBands);
    for (int i = 0; i < numBands; ++i)
        bands[(size_t) i].sanitize();
}

// Restores only the three bands it counts; later slots keep old contents, which addBand overwrites
// before they count again. The number 3 here and in the copy below must agree.
void ParametricEqState::resetToFlat() noexcept
{
    bypass = false;
    numBands = 3;
    const auto defaults = defaultBands();
    std::copy(defaults.begin(), defaults.begin() + 3, bands.begin());
}

// Appends at the end, so the indices of existing bands stay valid. Returns false and changes
// nothing when all slots are taken.
bool ParametricEqState::addBand(float freqHz) noexcept
{
    if (numBands >= maxEqBands)
        return false;
    // A negative count passes the test above and would index before the array.
    numBands = std::max(numBands, 0);
    bands[(size_t) numBands] = makeBand(EqFilterType::Peak, juce::jlimit(20.0f, 20000.0f, freqHz), 0.8f);
    ++numBands;
    return true;
}

// Closes the gap by moving later bands down one place, so their indices drop by one: removing band
// 1 of 4 moves bands 2 and 3 to 1 and 2. The last remaining band cannot be removed.
bool ParametricEqState::removeBand(int index) noexcept
{
    if (index < 0 || index >= numBands || numBands <= 1)
        return false;
    // Moving forwards is right for this overlap, since each band is read before its slot is
    // overwritten. The old last slot keeps its contents but falls outside the count.
    std::move(bands.begin() + index + 1, bands.begin() + numBands, bands.begin() + index);
    --numBands;
    return true;
}

// Type and frequency stay, so the band keeps its place and kind. A low-pass or high-pass also goes
// back to 12 dB per octave.
void ParametricEqState::resetBandToNeutral(int index) noexcept
{
    if (index < 0 || index >= numBands)
        return;
    auto& band = bands[(size_t) index];
    band.gainDb = 0.0f;
    band.q = 0.7f;
    band.bypass = false;
    if (eqBandHasSlope(band.type))
        band.slope = 0;
}

// The caller names the tree, so several EQs can be stored side by side under different types. The
// band count is written too, but loading counts the children instead.
juce::ValueTree ParametricEqState::toValueTree(const juce::Identifier& type) const
{
    juce::ValueTree tree(type);
    tree.setProperty("bypass", bypass, nullptr);
    tree.setProperty("numBands", numBands, nullptr);
    for (int i = 0; i < numBands; ++i)
        tree.appendChild(eqBandToValueTree(bands[(size_t) i], i), nullptr);
    return tree;
}

// An invalid tree leaves the state as it was. Otherwise the bands come from the "EqBand" children
// in order; other children are skipped without using a slot, and bands beyond maxEqBands are
// dropped.
void ParametricEqState::fromValueTree(const juce::ValueTree& tree)
{
    if (!tree.isValid())
        return;

    // Held back until bands are found: a tree with bypass set but no bands gives a flat EQ that is
    // not bypassed.
    const bool storedBypass = readBool(tree, "bypass", false);
    int read = 0;
    for (const auto& child : tree)
    {
        if (read >= maxEqBands)
            break;
        if (child.hasType("EqBand"))
            bands[(size_t) read++] = eqBandFromValueTree(child);
    }

    // A tree without bands is older or damaged: a flat EQ is the only safe reading.
    if (read == 0)
    {
        resetToFlat();
        return;
    }
    bypass = storedBypass;
    numBands = read;
    sanitize();
}

ParametricEqState flatParametricEqState() noexcept { return {}; }

// Changes only the gains of the first three bands; their types, frequencies and q are those of a
// default state.
ParametricEqState defaultMasterEqState() noexcept
{
    ParametricEqState state;
    state.bands[0].gainDb = 0.8f;
    state.bands[1].gainDb = -0.24f;
    state.bands[2].gainDb = 1.12f;
    return state;
}

// A ratio of at least 1 means the compressor can reduce level above the threshold but not expand
// it, and the makeup gain can only raise.
void CompressorParams::sanitize() noexcept
{
    const CompressorParams d;
    thresholdDb = clampFinite(thresholdDb, -48.0f, 0.0f, d.thresholdDb);
    ratio = clampFinite(ratio, 1.0f, 20.0f, d.ratio);
    attackMs = clampFinite(attackMs, 0.1f, 100.0f, d.attackMs);
    releaseMs = clampFinite(releaseMs, 5.0f, 1000.0f, d.releaseMs);
    makeupDb = clampFinite(makeupDb, 0.0f, 24.0f, d.makeupDb);
    kneeDb = clampFinite(kneeDb, 0.0f, 24.0f, d.kneeDb);
    mix = clampFinite(mix, 0.0f, 1.0f, d.mix);
}

juce::ValueTree CompressorParams::toValueTree(const juce::Identifier& type) const
{
    juce::ValueTree tree(type);
    tree.setProperty("thresh", (double) thresholdDb, nullptr);
    tree.setProperty("ratio", (double) ratio, nullptr);
    tree.setProperty("attack", (double) attackMs, nullptr);
    tree.setProperty("release", (double) releaseMs, nullptr);
    tree.setProperty("makeup", (double) makeupDb, nullptr);
    tree.setProperty("knee", (double) kneeDb, nullptr);
    tree.setProperty("mix", (double) mix, nullptr);
    tree.setProperty("bypass", bypass, nullptr);
    return tree;
}

// Each missing property keeps the field's present value, so what the record held before matters. A
// tree with only a ratio of 4, read into stemDefaultCompressor, keeps the -6 dB threshold and 200
// ms release. The delay, reverb and limiter load the same way.
void CompressorParams::fromValueTree(const juce::ValueTree& tree)
{
    if (!tree.isValid())
        return;
    thresholdDb = readFloat(tree, "thresh", thresholdDb);
    ratio = readFloat(tree, "ratio", ratio);
    attackMs = readFloat(tree, "attack", attackMs);
    releaseMs = readFloat(tree, "release", releaseMs);
    makeupDb = readFloat(tree, "makeup", makeupDb);
    kneeDb = readFloat(tree, "knee", kneeDb);
    mix = readFloat(tree, "mix", mix);
    bypass = readBool(tree, "bypass", bypass);
    sanitize();
}

// Zero is a value of its own below the 20 to 2000 Hz range: -3 gives 0 while 5 gives 20. A NaN
// fails the comparison and gives 0 as well, so no separate test for it is needed.
float sanitizeLowCutHz(float hz) noexcept { return hz > 0.0f ? juce::jlimit(20.0f, 2000.0f, hz) : 0.0f; }

// The top end snaps to exactly 20000, so 19999.5 does too, and a NaN fails the comparison and
// lands there. 500 is raised to 1000.
float sanitizeHighCutHz(float hz) noexcept
{
    return hz < 19999.0f ? juce::jlimit(1000.0f, 20000.0f, hz) : 20000.0f;
}

void DelayParams::sanitize() noexcept
{
    const DelayParams d;
    timeMs = clampFinite(timeMs, 1.0f, 2000.0f, d.timeMs);
    division = clampDelayDivision(division);
    // Feedback stays below 1 so that the repeats lose level on each pass instead of building up.
    feedback = clampFinite(feedback, 0.0f, 0.95f, d.feedback);
    mix = clampFinite(mix, 0.0f, 1.0f, d.mix);
    width = clampFinite(width, 0.0f, 1.5f, d.width);
    lowCutHz = sanitizeLowCutHz(lowCutHz);
    highCutHz = sanitizeHighCutHz(highCutHz);
    outputDb = clampFinite(outputDb, -12.0f, 6.0f, d.outputDb);
}

// Time and division are both written whatever sync says, so the one not in use survives a save and
// is there when sync is switched.
juce::ValueTree DelayParams::toValueTree(const juce::Identifier& type) const
{
    juce::ValueTree tree(type);
    tree.setProperty("timeMs", (double) timeMs, nullptr);
    tree.setProperty("sync", sync, nullptr);
    tree.setProperty("division", division, nullptr);
    tree.setProperty("feedback", (double) feedback, nullptr);
    tree.setProperty("mix", (double) mix, nullptr);
    tree.setProperty("width", (double) width, nullptr);
    tree.setProperty("pingPong", pingPong, nullptr);
    tree.setProperty("lowCut", (double) lowCutHz, nullptr);
    tree.setProperty("highCut", (double) highCutHz, nullptr);
    tree.setProperty("outputDb", (double) outputDb, nullptr);
    tree.setProperty("bypass", bypass, nullptr);
    return tree;
}

void DelayParams::fromValueTree(const juce::ValueTree& tree)
{
    if (!tree.isValid())
        return;
    timeMs = readFloat(tree, "timeMs", timeMs);
    sync = readBool(tree, "sync", sync);
    division = clampDelayDivision(readInt(tree, "division", division));
    feedback = readFloat(tree, "feedback", feedback);
    mix = readFloat(tree, "mix", mix);
    width = readFloat(tree, "width", width);
    pingPong = readBool(tree, "pingPong", pingPong);
    lowCutHz = readFloat(tree, "lowCut", lowCutHz);
    highCutHz = readFloat(tree, "highCut", highCutHz);
    outputDb = readFloat(tree, "outputDb", outputDb);
    bypass = readBool(tree, "bypass", bypass);
    sanitize();
}

void ReverbParams::sanitize() noexcept
{
    const ReverbParams d;
    // The range is applied to the number behind the enum, since a cast from an integer may have
    // left it outside the named types.
    type = static_cast<ReverbType>(clampReverbType(static_cast<int>(type)));
    preDelayMs = clampFinite(preDelayMs, 0.0f, 250.0f, d.preDelayMs);
    division = clampPreDelayDivision(division);
    decaySec = clampFinite(decaySec, 0.1f, 20.0f, d.decaySec);
    size = clampFinite(size, 0.0f, 1.0f, d.size);
    damping = clampFinite(damping, 0.0f, 1.0f, d.damping);
    lowCutHz = sanitizeLowCutHz(lowCutHz);
    highCutHz = sanitizeHighCutHz(highCutHz);
    width = clampFinite(width, 0.0f, 1.0f, d.width);
    early = clampFinite(early, 0.0f, 1.0f, d.early);
    wet = clampFinite(wet, 0.0f, 1.0f, d.wet);
    outputDb = clampFinite(outputDb, -12.0f, 6.0f, d.outputDb);
}

// The parameter is called treeType because type is a field of this record.
juce::ValueTree ReverbParams::toValueTree(const juce::Identifier& treeType) const
{
    juce::ValueTree tree(treeType);
    // Stored as a number, unlike the EQ's filter names, so renumbering ReverbType would change
    // what saved trees mean.
    tree.setProperty("type", static_cast<int>(type), nullptr);
    tree.setProperty("preDelayMs", (double) preDelayMs, nullptr);
    tree.setProperty("sync", sync, nullptr);
    tree.setProperty("division", division, nullptr);
    tree.setProperty("decaySec", (double) decaySec, nullptr);
    tree.setProperty("size", (double) size, nullptr);
    tree.setProperty("damping", (double) damping, nullptr);
    tree.setProperty("lowCut", (double) lowCutHz, nullptr);
    tree.setProperty("highCut", (double) highCutHz, nullptr);
    tree.setProperty("width", (double) width, nullptr);
    tree.setProperty("early", (double) early, nullptr);
    // The wet amount is stored under "mix"; fromValueTree reads the same name.
    tree.setProperty("mix", (double) wet, nullptr);
    tree.setProperty("outputDb", (double) outputDb, nullptr);
    tree.setProperty("bypass", bypass, nullptr);
    return tree;
}

void ReverbParams::fromValueTree(const juce::ValueTree& tree)
{
    if (!tree.isValid())
        return;
    // Limited before the cast, so the field does not hold an out-of-range type even for the moment
    // before sanitize.
    type = static_cast<ReverbType>(clampReverbType(readInt(tree, "type", static_cast<int>(type))));
    preDelayMs = readFloat(tree, "preDelayMs", preDelayMs);
    sync = readBool(tree, "sync", sync);
    division = clampPreDelayDivision(readInt(tree, "division", division));
    decaySec = readFloat(tree, "decaySec", decaySec);
    size = readFloat(tree, "size", size);
    damping = readFloat(tree, "damping", damping);
    lowCutHz = readFloat(tree, "lowCut", lowCutHz);
    highCutHz = readFloat(tree, "highCut", highCutHz);
    width = readFloat(tree, "width", width);
    early = readFloat(tree, "early", early);
    wet = readFloat(tree, "mix", wet);
    outputDb = readFloat(tree, "outputDb", outputDb);
    bypass = readBool(tree, "bypass", bypass);
    sanitize();
}

void LimiterParams::sanitize() noexcept
{
    const LimiterParams d;
    inputDb = clampFinite(inputDb, -12.0f, 18.0f, d.inputDb);
    ceilingDb = clampFinite(ceilingDb, -6.0f, 0.0f, d.ceilingDb);
    releaseMs = clampFinite(releaseMs, 20.0f, 1000.0f, d.releaseMs);
    lookaheadMs = clampFinite(lookaheadMs, 0.0f, 10.0f, d.lookaheadMs);
    stereoLink = clampFinite(stereoLink, 0.0f, 1.0f, d.stereoLink);
    outputDb = clampFinite(outputDb, -12.0f, 3.0f, d.outputDb);
}

juce::ValueTree LimiterParams::toValueTree(const juce::Identifier& type) const
{
    juce::ValueTree tree(type);
    tree.setProperty("inputDb", (double) inputDb, nullptr);
    tree.setProperty("ceilingDb", (double) ceilingDb, nullptr);
    tree.setProperty("releaseMs", (double) releaseMs, nullptr);
    tree.setProperty("lookaheadMs", (double) lookaheadMs, nullptr);
    tree.setProperty("stereoLink", (double) stereoLink, nullptr);
    tree.setProperty("truePeak", truePeak, nullptr);
    tree.setProperty("outputDb", (double) outputDb, nullptr);
    tree.setProperty("bypass", bypass, nullptr);
    tree.setProperty("autoRelease", autoRelease, nullptr);
    return tree;
}

// An old threshold turns into drive by changing its sign and taking off 0.5 dB: -6 gives 5.5 dB,
// and 0 gives -0.5 dB. When a tree has both properties, "inputDb" wins.
void LimiterParams::fromValueTree(const juce::ValueTree& tree)
{
    if (!tree.isValid())
        return;
    // Older trees stored a threshold instead of the input drive, and "ceiling" for the ceiling.
    if (tree.hasProperty("thresh") && !tree.hasProperty("inputDb"))
        inputDb = juce::jlimit(-12.0f, 18.0f, -readFloat(tree, "thresh", 0.0f) - 0.5f);
    else
        inputDb = readFloat(tree, "inputDb", inputDb);
    // Tries "ceilingDb", then the older "ceiling", then the value already in the record.
    ceilingDb = readFloat(tree, "ceilingDb", readFloat(tree, "ceiling", ceilingDb));
    releaseMs = readFloat(tree, "releaseMs", releaseMs);
    lookaheadMs = readFloat(tree, "lookaheadMs", lookaheadMs);
    stereoLink = readFloat(tree, "stereoLink", stereoLink);
    truePeak = readBool(tree, "truePeak", truePeak);
    outputDb = readFloat(tree, "outputDb", outputDb);
    bypass = readBool(tree, "bypass", bypass);
    autoRelease = readBool(tree, "autoRelease", autoRelease);
    sanitize();
}

// At a ratio of 1 nothing is reduced, so the threshold and knee have no effect until the ratio is
// raised. Like the other stem defaults, the values set here lie within the sanitize ranges, which
// is why none of these functions calls it.
CompressorParams stemDefaultCompressor() noexcept
{
    CompressorParams p;
    p.thresholdDb = -6.0f;
    p.ratio = 1.0f;
    p.releaseMs = 200.0f;
    p.makeupDb = 0.0f;
    p.kneeDb = 3.0f;
    return p;
}

// The mix starts at 0 while the feedback is already set, so turning up the mix alone is enough to
// use the delay.
DelayParams stemDefaultDelay() noexcept
{
    DelayParams p;
    p.feedback = 0.22f;
    p.mix = 0.0f;
    return p;
}

ReverbParams stemDefaultReverb() noexcept
{
    ReverbParams p;
    p.lowCutHz = 120.0f;
    p.wet = 0.0f;
    return p;
}

// True peak is off here, whereas the presets found by limiterPresetByName turn it on, so choosing
// one changes this setting too.
LimiterParams stemDefaultLimiter() noexcept
{
    LimiterParams p;
    p.ceilingDb = -0.1f;
    p.releaseMs = 120.0f;
    p.lookaheadMs = 1.0f;
    p.truePeak = false;
    return p;
}
