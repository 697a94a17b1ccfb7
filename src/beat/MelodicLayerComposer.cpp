/*
 * Fills the melody lane and its layers. composeMelodicParts first hands beats with a style variant
 * to the variant composers, then lets the performance engine take the styles it is enabled for,
 * and otherwise composes here. In that last case composeLayers walks layer by layer and bar by
 * bar, using either voiced chords or role figures for a layer, after which velocities are loosened
 * and guitar timing is carried back to the lane. Lane and layers hold separate copies of the
 * notes, and the steps share one generator, so their order shapes the result.
 */
#include "beat/BeatComposer.h"

#include "beat/ComposerPrimitives.h"
#include "beat/MelodicParts.h"
#include "beat/MelodicRoleEmitters.h"
#include "beat/PerformancePass.h"
#include "beat/SoundPalette.h"
#include "beat/StyleVariantMelodies.h"
#include "composition/ChordVoicing.h"
#include "composition/GenreRouter.h"

#include <algorithm>
#include <cmath>

// The layer composer of the MELODY lane: each layer plays its role's figures or, in the
// performer genres, voices its chords; the performance engine and the style variants take
// over whole beats.

namespace
{
// Follows the current floating-point rounding mode, which by default turns 2.5 into 2 and 3.5 into
// 4.
int roundHalfEven(float v) { return static_cast<int>(std::nearbyint(v)); }

TrackPart defaultLeadLayer(const StyleProfile& style)
{
    TrackPart lead;
    lead.instId = style.melodyPatchId;
    lead.name = style.melodyPatchName;
    lead.role = "lead";
    lead.gain = 0.88f;
    lead.level = 0.55f;
    lead.transpose = 0;
    lead.colour = 0xFFFB7185u;
    return lead;
}

std::vector<TrackPart> layerList(const Beat& beat, const StyleProfile& style)
{
    auto layers = beat.melodyLayers;
    if (layers.empty())
        layers.push_back(defaultLeadLayer(style));
    return layers;
}

// The performer plays the layers; the composer only loosens their velocities and
// mirrors the notes into the lane.
void performMelodyLayers(Beat& beat, const StyleProfile& style, Lcg48& rng, std::vector<TrackPart> layers,
                         TrackPattern& track)
{
    // The pass gets its layers through the beat, so they must be stored there before the call.
    beat.melodyLayers = std::move(layers);
    track.notes.clear();
    runPerformancePass(beat, style, rng);
    for (auto& layer : beat.melodyLayers)
        for (auto& n : layer.notes)
            n.vel = std::clamp(n.vel + rng.nextInt(7) - 3, 1, 127);
    // Cleared a second time so that the lane holds just the loosened layer notes, whatever the
    // pass put there.
    track.notes.clear();
    for (const auto& layer : beat.melodyLayers)
        track.notes.insert(track.notes.end(), layer.notes.begin(), layer.notes.end());
    beat.trackParts(TrackId::Melody) = beat.melodyLayers;
}

// What one layer plays with, fixed for all its bars.
struct LayerVoice
{
    MelodicRole role = MelodicRole::Lead;
    InstrumentFamilyProfile profile;
    float density = 0.55f;
};

LayerVoice makeLayerVoice(const TrackPart& layer, int index, const StyleProfile& style, const CompingParams& comping)
{
    LayerVoice voice;
    voice.role = melodicRoleOfLayer(layer, index);
    const auto& preset = findSoundPreset(layer.instId);
    const auto family = familyForRole(layer.role, layer.instId, preset.synthType);
    voice.profile = makeFamilyProfile(family, style.family, voice.role);
    // A layer level near zero counts as unset and takes the plan's presence instead.
    voice.density = layer.level > 0.01f ? layer.level : comping.presence;
    return voice;
}

bool takesVoicingRoad(const TrackPart& layer, const LayerVoice& voice, bool performerGenre)
{
    const auto& word = layer.role;
    // The role word is tested before the derived role: lead, counter and arp keep their figures,
    // the chord instruments below are voiced, and the derived role decides for other words.
    if (!performerGenre || word == "lead" || word == "counter" || word == "arp")
        return false;
    if (word == "pad" || word == "piano" || word == "strings" || word == "guitar" || word == "bells")
        return true;
    return voice.role == MelodicRole::Bed || voice.role == MelodicRole::ChordBed || voice.role == MelodicRole::Texture
           || voice.role == MelodicRole::Accent;
}

// State the voicing road carries from bar to bar and from layer to layer.
struct VoicingMemory
{
    int previousTop = -1;
};

enum class VoicedMode
{
    broken,
    stab,
    comping,
    sustained,
};

VoicedMode chooseVoicedMode(const MelodicBar& bar, const TrackPart& layer, const LayerVoice& voice,
                            const TaggedNoteList& voicing)
{
    const auto& p = voice.profile;
    // The chance is drawn only when the voicing is not already broken and the chance exceeds 0.01.
    // Coming first, this test can also turn an rnb guitar or a strummed layer into a broken chord.
    if (voicing.style == VoicingStyle::broken || (p.arpeggioChance > 0.01f && bar.rng.nextFloat() < p.arpeggioChance))
        return VoicedMode::broken;
    if (layer.role == "guitar" && bar.style.family == "rnb")
        return VoicedMode::stab;
    if (p.strum > 0.2f
        && (layer.role == "piano" || voice.role == MelodicRole::ChordBed || voice.role == MelodicRole::Accent))
        return VoicedMode::comping;
    return VoicedMode::sustained;
}

void playStab(MelodicBar& bar, const LayerVoice& voice, const std::vector<int>& pitches, int v, bool strong)
{
    const int n = std::min(static_cast<int>(pitches.size()), 3);
    if (n < 1)
        return;
    const int start = bar.swungPosition(bar.phraseBar == 1 ? 8 : 0, 1.05f);
    const int length = voice.profile.noteLength(6 * bar.t16, strong, bar.rng);
    emitRolledChord(bar.out, bar.layerIndex, bar.rng, start, length, pitches, n, v, std::min(voice.profile.strum, 0.75f),
                    voice.profile.timingSpread);
}

void playComping(MelodicBar& bar, const TrackPart& layer, const LayerVoice& voice, const std::vector<int>& pitches,
                 int v)
{
    const auto& genre = bar.style.family;
    const int hits = genre == "trap" ? 1 : (genre == "boombap" ? 2 : (bar.phraseBar == 2 ? 3 : 2));
    static constexpr int hitSteps[] = { 0, 8, 12 };
    const float swingFactor = genre == "rnb" ? 1.05f : 0.55f;
    const int lengthSixteenths = layer.role == "pad" ? 10 : (genre == "boombap" ? 3 : 4);
    for (int j = 0; j < hits; ++j)
    {
        // The first hit cannot be skipped and takes no draw; with a space of 0.5 each later hit is
        // left out with a chance of 0.3.
        const bool skipped = j >= 1 && bar.rng.nextFloat() < bar.plan.comping.space * 0.6f;
        if (!skipped)
        {
            const int start = bar.swungPosition(hitSteps[j], swingFactor) + voice.profile.timingJitter(bar.rng);
            const int n = std::min(voice.density > 0.55f ? 4 : 3, static_cast<int>(pitches.size()));
            const int length = voice.profile.noteLength(lengthSixteenths * bar.t16, j == 0, bar.rng);
            emitRolledChord(bar.out, bar.layerIndex, bar.rng, start, length, pitches, n, v,
                            std::max(voice.profile.strum, 0.25f), voice.profile.timingSpread);
        }
        // Velocity falls for skipped hits too, so from 80 the third hit is given 68 whether or not
        // the second sounded.
        v -= 6;
    }
}

void playSustained(MelodicBar& bar, const LayerVoice& voice, const std::vector<int>& pitches, int v, bool strong)
{
    const auto& p = voice.profile;
    const int length = p.noteLength(static_cast<int>(p.holdLength * 6.0f + 10.0f) * bar.t16, strong, bar.rng);
    // Airy genres let the first chord of a phrase breathe in a little late.
    const int delay = bar.phraseBar == 0 && bar.plan.comping.space > 0.4f ? 2 * bar.t16 : 0;
    // A negative jitter in the first bar would put the chord before tick 0, so the start is held
    // there.
    const int start = std::max(0, p.timingJitter(bar.rng) + bar.barStart() + delay);
    const int wanted = voice.density < 0.35f ? 2 : (voice.density >= 0.55f ? 4 : 3);
    const int n = std::min(wanted, static_cast<int>(pitches.size()));
    for (int i = 0; i < n; ++i)
    {
        emitLayerNote(bar.out, bar.layerIndex, start, length, pitches[(size_t) i], std::clamp(v, 1, 110));
        v -= 5;
    }
}

void playBroken(MelodicBar& bar, const LayerVoice& voice, const std::vector<int>& pitches, int v)
{
    const bool boombap = bar.style.family == "boombap";
    // Limits boombap only: a chord rate of 0.6 gives 2.4, rounded to 2 notes, and a very low rate
    // still leaves one.
    const int cap = std::max(1, roundHalfEven(bar.plan.comping.chordRate * 4.0f));
    static constexpr int stepCycle[] = { 0, 3, 6, 8, 10, 12 };
    // A density of 0.55 gives 1.65, rounded to 2, plus 2 for four notes; the loop stops sooner if
    // the voicing has fewer.
    const int count = std::clamp(roundHalfEven(voice.density * 3.0f) + 2, 2, 6);
    const float swingFactor = bar.style.family == "rnb" ? 1.1f : 0.7f;
    for (int i = 0; i < count && i < static_cast<int>(pitches.size()) && (!boombap || i < cap); ++i)
    {
        const int start = bar.swungPosition(stepCycle[i % 6], swingFactor) + voice.profile.timingJitter(bar.rng);
        const int length = voice.profile.noteLength((boombap ? 2 : 3) * bar.t16, i == 0, bar.rng);
        emitLayerNote(bar.out, bar.layerIndex, std::max(start, 0), length, pitches[(size_t) i], std::clamp(v, 1, 120));
        v -= 4;
    }
}

// Performer genres voice their chord layers like a player would, not from fixed figures.
void playVoicedBar(MelodicBar& bar, TrackPart& layer, const LayerVoice& voice, VoicingMemory& memory)
{
    const auto& genre = bar.style.family;
    const float restFactor = genre == "trap" ? 1.15f : (genre == "drill" ? 0.85f : 1.25f);
    // Drawn before the test, so a voiced bar uses this draw even when it cannot rest. In trap a
    // space of 0.5 rests the second bar of a phrase with a chance of 1.15 * 0.5 = 0.575, chord
    // beds excepted.
    const float f = bar.rng.nextFloat();
    if (f < restFactor * bar.plan.comping.space && bar.phraseBar == 1 && voice.role != MelodicRole::ChordBed)
        return;

    const bool rich = voice.profile.richVoicing || genre == "rnb";
    const float fullness = (0.7f + 0.6f * voice.density) * bar.plan.comping.fullness;
    const auto voicing = buildVoicing(bar.root, bar.third, bar.fifth, bar.seventh, fullness, voice.density, rich,
                                      memory.previousTop, bar.rng);
    // Overwritten in each bar that plays, so the layer ends with the tag of its last voiced bar.
    layer.performerTag = voicing.tag;
    // An empty voicing leaves the last known top note in place, so the next chord is still built
    // against it.
    if (!voicing.notes.empty())
        memory.previousTop = voicing.notes.back();

    const bool strong = bar.phraseBar == 0 || bar.phraseBar == 2;
    const int base = layer.role == "pad" || layer.role == "strings" ? 52 : 72;
    const int v = voice.profile.velocity(bar.phraseBar, base, strong, bar.rng);

    switch (chooseVoicedMode(bar, layer, voice, voicing))
    {
        case VoicedMode::stab: playStab(bar, voice, voicing.notes, v, strong); break;
        case VoicedMode::comping: playComping(bar, layer, voice, voicing.notes, v); break;
        case VoicedMode::sustained: playSustained(bar, voice, voicing.notes, v, strong); break;
        case VoicedMode::broken: playBroken(bar, voice, voicing.notes, v); break;
    }
}

void composeLayers(Beat& beat, const StyleProfile& style, Lcg48& rng, const MelodicBarPlan& plan, MelodyWriter& out)
{
    VoicingMemory memory;
    // Layers are the outer loop, so the voicing memory runs through the bars of one voiced layer
    // and on into the next. Swapping the loops would change both that and the order of the draws.
    for (size_t i = 0; i < out.layers.size(); ++i)
    {
        const int index = static_cast<int>(i);
        const auto voice = makeLayerVoice(out.layers[i], index, style, plan.comping);
        const bool voiced = takesVoicingRoad(out.layers[i], voice, plan.performerGenre);
        for (int b = 0; b < beat.bars; ++b)
        {
            auto bar = makeMelodicBar(out, style, plan, rng, beat.rootNote, beat.ppq, beat.chordDegrees, index, b);
            if (voiced)
                playVoicedBar(bar, out.layers[i], voice, memory);
            else
                emitRoleBar(bar, out.layers[i].role);
        }
    }
}

// A last breath of life: the lane and each layer are loosened separately, and guitar
// strums also drift in time, which the lane must follow so both play the same strum.
void humaniseMelody(MelodyWriter& out, Lcg48& rng)
{
    for (auto& n : out.track.notes)
        n.vel = std::clamp(n.vel + rng.nextInt(19) - 9, 1, 127);
    for (auto& layer : out.layers)
    {
        const bool guitar = layer.role == "guitar";
        for (auto& n : layer.notes)
        {
            n.vel = std::clamp(n.vel + rng.nextInt(17) - 8, 1, 127);
            // Other layers take no timing draw, and the floor keeps an early strum from starting
            // before the beat.
            if (guitar)
                n.start = std::max(0, n.start + rng.nextInt(5) - 2);
        }
    }
}

// Matches notes by position: a pad with 12 notes before the guitar puts the guitar's first note at
// lane index 12. This holds only while the lane keeps the layers' notes end to end, so it must run
// before any sort of the lane.
void copyGuitarStartsToTrack(MelodyWriter& out)
{
    size_t index = 0;
    for (const auto& layer : out.layers)
    {
        if (layer.role != "guitar")
        {
            index += layer.notes.size();
            continue;
        }
        for (const auto& n : layer.notes)
        {
            if (index < out.track.notes.size())
                out.track.notes[index].start = n.start;
            ++index;
        }
    }
}
} // namespace

void BeatComposer::composeMelodicParts(Beat& beat, const StyleProfile& style, Lcg48& rng)
{
    // Both variant roads return without being given the generator, so these beats do not advance
    // it here. The trap test comes first because the general one below would take the same beats.
    if (style.family == "trap" && style.variant.startsWith("trap-"))
    {
        composeTrapVariantMelody(beat, style);
        return;
    }
    if (style.variant.isNotEmpty() && !isCountryFolk(style.family))
    {
        composeStyleVariantMelody(beat, style);
        return;
    }

    auto layers = layerList(beat, style);
    TrackPattern scratch;
    auto* found = findTrackPattern(beat, TrackId::Melody);
    // Without a melody lane the notes go to a scratch lane that is dropped on return, and the
    // layers still receive theirs.
    auto& track = found != nullptr ? *found : scratch;

    if (performanceEngineEnabledFor(style))
    {
        performMelodyLayers(beat, style, rng, std::move(layers), track);
        return;
    }

    const auto plan = makeMelodicBarPlan(style, rng);
    // The writer works on the local layers, which is why they reach the beat only once the
    // loosening and the timing copy are done.
    MelodyWriter out { track, layers };
    composeLayers(beat, style, rng, plan, out);
    humaniseMelody(out, rng);
    copyGuitarStartsToTrack(out);
    // Copied first because the next line moves the list away.
    beat.melodyLayers = layers;
    beat.trackParts(TrackId::Melody) = std::move(layers);
}
