/*
 * Tests the steps that shape and repair a melody line. moodOverlay bends a genre's melody settings
 * to the groove, humanizeLineNotes varies timing, length and velocity, and sanitiseMelodyNotes
 * repairs a line in place. The sanitiser reports through fixes, which name changes made, defects,
 * which name problems found, and an ok flag. Order matters: caps follow multipliers, and register
 * folding comes before the leap check. The numbers rest on 3840 ticks a bar, so eight bars last
 * 30720.
 */
#include "composition/LineFeel.h"

#include <gtest/gtest.h>

namespace
{
// The register goes in through the groove, while maxLeap is set on the finished context. The
// sanitiser cases rely on the defaults of 55 to 79 and a leap of 7.
HarmonyContext eightBars(int low = 55, int high = 79, int maxLeap = 7)
{
    GrooveStyle g;
    g.registerLow = low;
    g.registerHigh = high;
    auto h = buildHarmonyContext(g, GenreProfile {}, StyleProfile {});
    h.maxLeap = maxLeap;
    return h;
}

// Fills Note by position, so this helper depends on the order of its fields. The trailing values
// include channel 1 and slide -1, which means no glide.
Note note(int start, int dur, int pitch, int vel = 100) { return Note { start, dur, pitch, vel, 1, -1.0f, {}, 1.0f }; }

// One slot covers all eight bars, so notes anywhere in the line get the same phrase role.
PhraseForm oneSlotForm(PhraseRole role, bool hold = false)
{
    PhraseForm f;
    f.bars = 8;
    f.slots.push_back({ 0, 8, role, 'A', DevelopmentOp::ExactRepeat, 1.0f });
    f.slots.back().holdEnding = hold;
    return f;
}
} // namespace

TEST(LineFeel, moodOverlayBendsTheMelodySettings)
{
    const auto hiphop = builtinGenreProfile("hiphop");
    GrooveStyle night;
    night.darkNight = true;
    night.darkness = 0.3f;
    const auto t = moodOverlay(hiphop, night);
    // The "dark" overlay (darkNight), then the night artist overlay, then the night caps.
    float density = hiphop.melody.density;
    float restBias = hiphop.melody.restBias;
    for (const auto& o : hiphop.emotionOverlays)
        if (o.id == "dark")
        {
            // Densities multiply, while rest bias adds and is capped at 0.95 after each step, so
            // the steps are replayed here in the order moodOverlay applies them.
            density *= o.densityMul;
            restBias = std::min(0.95f, restBias + o.restBiasAdd);
        }
    density *= 0.7f;
    restBias = std::min(0.95f, restBias + 0.18f);
    // Whatever the overlays give, the night caps leave density at 0.42 or below and rest bias at
    // 0.45 or above.
    EXPECT_FLOAT_EQ(t.density, std::min(0.42f, density));
    EXPECT_FLOAT_EQ(t.restBias, std::max(0.45f, restBias));
    EXPECT_FLOAT_EQ(t.repetition, std::min(0.95f, hiphop.melody.repetition + 0.15f));

    GenreProfile p;
    p.melody.density = 0.5f;
    p.melody.restBias = 0.5f;
    EmotionOverlay euphoric;
    euphoric.id = "euphoric";
    euphoric.densityMul = 2.0f;
    euphoric.restBiasAdd = 0.9f;
    p.emotionOverlays.push_back(euphoric);
    struct Case
    {
        const char* name;
        float energy;
        float density, restBias;
    };
    // At energy 0.8 the generic profile gets density 0.5 x 2 = 1.0 and rest bias 0.5 + 0.9 = 1.4,
    // capped at 0.95. House ignores the overlay at the same energy, and energy 0.7 isn't enough to
    // bring it in.
    const Case cases[] = { { "generic", 0.8f, 1.0f, 0.95f }, { "house", 0.8f, 0.5f, 0.5f }, { "generic", 0.7f, 0.5f, 0.5f } };
    for (const auto& c : cases)
    {
        p.name = c.name;
        GrooveStyle g;
        g.energy = c.energy;
        const auto m = moodOverlay(p, g);
        EXPECT_FLOAT_EQ(m.density, c.density) << c.name << " " << c.energy;
        EXPECT_FLOAT_EQ(m.restBias, c.restBias) << c.name << " " << c.energy;
    }
    p.name = "generic";
    // Rest bias is limited from below as well: 0.5 - 0.9 = -0.4 becomes 0.
    p.emotionOverlays[0].restBiasAdd = -0.9f;
    GrooveStyle bright;
    bright.energy = 0.9f;
    EXPECT_FLOAT_EQ(moodOverlay(p, bright).restBias, 0.0f);
}

TEST(LineFeel, humanisationDrawsAndLimits)
{
    // Amount 0: one draw a note, timing and length kept, velocity by position and role only.
    std::vector<Note> line { note(0, 240, 60), note(240, 240, 62), note(3840, 240, 62) };
    Lcg48 rng(5);
    const Lcg48 start = rng;
    humanizeLineNotes(line, 0.0f, rng, oneSlotForm(PhraseRole::Lift), "synth");
    EXPECT_EQ(Lcg48(start).getState() != rng.getState(), true);
    // Replays one draw for each of the three notes from the saved start. Even at amount 0, the
    // note count decides where the caller's generator ends up.
    Lcg48 count = start;
    for (int i = 0; i < 3; ++i)
        count.next32();
    EXPECT_EQ(count.getState(), rng.getState());
    EXPECT_EQ(line[0].start, 0);
    EXPECT_EQ(line[1].dur, 240);
    // The three velocities work out at 121.264, 103.4 and about 111.56, rounded to 121, 103 and
    // 112.
    EXPECT_EQ(line[0].vel, (int) std::nearbyint(100.0f * 1.1f * (1.06f * 1.04f)));
    EXPECT_EQ(line[1].vel, (int) std::nearbyint(100.0f * 1.1f * 0.94f));
    EXPECT_EQ(line[2].vel, (int) std::nearbyint(100.0f * 1.1f * (1.06f * 1.04f * 0.92f)));

    // A pluck never grows a note by more than 2 ticks, and short notes keep their length.
    for (uint64_t seed = 1; seed <= 30; ++seed)
    {
        std::vector<Note> plucks { note(0, 480, 60), note(480, 20, 64), note(960, 480, 67) };
        // The multiplier moves neighbouring seeds far apart, so the 30 runs start from widely
        // spaced states.
        Lcg48 r(seed * 0x9E3779B9ull);
        humanizeLineNotes(plucks, 1.0f, r, oneSlotForm(PhraseRole::Statement), "bell pluck");
        EXPECT_LE(plucks[0].dur, 482);
        EXPECT_EQ(plucks[1].dur, 20);
        // Timing changes may not push a note at tick 0 before the start of the line.
        EXPECT_GE(plucks[0].start, 0);
    }
}

TEST(LineFeel, sanitiserRepairsAndRecords)
{
    struct Case
    {
        std::vector<Note> notes;
        std::vector<int> pitches;
        std::vector<int> starts;
        juce::StringArray fixes, defects;
        bool ok;
    };
    // Register repair moves by octaves: 40 + 24 = 64, and 130 is first held to 127, then drops 48
    // to 79. Pitch 50 stays although the register starts at 55, so a small excess is tolerated.
    // The late note goes to 30720 - 240 = 30480. In the leap row 80 becomes 60 + 7 = 67, while 0
    // and 20 fold to 60 and 56 first, which leaves no giant leap. One defect keeps ok true; the
    // two in the last row make it false.
    const Case cases[] = {
        { { note(0, 240, 40) }, { 64 }, { 0 }, { "clamp_register" }, {}, true },
        { { note(0, 240, 50) }, { 50 }, { 0 }, {}, {}, true },
        { { note(40000, 240, 60) }, { 60 }, { 30480 }, { "clamp_loop_end" }, { "note_past_loop" }, true },
        { { note(-10, 0, 130) }, { 127 - 48 }, { 0 },
          { "clamp_midi", "clamp_register", "fix_duration", "fix_negative_tick" }, {}, true },
        { { note(0, 240, 60), note(480, 240, 80) }, { 60, 67 }, { 0, 480 }, { "resolve_giant_leap" }, { "giant_leap" }, true },
        { { note(0, 240, 0), note(480, 240, 20) }, { 60, 56 }, { 0, 480 }, { "clamp_register", "clamp_register" }, {}, true },
        { { note(0, 480, 60), note(240, 240, 60) }, { 60, 60 }, { 0, 240 }, { "trim_overlap" }, {}, true },
        { { note(0, 240, 60), note(480, 240, 80), note(40000, 240, 60) }, { 60, 67, 60 }, { 0, 480, 30480 },
          { "resolve_giant_leap", "clamp_loop_end" }, { "giant_leap", "note_past_loop" }, false },
    };
    for (const auto& c : cases)
    {
        auto notes = c.notes;
        MelodyLineResult r;
        sanitiseMelodyNotes(notes, eightBars(), r);
        std::vector<int> pitches, starts;
        for (const auto& n : notes)
        {
            pitches.push_back(n.pitch);
            starts.push_back(n.start);
        }
        EXPECT_EQ(pitches, c.pitches) << r.fixes.joinIntoString(",");
        EXPECT_EQ(starts, c.starts);
        EXPECT_EQ(r.fixes, c.fixes);
        EXPECT_EQ(r.defects, c.defects);
        EXPECT_EQ(r.ok, c.ok) << r.defects.joinIntoString(",");
    }

    // A leap from 0 to 20 is flagged and recorded, but there is no previous pitch to limit from.
    {
        std::vector<Note> notes { note(0, 240, 0), note(480, 240, 20) };
        MelodyLineResult r;
        sanitiseMelodyNotes(notes, eightBars(0, 127), r);
        EXPECT_EQ(notes[1].pitch, 20);
        EXPECT_EQ(r.defects, juce::StringArray("giant_leap"));
        EXPECT_EQ(r.fixes, juce::StringArray("resolve_giant_leap"));
    }

    // Six equal pitches: the sixth becomes the bar's centre pitch.
    {
        const auto h = eightBars();
        std::vector<Note> notes;
        for (int i = 0; i < 6; ++i)
            notes.push_back(note(i * 480, 240, 62));
        MelodyLineResult r;
        sanitiseMelodyNotes(notes, h, r);
        EXPECT_EQ(notes[5].pitch, h.harmonyAt(5 * 480).centrePitch);
        EXPECT_EQ(notes[4].pitch, 62);
        EXPECT_EQ(r.defects, juce::StringArray("excessive_identical"));
        EXPECT_EQ(r.fixes, juce::StringArray("break_identical_run"));
        EXPECT_TRUE(r.ok);
    }
}

TEST(LineFeel, overfullLinesAreThinned)
{
    // 8 bars: more than 41472 ticks in all and more than 112 notes.
    struct Case
    {
        int count, dur;
        bool thinned;
    };
    // Both limits must be passed: 113 x 368 = 41584 ticks is over, 113 x 367 = 41471 is just
    // under, and 112 x 400 = 44800 has the length but not the count.
    const Case cases[] = { { 113, 368, true }, { 113, 367, false }, { 112, 400, false } };
    for (const auto& c : cases)
    {
        std::vector<Note> notes;
        // Pitches alternate between 55 and 59, so neither the leap check nor the identical-run
        // check adds to the fixes counted below.
        for (int i = 0; i < c.count; ++i)
            notes.push_back(note(i * 240, c.dur, 55 + (i % 2) * 4, i % 4 == 1 ? 90 : 60));
        MelodyLineResult r;
        sanitiseMelodyNotes(notes, eightBars(), r);
        EXPECT_EQ(r.defects.contains("catastrophic_density"), c.thinned) << c.count << " " << c.dur;
        if (c.thinned)
        {
            // Even indices stay, odd ones only when loud (every other odd one here).
            EXPECT_EQ((int) notes.size(), 57 + 28);
            // One fix is recorded for each dropped note: 113 - 85 = 28.
            EXPECT_EQ(r.fixes.size(), 28);
        }
    }
}
