/*
 * Plays a layer as chops of a sampled chord: four slices are built from the style's first chord,
 * arranged into events by the phrase function of each bar, and then performed in one of four ways
 * chosen by the layer's role. Steps, plan, groove and mood are prepared in that order before the
 * role is looked at, and the chosen routine adds its events to the shared context. One generator
 * runs through all of it, so adding, dropping or reordering a draw changes everything that
 * follows. Some draws are made only to keep that sequence in place.
 */
#include "beat/BoomBapPerformer.h"

#include "beat/MelodicParts.h"
#include "core/Scales.h"

#include <algorithm>

using namespace performance;

namespace
{
// Indexed by the numeric value of ChopOp, so the order must follow the enum. The names end up in
// event labels such as "bb-octave:src2".
constexpr const char* chopOpNames[] = {
    "retrigger", "repeat", "shorten", "mute", "reorder", "pickup",
    "stutter",   "octave", "pitch",   "restart", "tailcut", "gap",
};

// Clamps instead of moving by octaves, so a pitch outside 30 to 90 lands on the limit itself: 93
// becomes 90.
int clampChopPitch(int pitch) { return std::clamp(pitch, 30, 90); }

// Swing delays the odd sixteenth steps only. Even steps, the beats among them, stay on the grid.
int swungChopTick(int bar, int step, int swing) { return stepTick(bar, step) + ((step & 1) != 0 ? swing : 0); }

// Changes one event in place. The position is its place in the bar's running order, while
// sliceNumber says which of the four slices sounds there; the two differ when the bar is
// reordered. Only the pitch operation draws from the generator.
void applyChopOp(ChopEvent& e, int position, int sliceNumber, Lcg48& rng)
{
    switch (e.op)
    {
        // One step shorter and then 45 percent of what is left: a 3-step slice is asked to sound
        // for 2 * 240 * 0.45 = 216 ticks. One step is the minimum.
        case ChopOp::shorten:
        case ChopOp::tailcut:
            e.lengthSteps = std::max(e.lengthSteps - 1, 1);
            e.lengthPercent = 45;
            break;
        case ChopOp::mute:
            e.silent = true;
            e.velocityPercent = 0;
            break;
        case ChopOp::gap:
            // The third slice of a gapped bar drops out, leaving a hole in the loop.
            if (position == 2)
            {
                e.silent = true;
                e.velocityPercent = 0;
            }
            break;
        // In a bar's first position the slice snaps to the downbeat; in any other it falls silent.
        // The operation is drawn per slice, so the neighbours keep their own.
        case ChopOp::restart:
            if (position == 0)
                e.targetStep = 0;
            else
            {
                e.silent = true;
                e.velocityPercent = 0;
            }
            break;
        case ChopOp::stutter:
            e.velocityPercent = 70;
            e.lengthPercent = 35;
            break;
        // Slice 0 holds the chord root and keeps its register; the other slices drop an octave.
        case ChopOp::octave:
            if (sliceNumber != 0)
                e.semitones = -12;
            break;
        case ChopOp::pitch:
            e.semitones = rng.nextCoin() ? 2 : -2;
            break;
        // Comes one step early, which also flips its swing: a slice planned for the odd step 7
        // moves to step 6 and is no longer delayed.
        case ChopOp::pickup:
            e.targetStep = std::max(e.targetStep - 1, 0);
            e.velocityPercent = 75;
            break;
        // These leave the slice as it is. The second hit of a retrigger is added by buildChopPlan,
        // and the reordering of slices is decided there for the bar, not by this operation.
        case ChopOp::retrigger:
        case ChopOp::repeat:
        case ChopOp::reorder:
            break;
    }
}

// Walks the bars and plays each one's share of the planned chops. The bar's cue scales velocity
// and shifts pitch; without a cue the scale is 1 and the shift 0. Silent slices and inactive bars
// make no draws but still leave an event in the context.
void performChopLine(PerformanceContext& context, int layerIndex, MelodicRole role, const StyleProfile& style,
                     const InstrumentFamilyProfile& profile, const MicroTimingPlan& plan, const ChopPlan& chops,
                     const BoomBapGroove& groove, const ProductionMood& mood, Lcg48& rng)
{
    // The stronger of the style's swing and the groove's wins. A step is 240 ticks, so a groove
    // swing of 0.30 in a straight style gives 0.30 * 240 * 0.38, about 27 ticks of delay.
    const int swing = roundEven(std::max(style.swing * 0.9f, groove.swing) * 240.0f * 0.38f);
    const int bars = barCount(style);
    const int total = static_cast<int>(chops.events.size());
    // The chops are dealt out in equal groups, whatever bar they were planned for.
    const int group = std::max(1, total / bars);
    for (int b = 0; b < bars; ++b)
    {
        const auto* cue = cueFor(plan, b, role);
        if (!barActive(cue, role))
        {
            context.addEvent({ 11, layerIndex, b, b * barTicks, 960, 60, 0, "bb-rest" });
            continue;
        }
        const float scale = cue != nullptr ? cue->velocityScale : 1.0f;
        const int offset = cue != nullptr ? cue->registerOffset : 0;
        const auto phase = phaseOf(plan, b);
        for (int k = b * group; k < std::min((b + 1) * group, total); ++k)
        {
            const auto& e = chops.events[static_cast<size_t>(k)];
            // Only the step comes from the plan; the bar is the one being played.
            const int at = swungChopTick(b, e.targetStep, swing);
            if (e.silent || e.velocityPercent < 1)
            {
                context.addEvent({ 11, layerIndex, b, at, 240, 60, 0, "bb-mute" });
                continue;
            }
            int pitch = clampChopPitch(e.semitones + e.pitch + offset);
            // The first comparison guards the draw. Drift is rolled between 0.04 and 0.12, so only
            // takes near the top of that range use the generator here. The second clamp is needed
            // because the extra semitone can leave the range.
            if (mood.drift > 0.1f && mood.drift > rng.nextFloat())
                pitch = clampChopPitch(pitch + (rng.nextCoin() ? 1 : -1));
            // Plan, slice and cue are multiplied before the mood darkens the result: velocity 82
            // at 70 percent and scale 1 gives 57, and a dark value of 0.4 takes 6 percent off
            // that, leaving 54.
            const int scaled = roundEven(static_cast<float>(e.velocityPercent) / 100.0f
                                         * static_cast<float>(e.velocity) * scale);
            const int base = roundEven(static_cast<float>(scaled) * (1.0f - 0.15f * mood.dark));
            const bool downbeat = e.targetStep == 0;
            // Velocity, length and jitter are asked for in this order, and each is handed the
            // generator, so the calls must not be swapped.
            const int velocity = profile.velocity(b % 4, base, downbeat, rng);
            const int slot = roundEven(static_cast<float>(std::max(e.lengthSteps, 1)) * 240.0f
                                       * static_cast<float>(e.lengthPercent) / 100.0f);
            const int length = profile.noteLength(slot, downbeat, rng);
            const int start = at + profile.timingJitter(rng) + groove.pushTicks;
            // Pickups get kind 9, and the stutter ghosts at 45 percent fall under the limit of 55
            // and get kind 6. Cadence bars plan nothing past step 11, so the first test is met
            // only by a slice dealt in from a layer-shift bar, whose last position is step 12.
            int kind;
            if (phase == PhraseFunction::cadence && e.targetStep >= 12)
                kind = 7;
            else if (e.op == ChopOp::pickup)
                kind = 9;
            else
                kind = e.velocityPercent >= 55 ? 7 : 6;
            context.addEvent({ kind, layerIndex, b, start, length, pitch, velocity, "bb-" + e.label });
        }
        // A cadence closes with the first three slices sounded together on the fourth beat, 2880
        // ticks into the bar. They are read from the steps, not the events, so the chord is
        // complete even when the bar's chops were muted.
        if (phase == PhraseFunction::cadence && !chops.steps.empty())
        {
            std::vector<int> notes;
            for (size_t i = 0; i < std::min<size_t>(3, chops.steps.size()); ++i)
                notes.push_back(clampChopPitch(chops.steps[i].pitch + offset));
            const int velocity = profile.velocity(b % 4, 70, true, rng);
            context.addEvent({ 1, layerIndex, b, b * barTicks + 2880 + groove.pushTicks, 480, chordOf(notes), velocity,
                               0.25f, true, 0, "bb-cadence" });
        }
    }
}

// Plays the first three slices as a broken or a block chord under the line. It takes its pitches
// from the steps and ignores the chop operations. A bar without a cue counts as inactive and stays
// empty.
void performBoomBapBed(PerformanceContext& context, int layerIndex, const StyleProfile& style,
                       const InstrumentFamilyProfile& profile, const MicroTimingPlan& plan, const ChopPlan& chops,
                       Lcg48& rng)
{
    const int swing = roundEven(std::max(style.swing * 0.85f, 0.28f) * 240.0f * 0.38f);
    const int n = std::min(3, static_cast<int>(chops.steps.size()));
    for (int b = 0; b < barCount(style); ++b)
    {
        const auto* cue = cueFor(plan, b, MelodicRole::ChordBed);
        if (cue == nullptr || !cue->active || n == 0)
            continue;
        const float level = cue->level;
        const float scale = cue->velocityScale;
        // Broken up when the profile favours arpeggios, when the layers shift or when the level is
        // above 0.5; otherwise the bar gets one block chord.
        if (profile.arpeggioChance > 0.2f || phaseOf(plan, b) == PhraseFunction::layerShift || level > 0.5f)
        {
            for (int k = 0; k < n; ++k)
            {
                // The notes fall on steps 0, 3 and 6, and a low level leaves out the last. Since
                // this branch is also reached through the arpeggio chance or the phrase, such a
                // level can occur here.
                if (k == 2 && level < 0.35f)
                    continue;
                const auto& step = chops.steps[static_cast<size_t>(k)];
                const int base = roundEven(static_cast<float>(step.velocity) * 0.75f * scale);
                const int velocity = profile.velocity(b % 4, base, k == 0, rng);
                context.addEvent({ 2, layerIndex, b, swungChopTick(b, 3 * k, swing), std::max(step.lengthSteps, 1) * 240,
                                   clampChopPitch(step.pitch), velocity, "bb-broken" });
            }
            continue;
        }
        std::vector<int> notes;
        for (int k = 0; k < n; ++k)
            notes.push_back(clampChopPitch(chops.steps[static_cast<size_t>(k)].pitch));
        const int velocity = profile.velocity(b % 4, roundEven(scale * 64.0f), true, rng);
        // The second bar of every four places its chord at tick 1920, halfway through, and the
        // others on the downbeat. The strum is raised to at least 0.25.
        context.addEvent({ 3, layerIndex, b, b * barTicks + (b % 4 == 1 ? 1920 : 0), 960, chordOf(notes), velocity,
                           std::max(profile.strum, 0.25f), true, 0, "bb-bed" });
    }
}

// Holds two notes, the chord's first degree and the one four scale steps above it in the next
// octave, for 2880 of the bar's 3840 ticks. The velocity base is low, at 38.
void performBoomBapDust(PerformanceContext& context, int layerIndex, const StyleProfile& style,
                        const InstrumentFamilyProfile& profile, const MicroTimingPlan& plan, Lcg48& rng)
{
    const int d = style.progression[0];
    const std::vector<int> notes { clampChopPitch(scaleDegreeToMidi(style.rootNote, style.scaleKind, d, 3)),
                                   clampChopPitch(scaleDegreeToMidi(style.rootNote, style.scaleKind, d + 4, 4)) };
    // The dust comes in after the loop has been heard once.
    for (int b = 1; b < barCount(style); ++b)
    {
        const auto* cue = cueFor(plan, b, MelodicRole::Texture);
        if (cue == nullptr || !cue->active)
            continue;
        const int velocity = profile.velocity(b % 4, 38, false, rng);
        context.addEvent({ 8, layerIndex, b, b * barTicks, 2880, chordOf(notes), velocity, 0.0f, true, 0, "bb-dust" });
    }
}

// Adds one short answer late in the bar, from the second slice with an octave added. Establishing
// bars get none, so the loop is stated before anything replies to it.
void performBoomBapAnswers(PerformanceContext& context, int layerIndex, const TrackPart& layer,
                           const StyleProfile& style, const InstrumentFamilyProfile& profile,
                           const MicroTimingPlan& plan, const ChopPlan& chops, const BoomBapGroove& groove, Lcg48& rng)
{
    if (chops.steps.empty())
        return;
    const int n = static_cast<int>(chops.steps.size());
    // Step 11 is odd, so the groove's swing delay always applies and is added directly.
    const int late = roundEven(groove.swing * 240.0f * 0.38f);
    for (int b = 0; b < barCount(style); ++b)
    {
        const auto* cue = cueFor(plan, b, MelodicRole::CounterMelody);
        if (cue == nullptr || !cue->active || phaseOf(plan, b) == PhraseFunction::establish)
            continue;
        const int velocity = profile.velocity(b % 4, 52, false, rng);
        // The remainder keeps the index valid for a single step, where 1 % 1 picks step 0. The
        // early return above rules out a division by zero.
        const int pitch = clampChopPitch(layer.transpose + chops.steps[static_cast<size_t>(1 % n)].pitch + 12);
        context.addEvent({ 12, layerIndex, b, stepTick(b, 11) + late, 480, pitch, velocity, "bb-ans" });
    }
}
} // namespace

juce::String chopOpName(ChopOp op)
{
    const auto i = static_cast<int>(op);
    return i >= 0 && i < 12 ? juce::String(chopOpNames[i]) : juce::String("retrigger");
}

// The slices are the chord's first, third and fifth degrees and the first again an octave higher.
// The offset is added before the clamp, so a large one can press several slices onto the same
// limit.
std::vector<ChopStep> buildChopSteps(const StyleProfile& style, int registerOffset, Lcg48& rng)
{
    const int d = style.progression[0];
    const int root = style.rootNote;
    const int tones[] = { scaleDegreeToMidi(root, style.scaleKind, d, 4), scaleDegreeToMidi(root, style.scaleKind, d + 2, 4),
                          scaleDegreeToMidi(root, style.scaleKind, d + 4, 4),
                          scaleDegreeToMidi(root, style.scaleKind, d, 5) };
    static constexpr int lengths[] = { 2, 2, 3, 2 };
    static constexpr int velocities[] = { 82, 64, 74, 58 };
    std::vector<ChopStep> steps;
    for (int i = 0; i < 4; ++i)
    {
        ChopStep s;
        s.lengthSteps = lengths[i];
        s.pitch = clampChopPitch(tones[i] + registerOffset);
        s.velocity = velocities[i];
        s.silent = false;
        s.source = "src" + juce::String(i);
        // The value is thrown away, but the draw counts: four per call, and without them every
        // later roll of the take would change.
        rng.next32();
        steps.push_back(s);
    }
    return steps;
}

// Draws exactly once on every path, even for the opening slice of an establishing bar, where the
// result is fixed. The limits are cumulative: in a develop bar 0.5 lies between 0.4 and 0.55 and
// gives a stutter.
ChopOp chooseChopOp(PhraseFunction phase, int position, Lcg48& rng)
{
    const float u = rng.nextFloat();
    switch (phase)
    {
        case PhraseFunction::establish:
            if (position == 0)
                return ChopOp::retrigger;
            return u < 0.35f ? ChopOp::shorten : u < 0.55f ? ChopOp::gap : ChopOp::repeat;
        case PhraseFunction::develop:
            return u < 0.25f   ? ChopOp::retrigger
                   : u < 0.4f  ? ChopOp::reorder
                   : u < 0.55f ? ChopOp::stutter
                   : u < 0.68f ? ChopOp::octave
                   : u < 0.8f  ? ChopOp::pitch
                   : u < 0.9f  ? ChopOp::pickup
                               : ChopOp::repeat;
        case PhraseFunction::layerShift:
            return u < 0.3f ? ChopOp::mute : u < 0.5f ? ChopOp::reorder : u < 0.7f ? ChopOp::restart : ChopOp::tailcut;
        case PhraseFunction::cadence:
            return u < 0.4f ? ChopOp::tailcut : u < 0.65f ? ChopOp::shorten : u < 0.8f ? ChopOp::gap : ChopOp::retrigger;
    }
    return ChopOp::retrigger;
}

// Lays four slices into each bar, lets chooseChopOp and applyChopOp alter each one, and appends
// the result. Fewer than four steps give a plan without events, though the steps are kept for the
// routines that read them directly.
ChopPlan buildChopPlan(const std::vector<ChopStep>& steps, const StyleProfile& style, const MicroTimingPlan& plan,
                       Lcg48& rng)
{
    ChopPlan chops;
    chops.steps = steps;
    if (steps.size() < 4)
        return chops;
    for (int b = 0; b < barCount(style); ++b)
    {
        const auto phase = phaseOf(plan, b);
        // The order says which slice sounds, the positions on which step. Develop and layer-shift
        // bars have their own positions and draw once to decide on a swap; the other bars make no
        // such draw.
        std::array<int, 4> order { { 0, 1, 2, 3 } };
        std::array<int, 4> positions { { 0, 3, 8, 11 } };
        if (phase == PhraseFunction::develop)
        {
            positions = { { 0, 2, 7, 10 } };
            if (rng.nextFloat() < 0.55f)
                order = { { 0, 2, 1, 3 } };
        }
        else if (phase == PhraseFunction::layerShift)
        {
            positions = { { 1, 4, 8, 12 } };
            if (rng.nextFloat() < 0.45f)
                order = { { 3, 1, 2, 0 } };
        }
        for (int j = 0; j < 4; ++j)
        {
            const int slice = order[static_cast<size_t>(j)];
            ChopEvent e;
            // Copies only the slice part of the event; operation, transposition and percentages
            // keep their defaults until set below.
            static_cast<ChopStep&>(e) = steps[static_cast<size_t>(slice)];
            e.targetStep = positions[static_cast<size_t>(j)];
            e.op = chooseChopOp(phase, j, rng);
            applyChopOp(e, j, slice, rng);
            e.label = chopOpName(e.op) + ":" + e.source;
            chops.events.push_back(e);
            // The ghost is copied after the operation was applied, so it keeps the slice's pitch.
            // It sounds one step later, at step 15 at the latest, with less velocity and length
            // than the stutter's 70 and 35 percent.
            if (e.op == ChopOp::stutter && !e.silent)
            {
                auto ghost = e;
                ghost.silent = false;
                ghost.targetStep = std::min(e.targetStep + 1, 15);
                ghost.velocityPercent = 45;
                ghost.lengthPercent = 30;
                ghost.label = "stutter-ghost";
                chops.events.push_back(ghost);
            }
            if (e.op == ChopOp::retrigger && j == 0 && phase == PhraseFunction::develop)
            {
                // The downbeat slice fires again mid-bar, like a pad hit twice.
                auto again = e;
                // Appended right after the first hit, so events are not sorted by step: such a bar
                // may run 0, 8, 2, 7, 10.
                again.targetStep = 8;
                again.semitones = 0;
                again.velocityPercent = 85;
                again.label = "retrigger-2";
                chops.events.push_back(again);
            }
        }
    }
    return chops;
}

BoomBapGroove chooseBoomBapGroove(int drumVariant)
{
    const int index = drumVariant >= 0 ? drumVariant % 8 : 0;
    BoomBapGroove g;
    g.swing = 0.30f + 0.03f * static_cast<float>(index % 3);
    g.pushTicks = index % 3 + 3;
    return g;
}

// Takes six draws, of which the first and the fifth are used. The others hold their places in the
// sequence and must stay. Dark ends up between 0.28 and 0.53.
ProductionMood rollProductionMood(Lcg48& rng)
{
    ProductionMood mood;
    mood.dark = 0.28f + 0.25f * rng.nextFloat();
    rng.next32();
    rng.next32();
    rng.next32();
    mood.drift = 0.04f + 0.08f * rng.nextFloat();
    rng.next32();
    return mood;
}

juce::String BoomBapPerformer::id() const { return "performer.boombap.chop-groove"; }

void BoomBapPerformer::perform(PerformanceContext& context, int layerIndex, const TrackPart& layer,
                               const StyleProfile& style, const InstrumentFamilyProfile& profile,
                               const MicroTimingPlan& plan, const CompingParams&, const BarAnchors&, Lcg48& rng) const
{
    const auto role = melodicRoleOfLayer(layer, layerIndex);
    context.performerId = id();
    // The plan and the mood are rolled for every layer, even where the routine chosen below uses
    // neither, so the draws up to that point do not depend on the role.
    const auto steps = buildChopSteps(style, layer.transpose, rng);
    const auto chops = buildChopPlan(steps, style, plan, rng);
    const auto groove = chooseBoomBapGroove(style.drumPattern);
    const auto mood = rollProductionMood(rng);
    const auto& word = layer.role;
    // The first match wins, and the layer's word can outrank its role: a bed layer whose word is
    // "piano" plays the chop line. Roles matched by no branch also end up with the chop line.
    if (role == MelodicRole::Lead || role == MelodicRole::Accent || word == "lead" || word == "piano"
        || word == "sample")
        performChopLine(context, layerIndex, role, style, profile, plan, chops, groove, mood, rng);
    else if (role == MelodicRole::Bed || role == MelodicRole::ChordBed)
        performBoomBapBed(context, layerIndex, style, profile, plan, chops, rng);
    else if (role == MelodicRole::Texture || word == "pad" || word == "strings")
        performBoomBapDust(context, layerIndex, style, profile, plan, rng);
    else if (role == MelodicRole::CounterMelody)
        performBoomBapAnswers(context, layerIndex, layer, style, profile, plan, chops, groove, rng);
    else
        performChopLine(context, layerIndex, role, style, profile, plan, chops, groove, mood, rng);
    context.performerId = id();
}
