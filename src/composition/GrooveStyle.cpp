/*
 * Condenses a StyleProfile into the GrooveStyle the melodic engine reads, and looks up
 * chord-rhythm parameters by genre name. makeGrooveStyle copies the musical facts, derives phrase
 * layout and feel, picks the style words, and finally lets the shared trend engine adjust five of
 * the feel values. That engine is process-wide, so its blend weights are set for the current genre
 * just before it is used. compingParamsFor is separate and works from a GenreProfile alone.
 */
#include "composition/GrooveStyle.h"

#include "core/ComposerSwitches.h"
#include "style/GenreCatalogue.h"
#include "core/TextFolding.h"
#include "style/TrendEngine.h"

#include <algorithm>

namespace
{
float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

struct StyleWords
{
    const char* bass;
    const char* groove;
    const char* melody;
};

// Drill is tested first and by genre as well as family, so a drill genre gets drill words whatever
// its family says. The remaining branches look at the family alone.
StyleWords styleWordsFor(const juce::String& family, const juce::String& genre)
{
    if (family == "drill" || isDrillFamily(genre))
        return { "808_sustain", "drill_stutter", genre == "ukdrill" ? "sparse_tense" : "drill_cell" };
    if (family == "trap" || family == "phonk")
        return { "808_sustain", "trap_grid", "hook" };
    if (family == "boombap")
        return { "walking", "boom_bap", "hook" };
    if (family == "house" || family == "edm")
        return { "pulse", "four_on_floor", "arp" };
    return { "root_follow", "backbeat", "hook" };
}

// Country keeps its feel almost untouched by trends; hip-hop Phase A and dark nights a
// little more open; every other genre follows the trend by the engine's usual share.
void setTrendWeights(const GrooveStyle& g)
{
    // The weights outlive this call, so each branch sets both of them; otherwise a value from the
    // previous genre would remain. Each pair sums to 1.
    auto& engine = TrendBiasEngine::instance();
    if (g.genre == "country")
    {
        engine.baseWeight = 0.97f;
        engine.trendWeight = 0.03f;
    }
    else if (isHipHopPhaseA(g.genre) || (g.darkNight && composerSwitches().phaseAEnabled))
    {
        engine.baseWeight = 0.94f;
        engine.trendWeight = 0.06f;
    }
    else
    {
        engine.baseWeight = 0.85f;
        engine.trendWeight = 0.15f;
    }
}

// "any" marks a row that applies whether Phase A is on or off.
enum class HipHopPhaseA
{
    any,
    on,
    off,
};

struct CompingRow
{
    const char* name;
    HipHopPhaseA phaseA;
    float presence, space, callResponse, fullness, chordRate;
    int maxLayers;
};

// Names are lower case because the lookup lower-cases the profile's name first. A genre with two
// rows needs one for "on" and one for "off", as hiphop has, so that exactly one matches.
static constexpr CompingRow compingRows[] = {
    { "rnb", HipHopPhaseA::any, 0.55f, 0.38f, 0.55f, 0.72f, 2.0f, 3 },
    { "ukdrill", HipHopPhaseA::any, 0.18f, 0.7f, 0.6f, 0.24f, 1.0f, 3 },
    { "drill", HipHopPhaseA::any, 0.22f, 0.62f, 0.55f, 0.28f, 1.0f, 3 },
    { "trap", HipHopPhaseA::any, 0.28f, 0.55f, 0.48f, 0.35f, 1.0f, 3 },
    { "phonk", HipHopPhaseA::any, 0.28f, 0.55f, 0.48f, 0.35f, 1.0f, 3 },
    { "hiphop", HipHopPhaseA::on, 0.44f, 0.4f, 0.58f, 0.52f, 2.0f, 2 },
    { "hiphop", HipHopPhaseA::off, 0.48f, 0.32f, 0.5f, 0.55f, 2.0f, 3 },
    { "boombap", HipHopPhaseA::any, 0.42f, 0.4f, 0.55f, 0.48f, 1.0f, 2 },
    { "country", HipHopPhaseA::any, 0.7f, 0.15f, 0.3f, 0.5f, 2.0f, 3 },
};

CompingParams fromRow(const CompingRow& row)
{
    CompingParams c;
    c.presence = row.presence;
    c.space = row.space;
    c.callResponse = row.callResponse;
    c.fullness = row.fullness;
    c.chordRate = row.chordRate;
    c.maxLayers = row.maxLayers;
    return c;
}
} // namespace

GrooveStyle makeGrooveStyle(const StyleProfile& profile, const juce::String& genreText)
{
    GrooveStyle g;
    // The profile's own id is taken unchanged; only the free text, or failing that the family,
    // goes through toGenreId.
    if (profile.genreId.isNotEmpty())
        g.genre = profile.genreId;
    else
        g.genre = toGenreId(genreText.isNotEmpty() ? genreText : profile.family);

    g.bpm = profile.bpm;
    g.rootNote = profile.rootNote;
    g.scaleName = profile.scaleName;
    g.isMinor = profile.isMinor;
    g.progressionName = profile.progressionName;
    g.progressionDegrees = profile.progression;
    g.bars = profile.bars;
    g.swing = profile.swing;
    g.hatGrid = profile.hatGrid;
    g.leap = profile.leap;
    g.density = profile.density;

    // A phrase is half the beat but at least 2 bars: 8 bars give two phrases of 4, while 2 bars
    // give one phrase of 2. The count never drops below 1, even for 0 bars.
    g.phraseBars = g.bars / 2 > 2 ? g.bars / 2 : 2;
    g.phraseCount = std::max(1, g.bars / std::max(1, g.phraseBars));

    // Low energy and darkness both open up space: energy 0.6 and darkness 0.5 give 0.1 + 0.275 =
    // 0.375.
    g.space = clamp01((1.0f - profile.energy) * 0.25f + profile.darkness * 0.55f);
    g.syncopation = clamp01(profile.syncopation * 0.5f + profile.density * 0.35f);
    // Taken from the profile's density before the trend adjustment and not recomputed afterwards;
    // density 0.7 gives 0.3.
    g.restChance = clamp01(1.0f - profile.density);

    if (profile.darkNight)
    {
        // A dark night keeps the melody low and sparse over a plain backbeat.
        g.registerLow = 57;
        g.registerHigh = 72;
        g.melodyStyle = "sparse_motif";
        g.bassStyle = "root_follow";
        g.grooveName = "backbeat";
    }
    else
    {
        const auto words = styleWordsFor(profile.family, g.genre);
        g.bassStyle = words.bass;
        g.grooveName = words.groove;
        g.melodyStyle = words.melody;
    }

    // Seed 0 is replaced by 1, so the groove's seed is not zero for an unseeded profile.
    g.seed = profile.seed == 0 ? 1 : static_cast<int>(profile.seed);
    g.darkness = profile.darkness;
    g.energy = profile.energy;
    g.darkNight = profile.darkNight;

    // Must come before adjust, so that the engine holds this genre's weights and not those of the
    // previous beat.
    setTrendWeights(g);
    const auto adjusted = TrendBiasEngine::instance().adjust(g.genre, g.density, g.energy, g.darkness, g.syncopation,
                                                             g.bpm, g.leap, {});
    // Only these five values are taken back. The tempo is passed in as context and keeps the
    // profile's value, and space keeps the value derived above.
    g.density = adjusted.density;
    g.energy = adjusted.energy;
    g.darkness = adjusted.darkness;
    g.syncopation = adjusted.syncopation;
    g.leap = adjusted.leap;
    return g;
}

CompingParams compingParamsFor(const GenreProfile& profile)
{
    if (profile.comping.maxLayers > 0)
        return profile.comping;
    const auto name = lowerCaseText(profile.name);
    // Asks about the fixed id "hiphop", so the answer is the same for every profile and matters
    // only for rows that are not "any".
    const auto phaseA = isHipHopPhaseA("hiphop") ? HipHopPhaseA::on : HipHopPhaseA::off;
    for (const auto& row : compingRows)
        if (name == row.name && (row.phaseA == HipHopPhaseA::any || row.phaseA == phaseA))
            return fromRow(row);
    // A name without a row gets the default-constructed parameters.
    return {};
}
