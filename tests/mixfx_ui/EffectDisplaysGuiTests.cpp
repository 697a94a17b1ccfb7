/*
 * Checks what the effect displays show, when they poll, which text they build and whether their
 * level bars get painted. Live data comes from a provider that is read while messages run, so the
 * first test has to pump the message loop. The text and painting tests go round the provider: they
 * derive from a display and write its inherited snapshot directly. Painting goes into an in-memory
 * image, so pixels can be compared without a window.
 */
#include "mixfx_ui/EffectDisplays.h"
#include "online/MessageThreadWait.h"

#include <gtest/gtest.h>

TEST(EffectDisplays, anInactiveDelayDisplayShowsItsDefaultsAtOnce)
{
    DelayRhythmDisplay display;
    display.setBounds(0, 0, 400, 100);
    display.setVisible(true);
    DelayMeterSnapshot live;
    live.timeMs = 100.0f;
    live.bpm = 90.0f;
    live.sync = true;
    display.setProvider([live] { return live; });
    display.setActive(true);
    // Waits until the live values have really arrived. Without this, the defaults checked below
    // could simply be ones that were never replaced.
    ASSERT_TRUE(zarvik::test::runMessagesUntil([&] { return display.getSnapshot().timeMs == 100.0f; }, zarvik::test::stateDeadlineMs));

    display.setActive(false);
    // No messages run between setActive(false) and these checks, so the call itself has to bring
    // the defaults back.
    EXPECT_EQ(display.getSnapshot().timeMs, 375.0f);
    EXPECT_EQ(display.getSnapshot().bpm, 140.0f);
    EXPECT_EQ(display.firstLine(), "TIME: 375 ms");
    EXPECT_EQ(display.secondLine(), "STEREO");
}

TEST(EffectDisplays, aTimerRunsOnlyWhileActiveAndVisible)
{
    GainReductionMeter display;
    display.setActive(true); // hidden: waits until shown
    EXPECT_FALSE(display.isPolling());
    display.setVisible(true);
    EXPECT_TRUE(display.isPolling());
    display.setVisible(false);
    EXPECT_FALSE(display.isPolling());
    display.setVisible(true);
    display.setActive(false);
    EXPECT_FALSE(display.isPolling());
}

TEST(EffectDisplays, echoDotsFollowTheDelayTime)
{
    // Shorter delays give more dots, within 3 and 12: 5000 ms gives no fewer than 2000 ms, and 0
    // ms is accepted and gives 12.
    const std::pair<float, int> cases[] = { { 2000.0f, 3 }, { 250.0f, 10 }, { 200.0f, 12 },
                                            { 5000.0f, 3 }, { 0.0f, 12 },   { 375.0f, 7 } };
    for (const auto& [ms, dots] : cases)
        EXPECT_EQ(DelayRhythmDisplay::dotCount(ms), dots) << ms;
}

TEST(EffectDisplays, delayAndReverbTexts)
{
    struct Case
    {
        bool sync, pingPong;
        float timeMs, feedback;
        const char* first;
        const char* second;
    };
    // Feedback is printed only beside PING-PONG: the first case has 0.01 and shows none. Sync goes
    // before ping-pong, so the third case has both set and its second line is the time.
    const Case cases[] = {
        { false, false, 375.0f, 0.01f, "TIME: 375 ms", "STEREO" },
        { false, true, 333.3333f, 0.25f, "TIME: 333.333 ms", "PING-PONG  FB 25%" },
        { true, true, 321.43f, 0.5f, "SYNC: 1/8", "TIME: 321.43 ms @ 140 BPM" },
    };
    for (const auto& c : cases)
    {
        struct Probe : DelayRhythmDisplay
        {
            void show(const DelayMeterSnapshot& s) { snapshot = s; }
        } display;
        DelayMeterSnapshot s;
        s.sync = c.sync;
        s.pingPong = c.pingPong;
        s.timeMs = c.timeMs;
        s.feedback = c.feedback;
        display.show(s);
        EXPECT_EQ(display.firstLine(), c.first);
        EXPECT_EQ(display.secondLine(), c.second);
    }
    ReverbTailDisplay reverb;
    EXPECT_EQ(reverb.secondLine(), "PD 12 ms   DECAY 1.60 s   SIZE 45%");
}

namespace
{
// A display of one kind showing a snapshot of the test's own.
template <typename Display, typename Snapshot>
struct Shown : Display
{
    void show(const Snapshot& s)
    {
        this->snapshot = s;
        this->repaint();
    }
};

template <typename Display>
juce::Image paintedAt(Display& display, int height)
{
    display.setBounds(0, 0, 988, height);
    juce::Image image(juce::Image::ARGB, 988, height, true);
    juce::Graphics g(image);
    display.paintEntireComponent(g, false);
    return image;
}

int differingPixels(const juce::Image& a, const juce::Image& b)
{
    int n = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            n += a.getPixelAt(x, y) != b.getPixelAt(x, y) ? 1 : 0;
    return n;
}

// The pixels that full L and R levels change against silent ones: the two bars' fills.
template <typename Display, typename Snapshot>
int levelBarPixels(int height)
{
    // One display is painted twice with only the two levels changed, so other parts of the picture
    // cancel out in the count.
    Shown<Display, Snapshot> display;
    display.show(Snapshot {});
    const auto silent = paintedAt(display, height);
    Snapshot loud;
    loud.levelLeft = 1.0f;
    loud.levelRight = 1.0f;
    display.show(loud);
    return differingPixels(silent, paintedAt(display, height));
}
} // namespace

TEST(EffectDisplays, delayAndReverbShowTheirLevelBarsAtEveryHeightTheirPagesGive)
{
    // Each bar is at least 140 px long and 4 px high, under the picture or beside it; the
    // heights run from a short page's to a tall one's.
    for (int height : { 78, 84, 110, 130 })
        EXPECT_GT((levelBarPixels<DelayRhythmDisplay, DelayMeterSnapshot>(height)), 2 * 4 * 140) << "delay " << height;
    for (int height : { 86, 98, 120, 140 })
        EXPECT_GT((levelBarPixels<ReverbTailDisplay, ReverbMeterSnapshot>(height)), 2 * 4 * 140) << "reverb " << height;
}
