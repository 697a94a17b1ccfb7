/*
 * Checks how a composed beat is adjusted to its genre: simplifyTrapDrums rewrites trap drums,
 * while applyGenreHarmony locks kicks to low notes, trims overlaps and adds support layers. The
 * tests build eight-bar beats with harmonyBeat, fill lanes through layNotes and melody layers
 * through layer, run a pass and read the same beat back, since both passes edit it in place. Notes
 * are held twice, in a track's lane and in its parts, so a change to one copy has to reach the
 * other.
 */
#include "beat/ComposerPrimitives.h"
#include "beat/GenreHarmony.h"

#include <gtest/gtest.h>

namespace
{
constexpr int q = TicksPerQuarter;
constexpr int bar = TicksPerBar;

// Appends to the lane and then copies the whole lane into part 0, so a second call on one track
// adds notes instead of replacing them.
void layNotes(Beat& beat, TrackId id, const std::vector<std::pair<int, int>>& startsAndPitches, int vel = 100)
{
    // Part 0 must exist before the copy below indexes it; a part that is already there is reused
    // and its notes are overwritten.
    if (beat.trackParts(id).empty())
        beat.trackParts(id).push_back(TrackPart {});
    for (const auto& [start, pitch] : startsAndPitches)
        addNote(beat.track(id), start, q / 4, pitch, vel, 1, -1.0f, "x");
    beat.trackParts(id)[0].notes = beat.track(id).notes;
}

Beat harmonyBeat(const juce::String& family, bool uses808)
{
    Beat beat;
    beat.family = family;
    beat.uses808 = uses808;
    beat.bars = 8;
    initBeatTracks(beat);
    return beat;
}

std::vector<int> startsIn(const Beat& beat, TrackId id)
{
    std::vector<int> s;
    for (const auto& n : beat.track(id).notes)
        s.push_back(n.start);
    return s;
}

TrackPart layer(const juce::String& id, std::vector<Note> notes = {})
{
    TrackPart p;
    p.instId = id;
    p.notes = std::move(notes);
    return p;
}
} // namespace

TEST(GenreHarmony, theThinned808KeepsTheBestScoredNotesHalfABeatApartAndKicksFollowIt)
{
    auto beat = harmonyBeat("trap", true);
    // 960 and 1200 are 240 ticks apart, under the half beat of 480, so 1200 is dropped. 2880 is
    // clear of its neighbours and still goes, so spacing is not the only limit.
    layNotes(beat, TrackId::Eight08, { { 0, 36 }, { 480, 36 }, { 960, 36 }, { 1200, 36 }, { 2880, 36 } });
    layNotes(beat, TrackId::Kick, { { 0, 36 }, { 1200, 36 }, { 2880, 36 } });
    simplifyTrapDrums(beat);
    EXPECT_EQ(startsIn(beat, TrackId::Eight08), (std::vector<int> { 0, 480, 960 }));
    // The kicks at 1200 and 2880 go with the 808 notes they stood on, while the one at 0 keeps its
    // partner.
    EXPECT_EQ(startsIn(beat, TrackId::Kick), (std::vector<int> { 0 }));
}

TEST(GenreHarmony, trapDrumsBecomeHalfTimeSnareStraightHatsAndOnePercHitABar)
{
    auto beat = harmonyBeat("trap", false);
    layNotes(beat, TrackId::Kick, { { 240, 36 } });
    layNotes(beat, TrackId::Snare, { { q, 38 }, { 3 * q, 40 } });
    // Raised in the lane only; the part copy made by layNotes still holds 100.
    beat.track(TrackId::Snare).notes[1].vel = 120;
    layNotes(beat, TrackId::Hats, { { 0, 42 }, { 240, 42 } });
    layNotes(beat, TrackId::Perc, { { 2 * q, 60 }, { 2 * q + 240, 61 }, { 3 * q, 62 } });
    simplifyTrapDrums(beat);

    EXPECT_EQ(startsIn(beat, TrackId::Kick), (std::vector<int> { 240 })); // no 808: kick untouched
    const auto& snare = beat.track(TrackId::Snare).notes;
    // One snare for each of the eight bars. The template's own start of 3 * q is given up for 2 *
    // q, while its pitch stays.
    ASSERT_EQ(snare.size(), 8u);
    EXPECT_EQ(snare[0].start, 2 * q);
    EXPECT_EQ(snare[0].pitch, 40); // the loudest note is the template
    EXPECT_EQ(snare[0].vel, 106);
    EXPECT_EQ(snare[1].vel, 102);
    const auto& hats = beat.track(TrackId::Hats).notes;
    EXPECT_EQ(hats.size(), 8u * 8u + 2u * 2u); // rolls in bars 3 and 7 without an open hat
    // Bars 0 to 2 fill indices 0 to 23 and the straight hats of bar 3 fill 24 to 31, so 32 and 33
    // are that bar's two roll notes.
    EXPECT_EQ(hats[3 * 8 + 8].start, 3 * bar + 7 * q / 2 + q / 6);
    EXPECT_EQ(hats[3 * 8 + 9].vel, 46);
    EXPECT_EQ(beat.track(TrackId::Perc).notes.size(), 1u);
    EXPECT_EQ(beat.track(TrackId::Perc).notes[0].pitch, 61);
    EXPECT_EQ(beat.track(TrackId::Perc).notes[0].vel, 60);

    auto open = harmonyBeat("trap", false);
    layNotes(open, TrackId::Hats, { { 0, 46 }, { 480, 46 } });
    const auto before = open.track(TrackId::Hats).notes.size();
    simplifyTrapDrums(open);
    EXPECT_EQ(open.track(TrackId::Hats).notes.size(), before); // only open hats: left alone
}

TEST(GenreHarmony, kicksLockOntoTheNearestLowNoteAndLowNotesEndBeforeTheNext)
{
    struct Case
    {
        const char* family;
        bool uses808;
        TrackId low;
        bool locks;
    };
    const Case cases[] = { { "jersey", false, TrackId::Bass, true },
                           { "country", false, TrackId::Bass, false },
                           { "rnb", true, TrackId::Eight08, true } };
    for (const auto& c : cases)
    {
        auto beat = harmonyBeat(c.family, c.uses808);
        // Two notes share tick 0, and the first is then stretched past the one at 2 * q, which
        // gives the pass both a duplicate and an overlap to resolve.
        layNotes(beat, c.low, { { 0, 36 }, { 0, 38 }, { 2 * q, 36 } });
        beat.track(c.low).notes[0].dur = 3 * q;
        // When locked, the kicks two ticks before and 30 ticks after 2 * q merge into one there,
        // and the kick at 100 moves back to 0.
        layNotes(beat, TrackId::Kick, { { 2 * q - 2, 36 }, { 2 * q + 30, 36 }, { 100, 36 } });
        applyGenreHarmony(beat);
        if (! c.locks)
        {
            EXPECT_EQ(startsIn(beat, TrackId::Kick), (std::vector<int> { 2 * q - 2, 2 * q + 30, 100 })) << c.family;
            continue;
        }
        EXPECT_EQ(startsIn(beat, TrackId::Kick), (std::vector<int> { 0, 2 * q })) << c.family;
        const auto& low = beat.track(c.low).notes;
        ASSERT_EQ(low.size(), 2u) << c.family;
        // The gap is the larger of q / 24 and 25 ms expressed in ticks. The two are equal at 100
        // bpm, so the fixed gap rules below that tempo and the timed one above it.
        EXPECT_EQ(low[0].dur, 2 * q - std::max(q / 24, (int) std::lround(q * 0.025 * beat.bpm / 60.0)));
        EXPECT_EQ(beat.trackParts(c.low)[0].notes.size(), 2u);
    }
}

TEST(GenreHarmony, supportLayersJoinUpToFourWithTheirRolesAndChordTones)
{
    auto beat = harmonyBeat("rnb", false);
    beat.rootNote = 0;
    // An unknown scale name falls back to major here: degree 5 comes out nine semitones above the
    // root, 57, where minor would give 56.
    beat.scaleName = "No Such Scale";
    beat.isMinor = false;
    beat.melodyLayers = { layer("ep-velvet"), layer("lead-b"), layer("lead-c") };
    applyGenreHarmony(beat);
    ASSERT_EQ(beat.melodyLayers.size(), 4u);
    const auto& added = beat.melodyLayers[3];
    EXPECT_EQ(added.instId, "gtr-nylon"); // ep-velvet was already in use
    EXPECT_EQ(added.role, "accent");
    EXPECT_FLOAT_EQ(added.gain, 0.16f);
    ASSERT_EQ(added.notes.size(), 8u);
    EXPECT_EQ(added.notes[0].pitch, 48);   // degree 0 of C major, octave 4
    EXPECT_EQ(added.notes[1].pitch, 57);   // degree 5 (A)
    EXPECT_EQ(added.notes[1].start, bar);
    EXPECT_EQ(added.notes[0].ch, 4);
    // The three layers given above are empty, so all eight lane notes come from the added one.
    EXPECT_EQ(beat.track(TrackId::Melody).notes.size(), 8u);
    EXPECT_EQ(beat.trackParts(TrackId::Melody).size(), 4u);

    auto full = beat;
    applyGenreHarmony(full);
    EXPECT_EQ(full.melodyLayers.size(), 4u); // four layers: nothing more is added
}

TEST(GenreHarmony, aResponseLayerUnderABusyLeadGetsOneFallbackNote)
{
    auto beat = harmonyBeat("house", false);
    beat.rootNote = 2;
    std::vector<Note> lead;
    for (int b = 0; b < 8; ++b)
        lead.push_back(makeNote(b * bar + 3 * q - 10, q, 70, 90, 1, -1.0f, "lead"));
    beat.melodyLayers = { layer("lead-a", lead), layer("pluck-dark-mute") };
    applyGenreHarmony(beat);
    ASSERT_EQ(beat.melodyLayers.size(), 4u);
    const auto& response = beat.melodyLayers[2];
    EXPECT_EQ(response.instId, "keys-dark-uk");
    EXPECT_EQ(response.role, "response");
    ASSERT_EQ(response.notes.size(), 1u);
    // Beat four of the last bar, 7 * 4 + 3 quarters in. The lead is sounding there too, so the
    // fallback note does not depend on finding a gap.
    EXPECT_EQ(response.notes[0].start, 31 * q);
    EXPECT_EQ(response.notes[0].pitch, 74);
    EXPECT_EQ(response.notes[0].vel, 48);
    EXPECT_EQ(beat.melodyLayers[3].role, "accent");
}

TEST(GenreHarmony, aFullSongIsLeftUntouched)
{
    auto beat = harmonyBeat("trap", true);
    beat.fullSong = true;
    layNotes(beat, TrackId::Snare, { { 0, 38 }, { 100, 38 } });
    beat.melodyLayers = { layer("lead-a") };
    applyGenreHarmony(beat);
    EXPECT_EQ(startsIn(beat, TrackId::Snare), (std::vector<int> { 0, 100 }));
    EXPECT_EQ(beat.melodyLayers.size(), 1u);
}
