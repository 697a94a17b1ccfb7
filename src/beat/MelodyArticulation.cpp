/*
 * Turns the written melody layers of a loop into something that sounds played. For trap and hiphop
 * the first layer is first rewritten as a repeating two-bar hook; then each layer gets small
 * changes to velocity, timing and length, and the melody track is rebuilt from the result. The
 * hook has to come first because it replaces the lead's notes, and the rebuild last because it
 * reads the layers. Positions are in ticks, with ppq ticks to a quarter note and four quarters to
 * a bar.
 */
#include "beat/MelodyArticulation.h"

#include "beat/LayerTracks.h"
#include "beat/PhraseLibrary.h"
#include "beat/SoundPalette.h"
#include "core/Lcg48.h"

#include <algorithm>
#include <cmath>

namespace
{
// Onsets counted in eighth notes over two bars, so valid values are 0 to 15. At ppq 480 an entry
// of 13 starts at tick 3120. hookMotif reads eight entries from each row.
constexpr int hookRhythms[3][8] = {
    { 0, 2, 3, 6, 8, 10, 11, 13 },
    { 0, 3, 4, 6, 8, 9, 12, 13 },
    { 0, 1, 4, 5, 8, 10, 12, 13 },
};

double unitDraw(Lcg48& rng) { return rng.next32() / 4294967296.0; }

std::vector<int> allowedHookPitches(const Beat& beat, ScaleKind scale, int low, int high)
{
    const auto steps = scaleIntervals(scale);
    std::vector<int> allowed;
    for (int pitch = low; pitch <= high; ++pitch)
    {
        // The added 120 keeps the remainder from going negative when the pitch lies below the
        // root: pitch 57 over root 60 gives 117 % 12 = 9.
        const int cls = (pitch - beat.rootNote + 120) % 12;
        if (std::find(steps.semitones, steps.semitones + steps.size, cls) != steps.semitones + steps.size)
            allowed.push_back(pitch);
    }
    return allowed;
}

// Needs a non-empty list sorted by start. It thins the first two bars to at most nine notes at
// least an eighth apart, so a chord contributes one note. Fewer than five survivors lead to the
// stock rhythm.
std::vector<Note> hookMotif(const Beat& beat, const std::vector<Note>& sorted)
{
    std::vector<Note> motif;
    for (const auto& n : sorted)
    {
        if (n.start >= 8 * beat.ppq || motif.size() >= 9)
            break;
        if (motif.empty() || n.start >= motif.back().start + beat.ppq / 2)
            motif.push_back(n);
    }
    if (motif.size() >= 5)
        return motif;
    // Too few notes to hear a hook: borrow a stock two-bar rhythm and keep the lead's pitches.
    motif.clear();
    const auto& row = hookRhythms[static_cast<uint32_t>(beat.seed) % 3u];
    for (int k = 0; k < 8; ++k)
    {
        // Pitches repeat in a cycle when the lead has fewer than eight notes; velocity and the
        // other fields come along, and only the start is replaced.
        Note n = sorted[(size_t) k % sorted.size()];
        n.start = row[k] * (beat.ppq / 2);
        motif.push_back(n);
    }
    return motif;
}

// Maps each pitch to the nearest allowed one, the lower on a tie, and works in scale steps from
// there. A note may move at most two steps from the one before: after index 3, a wanted 8 becomes
// 5.
std::vector<int> hookIndices(const std::vector<Note>& motif, const std::vector<int>& allowed)
{
    const int last = (int) allowed.size() - 1;
    std::vector<int> indices;
    for (size_t k = 0; k < motif.size(); ++k)
    {
        int idx = 0;
        for (int a = 1; a <= last; ++a)
            if (std::abs(allowed[(size_t) a] - motif[k].pitch) < std::abs(allowed[(size_t) idx] - motif[k].pitch))
                idx = a;
        if (k >= 1)
            idx = std::clamp(idx, std::max(0, indices[k - 1] - 2), std::min(last, indices[k - 1] + 2));
        // Three equal steps in a row sound stuck; nudge the third.
        if (k >= 2 && idx == indices[k - 1] && idx == indices[k - 2])
            idx = std::clamp(idx + (k % 4 <= 1 ? 1 : -1), 0, last);
        indices.push_back(idx);
    }
    return indices;
}

bool isHookFamily(const juce::String& family) { return family == "trap" || family == "hiphop"; }

struct LayerKind
{
    bool guitar, keys, winds;
};

LayerKind layerKind(const TrackPart& layer)
{
    const auto& preset = findSoundPreset(layer.instId);
    const bool guitar = preset.isGuitar();
    // Guitar takes precedence, so a layer is never treated as both guitar and keys.
    return { guitar, ! guitar && preset.isKeys(), preset.family == "winds" };
}

bool isChoppingFamily(const juce::String& family)
{
    return family == "funk" || family == "reggaeton" || family == "afrobeats" || family == "dancehall";
}

// Works in place, so a second call would shift and rescale notes that were already changed.
void articulateLayer(Beat& beat, TrackPart& layer, int index)
{
    const int ppq = beat.ppq;
    const int bar = 4 * ppq;
    const int loopLength = beat.bars * bar;
    // At 120 bpm and ppq 480 this is 0.96 ticks per millisecond.
    const double ticksPerMs = beat.bpm * (double) ppq / 60000.0;
    const auto kind = layerKind(layer);
    Lcg48 rng((static_cast<uint32_t>(index) * 977u + 26643u) ^ static_cast<uint32_t>(beat.seed));

    auto& notes = layer.notes;
    // Puts the tones of a chord next to each other, lowest first, which the strum position below
    // depends on.
    std::stable_sort(notes.begin(), notes.end(),
                     [](const Note& a, const Note& b) { return a.start != b.start ? a.start < b.start : a.pitch < b.pitch; });
    // Chords are recognised by their written starts. The loop moves n.start as it goes, so it has
    // to look them up in this copy.
    std::vector<int> starts;
    for (const auto& n : notes)
        starts.push_back(n.start);
    for (size_t k = 0; k < notes.size(); ++k)
    {
        auto& n = notes[k];
        const int start = starts[k];
        // With starts 0, 0, 0, 480, the third note gets p = 0, position 2 and size 3.
        const int p = (int) (std::find(starts.begin(), starts.end(), start) - starts.begin());
        const int position = (int) k - p;
        const int size = (int) (std::upper_bound(starts.begin(), starts.end(), start) - starts.begin()) - p;

        const uint32_t velocityDraw = rng.next32();
        const float swell = 1.0f + 0.045f * std::sin(1.3f * (float) ((start / bar) % 4));
        int v = (int) std::nearbyint((float) n.vel * swell);
        // The random part is 0 to 8, so notes on the beat move by -1 to +7 and the others by -7 to
        // +1.
        v += -4 + (start % ppq == 0 ? 3 : -3) + (int) (((uint64_t) velocityDraw * 9u) >> 32);
        v = std::clamp(v, 32, 115);

        const bool upstroke = kind.guitar && (start / std::max(1, ppq / 2)) % 2 == 1;
        double offsetMs = 0.0;
        if (kind.guitar || kind.keys)
        {
            // Strums run from the top on an upstroke and from the bottom otherwise; keys roll upward.
            const int step = kind.guitar ? (upstroke ? size - position - 1 : position) : position;
            // The spread is capped at 30 ms for guitar and 18 ms for keys, however large the
            // chord.
            offsetMs = std::min(step, kind.guitar ? 5 : 3) * 6.0;
            if (upstroke)
                v = std::max(32, (int) std::round(v * 0.92));
            offsetMs += 7.0 * unitDraw(rng) - 3.5;
        }
        n.vel = v;
        n.start = std::clamp(start + (int) std::round(offsetMs * ticksPerMs), 0, loopLength - 1);

        double length = n.dur;
        if (kind.winds)
            length *= 0.86;
        else if (kind.guitar || kind.keys)
            length *= 0.9 + 0.12 * unitDraw(rng);
        const int rounded = (int) std::round(length);
        // Uses the start after its shift, so the note still ends inside the loop.
        n.dur = rounded < 1 ? 1 : std::min(rounded, loopLength - n.start);
        if (kind.guitar && isChoppingFamily(beat.family) && size >= 3)
            n.dur = std::min(n.dur, std::max(1, (int) std::round(ppq * (upstroke ? 0.3 : 0.45))));
    }
    // The offsets can change the order, and the trimming below expects ascending starts.
    sortNotesByStart(notes);
    for (size_t k = 0; k < notes.size(); ++k)
        for (size_t j = k + 1; j < notes.size(); ++j)
            if (notes[j].pitch == notes[k].pitch && notes[j].start > notes[k].start)
            {
                // Ends a note one tick before its pitch is struck again: a start of 0 and length
                // 500 with a repeat at 480 becomes 479.
                notes[k].dur = std::max(1, std::min(notes[k].dur, notes[j].start - notes[k].start - 1));
                break;
            }
}

void fitLaneIntoLoop(Beat& beat, TrackId id)
{
    const int loopLength = beat.bars * 4 * beat.ppq;
    for (auto& n : beat.track(id).notes)
    {
        // The inner max calls keep the upper bound from falling below the lower one, which
        // std::clamp does not allow.
        n.start = std::clamp(n.start, 0, std::max(0, loopLength - 1));
        n.dur = std::clamp(n.dur, 1, std::max(1, loopLength - n.start));
    }
    resyncTrackParts(beat, id, false);
}
} // namespace

void buildLeadHook(Beat& beat)
{
    if (! isHookFamily(beat.family) || beat.fullSong || beat.melodyLayers.empty() || beat.ppq <= 0
        || beat.melodyLayers.front().notes.empty())
        return;
    auto& lead = beat.melodyLayers.front();
    auto sorted = lead.notes;
    sortNotesByStart(sorted);
    const auto scale = beatScaleKind(beat);
    auto [low, high] = builtinInstrumentRange(lead.instId);
    low = std::max(low, 57);
    high = std::min(high, 84);
    const auto allowed = allowedHookPitches(beat, scale, low, high);
    // Too narrow a choice for a hook, so the lead stays as written.
    if (allowed.size() < 5)
        return;
    const auto motif = hookMotif(beat, sorted);
    const auto indices = hookIndices(motif, allowed);
    const int bar = 4 * beat.ppq;
    const int loopLength = beat.bars * bar;
    const int m = (int) motif.size();
    lead.notes.clear();
    for (int r = 0; r < beat.bars; r += 2)
    {
        const bool answer = (r / 2) % 2 == 1;
        for (int i = 0; i < m; ++i)
        {
            const auto& src = motif[(size_t) i];
            const bool first = i == 0, last = i == m - 1;
            // The answer block bends its cadence down a step so the loop does not sound copied.
            const int index = std::max(0, indices[(size_t) i] - (answer && i >= m - 2 ? 1 : 0));
            int pitch = allowed[(size_t) index];
            if (first || last)
                pitch = nearestChordTone(beat, scale, pitch, beat.chordDegrees[(size_t) ((src.start / bar + r) % 4)],
                                         { 3, 7 }, { low, high });
            const int start = src.start + r * bar;
            // With an odd number of bars the last block is cut off: in a three-bar loop, only the
            // motif's first bar fits from bar index 2 on.
            if (start >= loopLength)
                continue;
            const int gapToNext = last ? 8 * beat.ppq - src.start : motif[(size_t) i + 1].start - src.start;
            const double f = last ? 1.35 : (i % 3 == 0 ? 0.85 : 0.6);
            Note n = src;
            n.start = start;
            // The last term keeps the note in the loop, the middle one leaves a small gap before
            // the next. At ppq 480 a factor of 0.85 asks for 408 ticks, but a neighbour 240 ticks
            // away limits it to 180.
            n.dur = std::max(1, std::min({ (int) std::round(beat.ppq * f), gapToNext - beat.ppq / 8, loopLength - start }));
            n.pitch = pitch;
            n.vel = std::clamp(src.vel + (first ? 5 : 0) + (last ? -7 - (answer ? 3 : 0) : 0), 58, 104);
            n.ch = 1;
            n.patchId = lead.instId;
            n.gain = lead.gain;
            lead.notes.push_back(n);
        }
    }
    respaceResponseLayers(beat);
}

void articulateMelodyLayers(Beat& beat)
{
    if (beat.fullSong || beat.ppq <= 0 || beat.bars <= 0)
        return;
    buildLeadHook(beat);
    for (size_t i = 0; i < beat.melodyLayers.size(); ++i)
        articulateLayer(beat, beat.melodyLayers[i], (int) i);
    rebuildMelodyFromLayers(beat);
    // The melody track is left out because it was just rebuilt from layers that articulateLayer
    // already kept within the loop.
    for (int t = 0; t < numTracks; ++t)
        if (trackIdFromIndex(t) != TrackId::Melody)
            fitLaneIntoLoop(beat, trackIdFromIndex(t));
}
