/*
 * Works out the harmony first and lets each layer play from it. A call to perform builds a
 * progression, turns it into voicings that lead smoothly from bar to bar, and then picks one of
 * four ways of playing: chords, lead, answers or a wash. Each of these walks the bars, asks the
 * timing plan for the bar's cue and phrase function, and adds events to the shared context rather
 * than writing notes. One random generator runs through all steps in a fixed order, so adding,
 * removing or moving a draw changes everything played after it.
 */
#include "beat/RnBPerformer.h"

#include "beat/MelodicParts.h"
#include "core/Scales.h"

#include <algorithm>
#include <cstdlib>

using namespace performance;

namespace
{
// Indexed by the numeric value of the chord kind, so the order must match the enum.
constexpr const char* rnbKindNames[] = { "maj7", "min7", "dom7", "min9", "maj9", "dom9",    "add9",
                                         "6-9",  "sus2", "sus4", "shell", "rootless", "open" };

// Keeps generated pitches between 28 and 96.
int clampRnbPitch(int pitch) { return std::clamp(pitch, 28, 96); }

void pushRnbNote(std::vector<int32_t>& notes, int pitch, int offset) { notes.push_back(clampRnbPitch(pitch + offset)); }

// Only odd steps are delayed, by up to 96 ticks at a swing of 1. The chord part's minimum swing,
// 0.22 x 1.12, gives 0.2464 x 96, or 24 ticks.
int rnbSwungTick(int bar, int step, float swing)
{
    return stepTick(bar, step) + ((step & 1) != 0 ? roundEven(swing * 240.0f * 0.4f) : 0);
}

bool isTextureRole(MelodicRole role) { return role == MelodicRole::Texture; }

TaggedNoteList rnbNotes(const std::vector<int32_t>& notes, const juce::String& tag)
{
    TaggedNoteList list;
    list.notes.assign(notes.begin(), notes.end());
    list.tag = tag;
    return list;
}

// Plays one to three chord hits a bar, with the count, loudness and timing taken from the phrase
// function. A missing cue counts as full level and normal velocity. An inactive bar is still
// recorded, as a rest event.
void performRnbChords(PerformanceContext& context, int layerIndex, MelodicRole role, const StyleProfile& style,
                      const InstrumentFamilyProfile& profile, const MicroTimingPlan& plan,
                      const RnbVoicingPlan& voicings, Lcg48& rng)
{
    const float swing = std::max(style.swing, 0.22f) * 1.12f;
    for (int b = 0; b < static_cast<int>(voicings.voicings.size()); ++b)
    {
        const auto& voicing = voicings.voicings[static_cast<size_t>(b)];
        const auto* cue = cueFor(plan, b, role);
        if (!barActive(cue, role))
        {
            context.addEvent({ 11, layerIndex, b, b * barTicks, 960, 60, 0, "rnb-rest" });
            continue;
        }
        if (voicing.notes.empty())
            continue;
        const float level = cue != nullptr ? cue->level : 1.0f;
        const float scale = cue != nullptr ? cue->velocityScale : 1.0f;
        const auto phase = phaseOf(plan, b);
        const int p = b % 4;
        // Starts at 70 and is shaped by the phrase: the third bar of a four-bar group in a develop
        // phase gets 70 + 9 + 4 = 83 at a scale of 1.
        int base = roundEven(scale * 70.0f);
        if (phase == PhraseFunction::develop)
            base += 9;
        if (phase == PhraseFunction::cadence)
            base -= 5;
        if (p == 2)
            base += 4;
        const int J = profile.velocity(p, base, true, rng);
        // Level matters only outside establish and cadence, where more than 0.6 adds a third hit.
        const int hits = phase == PhraseFunction::establish ? 1
                         : phase == PhraseFunction::cadence ? 2
                         : level > 0.6f                     ? 3
                                                            : 2;
        static constexpr int hitSteps[] = { 0, 7, 12 };
        for (int h = 0; h < hits; ++h)
        {
            auto notes = voicing.notes;
            // The copy in notes is changed, not the voicing itself, so the next hit and the
            // sustain below start from the original chord.
            if (phase == PhraseFunction::develop && h >= 1)
            {
                // Later hits of a develop bar lift the top voice, then sit near the voicing's top.
                notes.back() = clampRnbPitch(notes.back() + (h == 2 ? 2 : 0));
                std::vector<int> moved(notes.begin(), notes.end());
                nearestOctaveToLast(moved, voicing.top);
                notes.assign(moved.begin(), moved.end());
            }
            int start = rnbSwungTick(b, hitSteps[h], swing);
            // Anticipates the bar by 120 ticks. Leaving out the first bar of each group also means
            // that bar 0 is not pulled before the start of the loop.
            if (h == 0 && phase == PhraseFunction::develop && p != 0)
                start -= 120;
            // The last hit of a cadence drags by 80 ticks.
            if (h == hits - 1 && phase == PhraseFunction::cadence)
                start += 80;
            start += profile.timingJitter(rng);
            // The second hit of this phase is broken into single notes 120 ticks apart, each 6
            // softer than the one before: 70, 64, 58. It replaces the block chord, and chords of
            // fewer than three notes are still struck as a block.
            if (phase == PhraseFunction::layerShift && h == 1 && notes.size() >= 3)
            {
                for (size_t i = 0; i < notes.size(); ++i)
                {
                    const int length = profile.noteLength(720, i == 0, rng);
                    context.addEvent({ 2, layerIndex, b, start + 120 * static_cast<int>(i), length, notes[i],
                                       std::clamp(J - 6 * static_cast<int>(i), 1, 120), "rnb-arp" });
                }
                continue;
            }
            // The first hit rings longer than the later ones, and each later hit is 6 softer.
            const int length = profile.noteLength(h == 0 ? 1920 : 1200, h == 0, rng);
            context.addEvent({ 3, layerIndex, b, start, length, rnbNotes(notes, {}), std::clamp(J - 6 * h, 1, 120),
                               std::max(profile.strum, 0.4f), true, profile.timingSpread, "rnb-" + voicing.label });
        }
        // The phases with few hits get a soft bed under them, so the bar doesn't fall empty.
        // Voicings are sorted upwards, so the first three notes are the lowest.
        if ((phase == PhraseFunction::establish || phase == PhraseFunction::cadence) && level > 0.4f)
        {
            const std::vector<int32_t> low(voicing.notes.begin(),
                                           voicing.notes.begin() + static_cast<long>(std::min<size_t>(3, voicing.notes.size())));
            context.addEvent({ 8, layerIndex, b, b * barTicks + 480, 2400, rnbNotes(low, {}),
                               std::clamp(J - 22, 1, 90), 0.15f, true, 2, "rnb-sustain" });
        }
    }
}

// Sings up to four chord tones a bar, from the third up to the ninth. Unlike the answers and the
// wash, the lead also plays when a bar has no cue; only an inactive cue silences it.
void performRnbLead(PerformanceContext& context, int layerIndex, const StyleProfile& style,
                    const InstrumentFamilyProfile& profile, const MicroTimingPlan& plan,
                    const RnbProgression& progression, int layerOffset, Lcg48& rng)
{
    const float swing = std::max(style.swing, 0.22f) * 1.1f;
    static constexpr int noteSteps[] = { 2, 6, 10, 13 };
    for (int b = 0; b < static_cast<int>(progression.chords.size()); ++b)
    {
        const auto& chord = progression.chords[static_cast<size_t>(b)];
        const auto* cue = cueFor(plan, b, MelodicRole::Lead);
        if (cue != nullptr && !cue->active)
        {
            context.addEvent({ 11, layerIndex, b, b * barTicks, 1440, 60, 0, "lead-space" });
            continue;
        }
        const float scale = cue != nullptr ? cue->velocityScale : 1.0f;
        const int offset = (cue != nullptr ? cue->registerOffset : 0) + layerOffset;
        const auto phase = phaseOf(plan, b);
        const bool develop = phase == PhraseFunction::develop;
        const int p = b % 4;
        const int tones[] = { chord.third, chord.fifth, chord.seventh, chord.ninth };
        // The phase decides how far up the tone list the line gets: establish stops at the fifth,
        // cadence at the seventh, and the others may reach the ninth.
        const int count = phase == PhraseFunction::establish ? 2 : phase == PhraseFunction::cadence ? 3 : 4;
        // Reset for every bar, so the first note of a bar may leap freely from the last note of
        // the bar before.
        bool hasPrevious = false;
        int previous = 0;
        for (int i = 0; i < count; ++i)
        {
            // The second bar of each four leaves out its second note, which opens a gap for
            // breath.
            if (p == 1 && i == 1)
                continue;
            // In a develop bar the first note starts a semitone below its target; the approach
            // further down resolves it.
            int pitch = clampRnbPitch(offset + tones[i]);
            if (i == 0 && develop)
                pitch = clampRnbPitch(pitch - 1);
            // The line moves by steps: a wide leap only goes a whole tone towards its target.
            if (hasPrevious && std::abs(previous - pitch) > 5)
                pitch = clampRnbPitch(pitch > previous ? previous + 2 : previous - 2);
            // A little over half the time the third note repeats the one before instead of moving
            // on. The draw comes after the leap rule, so a repeat overrides the step that rule
            // chose.
            if (i == 2 && hasPrevious && rng.nextFloat() < 0.55f)
                pitch = previous;
            const int velocity = roundEven(static_cast<float>(profile.velocity(p, 78, i == 0, rng)) * scale);
            const int length = profile.noteLength(i == 0 ? 720 : 480, i == 0, rng);
            int start = rnbSwungTick(b, noteSteps[i], swing) + profile.timingJitter(rng);
            // Plays the lower neighbour for 240 ticks, then moves the main note behind it and puts
            // it on the chord's third.
            if (i == 0 && develop)
            {
                context.addEvent({ 9, layerIndex, b, start, 240, pitch, velocity, "rnb-approach" });
                start += 240;
                pitch = clampRnbPitch(offset + chord.third);
            }
            context.addEvent({ 0, layerIndex, b, start, length, pitch, velocity, "rnb-lead" });
            // Remembers the pitch actually played, after the resolution and any shortened leap, so
            // the next step is measured from what is heard.
            previous = pitch;
            hasPrevious = true;
        }
    }
}

// Adds one reply in the later part of a bar, and now and then a fill. It stays silent without an
// active cue and during establish, so the opening belongs to the other parts.
void performRnbAnswers(PerformanceContext& context, int layerIndex, const StyleProfile& style,
                       const InstrumentFamilyProfile& profile, const MicroTimingPlan& plan,
                       const RnbProgression& progression, const BarAnchors& anchors, int layerOffset, Lcg48& rng)
{
    const float swing = std::max(style.swing, 0.22f) * 1.15f;
    for (int b = 0; b < static_cast<int>(progression.chords.size()); ++b)
    {
        const auto* cue = cueFor(plan, b, MelodicRole::CounterMelody);
        const auto phase = phaseOf(plan, b);
        if (cue == nullptr || !cue->active || phase == PhraseFunction::establish)
            continue;
        const int offset = cue->registerOffset;
        const float scale = cue->velocityScale;
        // The reply is built on the bar's anchor, or on 60 when the list has no entry for the bar,
        // not on the pitches the lead events were given.
        const int anchor = b < static_cast<int>(anchors.size()) ? anchors[static_cast<size_t>(b)] : 60;
        // A fifth or a second above what the lead last sang.
        const int pitch = clampRnbPitch(anchor + layerOffset + offset + (rng.nextCoin() ? 7 : 2));
        const int w = profile.velocity(b % 4, 56, false, rng);
        context.addEvent({ 12, layerIndex, b, rnbSwungTick(b, 9, swing) + 240, 720, pitch,
                           roundEven(static_cast<float>(w) * scale), "rnb-answer" });
        // The fill takes the chord's fifth an octave up, slightly softer than the reply. The
        // random draw happens only in develop bars, because the phase is tested first.
        if (phase == PhraseFunction::develop && rng.nextFloat() < 0.4f)
        {
            const auto& chord = progression.chords[static_cast<size_t>(b)];
            context.addEvent({ 0, layerIndex, b, b * barTicks + 3360, 480,
                               clampRnbPitch(chord.fifth + 12 + layerOffset + offset), std::clamp(w - 6, 1, 85),
                               "rnb-fill" });
        }
    }
}

// Holds one long, quiet event per active bar, made of the two lowest voices with the bottom one
// dropped an octave: a voicing of 48, 64, 67, 71 becomes 36 and 64. In establish bars it enters
// 720 ticks late.
void performRnbWash(PerformanceContext& context, int layerIndex, const InstrumentFamilyProfile& profile,
                    const MicroTimingPlan& plan, const RnbVoicingPlan& voicings, Lcg48& rng)
{
    for (int b = 0; b < static_cast<int>(voicings.voicings.size()); ++b)
    {
        const auto* cue = cueFor(plan, b, MelodicRole::Texture);
        if (cue == nullptr || !cue->active)
            continue;
        auto notes = voicings.voicings[static_cast<size_t>(b)].notes;
        // Cut down before the bottom note is lowered, so the pair is still the voicing's two
        // lowest voices.
        if (notes.size() > 2)
            notes.resize(2);
        if (!notes.empty())
            notes.front() = clampRnbPitch(notes.front() - 12);
        const int length = profile.noteLength(3120, true, rng);
        const int velocity = roundEven(static_cast<float>(profile.velocity(b % 4, 44, true, rng)) * cue->velocityScale);
        const int start = b * barTicks + (phaseOf(plan, b) == PhraseFunction::establish ? 720 : 0);
        context.addEvent({ 8, layerIndex, b, start, length, rnbNotes(notes, {}), velocity, 0.0f, true, 2, "rnb-wash" });
    }
}
} // namespace

// A value outside the table is named "min7" instead of reading past its end.
juce::String rnbChordKindName(RnbChordKind kind)
{
    const auto i = static_cast<int>(kind);
    return i >= 0 && i < 13 ? juce::String(rnbKindNames[i]) : juce::String("min7");
}

// Degrees count from 0: the first, second and fifth in minor, and the second, third and sixth in
// major.
bool takesMinorChord(int degree, bool minorMode)
{
    return minorMode ? (degree == 0 || degree == 1 || degree == 4) : (degree == 1 || degree == 2 || degree == 5);
}

// A single draw is compared with rising limits, so each kind's chance is the distance between two
// limits. Every path uses exactly one draw, which keeps the random sequence in step whatever kind
// is chosen.
RnbChordKind chooseRnbChordKind(int degree, bool minorMode, int bar, Lcg48& rng)
{
    using K = RnbChordKind;
    const float u = rng.nextFloat();
    // Tested before the minor check, so the fifth degree gets a dominant colour in minor mode too.
    // The chances are 45% dom7, 25% dom9, 15% sus4 and 15% shell.
    if (degree == 4)
        return u < 0.45f ? K::dom7 : u < 0.7f ? K::dom9 : u < 0.85f ? K::sus4 : K::shell;
    if (takesMinorChord(degree, minorMode))
    {
        // The first bar of each four-bar group states the minor chord plainly.
        if (bar % 4 == 0)
            return u < 0.55f ? K::min9 : K::min7;
        // From the top: 35% min7, 20% min9, 15% shell, 12% rootless, 10% add9 and 8% open.
        return u < 0.35f   ? K::min7
               : u < 0.55f ? K::min9
               : u < 0.7f  ? K::shell
               : u < 0.82f ? K::rootless
               : u < 0.92f ? K::add9
                           : K::open;
    }
    // All remaining degrees are treated as major: 30% maj7, 20% maj9, 15% six-nine, 13% add9, 10%
    // open, and 6% each for sus2 and shell.
    return u < 0.3f    ? K::maj7
           : u < 0.5f  ? K::maj9
           : u < 0.65f ? K::sixNine
           : u < 0.78f ? K::add9
           : u < 0.88f ? K::open
           : u < 0.94f ? K::sus2
                       : K::shell;
}

// Repeats the style's four degrees over all bars but picks a new chord kind for each bar, so the
// second pass can be coloured differently from the first.
RnbProgression buildRnbProgression(const StyleProfile& style, Lcg48& rng)
{
    const bool minorMode = style.scaleKind != 0 && style.scaleKind != 6 && style.scaleKind != 7;
    RnbProgression progression;
    for (int i = 0; i < barCount(style); ++i)
    {
        const int e = style.progression[static_cast<size_t>(i % 4)];
        RnbChord chord;
        chord.kind = chooseRnbChordKind(e, minorMode, i, rng);
        chord.root = scaleDegreeToMidi(style.rootNote, style.scaleKind, e, 4);
        // Third, fifth and seventh are stacked from the scale, which decides whether they are
        // major or minor; the chord kind alone does not.
        chord.third = scaleDegreeToMidi(style.rootNote, style.scaleKind, e + 2, 4);
        chord.fifth = scaleDegreeToMidi(style.rootNote, style.scaleKind, e + 4, 4);
        chord.seventh = scaleDegreeToMidi(style.rootNote, style.scaleKind, e + 6, 4);
        // Ninth and sixth are fixed distances from the root, not scale steps: a root of 60 gives
        // 74 and 69.
        chord.ninth = std::clamp(chord.root + 14, 0, 127);
        chord.sixth = std::clamp(chord.root + 9, 0, 127);
        // A dominant chord keeps its flat seventh whatever the scale says.
        if (chord.kind == RnbChordKind::dom7 || chord.kind == RnbChordKind::dom9)
            chord.seventh = std::clamp(chord.root + 10, 0, 127);
        progression.chords.push_back(chord);
    }
    return progression;
}

// Stacks the notes of one chord kind and moves them close to the previous chord. The kind is
// passed separately from the chord so that the caller can try others on the same tones. A
// previousTop of 0 or less means there is no earlier chord and skips both the inversion and the
// octave search.
RnbVoicing buildRnbVoicing(const RnbChord& c, RnbChordKind kind, int previousTop, Lcg48& rng)
{
    using K = RnbChordKind;
    std::vector<int32_t> notes;
    const auto add = [&](int pitch) { pushRnbNote(notes, pitch, 0); };
    switch (kind)
    {
        // These kinds share one stack, since the chord's own third and seventh already carry the
        // difference; only the label changes. With 60, 64, 67 and 71 it gives 48, 64, 67, 71.
        case K::maj7:
        case K::min7:
        case K::dom7: add(c.root - 12); add(c.third); add(c.fifth); add(c.seventh); break;
        case K::min9:
        case K::maj9:
        case K::dom9: add(c.root - 12); add(c.third); add(c.fifth); add(c.seventh); add(c.ninth); break;
        case K::add9: add(c.root - 12); add(c.third); add(c.fifth); add(c.ninth); break;
        case K::sixNine: add(c.root - 12); add(c.third); add(c.sixth); add(c.ninth); break;
        case K::sus2: add(c.root - 12); add(c.root + 2); add(c.fifth); break;
        case K::sus4: add(c.root - 12); add(c.root + 5); add(c.fifth); break;
        case K::shell:
            add(c.root - 12);
            add(c.third);
            if (rng.nextFloat() < 0.55f)
                add(c.seventh);
            break;
        // Leaves the root to other parts, so the third becomes the lowest note.
        case K::rootless:
            add(c.third);
            add(c.seventh);
            add(c.ninth);
            if (rng.nextFloat() < 0.4f)
                add(c.fifth + 12);
            break;
        case K::open:
            add(c.root - 12);
            add(c.fifth);
            add(c.third + 12);
            if (rng.nextFloat() < 0.5f)
                add(c.seventh + 12);
            break;
    }
    // Often raises the lowest note an octave, which inverts the chord. It must come before the
    // sort, as that note may no longer be the lowest.
    if (previousTop > 0 && notes.size() >= 3 && rng.nextFloat() < 0.65f)
        notes.front() = clampRnbPitch(notes.front() + 12);
    std::stable_sort(notes.begin(), notes.end());
    // Raising or clamping can make two voices meet on one pitch. This removes only neighbours, so
    // it relies on the sort above.
    notes.erase(std::unique(notes.begin(), notes.end()), notes.end());
    if (previousTop > 0 && !notes.empty())
    {
        static constexpr int shifts[] = { -24, -12, 0, 12, 24 };
        // Tries whole-octave shifts to bring the top voice nearest the previous one. With a top of
        // 71 after 84, a shift of 12 gives 83, one semitone away. On a tie the lower shift stays.
        int best = shifts[0];
        int bestDistance = std::abs(notes.back() + best - previousTop);
        for (int s : shifts)
            if (std::abs(notes.back() + s - previousTop) < bestDistance)
            {
                best = s;
                bestDistance = std::abs(notes.back() + s - previousTop);
            }
        // All voices move together, so the spacing survives unless a note reaches the MIDI limits.
        // These are wider than the 28 to 96 used while stacking.
        for (auto& n : notes)
            n = std::clamp(n + best, 0, 127);
    }
    RnbVoicing voicing;
    voicing.notes = std::move(notes);
    voicing.label = rnbChordKindName(kind);
    voicing.top = voicing.notes.empty() ? 0 : voicing.notes.back();
    return voicing;
}

// Scores the move from one chord to the next; lower is smoother, and shared tones can take it
// below zero. From 48, 64, 67, 71 to 53, 64, 69, 72 the top moves 1 (2.2), two pitch classes are
// shared (-7) and the average nearest distance is 2, so the cost is -2.8.
float voiceLeadingCost(const std::vector<int32_t>& previous, const std::vector<int32_t>& candidate)
{
    if (candidate.empty())
        return 1000.0f;
    if (previous.empty())
        return 0.0f;
    const int highC = *std::max_element(candidate.begin(), candidate.end());
    const int highP = *std::max_element(previous.begin(), previous.end());
    const int lowC = *std::min_element(candidate.begin(), candidate.end());
    const int lowP = *std::min_element(previous.begin(), previous.end());
    int common = 0;
    float nearest = 0.0f;
    for (int c : candidate)
    {
        int smallest = 99;
        for (int p : previous)
        {
            // Compares pitch classes, so a tone kept in another octave still counts as shared.
            if (((p % 12) + 12) % 12 == ((c % 12) + 12) % 12)
                ++common;
            smallest = std::min(smallest, std::abs(c - p));
        }
        nearest += static_cast<float>(smallest);
    }
    float cost = 2.2f * static_cast<float>(std::abs(highC - highP)) - 3.5f * static_cast<float>(common)
                 + nearest / static_cast<float>(candidate.size());
    // The lowest voice may move a fifth for free; a move of 10 semitones adds 4 x 3 = 12.
    const int d = std::abs(lowC - lowP);
    if (d > 7)
        cost += 4.0f * static_cast<float>(d - 7);
    return cost;
}

// Chooses bar by bar the candidate that follows best from the chord just chosen, without looking
// ahead. For the first chord every non-empty candidate costs 0, so the first in the list wins.
RnbVoicingPlan buildRnbVoicings(const RnbProgression& progression, float compingDensity, Lcg48& rng)
{
    using K = RnbChordKind;
    RnbVoicingPlan plan;
    std::vector<int32_t> previous;
    int previousTop = -1;
    for (const auto& chord : progression.chords)
    {
        // Plain sevenths may be swapped for a related colour. The other kinds are tried three
        // times as they are, and the tries can still differ through the random choices inside the
        // voicing.
        std::array<K, 3> candidates { { chord.kind, chord.kind, chord.kind } };
        if (chord.kind == K::min7)
            candidates = { { K::min7, K::min9, K::rootless } };
        else if (chord.kind == K::maj7)
            candidates = { { K::maj7, K::maj9, K::sixNine } };
        else if (chord.kind == K::dom7)
            candidates = { { K::dom7, K::dom9, K::sus4 } };
        RnbVoicing chosen;
        float best = 1e9f;
        for (auto kind : candidates)
        {
            auto v = buildRnbVoicing(chord, kind, previousTop, rng);
            // Sparse comping keeps the three lowest voices.
            if (compingDensity < 0.45f && v.notes.size() > 3)
                v.notes.resize(3);
            // Measured after the trimming, so the cost judges the notes that will be played.
            const float cost = voiceLeadingCost(previous, v.notes);
            if (cost < best)
            {
                best = cost;
                chosen = std::move(v);
            }
        }
        // Trimming may have removed the upper notes, so the top is read again before the next
        // chord is placed against it.
        chosen.top = chosen.notes.empty() ? 0 : chosen.notes.back();
        if (!chosen.notes.empty())
            previousTop = chosen.top;
        // Copied before the chosen voicing is moved into the plan, which would leave it empty.
        previous = chosen.notes;
        plan.voicings.push_back(std::move(chosen));
    }
    return plan;
}

juce::String RnBPerformer::id() const { return "performer.rnb.harmony-first"; }

void RnBPerformer::perform(PerformanceContext& context, int layerIndex, const TrackPart& layer,
                           const StyleProfile& style, const InstrumentFamilyProfile& profile,
                           const MicroTimingPlan& plan, const CompingParams& comping, const BarAnchors& anchors,
                           Lcg48& rng) const
{
    const auto r = melodicRoleOfLayer(layer, layerIndex);
    context.performerId = id();
    // Both are built anew for each layer, even when the chosen part uses only one of them, so the
    // random draws are spent either way.
    const auto progression = buildRnbProgression(style, rng);
    const auto voicings = buildRnbVoicings(progression, comping.presence, rng);
    const auto& word = layer.role;
    // The order of these tests matters: a layer whose role word is piano or guitar plays chords
    // even if its melodic role is lead. An ep or keys texture plays chords only when presence is
    // above 0.55, and otherwise falls through to the wash. Whatever matches nothing plays chords
    // as well.
    if (r == MelodicRole::Bed || r == MelodicRole::ChordBed || word == "piano" || word == "guitar"
        || (isTextureRole(r) && comping.presence > 0.55f && (word == "ep" || word == "keys")))
        performRnbChords(context, layerIndex, r, style, profile, plan, voicings, rng);
    else if (r == MelodicRole::Lead || word == "lead")
        performRnbLead(context, layerIndex, style, profile, plan, progression, layer.transpose, rng);
    else if (r == MelodicRole::CounterMelody || word == "counter")
        performRnbAnswers(context, layerIndex, style, profile, plan, progression, anchors, layer.transpose, rng);
    else if (isTextureRole(r) || word == "pad" || word == "strings")
        performRnbWash(context, layerIndex, profile, plan, voicings, rng);
    else
        performRnbChords(context, layerIndex, r, style, profile, plan, voicings, rng);
    context.performerId = id();
}
