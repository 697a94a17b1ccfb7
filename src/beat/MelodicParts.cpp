/*
 * Turns a style into the melodic choices for a beat, then into bar-sized views and finished notes.
 * makeMelodicBarPlan settles rhythm, contour, octave and comping; makeMelodicBar joins that plan
 * to a layer and a bar number; the chord and strum writers end in emitLayerNote, which stores a
 * note twice, in the track and in its layer. A MelodicBar holds references to the writer, style,
 * plan and generator and a pointer into the plan, so those must outlive it. One generator is
 * shared, so an added, dropped or reordered draw changes the random choices that follow.
 */
#include "beat/MelodicParts.h"

#include "beat/ComposerPrimitives.h"
#include "composition/GenreRouter.h"
#include "composition/GrooveStyle.h"
#include "composition/InstrumentPlan.h"
#include "core/Scales.h"
#include "style/GenreCatalogue.h"

#include <algorithm>
#include <cmath>

namespace
{
// Five hits per bar; the melody, counter and voiced parts all sit on them.
static constexpr RhythmTemplate rhythmTemplates[] = {
    { { { 0, 2 }, { 3, 2 }, { 6, 1 }, { 8, 2 }, { 12, 3 } } },
    { { { 0, 2 }, { 2, 2 }, { 4, 2 }, { 7, 1 }, { 8, 4 } } },
    { { { 2, 2 }, { 4, 1 }, { 7, 2 }, { 10, 2 }, { 14, 2 } } },
    { { { 0, 1 }, { 3, 1 }, { 6, 2 }, { 10, 1 }, { 13, 2 } } },
    { { { 0, 1 }, { 4, 2 }, { 8, 1 }, { 11, 2 }, { 14, 2 } } },
    { { { 1, 2 }, { 5, 1 }, { 8, 2 }, { 12, 1 }, { 15, 1 } } },
    { { { 0, 3 }, { 4, 1 }, { 6, 2 }, { 10, 3 }, { 14, 1 } } },
    { { { 0, 2 }, { 5, 2 }, { 9, 1 }, { 11, 2 }, { 13, 2 } } },
};

// Scale-degree offsets of the five note slots; one row shapes the whole beat.
static constexpr std::array<int, 5> contourRows[] = {
    { { 0, 1, 0, 2, 0 } },
    { { 0, 2, 4, 2, 0 } },
    { { 2, 0, 1, 4, 0 } },
    { { 4, 2, 0, 1, 0 } },
    { { 0, -1, 0, 3, 0 } },
    { { 0, 3, 1, 5, 0 } },
    { { 1, 0, 2, 0, 4 } },
};

int roundHalfEven(float v) { return static_cast<int>(std::nearbyint(v)); }

// Negative remainders take the first entry, so a negative variant never indexes outside.
template <size_t N>
int entryByVariant(const int (&table)[N], int variant)
{
    const int i = variant % static_cast<int>(N);
    return table[i < 0 ? 0 : i];
}

int planRhythmIndex(const StyleProfile& style, Lcg48& rng)
{
    int r = style.rhythm;
    if (r < 0)
    {
        // A negative style.rhythm asks for a draw. The generator advances first, then the shift
        // keeps the top three bits of a 48-bit state, giving 0..7. A fixed rhythm draws nothing,
        // so later draws start from a different state.
        rng.next32();
        r = static_cast<int>(rng.getState() >> 45);
    }
    // This comes before the genre tables, so they can still replace the 0: a lofi style with
    // pattern 4 goes from 0 to laidBackTemplates[0], which is 2.
    if (style.melodyPattern == 4)
        r = 0;
    const bool laidBack = style.family == "boombap" || style.family == "lofi"
                          || (style.family == "hiphop" && style.darkNight);
    // The dusty genres avoid the templates that land on the downbeat and the "and" of one.
    static constexpr int laidBackTemplates[] = { 2, 3, 6, 7 };
    if (laidBack && (r == 0 || r == 1 || r == 4 || r == 5))
        r = entryByVariant(laidBackTemplates, style.melodyPattern);
    // Bright hip-hop keeps its melody on the beat instead of the late templates.
    static constexpr int onBeatTemplates[] = { 0, 1, 4, 5, 6, 0 };
    if (style.family == "hiphop" && !style.darkNight && (r == 2 || r == 3 || r == 7))
        r = entryByVariant(onBeatTemplates, style.melodyPattern);
    return std::clamp(r, 0, 7);
}

RhythmTemplate planTemplateB(const StyleProfile& style, int rhythmIndex, const RhythmTemplate& a)
{
    // The answer sits one or two templates further on, wrapping at eight: index 7 with pattern 1
    // gives (1 + 1 + 7) % 8 = 1.
    if (!style.darkNight)
        return rhythmTemplate(((style.melodyPattern % 2) + 1 + rhythmIndex) % 8);
    // The night answer phrase is the same figure, one note clipped and one pushed late.
    RhythmTemplate b = a;
    // The limits keep the note at least one sixteenth long and the late one inside the bar.
    // Template 0 turns { 3, 2 } into { 3, 1 } and { 8, 2 } into { 9, 2 }.
    b[1].length = std::max(1, b[1].length - 1);
    b[3].step = std::min(15, b[3].step + 1);
    return b;
}

// The first matching rule wins: a fixed contour, then darkness, then energy, then family. The
// generator is used just in the last case, where a draw of 2 with pattern 6 gives 8 % 7 = row 1.
int planContourRow(const StyleProfile& style, Lcg48& rng)
{
    int row;
    if (style.contour >= 0)
        row = std::min(style.contour, 6);
    else if (style.darkNight || style.darkness > 0.7f)
        row = 3;
    else if (style.energy > 0.8f)
        row = 1;
    else if (style.family == "rnb" || style.family == "lofi")
        row = 2;
    else
        row = std::max(0, (rng.nextInt(3) + style.melodyPattern) % 7);
    // Night melodies fall; the rising rows would break the mood.
    if (style.darkNight && (row == 1 || row == 5 || row == 6))
        row = 3;
    return row;
}

int planMelodyOctave(const StyleProfile& style)
{
    // Darkness is tested before energy, so a dark style with energy 0.9 still stays in octave 4.
    if (style.darkNight || style.darkness > 0.7f)
        return 4;
    return style.energy > 0.8f ? 5 : 4;
}

CompingParams planComping(const StyleProfile& style)
{
    const bool useGenreId = style.genreId.isNotEmpty() && isKnownGenreId(style.genreId) && style.genreId != "generic";
    const auto name = useGenreId ? style.genreId : style.family;
    return compingParamsFor(loadGenreProfile(toGenreId(name)));
}

} // namespace

RhythmTemplate rhythmTemplate(int index) { return rhythmTemplates[std::clamp(index, 0, 7)]; }

MelodicRole parseMelodicRole(const juce::String& word)
{
    // Case, outer spaces, underscores and hyphens are dropped before comparing, but a space inside
    // stays: "chord_bed" matches while "chord bed" falls through to Lead.
    const auto w = word.trim().toLowerCase().removeCharacters("_-");
    if (w == "bed")
        return MelodicRole::Bed;
    if (w == "countermelody" || w == "counter")
        return MelodicRole::CounterMelody;
    if (w == "chordbed" || w == "chords")
        return MelodicRole::ChordBed;
    if (w == "texture" || w == "atm" || w == "ambient")
        return MelodicRole::Texture;
    if (w == "bass")
        return MelodicRole::Bass;
    if (w == "accent" || w == "stab")
        return MelodicRole::Accent;
    return MelodicRole::Lead;
}

MelodicRole melodicRoleOfLayer(const TrackPart& layer, int layerIndex)
{
    // Any non-empty word counts as a choice, so an unknown one gives Lead and not the layer's
    // default.
    if (layer.melodicRole.isNotEmpty())
        return parseMelodicRole(layer.melodicRole);
    return defaultMelodicRole(layer.role, layerIndex);
}

MelodicBarPlan makeMelodicBarPlan(const StyleProfile& style, Lcg48& rng)
{
    MelodicBarPlan plan;
    plan.rhythmIndex = planRhythmIndex(style, rng);
    plan.templateA = rhythmTemplate(plan.rhythmIndex);
    plan.templateB = planTemplateB(style, plan.rhythmIndex, plan.templateA);
    plan.contour = contourRows[planContourRow(style, rng)];
    plan.melodyOctave = planMelodyOctave(style);
    plan.performerGenre = isPerformerGenre(style.family) && !isCountryFolk(style.family);
    plan.comping = planComping(style);
    return plan;
}

// Counting sixteenths from bar 0 lets a step beyond 15 run into the next bar: bar 2, step 17 is
// sixteenth 49.
int MelodicBar::swungPosition(int step, float factor) const { return swungStepTick(16 * bar + step, swing * factor, ppq); }

int MelodicBar::degreePitch(int degree, int octave) const
{
    return scaleDegreeToMidi(rootNote, style.scaleKind, degree, octave);
}

MelodicBar makeMelodicBar(MelodyWriter& out, const StyleProfile& style, const MelodicBarPlan& plan, Lcg48& rng,
                          int rootNote, int ppq, const std::array<int32_t, 4>& chordDegrees, int layerIndex, int bar)
{
    MelodicBar b { out, style, plan, rng };
    b.layerIndex = layerIndex;
    b.bar = bar;
    b.phraseBar = bar % 4;
    b.chordDegree = chordDegrees[(size_t) (bar % 4)];
    b.rootNote = rootNote;
    const int transpose = out.layers[(size_t) layerIndex].transpose;
    // Adding two scale steps at a time stacks thirds: on chord degree 3 the four tones are degrees
    // 3, 5, 7 and 9.
    const auto tone = [&](int step) { return scaleDegreeToMidi(rootNote, style.scaleKind, b.chordDegree + step, 4) + transpose; };
    b.root = tone(0);
    b.third = tone(2);
    b.fifth = tone(4);
    b.seventh = tone(6);
    b.rhythm = b.phraseBar == 1 ? &plan.templateB : &plan.templateA;
    b.ppq = ppq;
    b.t16 = ppq / 4;
    b.swing = style.swing;
    return b;
}

void emitLayerNote(MelodyWriter& out, int layerIndex, int start, int length, int pitch, int velocity)
{
    const auto& layer = out.layers[(size_t) layerIndex];
    const int vel = roundHalfEven(layer.gain * static_cast<float>(velocity));
    addNote(out.track, start, length, pitch, vel, layerIndex + 1, -1.0f, layer.instId, layer.gain);
    addLayerNote(out.layers[(size_t) layerIndex], start, length, pitch, vel, layerIndex + 1, -1.0f, layer.instId,
                 layer.gain);
}

namespace
{
struct RollShape
{
    // g is the basic tick gap between successive notes; h widens the random scatter from the third
    // note on and is also the velocity step of a rolled chord.
    int g;
    int h;
};

RollShape rollShape(float spread)
{
    // A spread of 0.55 rounds from 2.75 to 3 and gives { 3, 3 }; 0.4 gives { 2, 3 }, the smallest
    // shape.
    const int s = roundHalfEven(spread * 5.0f);
    return { s < 3 ? 2 : s, s < 4 ? 3 : s };
}

int rollOffset(const RollShape& shape, int i, Lcg48& rng)
{
    if (i == 0)
        return 0;
    if (i == 1)
        return rng.nextInt(3) + shape.g;
    return rng.nextInt(shape.h + 2) - 2 + shape.g * i;
}

// One chord note of a roll or strum: later notes enter later and end with the chord.
void emitRollNote(MelodyWriter& out, int layerIndex, Lcg48& rng, int start, int length, int pitch, int velocity,
                  int velocityStep, int i, const RollShape& shape, int common)
{
    // The three draws stand in their own statements because C++ leaves the order of argument
    // evaluation open, which could change the sequence.
    const int r = rollOffset(shape, i, rng);
    const int a = rng.nextInt(11);
    const int d = rng.nextInt(10);
    // The length gives back the r that was added to the start, so the notes end together to within
    // d ticks. A third of the length is the floor, and the start cannot go below tick 0. Velocity
    // varies around a value that falls by velocityStep with each later note.
    emitLayerNote(out, layerIndex, std::max(0, start + common + r), std::max(length - d - r, length / 3), pitch,
                  std::clamp(velocity + a - velocityStep * i - 5, 1, 120));
}
} // namespace

void emitRolledChord(MelodyWriter& out, int layerIndex, Lcg48& rng, int start, int length,
                     const std::vector<int>& pitches, int count, int velocity, float spread, int jitter)
{
    count = std::min(count, static_cast<int>(pitches.size()));
    if (count <= 0)
        return;
    const int common = rng.nextInt(2 * jitter + 1) - jitter;
    const auto shape = rollShape(spread);
    for (int i = 0; i < count; ++i)
        emitRollNote(out, layerIndex, rng, start, length, pitches[(size_t) i], velocity, shape.h, i, shape, common);
}

void emitStrum(MelodyWriter& out, int layerIndex, Lcg48& rng, int start, int length, const std::vector<int>& pitches,
               int count, bool down, int velocity, float spread, int jitter)
{
    count = std::min(count, static_cast<int>(pitches.size()));
    if (count < 1)
        return;
    const int common = rng.nextInt(2 * jitter + 1) - jitter;
    const auto shape = rollShape(spread);
    // An up strum starts on the top string and is played a little lighter.
    int velocityStep = roundHalfEven(spread * (down ? 5.0f : 4.5f));
    // This is the velocity lost per string: spread 1.35 gives 7 down and 6 up, and small spreads
    // settle at 3.
    if (velocityStep < 4)
        velocityStep = 3;
    for (int i = 0; i < count; ++i)
    {
        // Pitches are expected low to high; an up strum reads the first count entries backwards.
        const int pitch = pitches[(size_t) (down ? i : count - 1 - i)];
        emitRollNote(out, layerIndex, rng, start, length, pitch, velocity, velocityStep, i, shape, common);
    }
}

void chordHit(MelodicBar& bar, int step, const std::vector<int>& pitches, int count, int velocity, int sixteenths)
{
    emitRolledChord(bar.out, bar.layerIndex, bar.rng, bar.swungPosition(step), sixteenths * bar.t16, pitches, count,
                    velocity, 0.55f, 4);
}

void softChordHit(MelodicBar& bar, int step, const std::vector<int>& pitches, int count, int velocity, int sixteenths)
{
    emitRolledChord(bar.out, bar.layerIndex, bar.rng, bar.swungPosition(step), sixteenths * bar.t16, pitches, count,
                    velocity, 0.4f, 3);
}
