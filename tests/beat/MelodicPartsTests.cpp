/*
 * Checks the melody stage, from the choice between variant builders and the layer composer down to
 * bar plans, humanised timing and single strummed chords. Most tests build a profile, run
 * composeMelody or BeatComposer::composeMelodicParts with a generator seeded from it, and compare
 * three views of the result: the melody lane, the layers and the track parts. The variant builders
 * leave the lane sorted by start, whereas the layer composer leaves it layer after layer, and
 * comparisons depend on that order. The composer also reads shared stores and switches, so
 * resetMelodyStores has to run before a test composes or plans.
 */
#include "MelodyTestBeats.h"

#include "beat/MelodicParts.h"
#include "beat/StyleVariantMelodies.h"
#include "style/GenreCatalogue.h"
#include "beat/StyleProfileBuilder.h"

#include <algorithm>
#include <set>

using namespace zarvik::test;

namespace
{
// The variant stays at its default here; tests that need one set it themselves.
StyleProfile plainProfile(const juce::String& family, uint32_t seed)
{
    StyleProfile p;
    p.family = family;
    p.seed = seed;
    p.melodyPatchId = "mel-pluck";
    p.melodyPatchName = "Pluck";
    return p;
}

// The lane as the variant builders leave it: every layer's notes, stably sorted by start.
std::vector<Note> layersMergedByStart(const std::vector<TrackPart>& layers)
{
    std::vector<Note> all;
    for (const auto& l : layers)
        all.insert(all.end(), l.notes.begin(), l.notes.end());
    // The sort has to be stable: notes that start together keep their layer order, and the lane is
    // compared with this result index by index.
    std::stable_sort(all.begin(), all.end(), [](const Note& a, const Note& b) { return a.start < b.start; });
    return all;
}
} // namespace

// Runs each catalogue genre with four references and thirty seeds. A note's channel is its layer
// index plus one, and it repeats the layer's instrument and gain, so a note in the lane can be
// traced to its layer without a lookup.
TEST(MelodicParts, everyLayerNoteCarriesItsLayerAcrossGenresAndSeeds)
{
    resetMelodyStores();
    const juce::StringArray references { "", "kaelo vance", "velour nights", "neon heartline" };
    std::set<juce::String> roads;
    for (int g = 0; g < genreCatalogSize; ++g)
        for (const auto& reference : references)
            for (int seed = 1; seed <= 30; ++seed)
            {
                const juce::String genre(genreCatalog()[g].id);
                // Real profiles are used here instead of plainProfile because the builder decides
                // which of them get a variant, and the test needs that mix.
                const auto p = buildStyleProfile(genre, "", reference, seed, ChartClimate {});
                const auto beat = composeMelody(p);
                const auto& layers = beat.melodyLayers;
                const auto where = genre + " " + reference + " seed " + juce::String(seed);
                ASSERT_FALSE(layers.empty()) << where;
                for (size_t i = 0; i < layers.size(); ++i)
                    for (const auto& n : layers[i].notes)
                    {
                        ASSERT_EQ(n.ch, static_cast<int>(i) + 1) << where;
                        ASSERT_EQ(n.patchId, layers[i].instId) << where;
                        ASSERT_EQ(n.gain, layers[i].gain) << where;
                        ASSERT_EQ(n.slide, -1.0f) << where;
                    }

                const auto& lane = beat.track(TrackId::Melody).notes;
                // Country and folk families take the layer road even when the profile has a
                // variant, so the variant alone does not settle which comparison applies.
                const bool variantRoad = p.variant.isNotEmpty() && !isCountryFolk(p.family);
                roads.insert(variantRoad ? p.variant : juce::String("layers"));
                if (variantRoad)
                {
                    // The variants keep composed velocities, so lane and layers agree exactly.
                    const auto merged = layersMergedByStart(layers);
                    ASSERT_EQ(lane.size(), merged.size()) << where;
                    for (size_t k = 0; k < lane.size(); ++k)
                        ASSERT_TRUE(sameNote(lane[k], merged[k])) << where << " note " << k;
                }
                else
                {
                    // On this road the lane is the layers laid end to end, so one running index
                    // walks both. Velocities are left out of the match because humanising can
                    // change them in the lane and not in the layer.
                    size_t k = 0;
                    for (const auto& l : layers)
                        for (const auto& n : l.notes)
                        {
                            // Guards the read on the next line, which would run past the lane if
                            // it held fewer notes than the layers. The check after the loop
                            // catches the opposite case.
                            ASSERT_LT(k, lane.size()) << where;
                            ASSERT_TRUE(sameNote(lane[k++], n, false)) << where;
                        }
                    ASSERT_EQ(k, lane.size()) << where;
                }

                const auto& parts = beat.trackParts(TrackId::Melody);
                ASSERT_EQ(parts.size(), layers.size()) << where;
                for (size_t i = 0; i < parts.size(); ++i)
                    ASSERT_EQ(parts[i].notes.size(), layers[i].notes.size()) << where;
            }
    // Without this the test could pass while one branch above was never entered, for instance
    // after a change to the genre catalogue.
    EXPECT_TRUE(roads.count("layers") == 1 && roads.count("trap-air") == 1 && roads.count("night") == 1)
        << "the grid must reach the layer composer and both variant builders";
}

TEST(MelodicParts, sameSeedGivesTheSameMelodyIncludingTheHumanisingPasses)
{
    resetMelodyStores();
    for (const char* genre : { "pop", "rnb", "country", "lofi", "house", "boombap", "hiphop", "ukdrill" })
        for (int seed : { 3, 17, 29 })
        {
            auto p = buildStyleProfile(genre, "", "", seed, ChartClimate {});
            // Clearing the variant sends these profiles to the layer composer, where the
            // humanising passes run.
            p.variant = {};
            const auto a = composeMelody(p);
            // There is no reset between the two runs, so the second also shows that nothing left
            // in the stores by the first leaks into the result.
            const auto b = composeMelody(p);
            ASSERT_EQ(a.melodyLayers.size(), b.melodyLayers.size());
            for (size_t i = 0; i < a.melodyLayers.size(); ++i)
            {
                expectSameNotes(a.melodyLayers[i].notes, b.melodyLayers[i].notes);
                EXPECT_EQ(a.melodyLayers[i].performerTag, b.melodyLayers[i].performerTag);
            }
            expectSameNotes(a.track(TrackId::Melody).notes, b.track(TrackId::Melody).notes);
        }
}

TEST(MelodicParts, anEmptyLayerListGetsTheStyleLead)
{
    resetMelodyStores();
    // With no bars the lead layer and its track part are still created, only without notes; code
    // that reads layer 0 can rely on it in both cases.
    for (int bars : { 0, 4 })
    {
        auto p = plainProfile("pop", 11);
        p.bars = bars;
        const auto beat = composeMelody(p);
        ASSERT_EQ(beat.melodyLayers.size(), 1u);
        const auto& lead = beat.melodyLayers[0];
        EXPECT_EQ(lead.instId, "mel-pluck");
        EXPECT_EQ(lead.name, "Pluck");
        EXPECT_EQ(lead.role, "lead");
        EXPECT_FLOAT_EQ(lead.gain, 0.88f);
        EXPECT_EQ(lead.colour, 0xFFFB7185u);
        ASSERT_EQ(beat.trackParts(TrackId::Melody).size(), 1u);
        EXPECT_EQ(lead.notes.empty(), bars == 0);
        EXPECT_EQ(beat.track(TrackId::Melody).notes.size(), lead.notes.size());
        for (const auto& n : lead.notes)
            EXPECT_EQ(n.ch, 1);
    }
}

// Runs both variant builders on copies of the same beat and sees which of them, if either, the
// composer's lane equals. The family outranks the variant name: trap-air on a pop profile goes to
// the style builder. Country and folk must match neither.
TEST(MelodicParts, styleKeysChooseTheRoad)
{
    struct Case
    {
        const char* family;
        const char* variant;
        int engineMode;
        bool trapVariant;
        bool styleVariant;
    };
    const Case cases[] = {
        { "trap", "trap-air", 3, true, false },
        { "trap", "trap-shadow", 0, true, false },
        { "rnb", "silk", 3, false, true },
        { "pop", "trap-air", 0, false, true },
        { "country", "acoustic", 0, false, false },
        { "folk", "night", 0, false, false },
    };
    for (const auto& c : cases)
    {
        resetMelodyStores();
        // Set after the reset so that the reset cannot undo it. The trap and style rows mix modes
        // 3 and 0, so the road must not depend on the mode.
        composerSwitches().engineMode = c.engineMode;
        auto p = plainProfile(c.family, 5);
        p.variant = c.variant;
        auto beat = melodyBeatForProfile(p);
        beat.melodyLayers = { layer("lead", "mel-pluck"), layer("pad", "pad-warm") };
        beat.trackParts(TrackId::Melody) = beat.melodyLayers;

        // Both copies must be taken before composeMelodicParts changes the beat, so that all three
        // start from the same layers.
        auto trap = beat;
        composeTrapVariantMelody(trap, p);
        auto variant = beat;
        composeStyleVariantMelody(variant, p);
        Lcg48 rng(p.seed);
        BeatComposer::composeMelodicParts(beat, p, rng);

        const auto& lane = beat.track(TrackId::Melody).notes;
        // The sizes are compared first because std::equal takes its length from the first range
        // alone and would read past a shorter second one.
        const bool likeTrap = lane.size() == trap.track(TrackId::Melody).notes.size()
                              && std::equal(lane.begin(), lane.end(), trap.track(TrackId::Melody).notes.begin(),
                                            [](const Note& a, const Note& b) { return sameNote(a, b); });
        const bool likeVariant = lane.size() == variant.track(TrackId::Melody).notes.size()
                                 && std::equal(lane.begin(), lane.end(), variant.track(TrackId::Melody).notes.begin(),
                                               [](const Note& a, const Note& b) { return sameNote(a, b); });
        EXPECT_EQ(likeTrap, c.trapVariant) << c.family << " " << c.variant;
        EXPECT_EQ(likeVariant, c.styleVariant) << c.family << " " << c.variant;
        // An empty lane could equal an empty builder result, so the matches above mean something
        // only if notes were written.
        EXPECT_FALSE(lane.empty()) << c.family << " " << c.variant;
    }
}

// A plan holds two five-note templates, A and B. For boombap at rhythm 4, variants 0 to 3 give A
// templates 2, 3, 6 and 7, so the variant chooses there. The pop rows give the same pair for
// rhythms 6 and -1, and negative variants still lead to a valid template.
TEST(MelodicParts, barPlanTemplatesFollowGenreAndVariant)
{
    struct Case
    {
        const char* family;
        bool darkNight;
        int rhythm;
        int melodyVariant;
        int templateA;
        int templateB; // -1: the night answer of template A
    };
    const Case cases[] = {
        { "pop", false, 6, 4, 0, 1 },
        { "pop", false, -1, 4, 0, 1 },
        { "boombap", false, 4, 0, 2, 3 },
        { "boombap", false, 4, 1, 3, 5 },
        { "boombap", false, 4, 2, 6, 7 },
        { "boombap", false, 4, 3, 7, 1 },
        { "lofi", false, 1, -3, 2, 2 },
        { "hiphop", false, 6, 1, 6, 0 },
        { "hiphop", false, 3, 3, 5, 7 },
        { "hiphop", false, 7, -1, 0, 0 },
        { "hiphop", true, 0, 2, 6, -1 },
    };
    for (const auto& c : cases)
    {
        resetMelodyStores();
        auto p = plainProfile(c.family, 9);
        p.darkNight = c.darkNight;
        p.rhythm = c.rhythm;
        p.melodyPattern = c.melodyVariant;
        Lcg48 rng(123);
        const auto plan = makeMelodicBarPlan(p, rng);
        const auto where = juce::String(c.family) + " rhythm " + juce::String(c.rhythm) + " variant "
                           + juce::String(c.melodyVariant);
        EXPECT_EQ(plan.rhythmIndex, c.templateA) << where;
        const auto a = rhythmTemplate(c.templateA);
        // A copy, so the night changes to b below leave a as the reference for template A.
        auto b = c.templateB >= 0 ? rhythmTemplate(c.templateB) : a;
        if (c.templateB < 0)
        {
            // The night answer is template A with its second note one step shorter and its fourth
            // one step later. The limits keep the length at 1 or more and the step within the bar,
            // at 15 or less.
            b[1].length = std::max(1, b[1].length - 1);
            b[3].step = std::min(15, b[3].step + 1);
        }
        for (size_t k = 0; k < 5; ++k)
        {
            EXPECT_EQ(plan.templateA[k].step, a[k].step) << where;
            EXPECT_EQ(plan.templateA[k].length, a[k].length) << where;
            EXPECT_EQ(plan.templateB[k].step, b[k].step) << where;
            EXPECT_EQ(plan.templateB[k].length, b[k].length) << where;
        }
    }
}

TEST(MelodicParts, nightPlansKeepFallingContoursAndTheLowOctave)
{
    resetMelodyStores();
    for (int contour = 0; contour <= 9; ++contour)
    {
        auto p = plainProfile("hiphop", 4);
        p.darkNight = true;
        // High energy on purpose: the night plan must stay in octave 4 regardless.
        p.energy = 0.95f;
        p.contour = contour;
        Lcg48 rng(1);
        const auto plan = makeMelodicBarPlan(p, rng);
        EXPECT_EQ(plan.melodyOctave, 4);
        // Contours above 6 share the last row, so 9 is treated as 6. Rows 1, 5 and 6 rise and are
        // replaced by row 3 at night; the others stay.
        const int row = std::min(contour, 6);
        const bool rising = row == 1 || row == 5 || row == 6;
        // A fresh generator with the same seed, since the first may have moved on while making the
        // night plan.
        Lcg48 rng3(1);
        auto reference = plainProfile("pop", 4);
        // Pop without the night flag uses the contour it is given, which makes its plan a
        // reference for the expected row. For contour 5 the night plan must equal the pop plan for
        // 3, and for contour 4 the one for 4.
        reference.contour = rising ? 3 : row;
        EXPECT_EQ(plan.contour, makeMelodicBarPlan(reference, rng3).contour) << "contour " << contour;
    }
}

// A filled performerTag marks a voiced layer. In the trap, rnb, boombap and ukdrill rows the keys,
// pad, piano and bells are voiced, but the lead, counter and arp are not. Pop keys with the same
// bed role stay untouched, so the genre has to qualify as well.
TEST(MelodicParts, performerGenresVoiceTheirChordLayers)
{
    struct Case
    {
        const char* family;
        const char* role;
        const char* melodicRole;
        bool voiced;
    };
    const Case cases[] = {
        { "trap", "lead", "chords", false },
        { "trap", "keys", "bed", true },
        { "trap", "counter", "Bed", false },
        { "trap", "arp", "", false },
        { "rnb", "pad", "", true },
        { "boombap", "piano", "Lead", true },
        { "ukdrill", "bells", "", true },
        { "pop", "keys", "bed", false },
        { "country", "guitar", "", false },
    };
    for (const auto& c : cases)
    {
        resetMelodyStores();
        auto p = plainProfile(c.family, 21);
        auto beat = melodyBeatForProfile(p);
        auto lead = layer("lead", "mel-pluck");
        auto other = layer(c.role, "pno-grand");
        other.melodicRole = c.melodicRole;
        beat.melodyLayers = { lead, other };
        Lcg48 rng(p.seed);
        BeatComposer::composeMelodicParts(beat, p, rng);
        EXPECT_EQ(beat.melodyLayers[1].performerTag.isNotEmpty(), c.voiced) << c.family << " " << c.role;
        // The first layer is the lead and stays unvoiced in each row, also where its neighbour is
        // voiced.
        EXPECT_TRUE(beat.melodyLayers[0].performerTag.isEmpty());
    }
}

TEST(MelodicParts, guitarStartsDriftTogetherInLaneAndLayer)
{
    resetMelodyStores();
    for (int seed = 1; seed <= 10; ++seed)
    {
        auto p = plainProfile("pop", static_cast<uint32_t>(seed));
        p.density = 0.8f;
        auto beat = melodyBeatForProfile(p);
        beat.melodyLayers = { layer("lead", "mel-pluck"), layer("guitar", "gtr-nylon", 0.7f), layer("pad", "pad-warm") };
        Lcg48 rng(p.seed);
        BeatComposer::composeMelodicParts(beat, p, rng);
        const auto& lane = beat.track(TrackId::Melody).notes;
        // The lane holds the layers in order, so the guitar's notes begin right after those of the
        // lead.
        const size_t offset = beat.melodyLayers[0].notes.size();
        const auto& guitar = beat.melodyLayers[1].notes;
        ASSERT_FALSE(guitar.empty());
        int velocityDifferences = 0;
        for (size_t k = 0; k < guitar.size(); ++k)
        {
            EXPECT_EQ(lane[offset + k].start, guitar[k].start);
            // Timing drift must reach both copies of a note or they would sound apart, while
            // velocity drift may differ between them. One differing note is enough, as a random
            // change can be zero.
            velocityDifferences += lane[offset + k].vel != guitar[k].vel ? 1 : 0;
        }
        EXPECT_GT(velocityDifferences, 0);
    }
}

TEST(MelodicParts, rolledChordsAndStrumsStayInsideTheirChord)
{
    struct Case
    {
        bool strum;
        bool down;
        int count;
        float spread;
        int jitter;
    };
    // The counts include 0, which must write nothing, and 9, which is more than the four pitches
    // and is held to 4.
    const Case cases[] = {
        { false, true, 0, 0.55f, 4 }, { false, true, 3, 0.55f, 4 }, { false, true, 4, 1.2f, 3 },
        { true, true, 4, 1.35f, 8 },  { true, false, 4, 0.85f, 6 }, { true, false, 0, 0.85f, 6 },
        { false, true, 9, 0.4f, 3 },
    };
    const std::vector<int> pitches { 48, 55, 60, 64 };
    for (const auto& c : cases)
        for (uint64_t seed = 1; seed <= 20; ++seed)
        {
            TrackPattern lane;
            std::vector<TrackPart> layers { layer("lead", "a"), layer("guitar", "gtr", 0.5f) };
            // The writer works on the lane and layers declared above, so they have to outlive it.
            // Each note goes to both, which is why the two are compared below.
            MelodyWriter out { lane, layers };
            Lcg48 rng(seed);
            // Starting one bar in leaves room for jitter, which may place a note a few ticks
            // before the chord without going below zero.
            const int start = 3840, length = 960;
            if (c.strum)
                emitStrum(out, 1, rng, start, length, pitches, c.count, c.down, 100, c.spread, c.jitter);
            else
                emitRolledChord(out, 1, rng, start, length, pitches, c.count, 100, c.spread, c.jitter);
            const auto& notes = layers[1].notes;
            const size_t expected = static_cast<size_t>(std::clamp(c.count, 0, 4));
            ASSERT_EQ(notes.size(), expected);
            ASSERT_EQ(lane.notes.size(), expected);
            for (size_t i = 0; i < notes.size(); ++i)
            {
                const auto& n = notes[i];
                EXPECT_TRUE(sameNote(n, lane.notes[i]));
                // An upstroke runs through the pitches backwards: with four notes the order is 64,
                // 60, 55, 48.
                EXPECT_EQ(n.pitch, pitches[c.down ? i : expected - 1 - i]);
                EXPECT_GE(n.start, start - c.jitter);
                EXPECT_LE(n.dur, length);
                // Later notes of a roll are shortened, but not below a third of the chord, here
                // 320 of 960 ticks, so a wide spread cannot leave an empty or negative length.
                EXPECT_GE(n.dur, length / 3);
                EXPECT_LE(n.vel, 60); // 120 at most, times the layer gain
                // Layer index 1 becomes channel 2.
                EXPECT_EQ(n.ch, 2);
            }
        }
}
