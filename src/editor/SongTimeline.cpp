/*
 * Maps between pixels, seconds and beats for the strip above the lanes, and draws it.
 * totalSeconds() and drawingWidth() set the scale that painting, hovering and clicking share, so a
 * click lands on the time drawn under it. Hover and click both go through timeAtX(), which makes
 * the tooltip name the time that a click will request.
 */
#include "editor/SongTimeline.h"

#include "ui/Callback.h"
#include "ui/ThemeLook.h"

#include <cmath>

namespace
{
constexpr float stripLeft = 8.0f;
constexpr float minTickSpacingPx = 46.0f;
constexpr float snapDistancePx = 4.0f;
} // namespace

float SongTimeline::drawingWidth() const
{
    // Takes 8 px off both ends; the floor of 1 keeps the divisions by this width defined.
    return (float)juce::jmax(1, getWidth() - 16);
}

double SongTimeline::totalSeconds() const
{
    // A bar is four beats of 60 / bpm seconds: 8 bars at 140 bpm last 8 * 240 / 140, about 13.7 s.
    const double seconds = takeMode ? takeSeconds : bars * 240.0 / juce::jmax(1, bpm);
    return juce::jmax(0.001, seconds);
}

int SongTimeline::tickSeconds() const
{
    const double total = totalSeconds();
    const double w = drawingWidth();
    int spacing = total <= 30.0 ? 5 : 15;
    // Doubles the spacing until ticks are at least 46 px apart: 13.7 s across 100 px needs 126 px
    // at 5 s, so it settles on 10 s.
    while (w < total / spacing * minTickSpacingPx)
        spacing *= 2;
    return spacing;
}

double SongTimeline::timeAtX(float x) const
{
    const double w = drawingWidth();
    const double total = totalSeconds();
    const double f = juce::jlimit(0.0, 1.0, (x - stripLeft) / w);
    const double t = total * f;
    const int spacing = tickSeconds();
    const double s = std::round(t / spacing) * spacing;
    // Snaps to a tick within 4 px. Rounding can pick a tick beyond the end, hence the test against
    // total.
    if (s <= total && std::abs(s - t) * w / total <= snapDistancePx)
        return s;
    return t;
}

juce::String SongTimeline::formatMinutesSeconds(double seconds)
{
    // Fractions are cut, not rounded: 59.9 gives 0:59.
    const auto s = (juce::int64)juce::jmax(0.0, seconds);
    return juce::String(s / 60) + ":" + juce::String(s % 60).paddedLeft('0', 2);
}

void SongTimeline::mouseMove(const juce::MouseEvent& e)
{
    setTooltip("Jump to " + formatMinutesSeconds(timeAtX(e.position.x)));
}

void SongTimeline::mouseDown(const juce::MouseEvent& e)
{
    fireIfSet(onSeek, timeAtX(e.position.x) * juce::jmax(1, bpm) / 60.0);
}

void SongTimeline::paint(juce::Graphics& g)
{
    const float w = drawingWidth();
    const int width = getWidth();
    const double total = totalSeconds();
    g.fillAll(theme::panel());

    const double current = juce::jlimit(0.0, total, playheadBeats * 60.0 / juce::jmax(1, bpm));
    const juce::String prefix = takeMode ? "ZARVIK Trelm Project #" + juce::String(seed) + "  "
                                         : juce::String(fullSong ? "FULL SONG  " : "LOOP  ");
    g.setFont(theme::font(12.0f, 1));
    g.setColour(theme::text());
    g.drawText(prefix + formatMinutesSeconds(current) + " / " + formatMinutesSeconds(total) +
                   "   |   Click a time to seek",
               juce::Rectangle<float>(stripLeft, 1.0f, w, 19.0f), juce::Justification::centredLeft, true);

    g.setColour(juce::Colour(0x33f5c542));
    g.fillRect(juce::Rectangle<float>(stripLeft, 22.0f, w, 24.0f));

    g.setFont(theme::font(10.0f));
    const int spacing = tickSeconds();
    for (int k = 0; k * spacing < total; ++k)
    {
        const double time = (double)k * spacing;
        const int x = juce::roundToInt(time / total * w);
        // Drops a tick, with its label, that would run into the total time at the right edge; the
        // zero tick stays.
        if (k > 0 && width - x - 16 < 42)
            continue;
        g.setColour(juce::Colour(0x8cf5c542));
        g.fillRect(x + 8, 22, 1, 5);
        g.setColour(theme::text());
        if (k == 0)
            g.drawText(formatMinutesSeconds(time), x + 11, 25, 44, 20, juce::Justification::centredLeft);
        else
            g.drawText(formatMinutesSeconds(time), x - 14, 25, 44, 20, juce::Justification::centred);
    }
    g.setColour(theme::text());
    g.drawText(formatMinutesSeconds(total), width - 53, 25, 42, 20, juce::Justification::centredRight);

    const auto p = (float)(current / total * w + stripLeft);
    g.drawLine(p, 21.0f, p, 47.0f, 2.0f);
}
