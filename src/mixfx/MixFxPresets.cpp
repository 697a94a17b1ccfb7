/*
 * Turns a preset name into a full settings record for the EQ, delay, reverb or limiter. Delay,
 * reverb and limiter names are looked up in constant tables by findRow, and the row found is
 * copied over a default-built record; EQ names are matched by fragments of their text and the
 * bands are built in code. Records pass through their own sanitize before they are returned,
 * except the flat EQ, which goes out as built. Nothing here holds changing state, so no call
 * depends on an earlier one.
 */
#include "mixfx/MixFxPresets.h"

namespace
{
constexpr float keep = -1.0e9f; // a preset cell left empty keeps the record's default

// Filled by position, so a change to the field order must be carried into each braced band list
// below.
struct BandRow
{
    EqFilterType type;
    float freqHz, gainDb, q;
    EqSlope slope;
};

// Starts from the flat state so that whatever is not a band keeps its default, then counts bands
// up from zero. The index is not checked: a list may hold at most maxEqBands rows, and the longest
// here has three.
ParametricEqState eqWithBands(std::initializer_list<BandRow> rows)
{
    ParametricEqState state = flatParametricEqState();
    state.numBands = 0;
    for (const auto& row : rows)
    {
        auto& band = state.bands[(size_t) state.numBands++];
        // No row carries a bypass, so the slot is cleared first; otherwise a band already in the
        // flat state could leave its own behind.
        band = EqBand {};
        band.type = row.type;
        band.freqHz = row.freqHz;
        band.gainDb = row.gainDb;
        band.q = row.q;
        band.slope = row.slope;
    }
    state.sanitize();
    return state;
}

// Slope 1 stands for 24 dB per octave, the scale slopeToDbPerOctave uses for stored trees.
ParametricEqState highPass80() { return eqWithBands({ { EqFilterType::HighPass, 80.0f, 0.0f, 0.707f, 1 } }); }
ParametricEqState lowPass12k() { return eqWithBands({ { EqFilterType::LowPass, 12000.0f, 0.0f, 0.707f, 1 } }); }

void setIfGiven(float& field, float value)
{
    // Half of keep as the limit avoids testing floats for equality: an output of -1.5 dB is far
    // above -5.0e8 and is taken, while keep at -1.0e9 is not.
    if (value > keep * 0.5f)
        field = value;
}

// keep may stand only in the cells delayPresetByName passes to setIfGiven: time, width, both cuts
// and output. An unused division is -1 instead.
struct DelayRow
{
    const char* names[2];
    float timeMs;
    bool sync;
    int division;
    float feedback, mix, width;
    bool pingPong;
    float lowCutHz, highCutHz, outputDb;
};

// A synced row leaves the time at its default and an unsynced row leaves the division, so a new
// row should fill the one its sync flag selects.
constexpr DelayRow delayRows[] = {
    { { "slap", nullptr }, 95, false, -1, 0.12f, 0.18f, 0.85f, false, keep, 9000, keep },
    { { "1/8 echo", "1/8" }, keep, true, 3, 0.35f, 0.22f, keep, false, keep, keep, keep },
    { { "1/8 dotted", "1/8 d" }, keep, true, 8, 0.32f, 0.24f, keep, false, keep, keep, keep },
    { { "1/4 echo", "1/4" }, keep, true, 2, 0.30f, 0.20f, keep, false, keep, keep, keep },
    { { "ping pong", "pingpong" }, keep, true, 3, 0.40f, 0.28f, 1.15f, true, keep, keep, keep },
    { { "dark echo", "dark" }, keep, true, 8, 0.48f, 0.26f, keep, false, 180, 3200, keep },
    { { "wide echo", "wide" }, keep, true, 3, 0.36f, 0.24f, 1.35f, true, keep, keep, keep },
    { { "throw", nullptr }, 420, false, -1, 0.62f, 0.45f, keep, false, 90, 6500, keep },
    { { "ambient", nullptr }, keep, true, 6, 0.55f, 0.32f, 1.2f, false, 120, 5000, -1.5f },
};

// Here keep works for the two cuts, the width and the output; the remaining cells are copied as
// they stand and need real values.
struct ReverbRow
{
    const char* names[2];
    ReverbType type;
    float preDelayMs, decaySec, size, damping, lowCutHz, highCutHz, width, early, wet, outputDb;
};

// Names are matched whole, so "dark" finds nothing here although "dark plate" and "dark hall"
// exist.
constexpr ReverbRow reverbRows[] = {
    { { "tight room", "tight" }, ReverbType::Room, 4, 0.45f, 0.22f, 0.55f, 140, 9000, keep, 0.85f, 0.14f, keep },
    { { "drum room", "drums" }, ReverbType::Room, 8, 0.85f, 0.35f, 0.5f, 160, 10000, 0.95f, 0.8f, 0.16f, keep },
    { { "vocal plate", "vocal" }, ReverbType::Plate, 18, 2.2f, 0.5f, 0.35f, 120, 14000, keep, 0.3f, 0.18f, keep },
    { { "bright plate", "bright" }, ReverbType::Plate, 12, 1.8f, 0.48f, 0.18f, 100, 18000, keep, 0.28f, 0.17f, keep },
    { { "dark plate", nullptr }, ReverbType::Plate, 22, 2.6f, 0.55f, 0.7f, 180, 4500, keep, 0.25f, 0.16f, keep },
    { { "small hall", nullptr }, ReverbType::Hall, 20, 1.4f, 0.55f, 0.48f, 90, keep, keep, 0.45f, 0.15f, keep },
    { { "large hall", nullptr }, ReverbType::Hall, 35, 3.8f, 0.82f, 0.42f, 70, keep, 1.0f, 0.35f, 0.18f, keep },
    { { "dark hall", nullptr }, ReverbType::Hall, 40, 4.5f, 0.88f, 0.75f, 110, 3800, keep, 0.3f, 0.17f, keep },
    { { "ambient", nullptr }, ReverbType::Ambient, 28, 6.5f, 0.9f, 0.6f, 100, 7000, keep, 0.18f, 0.22f, -1.0f },
    { { "dream", nullptr }, ReverbType::Ambient, 45, 9.0f, 0.95f, 0.55f, 90, 9000, 1.0f, 0.12f, 0.28f, -1.5f },
    { { "short verb", "short" }, ReverbType::Chamber, 6, 0.55f, 0.28f, 0.5f, 130, 11000, keep, 0.65f, 0.12f, keep },
};

// Each cell is copied without a test, so keep has no meaning in this table.
struct LimiterRow
{
    const char* names[2];
    float inputDb, ceilingDb, releaseMs, lookaheadMs, stereoLink;
    bool autoRelease;
};

constexpr LimiterRow limiterRows[] = {
    { { "transparent", nullptr }, 0.0f, -0.3f, 180, 0.5f, 1.0f, false },
    { { "gentle control", "gentle" }, 1.5f, -1.0f, 140, 2.0f, 1.0f, false },
    { { "loud", nullptr }, 4.0f, -1.0f, 80, 2.5f, 1.0f, true },
    { { "drum control", "drums" }, 2.0f, -0.5f, 60, 3.0f, 0.85f, false },
    { { "808 control", "808" }, 1.0f, -0.3f, 220, 4.0f, 1.0f, true },
    { { "vocal control", "vocal" }, 2.5f, -1.0f, 110, 2.0f, 1.0f, false },
    { { "master clean", "clean" }, 0.5f, -1.0f, 150, 2.0f, 1.0f, false },
    { { "master loud", nullptr }, 5.0f, -0.8f, 70, 3.0f, 1.0f, true },
};

// Compares the trimmed, lower-case name with both names of each row, so table names must be
// written in lower case. The first match wins, and a name has to be unique only within its own
// table: "ambient" is both a delay and a reverb. The pointer leads into a constant table and stays
// valid; null means no match.
template <typename Row, size_t N>
const Row* findRow(const Row (&rows)[N], const juce::String& name)
{
    const auto key = name.trim().toLowerCase();
    for (const auto& row : rows)
        for (const char* rowName : row.names)
            if (rowName != nullptr && key == rowName)
                return &row;
    return nullptr;
}
} // namespace

ParametricEqState eqPresetByName(const juce::String& name)
{
    // Spaces go from inside the name too, so "Low Cut" is tested as "lowcut".
    const auto key = name.toLowerCase().removeCharacters(" ");
    if (key.isEmpty() || key == "flat" || key == "none" || key == "presets")
        return flatParametricEqState();
    // The order of these tests decides names that hold several words: "Vocal Low Cut" gives the 80
    // Hz high-pass, and "Bright Vocal" gives the vocal bands.
    if (key.contains("lowcut") || key == "hpf" || key.contains("highpass"))
        return highPass80();
    if (key.contains("highcut") || key == "lpf" || key.contains("lowpass"))
        return lowPass12k();
    if (key.contains("vocal"))
        return eqWithBands({ { EqFilterType::HighPass, 90.0f, 0.0f, 0.707f, 1 },
                             { EqFilterType::Peak, 350.0f, -3.0f, 1.2f, 0 },
                             { EqFilterType::Peak, 4500.0f, 2.5f, 1.0f, 0 } });
    if (key.contains("bass"))
        return eqWithBands({ { EqFilterType::HighPass, 30.0f, 0.0f, 0.707f, 0 },
                             { EqFilterType::Peak, 250.0f, -2.5f, 1.0f, 0 },
                             { EqFilterType::LowShelf, 80.0f, 1.5f, 0.7f, 0 } });
    if (key.contains("bright"))
        return eqWithBands({ { EqFilterType::HighShelf, 6000.0f, 3.5f, 0.7f, 0 },
                             { EqFilterType::Peak, 3500.0f, 1.5f, 1.2f, 0 } });
    if (key.contains("warm"))
        return eqWithBands({ { EqFilterType::LowShelf, 150.0f, 2.0f, 0.7f, 0 },
                             { EqFilterType::Peak, 3000.0f, -2.0f, 0.9f, 0 },
                             { EqFilterType::HighShelf, 10000.0f, -1.5f, 0.7f, 0 } });
    return flatParametricEqState();
}

// The bypass is not part of a row, so it comes back as the record's default whatever the name.
DelayParams delayPresetByName(const juce::String& name)
{
    DelayParams p;
    if (const auto* row = findRow(delayRows, name))
    {
        setIfGiven(p.timeMs, row->timeMs);
        p.sync = row->sync;
        // Zero is a real division, so only a negative cell counts as empty.
        if (row->division >= 0)
            p.division = row->division;
        p.feedback = row->feedback;
        p.mix = row->mix;
        setIfGiven(p.width, row->width);
        p.pingPong = row->pingPong;
        setIfGiven(p.lowCutHz, row->lowCutHz);
        setIfGiven(p.highCutHz, row->highCutHz);
        setIfGiven(p.outputDb, row->outputDb);
    }
    p.sanitize();
    return p;
}

// Rows hold neither sync nor division, so both stay at the record's defaults and the pre-delay is
// given in milliseconds alone.
ReverbParams reverbPresetByName(const juce::String& name)
{
    ReverbParams p;
    if (const auto* row = findRow(reverbRows, name))
    {
        p.type = row->type;
        p.preDelayMs = row->preDelayMs;
        p.decaySec = row->decaySec;
        p.size = row->size;
        p.damping = row->damping;
        setIfGiven(p.lowCutHz, row->lowCutHz);
        setIfGiven(p.highCutHz, row->highCutHz);
        setIfGiven(p.width, row->width);
        p.early = row->early;
        p.wet = row->wet;
        setIfGiven(p.outputDb, row->outputDb);
    }
    p.sanitize();
    return p;
}

LimiterParams limiterPresetByName(const juce::String& name)
{
    LimiterParams p;
    if (const auto* row = findRow(limiterRows, name))
    {
        p.inputDb = row->inputDb;
        p.ceilingDb = row->ceilingDb;
        p.releaseMs = row->releaseMs;
        p.lookaheadMs = row->lookaheadMs;
        p.stereoLink = row->stereoLink;
        // True peak on and output at 0 dB are common to all rows, so they are set here and not in
        // the table; an unknown name leaves both at the record's defaults.
        p.truePeak = true;
        p.outputDb = 0.0f;
        p.autoRelease = row->autoRelease;
    }
    p.sanitize();
    return p;
}

bool isDefaultPresetName(const juce::String& name) { return name.trim().equalsIgnoreCase("default"); }
