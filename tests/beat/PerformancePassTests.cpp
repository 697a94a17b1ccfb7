/*
 * Checks the path from a genre name to melody notes: the genre picks a performer, the performer
 * turns a layer and a plan of cues per bar into tagged events, and the events are realised as
 * notes in the layers and the melody lane. Several tests run one stage alone on hand-made input,
 * which shows where a wrong note comes from, while performedBeatForTest goes through the composer.
 * Random draws come from Lcg48 generators with fixed seeds, so expected values can be exact. The
 * chop test walks many seeds and counts its hits, because its rules apply only to some draws.
 */
#include "MelodyTestBeats.h"

#include "beat/BoomBapPerformer.h"
#include "beat/PerformancePass.h"
#include "beat/RnBPerformer.h"
#include "beat/StreetPerformers.h"
#include "core/Scales.h"
#include "beat/StyleProfileBuilder.h"

#include <algorithm>

using namespace zarvik::test;

namespace
{
// Everything not set here keeps the StyleProfile defaults, so a test that depends on swing or
// progression sets it itself.
StyleProfile performerStyleForTest(const juce::String& family, uint32_t seed)
{
    StyleProfile p;
    p.family = family;
    p.seed = seed;
    p.melodyPatchId = "mel-pluck";
    return p;
}

// A plan with one cue per role, every cue active, as a performer test wants to see it.
MicroTimingPlan allActivePlanForTest(float level)
{
    MicroTimingPlan plan;
    for (int b = 0; b < 8; ++b)
    {
        plan.barPhase[static_cast<size_t>(b)] = phraseFunctionForBar(b);
        // Roles are made from the numbers 0 to 6, so a role added beyond 6 would get no cue until
        // this bound is raised.
        for (int r = 0; r <= 6; ++r)
        {
            BarCue cue;
            cue.role = static_cast<MelodicRole>(r);
            cue.level = level;
            plan.barCues[static_cast<size_t>(b)].push_back(cue);
        }
    }
    return plan;
}

// Runs one performer without a beat, so its events can be examined before they become notes. The
// draws follow the seed argument, which is separate from style.seed; a performer may use both.
PerformanceContext performLayerForTest(const GenrePerformer& performer, const TrackPart& part, int index,
                                       const StyleProfile& style, const MicroTimingPlan& plan, uint64_t seed)
{
    PerformanceContext context;
    Lcg48 rng(seed);
    performer.perform(context, index, part, style, InstrumentFamilyProfile {}, plan, CompingParams {},
                      buildBarAnchors(style), rng);
    return context;
}

// The pointers lead into c.events, so the context must outlive the result and its events must not
// change meanwhile. Callers therefore keep the context in a named variable.
std::vector<const PerformanceEvent*> eventsTagged(const PerformanceContext& c, const juce::String& tag)
{
    std::vector<const PerformanceEvent*> out;
    for (const auto& e : c.events)
        if (e.tag == tag)
            out.push_back(&e);
    return out;
}

Beat performedBeatForTest(const juce::String& genre, uint32_t seed)
{
    resetMelodyStores();
    // This must follow the reset, which puts the composer switches back.
    composerSwitches().engineMode = 3;
    auto p = buildStyleProfile(genre, "", "", static_cast<int>(seed), ChartClimate {});
    // With variant and genreId cleared, family is the field left to carry the genre, spelled just
    // as the test gave it.
    p.variant = {};
    p.family = genre;
    p.genreId = {};
    auto beat = melodyBeatForProfile(p);
    // A known summary lets the caller check the exact text the performer pass appends.
    beat.styleSummary = "summary";
    // The generator starts right at the profile's seed, without the 37 upstream draws
    // composeMelody makes by default, so the two helpers do not give comparable melodies.
    Lcg48 rng(p.seed);
    BeatComposer::composeMelodicParts(beat, p, rng);
    return beat;
}
} // namespace

TEST(PerformancePass, performerForGenreFollowsTheGenreTable)
{
    struct Case
    {
        const char* genre;
        const char* id;
    };
    // Case is ignored, but spaces are not treated alike: " rnb" falls through to the hip-hop
    // performer, while " drill " and "chicagodrill" still reach the drill one.
    const Case cases[] = {
        { "rnb", "performer.rnb.harmony-first" },       { "RnB", "performer.rnb.harmony-first" },
        { " rnb", "performer.hiphop.role-interact" },   { "ukdrill", "performer.ukdrill.sparse-dark" },
        { "NYDrill", "performer.ukdrill.sparse-dark" }, { "chicagodrill", "performer.ukdrill.sparse-dark" },
        { " drill ", "performer.ukdrill.sparse-dark" }, { "trap", "performer.trap.hook-space" },
        { "phonk", "performer.trap.hook-space" },       { "boombap", "performer.boombap.chop-groove" },
        { "hiphop", "performer.hiphop.role-interact" }, { "", "performer.hiphop.role-interact" },
        { "house", "performer.hiphop.role-interact" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(performerForGenre(c.genre).id(), juce::String(c.id)) << c.genre;
    // The hip-hop row and the fallback are two instances; the drill rows share one.
    EXPECT_NE(&performerForGenre("hiphop"), &performerForGenre("house"));
    EXPECT_EQ(&performerForGenre("ukdrill"), &performerForGenre("drill"));
}

TEST(PerformancePass, currentEngineModeNamesThePerformerAndKeepsLayerParts)
{
    struct Case
    {
        const char* genre;
        const char* id;
    };
    const Case cases[] = {
        { "trap", "performer.trap.hook-space" },     { "boombap", "performer.boombap.chop-groove" },
        { "rnb", "performer.rnb.harmony-first" },    { "ukdrill", "performer.ukdrill.sparse-dark" },
        { "hiphop", "performer.hiphop.role-interact" },
    };
    for (const auto& c : cases)
        for (uint32_t seed : { 3u, 11u })
        {
            const auto beat = performedBeatForTest(c.genre, seed);
            EXPECT_EQ(beat.styleSummary, juce::String("summary | PE:") + c.id) << c.genre;
            ASSERT_GE(beat.melodyLayers.size(), 2u) << c.genre;
            size_t total = 0;
            for (size_t i = 0; i < beat.melodyLayers.size(); ++i)
                for (const auto& n : beat.melodyLayers[i].notes)
                {
                    // Muting part 2 silences exactly layer 2's notes.
                    ASSERT_EQ(n.ch, static_cast<int>(i) + 1) << c.genre;
                    // Gain and patch are compared exactly because each note should carry its
                    // layer's own values, not a recomputed gain.
                    ASSERT_EQ(n.gain, beat.melodyLayers[i].gain) << c.genre;
                    ASSERT_EQ(n.patchId, beat.melodyLayers[i].instId) << c.genre;
                    ++total;
                }
            EXPECT_GT(total, 0u) << c.genre;
            EXPECT_EQ(beat.track(TrackId::Melody).notes.size(), total) << c.genre;

            // A layer may rest for the whole loop; the lane holds every layer's notes with
            // its part number, so comparing lanes compares every layer.
            const auto again = performedBeatForTest(c.genre, seed);
            ASSERT_EQ(again.melodyLayers.size(), beat.melodyLayers.size()) << c.genre;
            for (size_t i = 0; i < beat.melodyLayers.size(); ++i)
                EXPECT_EQ(again.melodyLayers[i].notes.size(), beat.melodyLayers[i].notes.size()) << c.genre;
            expectSameNotes(beat.track(TrackId::Melody).notes, again.track(TrackId::Melody).notes);
        }

    // An empty summary gets the tag alone, without the " | " that separates it from existing text.
    juce::String empty;
    appendPerformerToSummary(empty, "performer.trap.hook-space");
    EXPECT_EQ(empty, "PE:performer.trap.hook-space");
}

TEST(PerformancePass, eventsBecomeNotesByKind)
{
    Beat beat;
    initBeatTracks(beat);
    beat.melodyLayers = { layer("lead", "mel-pluck", 0.7f) };
    Lcg48 rng(9);
    PerformanceEvent arp(1, 0, 0, 0, 480, TaggedNoteList { { 60, 64, 67 }, VoicingStyle::triad, "t" }, 80, 0.0f, true,
                         0, "arp");
    PerformanceEvent pickup(5, 0, 0, 100, 300, 62, 80, "pick");
    PerformanceEvent rest(11, 0, 0, 0, 960, 60, 80, "rest");
    PerformanceEvent silent(0, 0, 0, 0, 960, 60, 0, "silent");
    PerformanceEvent low(0, 0, 0, 0, 240, 10, 80, "low");
    realisePerformanceEvents(beat, { arp, pickup, rest, silent, low }, rng);
    const auto& n = beat.melodyLayers[0].notes;
    // The three arp notes come first, then the pickup at index 3 and the low note at index 5. That
    // leaves a single note, index 4, for the rest and silent events together.
    ASSERT_EQ(n.size(), 6u);
    // Each further chord note starts 2 ticks later but ends on the same tick 480, and loses 4 in
    // velocity: 80, 76, 72.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(n[(size_t) i].start, 2 * i);
        EXPECT_EQ(n[(size_t) i].dur, 480 - 2 * i);
        EXPECT_EQ(n[(size_t) i].vel, 80 - 4 * i);
    }
    // The pickup asked for tick 100 and length 300: it is moved earlier but not before tick 0, and
    // its length is halved to 150.
    EXPECT_EQ(n[3].start, 0);
    EXPECT_EQ(n[3].dur, 150);
    // Pitch 10 is raised to the floor of 24, not shifted by octaves, which would have given 34.
    EXPECT_EQ(n[5].pitch, 24);
    // Several events with different tags land on this layer; the tag it keeps is that of the
    // first.
    EXPECT_EQ(beat.melodyLayers[0].performerTag, "arp");
    EXPECT_EQ(n[0].gain, 0.7f);
    EXPECT_EQ(beat.trackParts(TrackId::Melody).size(), 1u);

    // A block chord at intensity 0.15 stays together; at 0.2 it is raked.
    for (float intensity : { 0.15f, 0.2f })
    {
        Beat b;
        initBeatTracks(b);
        b.melodyLayers = { layer("lead", "mel-pluck") };
        PerformanceEvent chord(0, 0, 0, 960, 480, TaggedNoteList { { 60, 64, 67 }, VoicingStyle::triad, "" }, 80,
                               intensity, true, 0, "c");
        realisePerformanceEvents(b, { chord }, rng);
        const bool together = b.melodyLayers[0].notes[1].start == 960 && b.melodyLayers[0].notes[2].start == 960;
        // The boundary belongs to the unraked side: 0.15f itself must stay together.
        EXPECT_EQ(together, intensity <= 0.15f) << intensity;
    }
}

TEST(PerformancePass, trapCuesSilenceBedsInTheFirstBarAndCountersInTheFirstTwo)
{
    InstrumentPlan plan;
    plan.genre = "trap";
    // Each role queried below has a layer here, since the result of cueFor is dereferenced
    // directly.
    for (auto role : { MelodicRole::Lead, MelodicRole::Bed, MelodicRole::CounterMelody, MelodicRole::ChordBed })
    {
        InstrumentPlanLayer l;
        l.role = role;
        plan.layers.push_back(l);
    }
    const auto timing = planMicroTiming(plan, performerStyleForTest("trap", 4), plan.comping);
    // In bar 0 both bed roles and the counter are silent; in bar 1 the beds enter and only the
    // counter still waits.
    for (int b = 0; b < 2; ++b)
    {
        EXPECT_FALSE(performance::cueFor(timing, b, MelodicRole::CounterMelody)->active);
        EXPECT_EQ(performance::cueFor(timing, b, MelodicRole::Bed)->active, b == 1);
        EXPECT_EQ(performance::cueFor(timing, b, MelodicRole::ChordBed)->active, b == 1);
    }
}

TEST(Performers, boomBapChopPlanRetriggersAndGhostsStutters)
{
    auto style = performerStyleForTest("boombap", 1);
    const auto plan = allActivePlanForTest(0.6f);
    int retriggers = 0, stutters = 0;
    for (uint64_t seed = 1; seed <= 60; ++seed)
    {
        Lcg48 rng(seed);
        const auto chops = buildChopPlan(buildChopSteps(style, 0, rng), style, plan, rng);
        for (size_t i = 0; i < chops.events.size(); ++i)
        {
            const auto& e = chops.events[i];
            // The ghost is excluded by its label because it may carry the stutter op too, and
            // would then be expected to have a ghost of its own. Silent stutters are not required
            // to have one.
            if (e.op == ChopOp::stutter && e.label != "stutter-ghost" && !e.silent)
            {
                ++stutters;
                ASSERT_LT(i + 1, chops.events.size());
                const auto& g = chops.events[i + 1];
                EXPECT_EQ(g.label, "stutter-ghost");
                // The ghost falls one step after its stutter but stays within the bar's 16 steps:
                // step 6 gives 7, step 15 gives 15 again.
                EXPECT_EQ(g.targetStep, std::min(e.targetStep + 1, 15));
                EXPECT_EQ(g.velocityPercent, 45);
                EXPECT_EQ(g.lengthPercent, 30);
            }
            // A src0 retrigger need not be followed by a second hit; when it is, that hit must
            // land on step 8, the middle of the bar, at 85 percent velocity.
            if (e.label == "retrigger:src0" && i + 1 < chops.events.size()
                && chops.events[i + 1].label == "retrigger-2")
            {
                ++retriggers;
                EXPECT_EQ(chops.events[i + 1].targetStep, 8);
                EXPECT_EQ(chops.events[i + 1].velocityPercent, 85);
            }
        }
    }
    // These show that the checks inside the loop were reached at all.
    EXPECT_GT(stutters, 0);
    EXPECT_GT(retriggers, 0);

    const auto groove = chooseBoomBapGroove(11);
    EXPECT_FLOAT_EQ(groove.swing, 0.30f);
    EXPECT_EQ(groove.pushTicks, 3);
    // A negative seed is valid input and must still pick a groove; -1 gets the same push as 11.
    EXPECT_EQ(chooseBoomBapGroove(-1).pushTicks, 3);
    EXPECT_EQ(chooseBoomBapGroove(1).pushTicks, 4);

    // A bass layer with no cue rests in every bar; the performer leaves its id.
    MicroTimingPlan empty;
    // The phases are filled in but the cue lists stay empty, so the missing cue is what makes the
    // bass rest.
    for (int b = 0; b < 8; ++b)
        empty.barPhase[(size_t) b] = phraseFunctionForBar(b);
    auto bassLayer = layer("bass", "bass-x");
    bassLayer.melodicRole = "Bass";
    const auto bass = performLayerForTest(BoomBapPerformer {}, bassLayer, 1, style, empty, 5);
    EXPECT_EQ(bass.performerId, "performer.boombap.chop-groove");
    EXPECT_EQ(eventsTagged(bass, "bb-rest").size(), 8u);
    const auto dust = performLayerForTest(BoomBapPerformer {}, layer("pad", "pad-x"), 1, style, plan, 5);
    // The dust may vary with the draws; what is fixed is that it stays out of the opening bar.
    for (const auto* e : eventsTagged(dust, "bb-dust"))
        EXPECT_NE(e->bar, 0);
}

TEST(Performers, trapHookAndDrillCellFollowTheSeed)
{
    const auto plan = allActivePlanForTest(0.6f);
    auto trap = performerStyleForTest("trap", 6);
    // Swing is turned off so that it cannot move hits away from the steps read back below.
    trap.swing = 0.0f;
    const auto hook = performLayerForTest(TrapPerformer {}, layer("lead", "mel-pluck"), 0, trap, plan, 3);
    EXPECT_EQ(hook.performerId, "performer.trap.hook-space");
    for (int b = 0; b < 8; ++b)
    {
        std::vector<int> steps;
        for (const auto* e : eventsTagged(hook, "trap-hook"))
            if (e->bar == b)
                steps.push_back(((e->start - b * 3840) + 120) / 240);
        // Bars 2 and 3 leave out the hit on step 10.
        const std::vector<int> expected = (b == 2 || b == 3) ? std::vector<int> { 0, 6 } : std::vector<int> { 0, 6, 10 };
        EXPECT_EQ(steps, expected) << "bar " << b;
    }
    // Only the cue level differs from the hook above, 0.5 instead of 0.6, and that is enough to
    // empty bar 1 of all but the air events.
    const auto sparse = performLayerForTest(TrapPerformer {}, layer("lead", "mel-pluck"), 0, trap,
                                            allActivePlanForTest(0.5f), 3);
    for (const auto& e : sparse.events)
    {
        if (e.bar == 1)
        {
            EXPECT_EQ(e.tag, "trap-air");
        }
    }

    auto drill = performerStyleForTest("ukdrill", 4); // 4 mod 3 = 1
    // One degree for all bars keeps the harmony still, so the expected pitches depend only on the
    // cell.
    drill.progression = { 0, 0, 0, 0 };
    const auto cell = performLayerForTest(UKDrillPerformer {}, layer("lead", "mel-pluck"), 0, drill, plan, 3);
    const int root = scaleDegreeToMidi(0, 1, 0, 4) - 7;
    std::vector<int> bar0;
    for (const auto* e : eventsTagged(cell, "drill-cell"))
        if (e->bar == 0)
            bar0.push_back(e->notes[0]);
    // The cell in bar 0 is the root an octave down, the root, then the semitone below it.
    EXPECT_EQ(bar0, (std::vector<int> { root - 12, root, root - 1 }));
}

TEST(Performers, rnbChordsAndVoicingsFollowTheHarmonyRules)
{
    for (uint64_t seed = 1; seed <= 40; ++seed)
    {
        auto style = performerStyleForTest("rnb", (uint32_t) seed);
        style.progression = { 0, 4, 1, 4 };
        Lcg48 rng(seed);
        const auto progression = buildRnbProgression(style, rng);
        ASSERT_EQ(progression.chords.size(), 8u);
        // With the four degrees repeated over eight chords, odd indexes fall on degree 4 and every
        // fourth index on degree 0. Hence the first check bars plain sevenths and rootless chords,
        // and the second wants a minor chord.
        for (size_t i = 0; i < progression.chords.size(); ++i)
        {
            const auto& c = progression.chords[i];
            if (i % 2 == 1)
            {
                EXPECT_NE(c.kind, RnbChordKind::min7);
                EXPECT_NE(c.kind, RnbChordKind::maj7);
                EXPECT_NE(c.kind, RnbChordKind::rootless);
            }
            if (i % 4 == 0)
            {
                EXPECT_TRUE(c.kind == RnbChordKind::min9 || c.kind == RnbChordKind::min7);
            }
            if (c.kind == RnbChordKind::dom7 || c.kind == RnbChordKind::dom9)
            {
                // A dominant chord has a minor seventh, 10 semitones above the root; a major
                // seventh would be 11.
                EXPECT_EQ(c.seventh, c.root + 10);
            }
        }
        // The voicings draw from the same generator after the progression, so an extra draw in the
        // progression changes these too.
        const auto sparse = buildRnbVoicings(progression, 0.3f, rng);
        for (const auto& v : sparse.voicings)
        {
            EXPECT_LE(v.notes.size(), 3u);
            EXPECT_TRUE(std::is_sorted(v.notes.begin(), v.notes.end()));
        }
    }
    EXPECT_TRUE(takesMinorChord(2, false));
    EXPECT_FALSE(takesMinorChord(3, false));
    EXPECT_TRUE(takesMinorChord(1, true));

    // The first voicing is neither raised nor fitted: it draws nothing for either step.
    RnbChord chord;
    chord.root = 60;
    chord.third = 63;
    chord.fifth = 67;
    chord.seventh = 70;
    // Two generators start alike but only a is passed on, so equal states afterwards prove that
    // nothing was drawn.
    Lcg48 a(5), b(5);
    const auto first = buildRnbVoicing(chord, RnbChordKind::min7, -1, a);
    // Only the root moves, an octave down from 60 to 48; the third, fifth and seventh stay where
    // the chord has them.
    EXPECT_EQ(first.notes, (std::vector<int32_t> { 48, 63, 67, 70 }));
    EXPECT_EQ(a.getState(), b.getState());
    // Holding all four notes earns a negative cost, while an empty voicing to compare with gives a
    // flat 1000.
    EXPECT_FLOAT_EQ(voiceLeadingCost({ 48, 63, 67, 70 }, { 48, 63, 67, 70 }), -14.0f);
    EXPECT_FLOAT_EQ(voiceLeadingCost({ 60 }, {}), 1000.0f);
}
