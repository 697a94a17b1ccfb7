/*
 * Writes the melody lane of a beat from fixed tables and the style's seed. Both entry points take
 * the same path: startVariant empties the lane and its layers, canvasFor gathers timing, key and
 * targets, the writers add notes, and finishVariant sorts them and hands the layers to the melody
 * track's parts. Each note is stored twice, in its layer and in the lane. The trap path makes no
 * random draws; the other path runs one generator through line, lead and chords in that order, so
 * a draw added early changes everything after it.
 */
#include "beat/StyleVariantMelodies.h"

#include "beat/ComposerPrimitives.h"
#include "core/Scales.h"
#include "core/Lcg48.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace
{
// Degrees and steps are paired by index. Steps must rise and stay below 32, because a note's
// length comes from the distance to the next step.
struct TrapHookRow
{
    std::array<int, 6> degrees;
    std::array<int, 6> steps; // sixteenths within the two-bar phrase
};

static constexpr TrapHookRow trapHookRows[] = {
    { { { 4, 2, 1, 0, 2, 0 } }, { { 0, 3, 6, 10, 18, 24 } } },
    { { { 2, 4, 2, 1, 0, 0 } }, { { 0, 4, 7, 12, 19, 26 } } },
    { { { 0, 2, 4, 2, 1, 0 } }, { { 2, 5, 10, 16, 22, 27 } } },
};

// Start steps of eight notes in a two-bar phrase, four in each bar. The lead writer relies on
// rising order and on notes 0 and 4 opening the bars.
static constexpr std::array<int, 8> variantRhythmRows[] = {
    { { 0, 3, 6, 10, 16, 19, 23, 27 } },
    { { 2, 5, 8, 12, 16, 20, 23, 28 } },
    { { 0, 4, 7, 10, 18, 21, 24, 28 } },
    { { 1, 4, 8, 11, 17, 20, 24, 27 } },
};

// Scale degrees, not pitches. Like the rhythm table it needs four rows, since a two-bit number
// picks the row.
static constexpr std::array<int, 8> streetContourRows[] = {
    { { 4, 2, 1, 0, 4, 2, 1, 0 } },
    { { 0, 4, 3, 2, 0, 4, 2, 1 } },
    { { 2, 4, 2, 0, 2, 4, 1, 0 } },
    { { 4, 6, 4, 2, 4, 3, 2, 0 } },
};

// What both builders share: the beat's timing and key and where the notes go.
struct VariantCanvas
{
    // References into the beat, so a canvas must not outlive the beat it was made from.
    TrackPattern& track;
    std::vector<TrackPart>& layers;
    int rootNote;
    int scaleKind;
    int ppq;
    int bars;
    int t16;
    int songEnd;

    int degreePitch(int degree, int octave) const { return scaleDegreeToMidi(rootNote, scaleKind, degree, octave); }

    // Notes keep their composed velocity: the layer gain is applied at playback.
    void write(size_t layerIndex, int start, int length, int pitch, int velocity) const
    {
        auto& layer = layers[layerIndex];
        const int ch = static_cast<int>(layerIndex) + 1;
        addLayerNote(layer, start, length, pitch, velocity, ch, -1.0f, layer.instId, layer.gain);
        addNote(track, start, length, pitch, velocity, ch, -1.0f, layer.instId, layer.gain);
    }

    // Writes a note only when it starts inside the song, cut at the song end.
    void writeInSong(size_t layerIndex, int start, int length, int pitch, int velocity) const
    {
        if (start < 0 || start >= songEnd)
            return;
        // The start is below songEnd here, so at least one tick is left and the cut never gives an
        // empty note.
        write(layerIndex, start, std::max(1, std::min(songEnd - start, length)), std::clamp(pitch, 0, 127), velocity);
    }
};

// Clears the lane and the layers; false, changing nothing, when there is nothing to write to.
bool startVariant(Beat& beat, TrackPattern*& track)
{
    // The caller's pointer is set even when the layers are empty and the result is false, so only
    // the result tells whether to go on.
    track = findTrackPattern(beat, TrackId::Melody);
    if (track == nullptr || beat.melodyLayers.empty())
        return false;
    track->notes.clear();
    for (auto& layer : beat.melodyLayers)
        layer.notes.clear();
    return true;
}

VariantCanvas canvasFor(Beat& beat, TrackPattern& track, const StyleProfile& style)
{
    // With a ppq of 96 a sixteenth is 24 ticks and a bar 384. The division drops any remainder, so
    // the step grid meets the bar lines only when ppq is a multiple of four.
    const int t16 = beat.ppq / 4;
    return { track, beat.melodyLayers, beat.rootNote, style.scaleKind, beat.ppq, beat.bars, t16, beat.ppq * beat.bars * 4 };
}

void sortByStart(std::vector<Note>& notes)
{
    // Stable, so notes that start together keep the order in which they were written.
    std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.start < b.start; });
}

void finishVariant(Beat& beat, TrackPattern& track, bool sortLayers)
{
    sortByStart(track.notes);
    // The trap writers fill each layer in rising start order already; only the lane, where the bed
    // is added after the hook of the same phrase, needs sorting for them.
    if (sortLayers)
        for (auto& layer : beat.melodyLayers)
            sortByStart(layer.notes);
    // Done last, so that the parts receive the finished and sorted layers.
    beat.trackParts(TrackId::Melody) = beat.melodyLayers;
}

// ---- trap variants ----

void writeTrapHookPhrase(const VariantCanvas& c, const TrapHookRow& row, int phrase)
{
    const int phraseStart = 32 * phrase * c.t16;
    for (size_t j = 0; j < 6; ++j)
    {
        // Every fourth phrase lands the hook on the tonic to close the section.
        const int degree = j == 5 && phrase % 4 == 3 ? 0 : row.degrees[j];
        int pitch = c.degreePitch(degree, 5);
        // Pitches from 80 up fold into 68 to 79 and keep their note name: 80 becomes 68 and 86
        // becomes 74.
        if (pitch > 79)
            pitch = 68 + (pitch - 80) % 12;
        // The opening note is loudest at 91; the others follow as 80, 84, 76, 80, 84.
        const int velocity = j == 0 ? 91 : 76 + 4 * static_cast<int>(j % 3);
        // The last note counts up to the end of the phrase at step 32. A note sounds one sixteenth
        // less than its gap, between one and four: a gap of 3 gives 2, a gap of 8 gives 4.
        const int span = (j < 5 ? row.steps[j + 1] : 32) - row.steps[j];
        const int start = phraseStart + row.steps[j] * c.t16;
        // With an odd number of bars the last phrase is only half inside the song, so later notes
        // are dropped and a long one is cut.
        if (start < c.songEnd)
            c.write(0, start, std::min(c.songEnd - start, std::max(c.t16, std::min(span - 1, 4) * c.t16)), pitch,
                    velocity);
    }
}

void writeTrapBedPhrase(const VariantCanvas& c, const std::array<int32_t, 4>& chordDegrees, int phrase)
{
    const int phraseStart = 32 * phrase * c.t16;
    if (phraseStart >= c.songEnd)
        return;
    // The bed holds one chord for two bars, so it uses the chord of the phrase's first bar:
    // entries 0 and 2 in turn.
    const int g = chordDegrees[(size_t) ((2 * phrase) % 4)];
    for (const int degree : { g, g + 4 })
    {
        int pitch = c.degreePitch(degree, 4);
        // The bed stays under the hook.
        if (pitch >= 65)
            pitch = 53 + (pitch - 65) % 12;
        // The bed lasts 22 of the 32 sixteenths and leaves a gap before the next phrase. Its
        // velocity of 52 is below the hook's softest note.
        c.write(1, phraseStart, std::min(c.songEnd - phraseStart, 22 * c.t16), pitch, 52);
    }
}

// ---- other variants ----

struct VariantLine
{
    // The tune is drawn once and reused by every phrase; variantDegree makes the changes between
    // phrases.
    int rhythmRow = 0;
    std::array<int, 8> contour {};
};

VariantLine drawVariantLine(Lcg48& rng, bool street)
{
    VariantLine line;
    // The number drawn is ignored; the call only advances the state. The top two bits of the
    // 48-bit state then give a row from 0 to 3.
    rng.next32();
    line.rhythmRow = static_cast<int>(rng.getState() >> 46);
    // The walk starts on degree 0, 2 or 4 and moves by at most two degrees a note, held within -2
    // to 7.
    int w = 2 * rng.nextInt(3);
    for (auto& slot : line.contour)
    {
        w = std::clamp(w + rng.nextInt(5) - 2, -2, 7);
        slot = w;
    }
    // The street row replaces a walk that was already drawn, so street spends those draws as well.
    if (street)
    {
        rng.next32();
        line.contour = streetContourRows[rng.getState() >> 46];
    }
    return line;
}

int foldIntoLeadRange(int pitch)
{
    // The range is wider than an octave, so the second loop cannot push a pitch back below 60: 57
    // becomes 69 and 84 becomes 72.
    while (pitch < 60)
        pitch += 12;
    while (pitch > 81)
        pitch -= 12;
    return pitch;
}

// The chord tones of the bar's chord that lie in the lead range, octave by octave.
std::vector<int> leadChordTones(const VariantCanvas& c, int chordDegree)
{
    std::vector<int> tones;
    for (int octave = 2; octave <= 6; ++octave)
        for (const int step : { 0, 2, 4 })
        {
            const int p = c.degreePitch(chordDegree + step, octave);
            if (p >= 60 && p <= 81)
                tones.push_back(p);
        }
    return tones;
}

int nearestTone(const std::vector<int>& tones, int target)
{
    // An empty list gives 60. On a tie the earlier tone wins, because only a strictly smaller
    // distance replaces it.
    int best = 60;
    int bestDistance = -1;
    for (const int t : tones)
    {
        const int d = std::abs(t - target);
        if (bestDistance < 0 || d < bestDistance)
        {
            best = t;
            bestDistance = d;
        }
    }
    return best;
}

int variantDegree(const VariantLine& line, int phrase, int k, int chordDegree)
{
    // Phrases 0 and 2 of four play the contour unchanged. In phrase 1, notes 4 and 6 rise a degree
    // while 5 and 7 fall one.
    int e = line.contour[(size_t) k];
    // The second phrase of four answers the first by rocking its second half.
    if (phrase % 4 == 1 && k >= 4)
        e += k % 2 == 0 ? 1 : -1;
    // The fourth phrase cadences onto the chord.
    if (phrase % 4 == 3 && k == 6)
        e = chordDegree + 2;
    // Note 6 takes the third and note 7 the root. The thinned variants skip note 6, so there only
    // the root is heard.
    if (phrase % 4 == 3 && k == 7)
        e = chordDegree;
    return e;
}

void writeVariantLead(const VariantCanvas& c, const StyleProfile& style, const std::array<int32_t, 4>& chordDegrees,
                      const VariantLine& line, Lcg48& rng)
{
    const bool street = style.variant == "street";
    const bool thinned = street || style.variant == "night" || style.variant == "silk";
    const auto& steps = variantRhythmRows[line.rhythmRow];
    int previous = c.rootNote + 60;
    for (int j = 0; 2 * j < c.bars; ++j)
    {
        for (int k = 0; k < 8; ++k)
        {
            // The sparse variants leave room for the vocal on the third and seventh note.
            if (thinned && (k == 2 || k == 6))
                continue;
            const int step = steps[(size_t) k];
            const int position = 32 * j + step;
            const int bar = position / 16;
            // Steps rise, so every later note of the phrase is outside too. With 3 bars, phrase 1
            // and step 18 give position 50, which is bar 3, and the phrase stops.
            if (bar >= c.bars)
                break;
            const int chordDegree = chordDegrees[(size_t) (bar % 4)];
            int pitch = foldIntoLeadRange(c.degreePitch(variantDegree(line, j, k, chordDegree), street ? 4 : 5));
            const auto tones = leadChordTones(c, chordDegree);
            // The first note of each bar, the last note and anything on a quarter beat must be a
            // chord tone; the rest may pass between them.
            if (k == 0 || k == 4 || k == 7 || step % 4 == 0)
                pitch = nearestTone(tones, pitch);
            // A leap of more than nine semitones is replaced by the chord tone closest to the last
            // note. From 63 a pitch of 74 leaps 11, so with tones 60, 64, 67 it becomes 64.
            if (std::abs(pitch - previous) > 9)
                pitch = nearestTone(tones, previous);
            previous = pitch;

            int start = position * c.t16;
            // Only odd sixteenths are delayed. With 24 ticks and a swing of 0.5 the delay is 5.4,
            // rounded to 5 ticks.
            if (step % 2 == 1)
                start += static_cast<int>(std::nearbyint(static_cast<float>(c.t16) * style.swing * 0.45f));
            const int next = k < 7 ? steps[(size_t) k + 1] : 32;
            // The length runs to the next slot even when that slot is skipped, so thinned variants
            // get a rest there, not a longer note.
            const int length = std::max(c.t16, (next - step) * c.t16 - (street ? c.t16 / 4 : c.t16 / 3));
            const int velocity = rng.nextInt(9) + (k == 0 ? 92 : 84);
            c.writeInSong(0, start, length, pitch, velocity);
        }
    }
}

std::array<int, 3> nextVariantChord(const VariantCanvas& c, int chordDegree, const std::array<int, 3>& previous)
{
    std::array<int, 3> chord {};
    for (size_t v = 0; v < 3; ++v)
    {
        // Each voice moves to the nearest octave of its new tone: smooth voice leading.
        int p = c.degreePitch(chordDegree + 2 * static_cast<int>(v), 4);
        // A voice moves at most six semitones where the range allows: from 60 a new tone of 67 is
        // 7 away and becomes 55.
        while (p - previous[v] > 6)
            p -= 12;
        while (previous[v] - p > 6)
            p += 12;
        // The range of 48 to 67 comes last and outranks nearness: from 48 a tone of 43 is close
        // but still moves up to 55.
        while (p < 48)
            p += 12;
        while (p > 67)
            p -= 12;
        chord[v] = p;
    }
    // After sorting, a voice means a height and not a chord tone, so the next chord is led from
    // low to high.
    std::sort(chord.begin(), chord.end());
    return chord;
}

void writeVariantChords(const VariantCanvas& c, const StyleProfile& style, const std::array<int32_t, 4>& chordDegrees,
                        Lcg48& rng)
{
    const bool street = style.variant == "street";
    const int barTicks = c.ppq * 4;
    // Street chords ring for two bars, so they are struck only on even bars.
    const int held = (street ? 2 * barTicks : barTicks) - c.t16;
    std::array<int, 3> previous { { 48, 55, 60 } };
    for (size_t layer = 1; layer < c.layers.size(); ++layer)
        for (int b = 0; b < c.bars; b += street ? 2 : 1)
        {
            previous = nextVariantChord(c, chordDegrees[(size_t) (b % 4)], previous);
            for (int v = 0; v < 3; ++v)
            {
                const int velocity = 64 + rng.nextInt(7);
                // The three voices start 8 ticks apart like a light strum. Each is shortened by
                // its own delay, so all of them end together.
                c.writeInSong(layer, b * barTicks + 8 * v, held - 8 * v, previous[(size_t) v], velocity);
            }
        }
}
} // namespace

void composeTrapVariantMelody(Beat& beat, const StyleProfile& style)
{
    TrackPattern* track = nullptr;
    if (!startVariant(beat, track))
        return;
    const auto c = canvasFor(beat, *track, style);
    // The divisor must equal the number of hook rows.
    const auto& row = trapHookRows[style.seed % 3u];
    for (int phrase = 0; 2 * phrase < c.bars; ++phrase)
    {
        writeTrapHookPhrase(c, row, phrase);
        if (c.layers.size() >= 2)
            writeTrapBedPhrase(c, beat.chordDegrees, phrase);
    }
    finishVariant(beat, *track, false);
}

void composeStyleVariantMelody(Beat& beat, const StyleProfile& style)
{
    TrackPattern* track = nullptr;
    if (!startVariant(beat, track))
        return;
    const auto c = canvasFor(beat, *track, style);
    const bool street = style.variant == "street";
    Lcg48 rng(static_cast<uint64_t>(style.seed ^ 0x53a9d281u));
    const auto line = drawVariantLine(rng, street);
    writeVariantLead(c, style, beat.chordDegrees, line, rng);
    // With a single layer the lead plays alone. The chords continue the lead's generator, so their
    // velocities depend on how many lead notes were written.
    if (c.layers.size() >= 2)
        writeVariantChords(c, style, beat.chordDegrees, rng);
    finishVariant(beat, *track, true);
}
