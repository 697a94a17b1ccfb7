/*
 * Composes a beat's low end bar by bar on either the 808 or the bass track, whichever the style
 * selects, and empties the other. For each bar startBar works out the chord tones, writeLowEndBar
 * picks a writer by genre, and the writer sends its notes through emitLowEndNote, which stores
 * them in a part and in the lane. commitAndFinish then hands over the parts, thins overlapping 808
 * notes and runs the analysis. The writers share one generator, so adding, removing or moving a
 * draw changes the random choices after it.
 */
#include "beat/LowEndComposer.h"

#include "beat/StepList.h"
#include "composition/GenreRouter.h"
#include "composition/LowEndTrace.h"
#include "core/Scales.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace
{
bool isTrapFamilyGenre(const juce::String& genre)
{
    return genreIsOneOf(genre, { "trap", "drill", "phonk", "ukdrill" });
}

TrackId lowEndTarget(const StyleProfile& style) { return style.uses808 ? TrackId::Eight08 : TrackId::Bass; }

float mainGain(bool owner808, bool trapFamily) { return owner808 ? (trapFamily ? 0.88f : 0.84f) : 1.0f; }
float fillGainFor(bool owner808, bool trapFamily) { return owner808 ? (trapFamily ? 0.55f : 0.58f) : 0.78f; }

int clampPitch(int p) { return std::clamp(p, 0, 127); }

// The approach tone a step below or above the chord root leads into the next root.
int approachTone(const LowEndBar& bar, int step) { return clampPitch(bar.next > bar.root ? bar.root + step : bar.root - step); }

struct JerseyRow
{
    int step;
    int lengthSteps;
    int velocity;
};

// The jersey bounce: the bass doubles the kick's five weighted hits.
static constexpr JerseyRow jerseyRows[] = {
    { 0, 3, 108 }, { 4, 3, 98 }, { 8, 2, 104 }, { 11, 2, 94 }, { 14, 2, 101 },
};

struct AmapianoRow
{
    int step; // over two bars
    int lengthSteps;
    int degreeOffset;
    int velocity;
};

// Two log-drum phrases over two bars; the seed's parity picks one for the whole beat.
static constexpr AmapianoRow amapianoOddSeed[] = {
    { 0, 2, 0, 108 }, { 6, 2, 0, 88 }, { 11, 3, 4, 96 }, { 18, 2, 0, 96 },
    { 23, 2, 0, 82 }, { 26, 2, 4, 92 }, { 30, 2, 0, 101 },
};
static constexpr AmapianoRow amapianoEvenSeed[] = {
    { 0, 3, 0, 105 }, { 7, 2, 4, 91 }, { 12, 2, 0, 98 }, { 16, 2, 0, 103 },
    { 21, 2, 0, 84 }, { 27, 2, 4, 95 }, { 30, 2, 0, 98 },
};

void writeJerseyBar(LowEndLine& line)
{
    // Each note stops an eighth of a step short of its written length, which leaves a gap before a
    // note that follows directly: at 960 ticks per quarter a step is 240, so three steps last 720
    // - 30 = 690.
    for (const auto& row : jerseyRows)
        line.emitLowEndNote(line.mainPart(), line.sw(row.step, 0.28f), row.lengthSteps * line.S - line.S / 8,
                            line.bar.root, row.velocity - 6, noSlide);
}

template <size_t N>
void writeAmapianoRows(LowEndLine& line, const AmapianoRow (&rows)[N])
{
    for (const auto& row : rows)
    {
        // The table spans two bars, so a call plays just the rows that match the bar's parity:
        // step 18 gives 18 / 16 = 1 and sounds in odd bars at step 18 % 16 = 2.
        if (row.step / 16 != line.bar.index % 2)
            continue;
        line.emitLowEndNote(line.mainPart(), line.sw(row.step % 16, 1.0f), row.lengthSteps * line.S - line.S / 8,
                            line.pitchOfDegree(line.bar.degree + row.degreeOffset), row.velocity, noSlide);
    }
}

void writeAmapianoBar(LowEndLine& line)
{
    if (line.style.seed % 2 == 1)
        writeAmapianoRows(line, amapianoOddSeed);
    else
        writeAmapianoRows(line, amapianoEvenSeed);
}

// A long 808 sustains most of the bar; the length breathes with the pattern and bar.
int sustainTicks(const LowEndLine& line, double f) { return static_cast<int>(4.0 * line.beat.ppq * f); }

float trapSlideTarget(const LowEndBar& bar, int pattern)
{
    if (pattern == 3 || pattern == 5)
        return (float) bar.next;
    if (bar.index % 4 == 3)
        return (float) bar.next;
    if (pattern == 1 && bar.index % 2 == 1)
        return (float) bar.fifth;
    return noSlide;
}

// Plays one of six bar shapes; variants 6 and 7 wrap round to 0 and 1. The notes are placed in
// straight steps from the bar's start, without swing, and no case draws from the generator.
void writeTrap808Bar(LowEndLine& line)
{
    const auto& b = line.bar;
    const int pattern = line.variant % 6;
    // The share of the bar that the long note reaches: at 960 ticks per quarter, pattern 0 gives
    // 3840 * 0.72 = 2764 after truncation. Pattern 5 alternates between 0.58 in even bars and 0.68
    // in odd ones.
    const double f = pattern <= 1 ? 0.72 : (pattern == 2 ? 0.48 : 0.58 + 0.1 * (b.index % 2));
    const int L = sustainTicks(line, f);
    const int S = line.S;
    auto& part = line.mainPart();
    switch (pattern)
    {
        case 0:
            // A softer pickup five semitones under the root glides up into the main note, whose
            // length is reduced by the two steps already used, so the pair ends L ticks into the
            // bar.
            line.emitLowEndNote(part, b.start, 2 * S, b.root - 5, 84, (float) b.root);
            line.emitLowEndNote(part, b.start + 2 * S, L - 2 * S, b.root, 110, trapSlideTarget(b, pattern));
            break;
        case 1:
            line.emitLowEndNote(part, b.start, 7 * S, b.root, 108, noSlide);
            if (b.index % 2 == 1)
                line.emitLowEndNote(part, b.start + 11 * S, 4 * S, b.fifth, 90, trapSlideTarget(b, pattern));
            break;
        case 2:
            line.emitLowEndNote(part, b.start, 3 * S, b.root, 106, noSlide);
            line.emitLowEndNote(part, b.start + 8 * S, 3 * S, b.fifth, 88, noSlide);
            // With root 36 and next root 41 the approach tone is 38, and with next root 33 it is
            // 34; either way the note then glides on to the next root.
            line.emitLowEndNote(part, b.start + 13 * S, 2 * S, approachTone(b, 2), 76, (float) b.next);
            break;
        case 3:
            line.emitLowEndNote(part, b.start, 4 * S, b.root, 104, noSlide);
            line.emitLowEndNote(part, b.start + 8 * S, 6 * S, b.root, 100, trapSlideTarget(b, pattern));
            break;
        case 4:
            line.emitLowEndNote(part, b.start, 3 * S, b.root, 108, noSlide);
            line.emitLowEndNote(part, b.start + 9 * S, 5 * S, b.root, 102, trapSlideTarget(b, pattern));
            break;
        default:
            line.emitLowEndNote(part, b.start, 2 * S, b.root - 7, 82, (float) b.root);
            line.emitLowEndNote(part, b.start + 3 * S, L - 3 * S, b.root, 110, (float) b.next);
            break;
    }
}

// Drill glides are rarer and partly left to chance; only phrase-end bars draw.
float drillSlideTarget(LowEndLine& line, int pattern)
{
    const auto& b = line.bar;
    if (pattern == 5)
        return (float) b.next;
    if (b.index % 4 == 3 && line.draw() < 0.55f)
        return (float) b.next;
    if (pattern == 3 && b.index % 2 == 1)
        return (float) b.rootUp;
    return noSlide;
}

// Uses the same six-way choice as the trap bars, but several cases also draw for a glide or a
// fill, so the order of these statements is part of the result.
void writeDrill808Bar(LowEndLine& line)
{
    const auto& b = line.bar;
    const int pattern = line.variant % 6;
    const double f = pattern <= 1 ? 0.8 : (pattern == 2 ? 0.52 : 0.64 + 0.08 * (b.index % 2));
    const int L = sustainTicks(line, f);
    const int S = line.S;
    auto& part = line.mainPart();
    switch (pattern)
    {
        case 0:
        {
            const float slide = drillSlideTarget(line, pattern);
            line.emitLowEndNote(part, b.start, L, b.root, 108, slide);
            break;
        }
        case 1:
            line.emitLowEndNote(part, b.start, 8 * S, b.root, 106, noSlide);
            if (b.index % 2 == 1)
                line.emitLowEndNote(part, b.start + 10 * S, 4 * S, b.fifth, 88, noSlide);
            else if (line.draw() < 0.4f)
                line.emitLowEndNote(line.lowEndFillPart(), b.start + 12 * S, 2 * S, b.rootUp, 74, noSlide);
            break;
        case 2:
            line.emitLowEndNote(part, b.start, 3 * S, b.root, 104, noSlide);
            line.emitLowEndNote(part, b.start + 6 * S, 3 * S, b.fifth, 90, noSlide);
            line.emitLowEndNote(part, b.start + 12 * S, 2 * S, approachTone(b, 2), 78, (float) b.next);
            break;
        case 3:
        {
            line.emitLowEndNote(part, b.start, 6 * S, b.root, 108, noSlide);
            const float slide = drillSlideTarget(line, pattern);
            line.emitLowEndNote(part, b.start + 8 * S, 5 * S, b.rootUp, 82, slide);
            break;
        }
        case 4:
            line.emitLowEndNote(part, b.start, 4 * S, b.root, 106, noSlide);
            // The fill part is asked for only after the draw succeeds, because asking for it
            // creates it.
            if (line.draw() < 0.45f)
                line.emitLowEndNote(line.lowEndFillPart(), b.start + 5 * S, S, b.third, 66, noSlide);
            line.emitLowEndNote(part, b.start + 8 * S, 5 * S, b.root, 100, noSlide);
            break;
        default:
        {
            line.emitLowEndNote(part, b.start, 2 * S, b.root - 3, 86, (float) b.root);
            const float slide = drillSlideTarget(line, pattern);
            line.emitLowEndNote(part, b.start + 3 * S, L - 3 * S, b.root, 108, slide);
            break;
        }
    }

    // A busy drill beat answers itself with a short fifth on the odd bars.
    if (line.style.energy > 0.65f && b.index % 2 == 1 && pattern != 2 && line.draw() < 0.28f)
        line.emitLowEndNote(line.lowEndFillPart(), line.sw(10 + (line.variant % 3 == 0 ? 1 : 0), 1.0f), S, b.fifth,
                            68, noSlide);
}

// Covers the 808 genres outside the trap family with five shapes, so variants 5, 6 and 7 repeat
// shapes 0, 1 and 2.
void writeOther808Bar(LowEndLine& line)
{
    const auto& b = line.bar;
    const int pattern = line.variant % 5;
    const bool even = b.index % 2 == 0;
    constexpr float f = 0.35f;
    switch (pattern)
    {
        case 0:
            line.emitSwungLowEndNote(f, 0, 2, b.root, 102);
            line.emitSwungLowEndNote(f, 8, 2, b.fifth, 88);
            line.emitSwungLowEndNote(f, 10, 2, b.root, 84);
            break;
        case 1:
            line.emitSwungLowEndNote(f, 0, 3, b.root, 100);
            line.emitSwungLowEndNote(f, 6, 1, b.root, 78);
            line.emitSwungLowEndNote(f, 12, 2, even ? b.fifth : b.root, 86);
            break;
        case 2:
            line.emitSwungLowEndNote(f, 0, 2, b.root, 102);
            line.emitSwungLowEndNote(f, 4, 1, b.third, 68);
            line.emitSwungLowEndNote(f, 8, 2, b.fifth, 90);
            line.emitSwungLowEndNote(f, 14, 1, clampPitch(b.next), 70);
            break;
        case 3:
            line.emitSwungLowEndNote(f, 0, 3, b.root, 100);
            line.emitSwungLowEndNote(f, 8, 2, b.root, 86);
            line.emitSwungLowEndNote(f, 12, 2, clampPitch(b.next > b.root ? b.root + 2 : b.root - 1), 74,
                                     (float) b.next);
            break;
        default:
            line.emitSwungLowEndNote(f, 0, 2, b.root, 102);
            if (even)
                line.emitSwungLowEndNote(f, 7, 1, b.fifth, 72);
            line.emitSwungLowEndNote(f, 10, 2, b.fifth, 86);
            if (!even)
                line.emitSwungLowEndNote(f, 14, 1, clampPitch(b.next), 72);
            break;
    }

    // The draw comes last in the test, so only the last bar of each group of four can use one, and
    // pattern 2 uses none.
    if (b.index % 4 == 3 && pattern != 2 && line.draw() < 0.4f)
        line.emitLowEndNote(line.lowEndFillPart(), line.sw(14, 0.4f), line.S, clampPitch(b.next), 66,
                            (float) b.next);
}

// The order of the tests matters: jersey and amapiano keep their own figures whether or not an 808
// owns the low end, and drill has to come before the general trap-family branch, which would
// otherwise take it.
void writeLowEndBar(LowEndLine& line)
{
    if (line.genre == "jersey")
        writeJerseyBar(line);
    else if (line.genre == "amapiano")
        writeAmapianoBar(line);
    else if (line.owner808 && line.trapFamily && line.genre == "drill")
        writeDrill808Bar(line);
    else if (line.owner808 && line.trapFamily)
        writeTrap808Bar(line);
    else if (line.owner808)
        writeOther808Bar(line);
    else
        writeBassLineBar(line);
}
} // namespace

// The beat, the style and the style's family string are held by reference, so they must outlive
// the line. target is null when the beat has no such lane; notes then go to the parts alone.
LowEndLine::LowEndLine(Beat& b, const StyleProfile& s, Lcg48& r)
    : beat(b), style(s), genre(s.family), owner808(s.uses808), trapFamily(s.uses808 && isTrapFamilyGenre(s.family)),
      rng(r), target(findTrackPattern(b, lowEndTarget(s))),
      builder(trackIndex(lowEndTarget(s)), findTrackPattern(b, lowEndTarget(s)), {})
{
    octave = genreIsOneOf(genre, { "trap", "drill", "phonk" }) ? 1 : 2;
    main = &builder.addPart(owner808 ? "808" : "bass", mainGain(owner808, trapFamily));
    fillGain = fillGainFor(owner808, trapFamily);
    patchId = owner808 ? beat.eight08PatchId : beat.bassPatchId;
    variant = std::clamp(style.bassPattern, 0, 7);
    S = beat.ppq / 4;
    calibration.source = "default";
    if (owner808)
        calibration = Eight08CalibrationStore::instance().lookup(beat.eight08PatchId);
}

// Has to run before a bar's notes are written, since the writers read their pitches and start tick
// from bar.
void LowEndLine::startBar(int i)
{
    bar.index = i;
    bar.start = i * 4 * beat.ppq;
    bar.degree = style.progression[(size_t) (i % 4)];
    bar.root = pitchOfDegree(bar.degree);
    bar.third = pitchOfDegree(bar.degree + 2);
    bar.fifth = pitchOfDegree(bar.degree + 4);
    bar.rootUp = bar.root + 12;
    // The lookahead wraps with the four-bar progression: bar 3 leads to entry 0, and the last bar
    // of the beat still gets a target.
    bar.next = pitchOfDegree(style.progression[(size_t) ((i + 1) % 4)]);
}

int LowEndLine::pitchOfDegree(int degree) const
{
    return scaleDegreeToMidi(beat.rootNote, style.scaleKind, degree, octave);
}

int LowEndLine::placePitch(int pitch) const
{
    return owner808 ? foldIntoUsableRange(pitch, calibration.usableLow, calibration.usableHigh) : clampPitch(pitch);
}

// Writes the same note twice, into the part and into the lane, so the two copies agree until the
// mono pass trims the lane and refills the parts from it.
void LowEndLine::emitLowEndNote(TrackPart& part, int start, int dur, int pitch, int velocity, float slide)
{
    const int ch = builder.partNumber(part);
    const int placed = placePitch(pitch);
    // The glide target goes through the same fitting as the pitch, so note and target end in one
    // range. noSlide is negative and passes through untouched.
    if (slide >= 0.0f)
        slide = static_cast<float>(placePitch(static_cast<int>(std::round(slide))));
    addLayerNote(part, start, dur, placed, velocity, ch, slide, patchId, part.gain);
    if (target != nullptr)
        addNote(*target, start, dur, placed, velocity, ch, slide, patchId, part.gain);
}

void LowEndLine::emitSwungLowEndNote(float factor, int step, int length, int pitch, int velocity, float slide)
{
    emitLowEndNote(mainPart(), sw(step, factor), length * S, pitch, velocity, slide);
}

int LowEndLine::sw(int step, float factor) const
{
    return swungStepTick(bar.index * 16 + step, style.swing * factor, beat.ppq);
}

TrackPart& LowEndLine::lowEndFillPart()
{
    // Created on first use, so a beat whose bars call for no fill gets no empty fill part. A
    // writer's reference to the main part stays usable because the builder does not move its
    // parts.
    if (fill == nullptr)
        fill = &builder.addPart("fill", fillGain);
    return *fill;
}

bool LowEndLine::performanceEngine()
{
    if (!performanceEngineOn.has_value())
        performanceEngineOn = performanceEngineEnabledFor(style);
    return *performanceEngineOn;
}

void LowEndLine::emptyOtherLowTrack()
{
    // Both the parts and the lane are cleared, because notes left in either would give the beat a
    // second low end.
    const auto other = owner808 ? TrackId::Bass : TrackId::Eight08;
    beat.trackParts(other).clear();
    if (auto* lane = findTrackPattern(beat, other))
        lane->notes.clear();
}

std::vector<size_t> lowEndMonoOrder(const std::vector<Note>& notes)
{
    std::vector<size_t> order(notes.size());
    std::iota(order.begin(), order.end(), size_t { 0 });
    std::stable_sort(order.begin(), order.end(), [&notes](size_t a, size_t b) {
        const auto& x = notes[a];
        const auto& y = notes[b];
        if (x.start != y.start)
            return x.start < y.start;
        if (x.ch != y.ch)
            return x.ch < y.ch;
        return x.dur < y.dur;
    });
    return order;
}

// Goes through the notes in time order and compares each with those before it. A dropped note gets
// length 0 and stays in place until the loops end, because erasing it at once would shift the
// indices held in order.
void makeEight08Monophonic(Beat& beat)
{
    auto* lane = findTrackPattern(beat, TrackId::Eight08);
    if (lane == nullptr || lane->notes.empty())
        return;
    auto& notes = lane->notes;
    const auto order = lowEndMonoOrder(notes);
    for (size_t k = 0; k < order.size(); ++k)
    {
        auto& later = notes[order[k]];
        for (size_t e = 0; e < k && later.dur > 0; ++e)
        {
            auto& earlier = notes[order[e]];
            if (earlier.dur <= 0 || later.start >= earlier.start + earlier.dur)
                continue;
            if (later.slide >= 0.0f || earlier.slide >= 0.0f)
                continue;
            if (later.start == earlier.start)
            {
                // On one tick the sort has put the lower part number first, and that note stays.
                // Within one part the louder stays, and on equal velocity the shorter, which the
                // sort also put first.
                const bool dropEarlier = later.ch < earlier.ch || (later.ch == earlier.ch && later.vel > earlier.vel);
                (dropEarlier ? earlier : later).dur = 0;
            }
            else
            {
                // Leaves one tick of silence: a note from 0 to 480 met by one at 240 is cut to 240
                // - 0 - 1 = 239. The floor of 1 keeps a note that starts just one tick earlier
                // from being removed as empty.
                earlier.dur = std::max(1, later.start - earlier.start - 1);
            }
        }
    }
    notes.erase(std::remove_if(notes.begin(), notes.end(), [](const Note& n) { return n.dur <= 0; }), notes.end());

    auto& parts = beat.trackParts(TrackId::Eight08);
    for (auto& part : parts)
        part.notes.clear();
    if (parts.empty())
        return;
    for (const auto& n : notes)
        parts[(size_t) std::clamp(n.ch - 1, 0, (int) parts.size() - 1)].notes.push_back(n);
}

// The order is needed: the mono pass refills the beat's parts, so the builder must have committed
// them first, and the analysis comes last so that it sees the trimmed notes.
void LowEndLine::commitAndFinish()
{
    builder.commit(beat);
    emptyOtherLowTrack();
    logBassRoleOwner(owner808, genre, patchId);
    if (owner808)
        makeEight08Monophonic(beat);
    analyseLowEnd(beat).writeCollisionTrace();
}

void BeatComposer::composeLowEnd(Beat& beat, const StyleProfile& style, Lcg48& rng)
{
    LowEndLine line(beat, style, rng);
    for (int i = 0; i < beat.bars; ++i)
    {
        line.startBar(i);
        writeLowEndBar(line);
    }
    line.commitAndFinish();
}
