/*
 * Pins down the small building blocks that the composers share: step timing, note clamping, lane
 * setup, colours, family checks and the part builder. The first tests call free functions with
 * tables of inputs. The builder tests follow a longer path: parts are added, step rows are laid
 * into a part and its lane together, and commit hands the parts to the beat. Throughout that path
 * a note's channel field holds the 1-based number of its part, which ties the lane to the parts.
 */
#include "beat/ComposerPrimitives.h"

#include <gtest/gtest.h>

TEST(ComposerPrimitives, oddStepsSwingLateAndNegativeStepsStayStraight)
{
    struct Case
    {
        int step;
        float swing;
        int expected;
    };
    // A step is 240 ticks here. With swing 0.5, step 1 lands at 295, 55 ticks late, while step 2
    // stays at 480. Step -1 is odd too but stays at -240, and step 3 without swing stays at 720.
    const Case cases[] = {
        { 1, 0.5f, 295 }, { 2, 0.5f, 480 }, { -1, 0.5f, -240 }, { 3, 0.0f, 720 }, { 0, 0.5f, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(swungStepTick(c.step, c.swing, 960), c.expected) << c.step;
}

TEST(ComposerPrimitives, notesAreClampedToPlayableValues)
{
    // Every numeric limit is crossed at once: start -30 becomes 0, length 0 becomes 1, pitch 130
    // becomes 127 and velocity 0 becomes 1. A MIDI note-on with velocity 0 means note-off, so 1 is
    // the lowest value that still sounds.
    const auto n = makeNote(-30, 0, 130, 0, 2, -1.0f, "kick", 0.7f);
    EXPECT_EQ(n.start, 0);
    EXPECT_EQ(n.dur, 1);
    EXPECT_EQ(n.pitch, 127);
    EXPECT_EQ(n.vel, 1);
    EXPECT_EQ(n.ch, 2);
    EXPECT_EQ(n.patchId, "kick");
    EXPECT_FLOAT_EQ(n.gain, 0.7f);

    // The gain argument is left out here, so the note gets full gain of 1.
    const auto loud = makeNote(10, 20, -5, 200, 1, 40.0f, "");
    EXPECT_EQ(loud.pitch, 0);
    EXPECT_EQ(loud.vel, 127);
    EXPECT_FLOAT_EQ(loud.gain, 1.0f);
}

TEST(ComposerPrimitives, laneHeadersCarryTheirNamesAndColours)
{
    Beat beat;
    // A leftover note is placed before the setup call to prove that the call empties the lanes as
    // well as labelling them.
    beat.tracks[3].notes.push_back(Note {});
    initBeatTracks(beat);
    const juce::String names[] = { "KICK", "SNARE", "HATS", "PERC", "808s", "BASS", "MELODY", "FX SAMPLES" };
    const uint32_t colours[] = { 0xFFFF4D1C, 0xFFF5C542, 0xFF7DD3C0, 0xFFC084FC,
                                 0xFFFF8A3D, 0xFF60A5FA, 0xFFFB7185, 0xFFA7B4FF };
    for (int i = 0; i < numTracks; ++i)
    {
        EXPECT_EQ(beat.tracks[(size_t) i].id, trackIdFromIndex(i));
        EXPECT_EQ(beat.tracks[(size_t) i].name, names[i]);
        EXPECT_EQ(beat.tracks[(size_t) i].colour, colours[i]);
        EXPECT_TRUE(beat.tracks[(size_t) i].notes.empty());
    }
    // The lookup returns the address of the beat's own lane, so writing through it changes the
    // beat. Bass is index 5, separate from the 808 lane at index 4.
    EXPECT_EQ(findTrackPattern(beat, TrackId::Bass), &beat.tracks[5]);
}

TEST(ComposerPrimitives, partColoursFollowTheirLaneAndRoleWord)
{
    struct Case
    {
        TrackId track;
        const char* role;
        uint32_t colour;
    };
    // A role without a colour of its own falls back to the lane colour: "choir" gives the melody
    // lane's colour and "other" gives the hats lane's.
    const Case cases[] = {
        { TrackId::Melody, "pad", 0xFF94A3B8 },  { TrackId::Melody, "bells", 0xFFF9A8D4 },
        { TrackId::Melody, "choir", 0xFFFB7185 }, { TrackId::Hats, "roll", 0xFFFBBF24 },
        { TrackId::Hats, "closed", 0xFF5EEAD4 }, { TrackId::Hats, "other", 0xFF7DD3C0 },
        { TrackId::Snare, "clap", 0xFFFCD34D },  { TrackId::Perc, "conga", 0xFFC4B5FD },
        { TrackId::Kick, "kick", 0xFFFF4D1C },   { TrackId::Bass, "bass", 0xFF60A5FA },
    };
    for (const auto& c : cases)
        EXPECT_EQ(partRoleColour(c.track, c.role), c.colour) << c.role;
}

TEST(ComposerPrimitives, onlyTheTrapFamilyCountsAsEight08Family)
{
    for (const char* g : { "trap", "drill", "phonk", "ukdrill" })
        EXPECT_TRUE(is808Family(g)) << g;
    // The match is on the exact word, so a capital letter or an empty name fails.
    for (const char* g : { "hiphop", "ukhiphop", "Trap", "" })
        EXPECT_FALSE(is808Family(g)) << g;
}

TEST(TrackPartBuilder, aRepeatedStepStillGivesOneNotePerStep)
{
    Beat beat;
    initBeatTracks(beat);
    auto* lane = findTrackPattern(beat, TrackId::Snare);
    TrackPartBuilder builder(trackIndex(TrackId::Snare), lane, {});
    auto& snare = builder.addPart("snare", 0.9f);
    EXPECT_EQ(snare.name, "SNARE");
    // The one-bar row is played over two bars, so steps 0 and 8 become 0, 8, 16 and 24. The second
    // 0 in the row adds nothing, which leaves four notes and not six.
    builder.layStepPattern(snare, { 0, 0, 8 }, 100, 1, 2, 960, 0.0f, 38, "snare", 1);

    ASSERT_EQ(snare.notes.size(), 4u);
    const int starts[] = { 0, 8 * 240, 16 * 240, 24 * 240 };
    for (size_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(snare.notes[i].start, starts[i]);
        EXPECT_EQ(snare.notes[i].ch, 1);
        EXPECT_FLOAT_EQ(snare.notes[i].gain, 0.9f);
    }
    EXPECT_EQ(lane->notes.size(), 4u);
}

TEST(TrackPartBuilder, commitDropsEmptyPartsAndRenumbersTheLane)
{
    Beat beat;
    initBeatTracks(beat);
    auto* lane = findTrackPattern(beat, TrackId::Perc);
    TrackPartBuilder builder(trackIndex(TrackId::Perc), lane, {});
    // These references are used after more parts have been added, so the builder must keep its
    // parts at fixed addresses while it grows.
    auto& a = builder.addPart("rim", 0.5f);
    auto& b = builder.addPart("shaker", 0.6f);
    auto& c = builder.addPart("clave", 0.7f);
    EXPECT_EQ(builder.partNumber(a), 1);
    EXPECT_EQ(builder.partNumber(c), 3);
    // A part the builder doesn't hold gets 3, the same answer as the last real part, so the result
    // can't be used to test membership.
    TrackPart stranger;
    EXPECT_EQ(builder.partNumber(stranger), 3);

    builder.layStepPattern(b, { 4 }, 90, 1, 1, 960, 0.0f, 70, "shaker", 1);
    builder.layStepPattern(c, { 12 }, 90, 1, 1, 960, 0.0f, 75, "clave", 1);
    lane->notes.push_back(makeNote(0, 10, 37, 80, 1, -1.0f, "rim")); // part A's, which stays empty
    // Channels 0 and 9 match no part, so commit has to drop these notes along with the one that
    // belongs to the empty part.
    lane->notes.push_back(makeNote(0, 10, 37, 80, 0, -1.0f, "rim"));
    lane->notes.push_back(makeNote(0, 10, 37, 80, 9, -1.0f, "rim"));
    builder.commit(beat);

    // With part 1 gone, shaker moves from number 2 to 1 and clave from 3 to 2. The lane notes must
    // be renumbered in the same way, or they would point at the wrong part.
    const auto& parts = beat.trackParts(TrackId::Perc);
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].role, "shaker");
    EXPECT_EQ(parts[0].notes.front().ch, 1);
    EXPECT_EQ(parts[1].role, "clave");
    EXPECT_EQ(parts[1].notes.front().ch, 2);
    ASSERT_EQ(lane->notes.size(), 2u);
    EXPECT_EQ(lane->notes[0].patchId, "shaker");
    EXPECT_EQ(lane->notes[0].ch, 1);
    EXPECT_EQ(lane->notes[1].patchId, "clave");
    EXPECT_EQ(lane->notes[1].ch, 2);
    // Commit leaves the builder without parts, so the references taken earlier should not be used
    // after it.
    EXPECT_TRUE(builder.parts().empty());
}
