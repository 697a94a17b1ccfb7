/*
 * Checks the melodies written for named style variants by the trap composer and the general
 * variant composer. The helpers build a profile by hand, make a beat with a chosen number of
 * layers, run one composer and return the beat. Tests then read the notes twice over: per layer,
 * where lead and chords are separate, and in the Melody track, where the layers are merged. Most
 * loop over many seeds, because the seed changes the notes while counts, ranges and song limits
 * must hold.
 */
#include "MelodyTestBeats.h"

#include "beat/StyleVariantMelodies.h"
#include "core/Scales.h"

#include <algorithm>

using namespace zarvik::test;

namespace
{
// Sets just the fields these tests vary, plus a fixed nonzero swing; the rest of the profile keeps
// its defaults.
StyleProfile variantStyle(const juce::String& family, const juce::String& variant, uint32_t seed)
{
    StyleProfile p;
    p.family = family;
    p.variant = variant;
    p.seed = seed;
    p.swing = 0.2f;
    return p;
}

Beat variantBeat(const StyleProfile& p, size_t layerCount, int bars = 8, int rootNote = 0)
{
    auto beat = melodyBeatForProfile(p);
    // Bars and root are set after the beat is made, so they replace whatever the profile gave.
    beat.bars = bars;
    beat.rootNote = rootNote;
    const char* sounds[] = { "lead-a", "pad-b", "keys-c", "str-d" };
    // Layer 0 is the lead and the others are pads, with levels rising by 0.1: layer 1 gets 0.6,
    // the gain expected on its notes further down. The sounds table has four entries, so
    // layerCount must not exceed 4.
    for (size_t i = 0; i < layerCount; ++i)
        beat.melodyLayers.push_back(layer(i == 0 ? "lead" : "pad", sounds[i], 0.5f + 0.1f * static_cast<float>(i)));
    return beat;
}

Beat trapVariant(const StyleProfile& p, size_t layers, int bars = 8, int root = 0)
{
    auto beat = variantBeat(p, layers, bars, root);
    composeTrapVariantMelody(beat, p);
    return beat;
}

Beat styleVariant(const StyleProfile& p, size_t layers, int bars = 8, int root = 0)
{
    auto beat = variantBeat(p, layers, bars, root);
    composeStyleVariantMelody(beat, p);
    return beat;
}
} // namespace

TEST(StyleVariantMelodies, trapShadowSeedThreeOpensHighAndClosesOnTheTonic)
{
    const auto p = variantStyle("trap", "trap-shadow", 3);
    const auto beat = trapVariant(p, 2);
    const auto& lead = beat.melodyLayers[0].notes;
    // Eight bars hold four phrases of two bars, and this variant writes six notes in each: 4 * 6 =
    // 24. The assertion stops the test before the fixed indices below could run past the end.
    ASSERT_EQ(lead.size(), 24u);
    EXPECT_EQ(lead[0].start, 0);
    EXPECT_EQ(lead[0].vel, 91);
    EXPECT_EQ(lead[0].pitch, scaleDegreeToMidi(0, 1, 4, 5));
    // Index 3 * 6 + 5 = 23 is the last note of the last phrase, where the third argument, the
    // scale degree, must be 0.
    EXPECT_EQ(lead[3 * 6 + 5].pitch, scaleDegreeToMidi(0, 1, 0, 5));
    // A phrase is 32 sixteenths long, so the closing note falls at 3 * 32 + 24 = 120 sixteenths:
    // the middle of the eighth bar.
    EXPECT_EQ(lead[3 * 6 + 5].start, (3 * 32 + 24) * TicksPerSixteenth);
    EXPECT_EQ(lead[2 * 6 + 5].pitch, scaleDegreeToMidi(0, 1, 0, 5)); // row 0 ends on the tonic anyway
    EXPECT_EQ(lead[1].pitch, scaleDegreeToMidi(0, 1, 2, 5));
}

TEST(StyleVariantMelodies, trapVariantLayersAndRanges)
{
    for (uint32_t seed = 1; seed <= 60; ++seed)
        for (size_t layers : { 1u, 3u })
        {
            const auto p = variantStyle("trap", seed % 2 == 0 ? "trap-air" : "trap-shadow", seed);
            // Taking the root from seed % 12 runs through all twelve roots, so the pitch limits
            // are tested in every key and not just at root 0.
            const auto beat = trapVariant(p, layers, 8, static_cast<int>(seed % 12));
            ASSERT_EQ(beat.melodyLayers.size(), layers);
            for (const auto& n : beat.melodyLayers[0].notes)
            {
                EXPECT_LE(n.pitch, 79);
                EXPECT_LE(n.dur, 4 * TicksPerSixteenth);
                EXPECT_EQ(n.ch, 1);
            }
            if (layers == 1)
            {
                // With a single layer there is nothing to merge, so the track must hold as many
                // notes as the lead.
                EXPECT_EQ(beat.track(TrackId::Melody).notes.size(), beat.melodyLayers[0].notes.size());
                continue;
            }
            // The second layer gets one note per bar on average, 8 over 8 bars, whatever the seed.
            EXPECT_EQ(beat.melodyLayers[1].notes.size(), 8u);
            for (const auto& n : beat.melodyLayers[1].notes)
            {
                EXPECT_LE(n.pitch, 64);
                EXPECT_EQ(n.vel, 52);
                EXPECT_FLOAT_EQ(n.gain, 0.6f);
            }
            // A third layer receives no notes from this composer, yet it still counts as a part of
            // the track in the check below.
            EXPECT_TRUE(beat.melodyLayers[2].notes.empty());
            const auto& lane = beat.track(TrackId::Melody).notes;
            // Merging must put lead and pad notes in order of start. Comparing starts alone lets
            // notes that begin together stand in either order.
            EXPECT_TRUE(std::is_sorted(lane.begin(), lane.end(),
                                       [](const Note& a, const Note& b) { return a.start < b.start; }));
            ASSERT_EQ(beat.trackParts(TrackId::Melody).size(), layers);
        }
}

TEST(StyleVariantMelodies, shortSongsCutTheVariantsAtTheEnd)
{
    // Three bars end halfway through the second two-bar phrase, which forces the composers to cut
    // a phrase.
    const int songEnd = 3 * 4 * TicksPerQuarter;
    const auto trap = trapVariant(variantStyle("trap", "trap-air", 7), 2, 3);
    const auto street = styleVariant(variantStyle("trap", "street", 7), 2, 3);
    const auto retro = styleVariant(variantStyle("pop", "retro", 7), 3, 3);
    for (const auto* beat : { &trap, &street, &retro })
    {
        bool secondPhrase = false;
        for (const auto& n : beat->track(TrackId::Melody).notes)
        {
            EXPECT_LT(n.start, songEnd);
            EXPECT_LE(n.start + n.dur, songEnd);
            // Records that something was written from the third bar on. Without it, a composer
            // that dropped the whole cut phrase would also pass the end checks.
            secondPhrase = secondPhrase || n.start >= 2 * TicksPerBar;
        }
        EXPECT_TRUE(secondPhrase);
    }
}

TEST(StyleVariantMelodies, thinnedKeysLeaveOutTwoNotesOfEveryPhrase)
{
    struct Case
    {
        const char* family;
        const char* variant;
        size_t notesPerPhrase;
    };
    // The thinned variants keep six of eight notes per phrase; the two pop variants keep all
    // eight. Over the four phrases of an eight-bar beat that makes 24 or 32 notes.
    const Case cases[] = {
        { "hiphop", "night", 6 }, { "rnb", "silk", 6 }, { "trap", "street", 6 },
        { "pop", "retro", 8 },    { "pop", "synth", 8 },
    };
    for (const auto& c : cases)
        for (uint32_t seed = 1; seed <= 40; ++seed)
        {
            const auto beat = styleVariant(variantStyle(c.family, c.variant, seed), 1);
            const auto& lead = beat.melodyLayers[0].notes;
            ASSERT_EQ(lead.size(), 4 * c.notesPerPhrase) << c.variant << " seed " << seed;
            for (const auto& n : lead)
            {
                EXPECT_GE(n.pitch, 60);
                EXPECT_LE(n.pitch, 81);
                EXPECT_GE(n.dur, TicksPerSixteenth);
            }
        }
}

TEST(StyleVariantMelodies, chordLayersStayInTheirRange)
{
    for (uint32_t seed = 1; seed <= 40; ++seed)
        for (const char* variant : { "street", "night", "charts" })
        {
            const auto p = variantStyle("hiphop", variant, seed);
            auto beat = variantBeat(p, 3, 8, static_cast<int>(seed % 12));
            // The first and third chords move with the seed so that many chord shapes meet the
            // range limits. Seed 9, for example, gives degrees 2, 5, 4, 6.
            beat.chordDegrees = { { static_cast<int32_t>(seed % 7), 5, static_cast<int32_t>(seed % 5), 6 } };
            composeStyleVariantMelody(beat, p);
            // The variant is a plain character pointer, so it is wrapped in std::string to compare
            // text and not addresses.
            const bool street = std::string(variant) == "street";
            for (size_t l = 1; l < 3; ++l)
            {
                const auto& notes = beat.melodyLayers[l].notes;
                // Chords have three notes. Street places one every second bar, 4 * 3 = 12; the
                // others place one in each bar, 8 * 3 = 24.
                ASSERT_EQ(notes.size(), street ? 12u : 24u);
                for (size_t k = 0; k < notes.size(); ++k)
                {
                    const auto& n = notes[k];
                    EXPECT_GE(n.pitch, 48);
                    EXPECT_LE(n.pitch, 67);
                    const int bar = n.start / TicksPerBar;
                    if (street)
                    {
                        EXPECT_EQ(bar % 2, 0);
                    }
                    // The notes of a chord lie next to each other in the layer, so the index
                    // modulo 3 gives the voice.
                    const int voice = static_cast<int>(k % 3);
                    EXPECT_EQ(n.start, bar * TicksPerBar + 8 * voice);
                    // Each voice starts 8 ticks after the one before, and its length shrinks by
                    // the same amount. Offsets of 0, 8 and 16 therefore all end together, one
                    // sixteenth before the chord's span is over.
                    EXPECT_EQ(n.dur, (street ? 2 : 1) * TicksPerBar - TicksPerSixteenth - 8 * voice);
                    EXPECT_GE(n.vel, 64);
                    EXPECT_LE(n.vel, 70);
                }
            }
            for (const auto& n : beat.melodyLayers[0].notes)
            {
                EXPECT_GE(n.pitch, 60);
                EXPECT_LE(n.pitch, 81);
            }
        }
}

TEST(StyleVariantMelodies, variantsFollowOnlyTheStyleSeed)
{
    resetMelodyStores();
    for (const char* variant : { "trap-air", "street", "night" })
        for (uint32_t seed : { 2u, 13u, 40u })
        {
            auto p = variantStyle(std::string(variant) == "night" ? "hiphop" : "trap", variant, seed);
            p.referenceLayers = { layer("lead", "lead-a"), layer("pad", "pad-b") };
            const auto a = composeMelody(p, 0);
            // Only the second argument differs between the two calls, so it must have no influence
            // on variant melodies.
            const auto b = composeMelody(p, 113);
            for (size_t l = 0; l < 2; ++l)
                expectSameNotes(a.melodyLayers[l].notes, b.melodyLayers[l].notes);
            expectSameNotes(a.track(TrackId::Melody).notes, b.track(TrackId::Melody).notes);
        }
    const auto three = trapVariant(variantStyle("trap", "trap-air", 3), 2);
    const auto six = trapVariant(variantStyle("trap", "trap-air", 6), 2);
    // Different seeds need not give different melodies: 3 and 6 must agree note for note for this
    // variant.
    expectSameNotes(three.track(TrackId::Melody).notes, six.track(TrackId::Melody).notes);
}

TEST(StyleVariantMelodies, nothingToWriteToLeavesTheBeatAlone)
{
    const auto p = variantStyle("pop", "retro", 9);
    auto empty = variantBeat(p, 0);
    // A note is planted first, so that a beat left alone can be told from one that was cleared and
    // then not filled.
    empty.track(TrackId::Melody).notes.push_back(makeNote(0, 10, 60, 90, 1, -1.0f, "x"));
    composeStyleVariantMelody(empty, p);
    composeTrapVariantMelody(empty, p);
    EXPECT_EQ(empty.track(TrackId::Melody).notes.size(), 1u);
    EXPECT_TRUE(empty.trackParts(TrackId::Melody).empty());

    auto noLane = variantBeat(p, 2);
    // The slot stays in the array but no longer carries the Melody id, so there is no lane to
    // write to. The composer must then leave the layers alone too, not fill them halfway.
    noLane.tracks[(size_t) trackIndex(TrackId::Melody)].id = TrackId::Mix;
    noLane.melodyLayers[0].notes.push_back(makeNote(0, 10, 60, 90, 1, -1.0f, "x"));
    composeStyleVariantMelody(noLane, p);
    EXPECT_EQ(noLane.melodyLayers[0].notes.size(), 1u);
}
