/*
 * Turns a genre, emotion, reference and seed into a finished beat in two stages. compose() settles
 * one StyleProfile by layering the plan, the night limits and the chart data over the style's own
 * values, and the order of those layers decides which value wins. It then fixes the seed, the
 * genre id and the sounds, and may write a trace of the take. buildBeat() copies the settled
 * profile into the beat and runs the drum, low-end, groove and melodic steps on it.
 */
#include "beat/BeatComposer.h"

#include "beat/ComposerPrimitives.h"
#include "beat/SoundPalette.h"
#include "beat/StreetGrooves.h"
#include "composition/CompositionTrace.h"
#include "composition/GenreRouter.h"
#include "composition/GrooveStyle.h"
#include "composition/InstrumentPlan.h"
#include "core/Scales.h"
#include "composition/AiAssist.h"
#include "core/ComposerSwitches.h"
#include "core/TakeLogs.h"
#include "beat/Eight08Calibration.h"
#include "style/GenreCatalogue.h"
#include "style/GenreProfile.h"
#include "beat/StyleProfileBuilder.h"

#include <algorithm>
#include <cmath>

namespace
{
bool isHipHopAlias(const juce::String& genre)
{
    const auto trimmed = genre.trim();
    for (const char* alias : { "Hip Hop/Trap/Rap", "Hip-Hop", "Hip Hop", "hiphop" })
        if (trimmed.equalsIgnoreCase(alias))
            return true;
    return false;
}

// What the plan may not change: the key, progression, variants and hat feel are the
// style's own, so a plan only moves the feel values and the scale.
struct PlanGuard
{
    int rhythm, contour, drumPattern, hatPattern, melodyPattern, bassPattern, rootNote;
    std::array<int, 4> progression;
    juce::String progressionName;
    float hatLevel, hatGhostRate, hatOpenRate;
    int hatGrid;
    bool hatRolls, hatTicks;
    juce::String family;
    bool darkNight;

    explicit PlanGuard(const StyleProfile& p)
        : rhythm(p.rhythm), contour(p.contour), drumPattern(p.drumPattern), hatPattern(p.hatPattern),
          melodyPattern(p.melodyPattern), bassPattern(p.bassPattern), rootNote(p.rootNote), progression(p.progression),
          progressionName(p.progressionName), hatLevel(p.hatLevel), hatGhostRate(p.hatGhostRate),
          hatOpenRate(p.hatOpenRate), hatGrid(p.hatGrid), hatRolls(p.hatRolls), hatTicks(p.hatTicks),
          family(p.family), darkNight(p.darkNight)
    {
    }

    // Runs right after the plan is applied and puts the saved values back over it. Fields not
    // listed here, such as density and energy, keep what the plan gave them. The plan's family
    // survives only if keepGenre is false and the plan left a family that is not empty.
    void restore(StyleProfile& p, bool keepGenre) const
    {
        p.rhythm = rhythm;
        p.contour = contour;
        p.drumPattern = drumPattern;
        p.hatPattern = hatPattern;
        p.melodyPattern = melodyPattern;
        p.bassPattern = bassPattern;
        p.rootNote = rootNote;
        p.progression = progression;
        p.progressionName = progressionName;
        p.hatLevel = hatLevel;
        p.hatGhostRate = hatGhostRate;
        p.hatOpenRate = hatOpenRate;
        p.hatGrid = hatGrid;
        p.hatRolls = hatRolls;
        p.hatTicks = hatTicks;
        if (keepGenre || p.family.isEmpty())
            p.family = family;
    }
};

// Pulls a night profile back into its narrow ranges after the plan has moved it. It has to follow
// PlanGuard::restore(), which would otherwise overwrite the rhythm and contour chosen here.
void clampNightVariant(StyleProfile& p, int melodyPatternBeforePlan)
{
    p.darkNight = true;
    p.family = "hiphop";
    p.hookRepeat = true;
    p.density = std::clamp(p.density, 0.3f, 0.52f);
    p.energy = std::clamp(p.energy, 0.28f, 0.55f);
    p.darkness = std::clamp(p.darkness, 0.68f, 0.92f);
    p.leap = std::clamp(p.leap, 0.18f, 0.36f);
    static constexpr int nightRhythms[] = { 2, 3, 6, 7 };
    // Rhythms 0, 1, 4 and 5 and negative ones are replaced; the rest stay. Adding 4 before the
    // second remainder keeps the index from 0 to 3 for negative patterns: -1 gives 3 and so rhythm
    // 7, while 5 gives 1 and so rhythm 3.
    if (p.rhythm <= 1 || p.rhythm == 4 || p.rhythm == 5)
        p.rhythm = nightRhythms[((melodyPatternBeforePlan % 4) + 4) % 4];
    if (p.contour < 0 || p.contour > 4)
        p.contour = 3;
}

void applyChartClimate(StyleProfile& p, const ChartClimate& climate, const juce::String& emotion)
{
    // Without any chart songs the profile stays exactly as it was.
    if (climate.topSongCount <= 0)
        return;
    if (climate.tempoConfidence >= 0.15f && climate.bpm >= 60.0f && climate.bpm <= 200.0f)
        p.bpm = climate.bpm;
    // An even blend of chart and style: 0.9 and 0.5 give 0.7. Unlike tempo and key, it asks for no
    // confidence value.
    p.density = std::clamp(0.5f * climate.density + 0.5f * p.density, 0.2f, 0.8f);
    const bool acousticFamily = p.family == "country" || p.family == "folk" || p.family == "americana";
    // The chart's key is only a fallback. A typed emotion, a style variant or an acoustic family
    // keeps the style's own key, and so does a key out of range or with confidence below 0.2.
    if (climate.key >= 0 && climate.key <= 11 && climate.keyConfidence >= 0.2f && emotion.trim().isEmpty()
        && p.variant.isEmpty() && ! acousticFamily)
    {
        p.rootNote = climate.key;
        // These three describe the same scale and have to change together; kind 1 stands for minor
        // and 0 for major.
        p.isMinor = climate.keyIsMinor;
        p.scaleKind = climate.keyIsMinor ? 1 : 0;
        p.scaleName = scaleKindName(p.scaleKind);
    }
}

// Mixes the caller's seed with the profile's, using unsigned arithmetic so that overflow wraps.
// The result is never 0: seed 0 with profile seed 0xC2B2AE35 cancels out and returns 1 instead.
uint32_t compositionSeed(int seed, uint32_t profileSeed)
{
    const uint32_t mixed = (static_cast<uint32_t>(seed) * 0x9E3779B9u) ^ profileSeed ^ 0xC2B2AE35u;
    return mixed == 0 ? 1u : mixed;
}

juce::String genreOrReference(const juce::String& genre, const juce::String& reference)
{
    return genre.isNotEmpty() ? genre : reference;
}

// Needs the final profile, because it reads the composition seed and the chosen 808 sound.
void writeListeningTrace(const StyleProfile& profile, const GenreRoute& route, const juce::String& genre,
                         const juce::String& reference, const juce::String& checkId)
{
    const auto groove = makeGrooveStyle(profile, genre);
    const auto genreProfile = loadGenreProfile(toGenreId(checkId));
    auto trace = makeTraceHeader(groove, genreProfile);
    trace.styleFamily = profile.family;
    trace.strategy = route.composition;

    // A reference to shared state, not a copy: its texts and seed take precedence over the
    // arguments when set, and the take id and composed seed are written back into it.
    auto& ab = listenAbState();
    const auto genreText = ab.genre.isNotEmpty() ? ab.genre : genre;
    const auto referenceText = ab.reference.isNotEmpty() ? ab.reference : reference;
    const uint32_t takeSeed = ab.seed != 0 ? static_cast<uint32_t>(ab.seed) : profile.seed;
    const auto takeId = makeTakeId(genreText, ab.emotion, referenceText, takeSeed, composerSwitches().variantB, true);
    ab.takeId = takeId;
    // Records the seed the beat is really built from, even when the take id above was made from
    // ab.seed.
    ab.composedSeed = static_cast<int>(profile.seed);
    trace.takeId = takeId;

    const auto typed = ab.rawReference();
    trace.refRaw = typed.isNotEmpty() ? typed : referenceText;
    trace.refSong = ab.title;
    trace.refArtist = ab.artist;
    trace.refSrc = ab.source.isNotEmpty() ? ab.source : juce::String("none");
    trace.artistOnly = ab.verified;

    const auto plan = InstrumentPlan::build(genreProfile, profile);
    trace.roles = plan.roleNames;
    trace.fams = plan.familyWords;
    trace.perf = plan.articulationNames;
    trace.motifHint = plan.interactionStyle;
    for (const auto& part : profile.referenceLayers)
        if (part.performerTag.isNotEmpty())
            trace.voic.add(part.performerTag);
    // The lead's sound family, then its sound id.
    for (const auto& part : profile.referenceLayers)
        if (part.role == "lead")
        {
            trace.instPatch = part.articulation;
            trace.instLayer = part.instId;
            break;
        }

    if (profile.uses808)
    {
        const auto calibration = Eight08CalibrationStore::instance().lookup(profile.eight08PatchId);
        trace.eight08Name = profile.eight08PatchName;
        trace.eight08Root = calibration.rootNote;
        trace.eight08Source = calibration.source;
    }
    trace.appendToTraceLog();
}
} // namespace

Beat& BeatComposer::compose(Beat& out, const juce::String& genre, const juce::String& emotion,
                            const juce::String& reference, int seed, const ChartClimate& climate, const AiPlan& plan,
                            const UserTaste& taste)
{
    // "Trap" is not an alias itself, so this call goes only one level deep.
    if (isHipHopAlias(genre))
        return compose(out, "Trap", emotion, reference, seed, climate, plan, taste);

    auto profile = buildStyleProfile(genre, emotion, reference, seed, climate);
    // Taken before the plan touches the profile; any later and it would save the plan's values as
    // the style's own.
    const PlanGuard guard(profile);

    AiPlan chosen = plan.valid ? plan : AiAssist::planLocally(genre, emotion, reference, climate,
                                                              static_cast<uint32_t>(seed), taste);
    // A local plan was already given the taste when it was made, so only a plan passed in is
    // blended here, and only once. The blend works on the copy, leaving the caller's plan as it
    // was.
    if (plan.valid && taste.samples > 0 && ! chosen.tasteBlended)
        chosen.blendWithTaste(taste);

    const bool keepGenre = genre.trim().isNotEmpty() || profile.variant.isNotEmpty();
    applyAiPlanToStyle(profile, chosen, keepGenre);
    guard.restore(profile, keepGenre);

    // Tests the value saved before the plan, so a plan cannot take a night style out of its limits
    // by clearing the flag.
    if (guard.darkNight)
        clampNightVariant(profile, guard.melodyPattern);
    // Runs after the guard, so a confident chart key can still replace the root note that the
    // guard has just restored.
    applyChartClimate(profile, climate, emotion);
    // From here on profile.seed is the mixed seed; the local plan above was made with the caller's
    // own.
    profile.seed = compositionSeed(seed, profile.seed);
    if (profile.genreId.isEmpty())
        profile.genreId = toGenreId(genreOrReference(genre, reference));

    chooseSoundPalette(profile);
    profile.summaryLine();

    // The route is used only for tracing here; buildBeat() works from the profile alone.
    const auto route = GenreRouter::route(profile.genreId, profile.family, profile.darkNight);
    GenreRouter::trace(route);

    // With the line engine on, the engine writes the take's trace instead.
    if (composerSwitches().traceEnabled && !composerSwitches().lineEngineEnabled)
        writeListeningTrace(profile, route, genre, reference, toGenreId(genreOrReference(genre, reference)));

    return buildBeat(out, profile);
}

Beat& BeatComposer::buildBeat(Beat& out, const StyleProfile& profile)
{
    // Clears the caller's beat first, so nothing from an earlier take remains when the object is
    // used again.
    out = Beat {};
    out.bpm = profile.wholeBpm();
    out.bars = profile.bars;
    out.rootNote = profile.rootNote;
    out.isMinor = profile.isMinor;
    out.scaleName = profile.scaleName;
    out.progressionName = profile.progressionName;
    out.styleSummary = profile.styleSummary;
    out.matchedReference = profile.matchedReference;
    out.chartSummary = profile.chartSummary;
    out.family = profile.family;
    out.aiAssisted = profile.aiAssisted;
    out.kitId = profile.kitId;
    out.kitName = profile.kitName;
    out.kitEra = profile.kitEra;
    out.eight08PatchId = profile.eight08PatchId;
    out.eight08PatchName = profile.eight08PatchName;
    out.bassPatchId = profile.bassPatchId;
    out.bassPatchName = profile.bassPatchName;
    out.melodyPatchId = profile.melodyPatchId;
    out.melodyPatchName = profile.melodyPatchName;
    out.melodyLayerNames = profile.layerSummary;
    out.melodyLayers = profile.referenceLayers;
    out.trackParts(TrackId::Melody) = profile.referenceLayers;
    out.uses808 = profile.uses808;
    // Large seeds turn negative here but keep their bits: 0xC2B2AE35 is stored as -1028477387, and
    // casting back to uint32_t gives the seed again.
    out.seed = static_cast<int32_t>(profile.seed);
    out.chordDegrees = profile.progression;
    initBeatTracks(out);

    // Seeded from the profile alone, with no clock or global state. The drum, low-end and melodic
    // steps are handed this generator; the two groove steps between them are not.
    Lcg48 rng(static_cast<uint64_t>(profile.seed));
    composeDrums(out, profile, rng);
    composeLowEnd(out, profile, rng);
    applyStreetDrumStyle(out, profile);
    applyTrapMidiGrooves(out, profile, {});
    composeMelodicParts(out, profile, rng);
    return out;
}
