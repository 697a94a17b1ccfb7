/*
 * Tests the report on the bass lane of a beat: which notes overlap, which overlaps a glide
 * explains, and which track owns the low end. analyseLowEnd reads the 808 or Bass lane and returns
 * a status, totals and one event per note; writeCollisionTrace then prints that result and logs
 * its header. The last test follows the text to both standard output and the composition trace
 * file, where the two differ in detail.
 */
#include "composition/LowEndTrace.h"

#include "core/TakeLogs.h"

#include <gtest/gtest.h>

namespace
{
Note note(int start, int dur, float slide = -1.0f, int ch = 1)
{
    Note n;
    n.start = start;
    n.dur = dur;
    n.pitch = 36;
    n.vel = 100;
    n.ch = ch;
    n.slide = slide;
    return n;
}

Beat beatWith808(std::vector<Note> notes)
{
    Beat beat;
    // Each track needs its own id, or the analysis would find no low-end lane at all.
    for (int i = 0; i < numTracks; ++i)
        beat.tracks[static_cast<size_t>(i)].id = trackIdFromIndex(i);
    beat.uses808 = true;
    beat.family = "trap";
    beat.seed = 9;
    beat.track(TrackId::Eight08).notes = std::move(notes);
    return beat;
}
} // namespace

TEST(LowEndTrace, overlapsWithoutGlidesAreCollisions)
{
    struct Case
    {
        const char* name;
        std::vector<Note> notes;
        const char* status;
        int glides;
        std::vector<int> overlaps;
        std::vector<bool> flags;
    };
    // Events are ordered by start, so the swapped notes of the second row come out as 0, then 480.
    // Overlap is the latest end so far minus the new start: 960 - 480 = 480. A glide keeps that
    // overlap but clears the flag. In the last row the first note ends at 1500, so the later ones
    // overlap by 900 and 600, although the third starts just where the second ends.
    const Case cases[] = {
        { "empty", {}, "mono-ok", 0, {}, {} },
        { "overlap", { note(480, 960), note(0, 960) }, "COLLISION x1", 0, { 0, 480 }, { false, true } },
        { "glide explains it", { note(0, 960, 38.0f), note(480, 960) }, "mono-ok", 1, { 0, 480 }, { false, false } },
        { "touching", { note(0, 480), note(480, 480) }, "mono-ok", 0, { 0, 0 }, { false, false } },
        // A long note hides under the running end: the flagged overlap is the longest one.
        { "non-adjacent", { note(0, 1500), note(600, 300), note(900, 400) }, "COLLISION x2", 0, { 0, 900, 600 },
          { false, true, true } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto r = analyseLowEnd(beatWith808(c.notes));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.glides, c.glides);
        EXPECT_EQ(r.owner, "Eight08");
        ASSERT_EQ(r.eventList.size(), c.overlaps.size());
        EXPECT_EQ(r.events, static_cast<int>(c.overlaps.size()));
        for (size_t i = 0; i < c.overlaps.size(); ++i)
        {
            EXPECT_EQ(r.eventList[i].overlap, c.overlaps[i]) << i;
            EXPECT_EQ(r.eventList[i].unintended, c.flags[i]) << i;
        }
    }

    const auto pair = analyseLowEnd(beatWith808({ note(0, 960), note(480, 960) }));
    EXPECT_EQ(pair.eventList[1].prevEnd, 960);
    // The first event has no earlier note, which -1 marks.
    EXPECT_EQ(pair.eventList[0].prevEnd, -1);
}

TEST(LowEndTrace, eventsCarryVoiceRoleAndGlide)
{
    // Voice is the channel minus one, held to 0 to 7: channel 12 gives 7 and channel 0 gives 0.
    // The slide target 43.5 rounds to 44.
    auto beat = beatWith808({ note(0, 240, 43.5f, 12), note(240, 240, -1.0f, 0), note(480, 240, -1.0f, 2) });
    beat.trackParts(TrackId::Eight08).resize(2);
    // Channel 2 maps to this part and takes its role. Voice 7 has no entry among the two parts, so
    // its event falls back to "808".
    beat.trackParts(TrackId::Eight08)[1].role = "sub";
    const auto r = analyseLowEnd(beat);
    EXPECT_EQ(r.eventList[0].voice, 7);
    EXPECT_EQ(r.eventList[0].role, "808");
    EXPECT_EQ(r.eventList[0].glide.to, 44);
    EXPECT_EQ(describeGlide(r.eventList[0].glide), "glide src=36 tgt=44 start=0 dur=240 curve=1.00");
    EXPECT_EQ(r.eventList[1].voice, 0);
    EXPECT_EQ(describeGlide(r.eventList[1].glide), "glide=none");
    EXPECT_EQ(r.eventList[2].role, "sub");

    Beat bassBeat = beatWith808({});
    // With uses808 off, the Bass lane is read instead. Its notes are listed even without a patch,
    // but the owner stays "none" until bassPatchId is set.
    bassBeat.uses808 = false;
    bassBeat.track(TrackId::Bass).notes = { note(0, 100) };
    const auto bass = analyseLowEnd(bassBeat);
    EXPECT_EQ(bass.owner, "none");
    EXPECT_EQ(bass.events, 1);
    EXPECT_EQ(bass.eventList[0].role, "bass");
    bassBeat.bassPatchId = "bass-round";
    EXPECT_EQ(analyseLowEnd(bassBeat).owner, "Bass");

    Beat noTracks; // every pattern still says KICK: there is no low-end lane
    const auto missing = analyseLowEnd(noTracks);
    EXPECT_EQ(missing.status, "no-lf-track");
    EXPECT_EQ(missing.events, 0);
}

TEST(LowEndTrace, headerAndFlaggedEventsArePrintedAndOnlyTheHeaderIsLogged)
{
    // Event 1 overlaps by 960 - 480 = 480, but the glide explains it, and event 3 starts clear, so
    // neither is printed. Event 0 is printed for its glide and event 2 for its flag, with 1440 -
    // 1000 = 440 ticks of overlap.
    const auto r = analyseLowEnd(beatWith808({ note(0, 960, 38.0f), note(480, 960), note(1000, 100), note(3000, 10) }));
    testing::internal::CaptureStdout();
    r.writeCollisionTrace();
    logBassRoleOwner(true, "trap", "808-long");
    const auto printed = juce::String::fromUTF8(testing::internal::GetCapturedStdout().c_str());

    const juce::String header = "[808CollisionTrace] genre=trap family=trap seed=9 owner=Eight08 events=4 "
                                "unintendedOverlap=1 glides=1 | COLLISION x1";
    const auto owner = bassRoleOwnerText(true, "trap", "808-long");
    // The expected text holds a dash outside ASCII, so its bytes must go through fromUTF8 to
    // compare as one character.
    EXPECT_EQ(owner, juce::String::fromUTF8("[BassRoleOwner] owner=Eight08 family=trap patch=808-long "
                                            "(ONE LF role \xe2\x80\x94 Bass track cleared when 808 owns)"));
    EXPECT_EQ(printed, header + "\n"
                           + "  ev#0 start=0 end=960 pitch=36 voice=0 role=808 prevEnd=-1 overlap=0 glide src=36 "
                             "tgt=38 start=0 dur=960 curve=1.00\n"
                           + "  ev#2 start=1000 end=1100 pitch=36 voice=0 role=808 prevEnd=1440 overlap=440 "
                             "FLAG=unintended glide=none\n"
                           + owner + "\n");

    juce::StringArray lines;
    // Splitting at the line feed leaves a carriage return on each line, which the checks below
    // include. They compare line endings only, since other text comes before the " | ". The count
    // of two needs a log that holds nothing else.
    lines.addTokens(compositionTraceFile().loadFileAsString(), "\n", "");
    lines.removeEmptyStrings();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].endsWith(" | " + header + "\r"));
    EXPECT_TRUE(lines[1].endsWith(" | " + owner + "\r"));
}
