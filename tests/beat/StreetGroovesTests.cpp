/*
 * Checks the two stages that build street drums. applyStreetDrumStyle lays a fixed kick, snare,
 * hat and 808 pattern, and applyTrapMidiGrooves then replaces lanes of it with clips read from
 * MIDI files, so it has to run second. Clips pass through parseGrooveMidi and findGrooveMidiFile,
 * which turn down those with the wrong metre, length or density; if nothing usable is left, the
 * pattern stays as it was. streetBeat supplies a beat with one melody and one percussion note,
 * which show what the first stage keeps and what it clears.
 */
#include "beat/ComposerPrimitives.h"
#include "beat/StreetGrooves.h"
#include "beat/MidiFixtures.h"
#include "style/GenreFolders.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
using zarvik::test::MidiHit;
using zarvik::test::writeMidiFixture;

constexpr int bar = TicksPerBar;
constexpr int h = TicksPerSixteenth;

// The melody and percussion notes go into both the parts and the lane, so a test can see whether
// the two are cleared together.
Beat streetBeat(const juce::String& family, int bars, uint32_t seed)
{
    Beat beat;
    beat.family = family;
    beat.bars = bars;
    beat.seed = (int32_t) seed;
    beat.eight08PatchId = "808-long";
    initBeatTracks(beat);
    TrackPart lead;
    lead.notes.push_back(makeNote(0, 100, 70, 90, 1, -1.0f, "lead"));
    beat.parts[(size_t) trackIndex(TrackId::Melody)].push_back(lead);
    beat.track(TrackId::Melody).notes = lead.notes;
    beat.parts[(size_t) trackIndex(TrackId::Perc)].push_back(lead);
    beat.track(TrackId::Perc).notes = lead.notes;
    return beat;
}

StyleProfile streetProfile(const juce::String& variant, uint32_t seed)
{
    StyleProfile p;
    p.variant = variant;
    p.seed = seed;
    p.scaleKind = 1;
    return p;
}

std::vector<Note> notesIn(const std::vector<Note>& notes, int from, int to)
{
    std::vector<Note> out;
    for (const auto& n : notes)
        if (n.start >= from && n.start < to)
            out.push_back(n);
    return out;
}

// Spreads the hits evenly over bars of 3840 ticks, which is 4/4 at 960 ticks a quarter: 16 hits in
// one bar fall 240 apart, on the sixteenths. Counts such as 7 give fractional ticks.
std::vector<MidiHit> evenHits(int count, int bars, int note = 42, int vel = 100)
{
    std::vector<MidiHit> hits;
    for (int i = 0; i < count; ++i)
        hits.push_back({ (double) i * (bars * 3840.0 / count), note, vel, 20 });
    return hits;
}
} // namespace

TEST(StreetDrumStyle, streetKeyLaysTheStreetLayerUnderAnyGenre)
{
    auto beat = streetBeat("house", 8, 7);
    applyStreetDrumStyle(beat, streetProfile("street", 7));
    EXPECT_EQ(beat.trackParts(TrackId::Kick).size(), 1u);
    EXPECT_EQ(beat.trackParts(TrackId::Snare).at(0).instId, "clap");
    ASSERT_EQ(beat.trackParts(TrackId::Hats).size(), 2u);
    EXPECT_EQ(beat.trackParts(TrackId::Hats)[1].role, "open");
    EXPECT_EQ(beat.trackParts(TrackId::Eight08).at(0).instId, "808-long");
    EXPECT_TRUE(beat.trackParts(TrackId::Perc).empty());
    EXPECT_TRUE(beat.track(TrackId::Perc).notes.empty());
    EXPECT_TRUE(beat.trackParts(TrackId::Bass).empty());
    EXPECT_EQ(beat.track(TrackId::Melody).notes.size(), 1u);

    // Under house, the "dark" variant leaves the percussion note alone, so it is the variant and
    // not the family that calls for the street layer here.
    auto other = streetBeat("house", 8, 7);
    applyStreetDrumStyle(other, streetProfile("dark", 7));
    EXPECT_EQ(other.track(TrackId::Perc).notes.size(), 1u);
}

TEST(StreetDrumStyle, everyFourthPairBreathesAndOddPairsGlideDown)
{
    auto beat = streetBeat("trap", 8, 3);
    const auto profile = streetProfile("trap-a", 3);
    applyStreetDrumStyle(beat, profile);
    for (int pair = 0; pair < 4; ++pair)
    {
        const auto kicks = notesIn(beat.track(TrackId::Kick).notes, pair * 2 * bar, (pair + 1) * 2 * bar);
        // The pattern is two bars long with seven kicks. The fourth pair, bars 6 and 7, leaves one
        // out, and the 808 follows with the same count.
        EXPECT_EQ(kicks.size(), pair % 4 == 3 ? 6u : 7u) << pair;
        const auto lows = notesIn(beat.track(TrackId::Eight08).notes, pair * 2 * bar, (pair + 1) * 2 * bar);
        ASSERT_EQ(lows.size(), kicks.size());
        if (pair == 1)
        {
            const auto& last = lows.back();
            // The last 808 of the second pair starts an octave above the bar's pitch and slides
            // down to it, so pitch holds the start and slide the target.
            EXPECT_EQ(last.pitch, streetBarPitch(beat, 1, last.start) + 12);
            EXPECT_FLOAT_EQ(last.slide, (float) streetBarPitch(beat, 1, last.start));
            EXPECT_EQ(last.vel, 91);
        }
    }
    for (const auto& n : beat.track(TrackId::Eight08).notes)
        EXPECT_TRUE(n.pitch >= 29 && n.pitch <= 55);
}

TEST(StreetDrumStyle, hatsLeaveTheirGapsAndOddBarsEndOnATriplet)
{
    auto beat = streetBeat("trap", 8, 11);
    applyStreetDrumStyle(beat, streetProfile("street", 11));
    const auto& hats = beat.track(TrackId::Hats).notes;
    const auto closedAt = [&](int tick) {
        return std::count_if(hats.begin(), hats.end(), [&](const Note& n) { return n.start == tick && n.pitch == 42; });
    };
    for (int b = 0; b < 8; ++b)
    {
        const int t = b * bar;
        // Step 14 is silent in bars 3 and 7, and step 6 in the odd bars.
        EXPECT_EQ(closedAt(t + 14 * h), b % 4 == 3 ? 0 : 1) << b;
        EXPECT_EQ(closedAt(t + 6 * h), b % 2 == 1 ? 0 : 1) << b;
        if (b % 2 == 1)
        {
            // Three hits share the two sixteenths from step 12, so they end where step 14 begins.
            // Multiplying before dividing keeps the rounding loss under one tick.
            const int tripletStep = (2 * h) / 3;
            const int vels[] = { 58, 51, 44 };
            for (int q = 0; q < 3; ++q)
            {
                const auto it = std::find_if(hats.begin(), hats.end(),
                                             [&](const Note& n) { return n.start == t + 12 * h + q * tripletStep; });
                ASSERT_NE(it, hats.end());
                EXPECT_EQ(it->vel, vels[q]);
            }
        }
        const auto open = std::count_if(hats.begin(), hats.end(), [&](const Note& n) { return n.start == t + 7 * h && n.pitch == 46; });
        EXPECT_EQ(open, b % 2 == 0 ? 1 : 0);
    }
}

TEST(StreetDrumStyle, aOneBarLoopLaysOnlyItsFirstBar)
{
    auto beat = streetBeat("trap", 1, 5);
    applyStreetDrumStyle(beat, streetProfile("street", 5));
    for (const auto& lane : beat.tracks)
        for (const auto& n : lane.notes)
            if (lane.id != TrackId::Melody)
            {
                EXPECT_LT(n.start, bar);
                EXPECT_LE(n.start + n.dur, bar);
            }
    // One snare to the bar, so a second hit here would belong to the bar that was cut off.
    EXPECT_EQ(beat.track(TrackId::Snare).notes.size(), 1u);
}

TEST(TrapMidiGrooves, grooveFilesReplaceKickEight08HatsAndSnare)
{
    const auto folder = genreFolder("trap").getChildFile("MIDI");
    // Hats through the folder name; a dense snare that is refused and a usable one.
    writeMidiFixture(folder.getChildFile("Hat Loops/loop one.mid"), evenHits(16, 1, 42, 127));
    // Seven snare hits in a bar are too many, so this file must give way to the sparse one
    // whichever the seed tries first.
    writeMidiFixture(folder.getChildFile("snare_dense.mid"), evenHits(7, 1, 38));
    writeMidiFixture(folder.getChildFile("snare_sparse.mid"), { { 1920, 38, 40 } });
    // Hits in bars 0 and 2 only: bar 1 of every three is left empty.
    writeMidiFixture(folder.getChildFile("kick_three.mid"), { { 0, 36, 127 }, { 2 * 3840, 36, 90 } });
    // If this file were used, its four hits a bar would give 32 closed hats instead of the 128
    // expected below.
    writeMidiFixture(folder.getChildFile("Drum Grooves/hat groove.mid"), evenHits(4, 1));

    auto beat = streetBeat("trap", 8, 9);
    const auto profile = streetProfile("trap-x", 9);
    applyStreetDrumStyle(beat, profile);
    ASSERT_TRUE(applyTrapMidiGrooves(beat, profile, {}));

    const auto& kicks = beat.track(TrackId::Kick).notes;
    // The clip's three bars repeat over the eight: 127 is lowered to 118, 90 passes unchanged, and
    // the empty middle bar gets a kick of 100 on its downbeat. Bars 3 and 6 therefore start the
    // clip again, and bar 7 ends on the added kick.
    const std::vector<std::pair<int, int>> expectedKicks { { 0, 118 },       { bar, 100 },     { 2 * bar, 90 },
                                                           { 3 * bar, 118 }, { 4 * bar, 100 }, { 5 * bar, 90 },
                                                           { 6 * bar, 118 }, { 7 * bar, 100 } };
    ASSERT_EQ(kicks.size(), expectedKicks.size());
    for (size_t i = 0; i < kicks.size(); ++i)
    {
        EXPECT_EQ(kicks[i].start, expectedKicks[i].first);
        EXPECT_EQ(kicks[i].vel, expectedKicks[i].second);
    }
    EXPECT_EQ(beat.track(TrackId::Eight08).notes.size(), kicks.size());
    // The next kick is a whole bar away, but the 808 is held to two quarters.
    EXPECT_EQ(beat.track(TrackId::Eight08).notes[0].dur, 2 * TicksPerQuarter);

    int closed = 0, open = 0;
    for (const auto& n : beat.track(TrackId::Hats).notes)
    {
        if (n.pitch == 42)
        {
            ++closed;
            // The file plays its hats at 127 and they are brought down to 88.
            EXPECT_EQ(n.vel, 88);
        }
        else
        {
            ++open;
            EXPECT_EQ(n.ch, 2);
        }
    }
    EXPECT_EQ(closed, 16 * 8);
    // One open hat in each even bar, the same as the street layer lays, so replacing the closed
    // hats leaves them in place.
    EXPECT_EQ(open, 4);
    ASSERT_EQ(beat.track(TrackId::Snare).notes.size(), 8u);
    // The quiet snare is raised, from 40 in the file to 65.
    EXPECT_EQ(beat.track(TrackId::Snare).notes[0].vel, 65);
}

TEST(TrapMidiGrooves, unusableFoldersLeaveTheStreetLayer)
{
    const auto folder = zarvik::test::testHome().getChildFile("grooves");
    // The name holds kick, hat and snare, so these files are candidates for several lanes and must
    // be turned down by their content.
    zarvik::test::writeHostileMidiFiles(folder, "kick hat snare");
    writeMidiFixture(folder.getChildFile("kick 34.mid"), evenHits(4, 1, 36), 960, 3, 4);
    // The single hit falls on beat 32, just past the eight bars a clip may fill.
    writeMidiFixture(folder.getChildFile("hats late.mid"), { { 32 * 960, 42, 90 } });
    // Two hits are well under the seven refused elsewhere. What this file shares with the hat file
    // passed over above is the word groove in its name.
    writeMidiFixture(folder.getChildFile("snare groove.mid"), evenHits(2, 1, 38));

    auto beat = streetBeat("trap", 8, 4);
    const auto profile = streetProfile("trap-x", 4);
    applyStreetDrumStyle(beat, profile);
    const auto before = beat;
    EXPECT_FALSE(applyTrapMidiGrooves(beat, profile, folder));
    for (int t = 0; t < numTracks; ++t)
        EXPECT_EQ(beat.tracks[(size_t) t].notes.size(), before.tracks[(size_t) t].notes.size());

    auto street = streetBeat("trap", 8, 4);
    EXPECT_FALSE(applyTrapMidiGrooves(street, streetProfile("street", 4), folder));
}

TEST(TrapMidiGrooves, clipsAreReadOnlyWhenTheyFitTheirPart)
{
    const auto dir = zarvik::test::testHome().getChildFile("clips");
    struct Case
    {
        const char* name;
        std::vector<MidiHit> hits;
        int num, den;
        int events, bars;
    };
    // A refused clip comes back with no events and no bars. Hits at 0 and 0.2 fall on one tick and
    // count once, and the hit at 4000 lies past 3840, so that clip has two bars. A hit on beat 31
    // still fits in eight bars, while one on beat 32 loses the whole clip and not just that hit.
    const std::vector<Case> cases {
        { "plain.mid", { { 0, 36, 90 }, { 960, 36, 80 } }, 4, 4, 2, 1 },
        { "same-position.mid", { { 0, 36, 90 }, { 0.2, 38, 50 }, { 4000, 36, 70 } }, 4, 4, 2, 2 },
        { "three-four.mid", { { 0, 36, 90 } }, 3, 4, 0, 0 },
        { "beat32.mid", { { 0, 36, 90 }, { 32 * 960, 36, 90 } }, 4, 4, 0, 0 },
        { "long.mid", { { 0, 36, 90 }, { 31 * 960, 36, 90 } }, 4, 4, 2, 8 },
    };
    for (const auto& c : cases)
    {
        const auto clip = parseGrooveMidi(writeMidiFixture(dir.getChildFile(c.name), c.hits, 960, c.num, c.den));
        EXPECT_EQ((int) clip.events.size(), c.events) << c.name;
        EXPECT_EQ(clip.bars, c.bars) << c.name;
    }
    // Of the two hits that share a tick, the one at 90 is kept and the one at 50 dropped.
    EXPECT_EQ(parseGrooveMidi(dir.getChildFile("same-position.mid")).events[0].velocity, 90);
    for (const auto& f : zarvik::test::writeHostileMidiFiles(dir, "bad"))
        EXPECT_EQ(parseGrooveMidi(f).bars, 0) << f.getFileName();
}

TEST(TrapMidiGrooves, densityLimitsPassOverClipsInSeedOrder)
{
    const auto dir = zarvik::test::testHome().getChildFile("limits");
    writeMidiFixture(dir.getChildFile("a hat 33.mid"), evenHits(33, 1));
    writeMidiFixture(dir.getChildFile("b hat 60 two bars.mid"), evenHits(60, 2));
    // The limit is per bar: 60 hits over two bars are 30 a bar and pass, while 33 in one bar do
    // not. Both seeds must reach the second file, wherever they start.
    for (uint32_t seed : { 0u, 1u })
    {
        const auto clip = findGrooveMidiFile(dir, "hats", seed);
        EXPECT_EQ(clip.events.size(), 60u);
        EXPECT_EQ(clip.bars, 2);
    }
    writeMidiFixture(dir.getChildFile("snare 7.mid"), evenHits(7, 1, 38));
    // When the one matching file is too dense, the result is an empty clip and not the least bad
    // choice.
    EXPECT_TRUE(findGrooveMidiFile(dir, "snare", 0).events.empty());
}

TEST(TrapMidiGrooves, hitsOneTickApartGiveTheFirst808ALengthOfOne)
{
    const auto dir = zarvik::test::testHome().getChildFile("tight");
    writeMidiFixture(dir.getChildFile("808 tight.mid"), { { 0, 36, 100 }, { 1, 36, 100 } });
    auto beat = streetBeat("trap", 8, 2);
    const auto profile = streetProfile("trap-x", 2);
    applyStreetDrumStyle(beat, profile);
    ASSERT_TRUE(applyTrapMidiGrooves(beat, profile, dir));
    // An 808 lasts until the next one starts, which is a single tick here, and must not shrink to
    // nothing.
    EXPECT_EQ(beat.track(TrackId::Eight08).notes[0].dur, 1);
}
