/*
 * Replaces the notes of every melody layer with a performance in the manner of the genre.
 * runPerformancePass plans which role plays in which bar, lets one performer write gestures layer
 * by layer, then turns all gestures into notes. The Lead's pitches are fed back as bar anchors, so
 * layers after it can follow what it played. Performers and realisation share the caller's rng in
 * that order, while the bar plan uses a generator of its own. Each note goes to its layer and to
 * the melody track, so both are cleared beforehand.
 */
#include "beat/PerformancePass.h"

#include "beat/BoomBapPerformer.h"
#include "beat/ComposerPrimitives.h"
#include "beat/MelodicParts.h"
#include "beat/RnBPerformer.h"
#include "beat/SoundPalette.h"
#include "beat/StreetPerformers.h"
#include "core/Scales.h"
#include "style/GenreCatalogue.h"

#include <algorithm>

using namespace performance;

namespace
{
struct PerformerTable
{
    RnBPerformer rnb;
    UKDrillPerformer drill;
    TrapPerformer trap;
    BoomBapPerformer boombap;
    HipHopPerformer hiphop;
    HipHopPerformer fallback;
};

const PerformerTable& performers()
{
    static const PerformerTable table; // thread-safe one-time creation
    return table;
}

// Adjusts one cue for one bar. Random draws happen only in some branches, so the order of bars and
// layers in planMicroTiming decides which cue gets which draw.
void shapeCue(BarCue& cue, int bar, PhraseFunction phase, bool trapFamily, bool hipHopOrRnb, bool rnb, bool boombap,
              const CompingParams& comping, Lcg48& rng)
{
    switch (cue.role)
    {
        // With a space of 0.5 a trap lead drops out of bar 5 when the draw is below 0.275.
        case MelodicRole::Lead:
            if (phase == PhraseFunction::develop)
                cue.level *= 1.08f;
            else if (phase == PhraseFunction::layerShift && trapFamily && bar == 5)
            {
                // Trap drops the lead out now and then to leave the hook room.
                if (comping.space * 0.55f > rng.nextFloat())
                {
                    cue.active = false;
                    cue.level = 0.0f;
                }
            }
            else if (phase == PhraseFunction::cadence)
                cue.velocityScale = 0.92f;
            break;
        // In the trap family the bed waits for bar 1; in the layer shift its level is scaled by
        // 0.55 there, by 1.12 for rnb and by 0.95 otherwise.
        case MelodicRole::Bed:
        case MelodicRole::ChordBed:
            if (phase == PhraseFunction::establish && trapFamily && bar == 0)
            {
                cue.active = false;
                cue.level = 0.0f;
            }
            else if (phase == PhraseFunction::layerShift)
                cue.level *= trapFamily ? 0.55f : rnb ? 1.12f : 0.95f;
            else if (phase == PhraseFunction::cadence)
                cue.velocityScale = 0.88f;
            break;
        case MelodicRole::CounterMelody:
            if (phase == PhraseFunction::establish)
                cue.active = false;
            else if (phase == PhraseFunction::develop)
            {
                cue.level *= 0.85f;
                // Hip-hop and rnb counter melodies play here without a draw; other genres need a
                // draw below callResponse.
                if (!hipHopOrRnb)
                    cue.active = comping.callResponse > rng.nextFloat();
            }
            else if (phase == PhraseFunction::layerShift)
            {
                cue.active = comping.callResponse + 0.15f > rng.nextFloat();
                cue.level *= 0.7f;
            }
            else
            {
                cue.level *= 0.75f;
                cue.velocityScale = 0.9f;
            }
            break;
        case MelodicRole::Texture:
            if (phase == PhraseFunction::establish && trapFamily)
                cue.active = bar == 1;
            else if (phase == PhraseFunction::cadence && trapFamily)
                cue.level *= 0.6f;
            break;
        case MelodicRole::Bass:
            break;
        case MelodicRole::Accent:
            cue.level *= 0.65f;
            if (phase == PhraseFunction::establish)
                cue.active = false;
            else if (phase == PhraseFunction::layerShift)
                cue.active = boombap;
            break;
    }
}
} // namespace

MicroTimingPlan planMicroTiming(const InstrumentPlan& plan, const StyleProfile& style, const CompingParams& comping)
{
    const auto genre = (plan.genre.isNotEmpty() ? plan.genre : style.genreId).toLowerCase();
    const bool trapFamily = genre == "trap" || genre == "ukdrill" || genre == "drill" || genre.contains("drill");
    const bool hipHopOrRnb = genre == "hiphop" || genre == "rnb";
    const bool rnb = genre == "rnb";
    const bool boombap = genre == "boombap";
    // Seeded from the style, so the same inputs give the same plan and the caller's rng is not
    // advanced.
    Lcg48 rng(static_cast<uint32_t>(style.seed * 0x85EBCA77u + 0x9E3779B9u));
    MicroTimingPlan timing;
    for (int b = 0; b < 8; ++b)
    {
        const auto phase = phraseFunctionForBar(b);
        timing.barPhase[static_cast<size_t>(b)] = phase;
        auto& cues = timing.barCues[static_cast<size_t>(b)];
        for (const auto& layer : plan.layers)
        {
            BarCue cue;
            cue.role = layer.role;
            cue.level = layer.level;
            cue.registerOffset = layer.transpose;
            shapeCue(cue, b, phase, trapFamily, hipHopOrRnb, rnb, boombap, comping, rng);
            // Lifts an accent that the 0.65 factor made too quiet: a layer level of 0.6 falls to
            // 0.39 and is raised to 0.55.
            if (boombap && cue.role == MelodicRole::Accent && phase == PhraseFunction::layerShift)
            {
                cue.active = true;
                cue.level = std::max(cue.level, 0.55f);
            }
            if (hipHopOrRnb && phase == PhraseFunction::develop
                && (cue.role == MelodicRole::Bed || cue.role == MelodicRole::ChordBed))
                cue.developLift = true;
            // One cue per planned layer: with two layers of the same role, cueFor finds only the
            // first.
            cues.push_back(cue);
        }
    }
    return timing;
}

const GenrePerformer& performerForGenre(const juce::String& genre)
{
    const auto& table = performers();
    const auto g = genre.toLowerCase();
    if (g == "rnb")
        return table.rnb;
    if (g == "ukdrill" || isDrillFamily(genre))
        return table.drill;
    if (g == "trap" || g == "phonk")
        return table.trap;
    if (g == "boombap")
        return table.boombap;
    if (g == "hiphop")
        return table.hiphop;
    // A genre that matches none of the tests plays as hip-hop, since fallback is the same type.
    return table.fallback;
}

BarAnchors buildBarAnchors(const StyleProfile& style)
{
    BarAnchors anchors;
    const int count = std::max(8, style.bars);
    // The progression repeats every four bars, so it must hold at least four degrees; bar 5 takes
    // the degree at index 1.
    for (int i = 0; i < count; ++i)
        anchors.push_back(scaleDegreeToMidi(style.rootNote, style.scaleKind, style.progression[static_cast<size_t>(i % 4)], 5));
    return anchors;
}

// layerIndex must name an existing layer; realisePerformanceEvents checks it before calling.
// Values out of range are clamped rather than dropped, so a velocity of 0 would sound at 1. The
// gain is stored beside the velocity, not multiplied into it.
void addPerformedNote(Beat& beat, int layerIndex, int start, int length, int pitch, int velocity)
{
    auto& layer = beat.melodyLayers[static_cast<size_t>(layerIndex)];
    Note n;
    n.start = std::max(start, 0);
    n.dur = std::max(length, 1);
    n.pitch = std::clamp(pitch, 24, 96);
    n.vel = std::clamp(velocity, 1, 127);
    n.ch = layerIndex + 1;
    n.slide = -1.0f;
    n.patchId = layer.instId;
    n.gain = layer.gain;
    layer.notes.push_back(n);
    if (auto* track = findTrackPattern(beat, TrackId::Melody))
        track->notes.push_back(n);
}

void rakeChord(Beat& beat, const PerformanceEvent& e, Lcg48& rng)
{
    // One shift for the whole chord: a jitter of 10 moves it by -10 to 10 ticks.
    const int shift = e.jitter > 0 ? -e.jitter + rng.nextInt(2 * e.jitter + 1) : 0;
    const float intensity = std::max(e.intensity, 0.2f);
    const int step = std::max(roundEven(5.0f * intensity), 2);
    // At intensity 1 the notes follow about 5 ticks apart, and each loses 5 in velocity against
    // the one before, or 4 when raking down.
    const int fall = std::max(roundEven(intensity * (e.rakeUp ? 5.0f : 4.5f)), 3);
    const int n = static_cast<int>(e.notes.size());
    for (int i = 0; i < n; ++i)
    {
        const int pitch = e.notes[static_cast<size_t>(e.rakeUp ? i : n - 1 - i)];
        int offset = 0;
        if (i == 1)
            offset = step + rng.nextInt(3);
        else if (i >= 2)
            offset = i * step - 2 + rng.nextInt(std::max(step, 3) + 2);
        // Spreads the velocity by 4 either way: the third note at velocity 80 and a fall of 5
        // lands between 66 and 74. Taking the offset off the length lets the notes end together,
        // but a late one keeps at least a third of the length.
        const int r = rng.nextInt(9);
        addPerformedNote(beat, e.layer, std::max(e.start + shift + offset, 0), std::max(e.length - offset, e.length / 3),
                         pitch, std::clamp(e.velocity - 4 + r - i * fall, 1, 120));
    }
}

void realisePerformanceEvents(Beat& beat, const std::vector<PerformanceEvent>& events, Lcg48& rng)
{
    const int layerCount = static_cast<int>(beat.melodyLayers.size());
    for (const auto& e : events)
    {
        if (e.kind == 11 || e.velocity <= 0 || e.layer < 0 || e.layer >= layerCount || e.notes.empty())
            continue;
        const auto add = [&](int start, int length, int pitch, int velocity) {
            addPerformedNote(beat, e.layer, start, length, pitch, velocity);
        };
        // Tested before the other kinds, so an intense event of two or more notes is raked even if
        // its kind is 2, 5 or 6.
        const bool raked = e.kind == 3 || (e.intensity > 0.15f && e.notes.size() >= 2);
        if (raked)
            rakeChord(beat, e, rng);
        else if (e.kind == 1 || e.kind == 8)
        {
            // Each note starts 2 ticks later and 4 quieter but ends with the others: velocity 80
            // gives 80, 76, 72.
            for (int i = 0; i < static_cast<int>(e.notes.size()); ++i)
                add(e.start + 2 * i, std::max(e.length - 2 * i, 1), e.notes[static_cast<size_t>(i)],
                    std::clamp(e.velocity - 4 * i, 1, 120));
        }
        else if (e.kind == 2)
            add(e.start, e.length, e.notes.front(), e.velocity);
        else if (e.kind == 5)
        {
            // A pickup of the first pitch leads into the chord.
            add(std::max(e.start - e.length / 2, 0), std::max(e.length / 2, 1), e.notes.front(),
                std::clamp(e.velocity - 12, 1, 70));
            for (int p : e.notes)
                add(e.start, e.length, p, e.velocity);
        }
        else
        {
            const int velocity = e.kind == 6 ? std::min(e.velocity, 48) : e.velocity;
            for (int p : e.notes)
                add(e.start, e.length, p, velocity);
        }
        if (raked || e.kind == 1 || e.kind == 4 || e.kind == 8)
        {
            // The first chordal event with a tag names the layer; a tag already there is kept.
            auto& tag = beat.melodyLayers[static_cast<size_t>(e.layer)].performerTag;
            if (tag.isEmpty())
                tag = e.tag;
        }
    }
    beat.trackParts(TrackId::Melody) = beat.melodyLayers;
}

void appendPerformerToSummary(juce::String& styleSummary, const juce::String& performerId)
{
    styleSummary = styleSummary.isNotEmpty() ? styleSummary + " | PE:" + performerId : "PE:" + performerId;
}

PerformanceContext runPerformancePass(Beat& beat, const StyleProfile& style, Lcg48& rng)
{
    PerformanceContext result;
    // When the engine is off for this style the beat stays as it is, and the result has no events
    // and an empty performerId.
    if (!performanceEngineEnabledFor(style))
        return result;
    // An empty, unknown or generic genre id gives way to the style's family.
    const bool useGenreId = style.genreId.isNotEmpty() && isKnownGenreId(style.genreId) && style.genreId != "generic";
    const auto genreKey = useGenreId ? style.genreId : style.family;
    GenreRouter::trace(GenreRouter::route(style.genreId, style.family, style.darkNight));
    const auto plan = InstrumentPlan::build(loadGenreProfile(toGenreId(genreKey)), style);
    const auto timing = planMicroTiming(plan, style, plan.comping);
    const auto& performer = performerForGenre(genreKey);
    result.performerId = performer.id();

    if (auto* track = findTrackPattern(beat, TrackId::Melody))
        track->notes.clear();
    for (auto& layer : beat.melodyLayers)
        layer.notes.clear();
    // Layers and plan are paired by index; surplus layers keep their own values. Role and
    // articulation are filled in only when empty, but level and transpose are overwritten.
    for (size_t i = 0; i < std::min(beat.melodyLayers.size(), plan.layers.size()); ++i)
    {
        auto& layer = beat.melodyLayers[i];
        const auto& planned = plan.layers[i];
        if (layer.melodicRole.isEmpty())
            layer.melodicRole = melodicRoleName(planned.role);
        if (layer.articulation.isEmpty())
            layer.articulation = planned.articulation.name;
        layer.level = planned.level;
        layer.transpose = planned.transpose;
    }

    auto anchors = buildBarAnchors(style);
    // The order counts: a layer before the Lead sees chord roots, one after it sees the Lead's
    // pitches.
    for (size_t i = 0; i < beat.melodyLayers.size(); ++i)
    {
        const auto& layer = beat.melodyLayers[i];
        const int index = static_cast<int>(i);
        const auto role = melodicRoleOfLayer(layer, index);
        const auto family = familyForRole(layer.role, layer.instId, findSoundPreset(layer.instId).synthType);
        const auto profile = makeFamilyProfile(family, genreKey, role);
        PerformanceContext context;
        performer.perform(context, index, layer, style, profile, timing, plan.comping, anchors, rng);
        // Later events overwrite earlier ones, so a bar keeps the last pitch of its last sounding
        // event. This must come before the events are moved out below.
        if (role == MelodicRole::Lead)
            for (const auto& e : context.events)
                if (!e.notes.empty() && e.velocity > 0 && e.bar >= 0 && e.bar < static_cast<int>(anchors.size()))
                    anchors[static_cast<size_t>(e.bar)] = e.notes.back();
        for (auto& e : context.events)
            result.events.push_back(std::move(e));
    }

    realisePerformanceEvents(beat, result.events, rng);
    appendPerformerToSummary(beat.styleSummary, result.performerId);
    return result;
}
