/*
 * Checks how the song timeline turns its length and width into tick spacing, time text and seek
 * positions. The length comes from bars and tempo, or from the take's seconds in take mode. Clicks
 * are sent as desktop events and come back through onSeek as beats, not seconds.
 */
#include "editor/SongTimeline.h"
#include "support/DesktopEvents.h"

#include <gtest/gtest.h>

using zarvik::test::DesktopEvents;

TEST(SongTimeline, tickSpacingKeepsTicksAtLeast46PixelsApart)
{
    struct Case
    {
        const char* name;
        bool takeMode;
        double takeSeconds;
        int bars, bpm, width;
        int expected;
    };
    // 8 bars at 140 last 13.71 s. With 16 px of margin, 143 px leaves 127 px, so 5 s ticks stand
    // 46.3 px apart; at 142 px it would be 45.9, hence 10. Width is not the only rule: a 180 s
    // take on 1000 px has room for 10 s ticks at 54.7 px, yet gets 15.
    const Case cases[] = {
        {"8 bars at 140 on 143 px", false, 0.0, 8, 140, 143, 5},
        {"8 bars at 140 on 1000 px", false, 0.0, 8, 140, 1000, 5},
        {"8 bars at 140 on 142 px", false, 0.0, 8, 140, 142, 10},
        {"180 s take on 1000 px", true, 180.0, 8, 140, 1000, 15},
        {"180 s take on 400 px", true, 180.0, 8, 140, 400, 30},
    };
    for (const auto& c : cases)
    {
        SongTimeline timeline;
        timeline.takeMode = c.takeMode;
        timeline.takeSeconds = c.takeSeconds;
        timeline.bars = c.bars;
        timeline.bpm = c.bpm;
        timeline.setSize(c.width, 50);
        EXPECT_EQ(timeline.tickSeconds(), c.expected) << c.name;
    }
}

TEST(SongTimeline, lengthsNeverDivideByZero)
{
    SongTimeline timeline;
    // A bar is four beats, so it lasts 240 / bpm seconds.
    EXPECT_NEAR(timeline.totalSeconds(), 8 * 240.0 / 140.0, 1e-9);
    timeline.bpm = 0;
    EXPECT_DOUBLE_EQ(timeline.totalSeconds(), 8 * 240.0);
    timeline.takeMode = true;
    timeline.takeSeconds = 0.0;
    // An empty take still counts as a millisecond, which keeps the length usable as a divisor.
    EXPECT_DOUBLE_EQ(timeline.totalSeconds(), 0.001);
}

TEST(SongTimeline, minutesAndSecondsAreWholeSecondsPaddedToTwoDigits)
{
    // Seconds are cut, not rounded (59.99 gives 0:59), and negative times show as zero.
    const std::pair<double, const char*> cases[] = {
        {75.9, "1:15"}, {5.0, "0:05"}, {0.0, "0:00"}, {-3.0, "0:00"}, {600.0, "10:00"}, {59.99, "0:59"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(SongTimeline::formatMinutesSeconds(seconds), text) << seconds;
}

TEST(SongTimeline, clicksSeekInBeatsSnappingToNearbyTicksAndStayingInTheSong)
{
    // A 60 s take on a 616 px strip: 600 px of drawing, 10 px a second, ticks every 15 s.
    SongTimeline timeline;
    timeline.takeMode = true;
    timeline.takeSeconds = 60.0;
    timeline.setSize(616, 50);
    ASSERT_EQ(timeline.tickSeconds(), 15);
    double seekBeats = -1.0;
    timeline.onSeek = [&](double beats) { seekBeats = beats; };

    struct Case
    {
        const char* name;
        int bpm;
        float x;
        double expectedSeconds;
    };
    // The 15 s tick is at x = 8 + 150. A click 3 px away moves onto it, while 6 px away stays at
    // 15.6 s. x = 615 would be 60.7 s and is held to 60.
    const Case cases[] = {
        {"3 px right of the 15 s tick snaps", 120, 8.0f + 153.0f, 15.0},
        {"3 px left of the 15 s tick snaps", 120, 8.0f + 147.0f, 15.0},
        {"6 px right does not", 120, 8.0f + 156.0f, 15.6},
        {"left of the strip is the start", 120, 2.0f, 0.0},
        {"past the right end is the end", 120, 615.0f, 60.0},
        {"tempo 0 counts as 1", 0, 8.0f + 300.0f, 30.0},
    };
    DesktopEvents events(timeline);
    for (const auto& c : cases)
    {
        timeline.bpm = c.bpm;
        // Reset to a value no case expects, so a click that fails to seek cannot pass on the
        // previous result.
        seekBeats = -1.0;
        events.click({c.x, 30.0f});
        EXPECT_NEAR(seekBeats, c.expectedSeconds * std::max(1, c.bpm) / 60.0, 1e-6) << c.name;
    }
}

TEST(SongTimeline, hoveringNamesTheTimeUnderThePointer)
{
    SongTimeline timeline;
    timeline.takeMode = true;
    timeline.takeSeconds = 60.0;
    timeline.setSize(616, 50);
    DesktopEvents events(timeline);
    // 452 px at 10 px a second is 45.2 s, shown as 0:45.
    events.move({8.0f + 452.0f, 30.0f});
    EXPECT_EQ(timeline.getTooltip(), "Jump to 0:45");
}
