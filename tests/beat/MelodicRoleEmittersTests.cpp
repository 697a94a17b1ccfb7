/*
 * Checks the notes that emitRoleBar writes for the melodic roles: where they start, how long and
 * loud they are and which pitches they take. emitBars builds a bar plan for a style, plays one
 * layer through the emitter bar by bar with a single random generator, and returns the notes with
 * their plan. notesByBar groups those notes into bars, and chordTone supplies the expected chord
 * pitches, so it has to use the same degrees 0 5 3 6 that emitBars plays. A silent bar has no
 * entry in the grouped map, which matters wherever rests are tested.
 */
#include "MelodyTestBeats.h"

#include "beat/MelodicRoleEmitters.h"
#include "core/Scales.h"

#include <algorithm>
#include <map>

using namespace zarvik::test;

namespace
{
// Mid-range baseline that the tests adjust before emitting. Its seed is separate from the one
// emitBars gives to the random generator.
StyleProfile emitterStyle(const juce::String& family)
{
    StyleProfile p;
    p.family = family;
    p.seed = 77;
    p.swing = 0.3f;
    p.density = 0.6f;
    p.energy = 0.6f;
    p.darkness = 0.5f;
    p.rhythm = 0;
    p.contour = 1;
    return p;
}

struct EmittedBars
{
    std::vector<Note> notes;
    MelodicBarPlan plan;
};

// One layer at gain 1 played bar by bar through its role emitter, so velocities stay as written.
EmittedBars emitBars(const StyleProfile& style, const juce::String& role, int bars = 8, int transpose = 0,
                     uint64_t seed = 5)
{
    TrackPattern lane;
    std::vector<TrackPart> layers { layer(role, "x", 1.0f) };
    layers[0].transpose = transpose;
    MelodyWriter out { lane, layers };
    Lcg48 rng(seed);
    // The plan draws from the generator first and the bars carry on from there in order, so
    // skipping or reordering bars could change the notes that later bars get.
    EmittedBars result { {}, makeMelodicBarPlan(style, rng) };
    const std::array<int32_t, 4> degrees { { 0, 5, 3, 6 } };
    for (int b = 0; b < bars; ++b)
    {
        auto bar = makeMelodicBar(out, style, result.plan, rng, 0, TicksPerQuarter, degrees, 0, b);
        emitRoleBar(bar, role);
    }
    result.notes = layers[0].notes;
    return result;
}

// Chord rolls may start a few ticks early, so a note belongs to the bar it is nearest to.
std::map<int, std::vector<Note>> notesByBar(const std::vector<Note>& notes)
{
    std::map<int, std::vector<Note>> bars;
    // A start 16 ticks before a bar line already counts for the next bar: TicksPerBar - 16 gives
    // index 1, one tick earlier gives 0.
    for (const auto& n : notes)
        bars[(n.start + 16) / TicksPerBar].push_back(n);
    return bars;
}

int chordTone(int bar, int step) // octave 4, key of C natural minor, degrees 0 5 3 6
{
    static constexpr int degrees[] = { 0, 5, 3, 6 };
    // step counts scale degrees, not semitones: 2 is the third, 4 the fifth and 6 the seventh. In
    // bar 1 the fifth is degree 5 + 4 = 9, which runs on into the octave above.
    return scaleDegreeToMidi(0, 1, degrees[bar % 4] + step, 4);
}
} // namespace

TEST(MelodicRoleEmitters, padsThinOutForLofiAndKeepTheSeventhWhenBright)
{
    struct Case
    {
        const char* family;
        float darkness;
        std::vector<int> velocities;
    };
    const Case cases[] = {
        { "lofi", 0.9f, { 44, 36 } },
        { "pop", 0.4f, { 58, 52, 48, 42 } },
    };
    for (const auto& c : cases)
    {
        auto style = emitterStyle(c.family);
        style.darkness = c.darkness;
        for (const auto& [bar, notes] : notesByBar(emitBars(style, "pad").notes))
        {
            ASSERT_EQ(notes.size(), c.velocities.size()) << c.family << " bar " << bar;
            for (size_t i = 0; i < notes.size(); ++i)
            {
                EXPECT_EQ(notes[i].vel, c.velocities[i]);
                EXPECT_EQ(notes[i].start, bar * TicksPerBar);
                // Fifteen of the bar's sixteen sixteenths, so a chord stops one sixteenth before
                // the next one starts.
                EXPECT_EQ(notes[i].dur, 15 * TicksPerSixteenth);
            }
            // Voices are written from low to high, with the root dropped an octave. Two voices
            // leave the root and fifth; four reach up to the seventh.
            EXPECT_EQ(notes.front().pitch, chordTone(bar, 0) - 12);
            EXPECT_EQ(notes.back().pitch, chordTone(bar, c.velocities.size() == 2 ? 4 : 6));
        }
    }
}

TEST(MelodicRoleEmitters, lofiPianoRestsOnTheSecondBarOfEachPhrase)
{
    for (int rhythm = 0; rhythm < 8; ++rhythm)
    {
        auto style = emitterStyle("lofi");
        style.rhythm = rhythm;
        const auto bars = notesByBar(emitBars(style, "piano").notes);
        // Bars 1 and 5 must be missing from the map and the other six present, whatever the rhythm
        // value.
        for (int b = 0; b < 8; ++b)
            EXPECT_EQ(bars.count(b) == 0, b % 4 == 1) << "bar " << b;
    }
}

TEST(MelodicRoleEmitters, pianoEighthsAreStraightAndIgnoreTheTranspose)
{
    for (const char* family : { "pop", "house", "edm" })
    {
        auto style = emitterStyle(family);
        style.swing = 0.45f;
        style.rhythm = std::string(family) == "pop" ? 0 : 3;
        const auto plain = emitBars(style, "piano", 4, 0).notes;
        const auto moved = emitBars(style, "piano", 4, 7).notes;
        // Eight eighths in each of four bars make 32 single notes, so i is also the index of the
        // eighth and even values fall on the beat.
        ASSERT_EQ(plain.size(), 32u) << family;
        ASSERT_EQ(moved.size(), plain.size());
        for (size_t i = 0; i < plain.size(); ++i)
        {
            // Note 5 is due at exactly 10 sixteenths even though swing is 0.45, which would move
            // an off-beat eighth if it were applied.
            EXPECT_EQ(plain[i].start, static_cast<int>(i) * 2 * TicksPerSixteenth);
            EXPECT_EQ(plain[i].dur, 2 * TicksPerSixteenth - 8);
            EXPECT_EQ(plain[i].vel, i % 2 == 0 ? 78 : 62);
            EXPECT_EQ(moved[i].pitch, plain[i].pitch);
        }
    }
}

TEST(MelodicRoleEmitters, guitarStrumsFollowTheirGenre)
{
    struct Case
    {
        const char* family;
        int rhythm;
        float density;
        std::vector<int> steps;
        size_t voices; // 0: three or four
    };
    const Case cases[] = {
        { "country", 2, 0.8f, { 0, 4, 8, 12 }, 4 },
        { "country", 0, 0.3f, { 0, 4, 8 }, 4 },
        { "pop", 3, 0.4f, { 0, 3, 8 }, 0 },
        { "rock", 4, 0.5f, { 0, 3, 8, 13 }, 4 },
    };
    for (const auto& c : cases)
    {
        auto style = emitterStyle(c.family);
        style.rhythm = c.rhythm;
        style.density = c.density;
        style.swing = 0.0f;
        const bool country = std::string(c.family) == "country";
        for (const auto& [bar, notes] : notesByBar(emitBars(style, "guitar").notes))
        {
            // The pop strum has four voices in the third bar of a phrase, where the chord is on
            // degree 3, and three voices elsewhere.
            const size_t voices = c.voices != 0 ? c.voices : (bar % 4 == 2 ? 4 : 3);
            ASSERT_EQ(notes.size(), c.steps.size() * voices) << c.family << " bar " << bar;
            const int jitter = country ? 8 : 6;
            for (size_t s = 0; s < c.steps.size(); ++s)
            {
                const int stepTick = bar * TicksPerBar + c.steps[s] * TicksPerSixteenth;
                // Notes are written strum after strum, so strum s begins at index s * voices. Its
                // first note may stray from the grid by the jitter alone, because swing is set to
                // 0.
                EXPECT_LE(std::abs(notes[s * voices].start - stepTick), jitter) << c.family << " strum " << s;
                int low = 128, high = -1;
                for (size_t v = 0; v < voices; ++v)
                {
                    low = std::min(low, notes[s * voices + v].pitch);
                    high = std::max(high, notes[s * voices + v].pitch);
                }
                // Country puts the root an octave lower, so its four voices span two octaves up to
                // root + 12, while four rock voices span one.
                EXPECT_EQ(low, country ? chordTone(bar, 0) - 12 : chordTone(bar, 0));
                if (voices == 4)
                {
                    EXPECT_EQ(high, chordTone(bar, 0) + 12);
                }
            }
        }
    }
}

TEST(MelodicRoleEmitters, leadRegisterAndNightRange)
{
    for (uint64_t seed = 1; seed <= 40; ++seed)
        for (const bool dark : { false, true })
        {
            auto style = emitterStyle(dark ? "hiphop" : "pop");
            style.darkNight = dark;
            // Energy runs from 0.315 to 0.9 over the forty seeds, while rhythm and contour cycle
            // through their eight and seven values.
            style.energy = 0.3f + 0.015f * static_cast<float>(seed);
            style.rhythm = static_cast<int>(seed % 8);
            style.contour = static_cast<int>(seed % 7);
            style.leap = 0.6f;
            style.density = 0.8f;
            const auto notes = emitBars(style, "lead", 8, 0, seed).notes;
            ASSERT_FALSE(notes.empty());
            for (const auto& n : notes)
            {
                EXPECT_GE(n.pitch, 55);
                EXPECT_LE(n.pitch, dark ? 76 : 88);
            }
            if (!dark)
                continue;
            // Night leads move by small steps: two scale degrees at most between played slots,
            // up to the octave folds that keep them in range.
            for (const auto& [bar, barNotes] : notesByBar(notes))
                if (bar % 2 == 1)
                    for (size_t i = 1; i < barNotes.size(); ++i)
                    {
                        // Reduces the interval to its distance within an octave. A step of 2
                        // semitones folded down an octave appears as 10, and min(10, 2) gives 2
                        // again; two degrees of the minor scale span at most 4.
                        const int d = std::abs(barNotes[i].pitch - barNotes[i - 1].pitch) % 12;
                        EXPECT_LE(std::min(d, 12 - d), 4) << "bar " << bar;
                    }
        }
}

TEST(MelodicRoleEmitters, counterAnswersOnLaterHits)
{
    for (int rhythm = 0; rhythm < 8; ++rhythm)
    {
        auto style = emitterStyle("rnb");
        style.rhythm = rhythm;
        const auto played = emitBars(style, "counter");
        std::vector<int> expected, starts;
        for (int b = 0; b < 8; ++b)
        {
            const auto& hits = b % 4 == 1 ? played.plan.templateB : played.plan.templateA;
            // The counter leaves out hit 0 and plays three hits in a phrase's first bar and four
            // in the others, three sixteenths late. A delayed hit can pass the bar line, so
            // absolute steps are swung and the whole list is compared.
            for (size_t h = 1; h < (b % 4 == 0 ? 4u : 5u); ++h)
                expected.push_back(swungStepTick(16 * b + 3 + hits[h].step, style.swing, TicksPerQuarter));
        }
        for (const auto& n : played.notes)
            starts.push_back(n.start);
        std::sort(expected.begin(), expected.end());
        std::sort(starts.begin(), starts.end());
        EXPECT_EQ(starts, expected) << "rhythm " << rhythm;
    }
}

TEST(MelodicRoleEmitters, arpsAndBellsThinWithDensityAndEnergy)
{
    struct Case
    {
        const char* role;
        float density;
        float energy;
        std::array<size_t, 4> perPhraseBar;
    };
    // The two bells rows differ by 0.01 in energy, which adds a note in the third bar of the
    // phrase. The arp rows show four notes just below density 0.5 and eight at it.
    const Case cases[] = {
        { "arp", 0.49f, 0.5f, { 4, 4, 4, 4 } },
        { "arp", 0.5f, 0.7f, { 8, 8, 8, 8 } },
        { "bells", 0.6f, 0.55f, { 0, 1, 0, 1 } },
        { "bells", 0.6f, 0.56f, { 0, 1, 1, 1 } },
        { "keys", 0.6f, 0.6f, { 1, 1, 1, 1 } },
    };
    for (const auto& c : cases)
    {
        auto style = emitterStyle("pop");
        style.density = c.density;
        style.energy = c.energy;
        const auto bars = notesByBar(emitBars(style, c.role).notes);
        for (int b = 0; b < 8; ++b)
        {
            const auto it = bars.find(b);
            EXPECT_EQ(it == bars.end() ? 0u : it->second.size(), c.perPhraseBar[(size_t) (b % 4)])
                << c.role << " bar " << b;
        }
    }
}
