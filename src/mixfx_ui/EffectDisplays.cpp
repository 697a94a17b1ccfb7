/*
 * Paints the read-outs of a delay, a reverb, a limiter and a compressor from the snapshot each
 * display holds, which painting only reads. Each paint method draws the frame and then carves
 * areas off a remaining rectangle, so the order of the take calls is the layout, and moving one
 * shifts everything after it. The delay and reverb share the placement of a picture with two level
 * bars; the limiter and compressor share the header, the vertical meters and the history graph.
 * Carved sizes are floored at zero, so a very small component gets empty areas instead of negative
 * ones.
 */
#include "mixfx_ui/EffectDisplays.h"

#include "ui/ThemeColours.h"

#include <cmath>

namespace
{
using Area = juce::Rectangle<int>;

// General notation with at most six significant digits and no trailing zeros.
juce::String wholeForm(double value)
{
    char text[32];
    // 500 gives "500" and 333.33333 gives "333.333"; from a million up the form turns to an
    // exponent, as in "1.23457e+06".
    std::snprintf(text, sizeof(text), "%.6g", value);
    return text;
}

void paintFrame(juce::Graphics& g, int w, int h)
{
    // Inset by one pixel so the outline, which is centred on the edge, is not clipped by the
    // component's bounds.
    const juce::Rectangle<float> frame(1.0f, 1.0f, (float) std::max(w - 2, 0), (float) std::max(h - 2, 0));
    g.setColour(theme::field());
    g.fillRoundedRectangle(frame, 6.0f);
    g.setColour(theme::outline());
    g.drawRoundedRectangle(frame, 6.0f, 1.0f);
}

void drawText(juce::Graphics& g, const juce::String& text, Area area, juce::Colour colour, float size, bool bold,
              juce::Justification justification = juce::Justification::centredLeft)
{
    g.setColour(colour);
    g.setFont(theme::font(size, bold ? juce::Font::bold : juce::Font::plain));
    // The false turns off the ellipsis for text that is too long for its area.
    g.drawText(text, area, justification, false);
}

// The label takes up to 14 px at the left and the bar the rest, 3 px in from top and bottom. The
// level is a linear 0..1 value: in a row 100 px wide, 0.5 fills 43 of the bar's 86 px.
void paintLevelBar(juce::Graphics& g, Area area, float level, const juce::String& label)
{
    const int lw = std::min(area.getWidth(), 14);
    drawText(g, label, area.withWidth(lw), theme::textDim(), 9.0f, false);
    const juce::Rectangle<float> bar((float) (area.getX() + lw), (float) (area.getY() + 3),
                                     (float) std::max(area.getWidth() - lw, 0), (float) std::max(area.getHeight() - 6, 0));
    g.setColour(theme::surface());
    g.fillRoundedRectangle(bar, 3.0f);
    g.setColour(theme::accent().withAlpha((juce::uint8) 204));
    g.fillRoundedRectangle(bar.withWidth(bar.getWidth() * juce::jlimit(0.0f, 1.0f, level)), 3.0f);
}

// The sizes in which the two kinds of vertical meter differ. The inset comes off both sides, so a
// column of 16 px leaves a bar of 12 px for the limiter and 8 px for the compressor.
struct VerticalMeterStyle
{
    int labelHeight;
    float labelFont;
    int inset;
    float corner;
};
constexpr VerticalMeterStyle limiterMeterStyle { 11, 8.0f, 2, 2.0f };
constexpr VerticalMeterStyle compMeterStyle { 12, 9.0f, 4, 3.0f };

void paintVerticalMeter(juce::Graphics& g, Area area, float db, const juce::String& label, const VerticalMeterStyle& style)
{
    // The label is taken from the bottom first; in a very low area it uses up the height and the
    // bar shrinks to nothing.
    const int lh = std::min(area.getHeight(), style.labelHeight);
    drawText(g, label, { area.getX(), area.getBottom() - lh, area.getWidth(), lh }, theme::textDim(), style.labelFont,
             false, juce::Justification::centred);
    const float bh = (float) std::max(area.getHeight() - lh, 0);
    const juce::Rectangle<float> bar((float) (area.getX() + style.inset), (float) area.getY(),
                                     (float) std::max(area.getWidth() - 2 * style.inset, 0), bh);
    g.setColour(theme::surface());
    g.fillRoundedRectangle(bar, style.corner);
    // Maps -60..0 dB to an empty to full bar, linear in dB: -15 dB gives 0.75, or 60 px of a bar
    // 80 px high.
    const float fh = bh * juce::jlimit(0.0f, 1.0f, (db + 60.0f) / 60.0f);
    g.setColour(theme::accent().withAlpha((juce::uint8) 217));
    // Moving only the top edge keeps the bottom in place, so the fill grows upwards.
    g.fillRoundedRectangle(bar.withTop(bar.getY() + bh - fh), style.corner);
}

// Regions go down the inside area, each taking its height but never more than remains.
Area takeTop(Area& area, int height) { return area.removeFromTop(std::max(height, 0)); }

// The picture of the delay or reverb display and its "L" and "R" level bars (14 px each).
// With room below the picture, the bars go under it after `gap`; in a shorter display they
// stand in a column at the picture's right, so they show at every height a page gives.
struct PictureAndBars
{
    Area picture, left, right;
};

// Cuts what it places off `rest`. The stacked form needs 56 px for the delay (22 + 6 + 28) and 68
// px for the reverb (36 + 4 + 28); anything lower gets the side column.
PictureAndBars placePictureAndBars(Area& rest, int pictureHeight, int gap)
{
    constexpr int bar = 14;
    PictureAndBars placed;
    if (rest.getHeight() >= pictureHeight + gap + 2 * bar)
    {
        placed.picture = takeTop(rest, pictureHeight);
        takeTop(rest, gap);
        placed.left = takeTop(rest, bar);
        placed.right = takeTop(rest, bar);
        return placed;
    }
    // At least two bars high, so the delay's 22 px picture does not squeeze the bars when there is
    // room for them.
    auto row = takeTop(rest, std::max(pictureHeight, 2 * bar));
    // A third of the width, at most 160 px: a row of 300 px gives 100 px of bars, a 10 px gap and
    // a picture of 190 px.
    auto column = row.removeFromRight(std::min(row.getWidth() / 3, 160));
    row.removeFromRight(std::min(row.getWidth(), 10));
    placed.picture = row.withHeight(std::min(row.getHeight(), pictureHeight));
    column = column.withSizeKeepingCentre(column.getWidth(), std::min(column.getHeight(), 2 * bar));
    // The bars share whatever height the column got, so in a row of 20 px they are 10 px each.
    placed.left = column.removeFromTop(column.getHeight() / 2);
    placed.right = column;
    return placed;
}
} // namespace

int DelayRhythmDisplay::dotCount(float timeMs)
{
    // The repeats that fit into two seconds plus two, held to 3..12: 500 ms gives 4 + 2 = 6 dots,
    // while 100 ms gives 22, cut to 12. The floor of 1 ms prevents a division by zero.
    return juce::jlimit(3, 12, (int) std::round(2000.0f / std::max(timeMs, 1.0f)) + 2);
}

juce::String DelayRhythmDisplay::firstLine() const
{
    // When synced, the division takes this line and the time moves to the second one, next to the
    // tempo.
    if (snapshot.sync)
        return "SYNC: " + delayDivisionName(snapshot.division);
    return "TIME: " + wholeForm(snapshot.timeMs) + " ms";
}

juce::String DelayRhythmDisplay::secondLine() const
{
    if (snapshot.sync)
        return "TIME: " + wholeForm(snapshot.timeMs) + " ms @ " + wholeForm(snapshot.bpm) + " BPM";
    juce::String line = snapshot.pingPong ? "PING-PONG" : "STEREO";
    // Feedback of one percent or less is left out; 0.35 adds "FB 35%".
    if (snapshot.feedback > 0.01f)
        line << "  FB " << (int) std::round(snapshot.feedback * 100.0f) << "%";
    return line;
}

void DelayRhythmDisplay::paint(juce::Graphics& g)
{
    paintFrame(g, getWidth(), getHeight());
    // Two pixels go to the frame and ten to the padding on each side, which matches the left edge
    // at 11; a width of 322 leaves 300.
    const int c = std::max(std::max(getWidth() - 2, 0) - 20, 0);
    Area rest(11, 9, c, std::max(std::max(getHeight() - 2, 0) - 16, 0));
    drawText(g, firstLine(), takeTop(rest, 16), theme::textDim(), 10.0f, true);
    drawText(g, secondLine(), takeTop(rest, 18), theme::text(), 12.0f, true);

    takeTop(rest, 4);
    const auto placed = placePictureAndBars(rest, 22, 6);
    const auto& row = placed.picture;
    const float cy = (float) row.getCentreY();
    const int count = dotCount(snapshot.timeMs);
    // Dots sit in the middle of equal cells: a picture 300 px wide with 6 dots has cells of 50 px
    // and the first dot at 25.
    const float s = (float) row.getWidth() / (float) count;
    for (int i = 0; i < count; ++i)
    {
        const float x = (float) row.getX() + ((float) i + 0.5f) * s;
        const float r = i == 0 ? 4.0f : 2.6f;
        g.setColour(theme::accent().withAlpha((juce::uint8) (i == 0 ? 242 : 115)));
        g.fillEllipse(x - r, cy - r, 2.0f * r, 2.0f * r);
        if (i + 1 < count)
        {
            g.setColour(theme::outline().withAlpha((juce::uint8) 153));
            // The line stays one pixel clear of this dot and ends the same distance before the
            // next centre: from the first dot, with radius 4, it runs from x + 5 to x + 45 in a 50
            // px cell.
            g.drawLine(x + r + 1.0f, cy, x + s - r - 1.0f, cy, 1.0f);
        }
    }

    paintLevelBar(g, placed.left, snapshot.levelLeft, "L");
    paintLevelBar(g, placed.right, snapshot.levelRight, "R");
}

juce::String ReverbTailDisplay::secondLine() const
{
    // Size is held as a fraction and shown as a percentage, so 0.5 reads "50%".
    return "PD " + wholeForm(snapshot.preDelayMs) + " ms   DECAY " + juce::String(snapshot.decaySec, 2) + " s   SIZE "
           + juce::String((int) std::round(snapshot.size * 100.0f)) + "%";
}

void ReverbTailDisplay::paint(juce::Graphics& g)
{
    paintFrame(g, getWidth(), getHeight());
    const int c = std::max(std::max(getWidth() - 2, 0) - 20, 0);
    Area rest(11, 9, c, std::max(std::max(getHeight() - 2, 0) - 16, 0));
    drawText(g, reverbTypeName((int) snapshot.type), takeTop(rest, 14), theme::textDim(), 10.0f, true);
    drawText(g, secondLine(), takeTop(rest, 16), theme::text(), 11.0f, true);

    takeTop(rest, 4);
    const auto placed = placePictureAndBars(rest, 36, 4);
    const auto& graph = placed.picture;
    const float gt = (float) graph.getY();
    const float gh = (float) graph.getHeight();
    g.setColour(theme::surface());
    g.fillRoundedRectangle(graph.toFloat(), 4.0f);

    const auto& s = snapshot;
    // The envelope stands 4 px above the lower edge of the graph.
    const float baseline = gt + gh - 4.0f;
    const float gx = (float) graph.getX(), gw = (float) graph.getWidth();
    // Horizontal positions below are fractions of the graph's width; this turns them into pixels.
    const auto X = [gx, gw](float p) { return gx + p * gw; };
    // 50 ms of pre-delay gives 0.2 of the width. The limits keep a short one visible and stop a
    // long one from pushing the rest out of the graph.
    const float pd = juce::jlimit(0.02f, 0.35f, s.preDelayMs / 250.0f);
    const float ew = juce::jlimit(0.05f, 0.25f, s.early * 0.12f + 0.06f);
    // Damping 0 gives 1 and damping 1 gives 0.35. The value scales the early peak and also sets
    // how fast the tail falls.
    const float bright = (1.0f - s.damping) * 0.65f + 0.35f;
    // Where the tail ends: a decay of 10 s at full size gives 0.5 * 0.7 + 0.2 = 0.55 of the width.
    // A smaller size shortens it, down to half of the decay's share at size 0.
    const float end = juce::jlimit(0.25f, 0.85f, s.decaySec / 20.0f * 0.7f * (s.size * 0.5f + 0.5f) + 0.2f);
    juce::Path envelope;
    envelope.startNewSubPath(gx, baseline);
    envelope.lineTo(X(pd), baseline);
    // The early part rises to its peak at 35% of its width and falls to about half that height by
    // its end, where the tail takes over.
    envelope.lineTo(X(pd + 0.35f * ew), baseline - 0.72f * gh * bright);
    envelope.lineTo(X(pd + ew), baseline - 0.35f * gh * bright);
    for (int i = 1; i <= 12; ++i)
    {
        const float t = (float) i / 12.0f;
        // Twelve straight pieces follow an exponential fall. Over the whole tail, brightness 1
        // leaves about 11% of the starting height and 0.35 about 0.2%, so a damped reverb drops
        // sooner. Size raises the tail as a whole.
        envelope.lineTo(X(pd + ew + (end - pd - ew) * t),
                        baseline - std::exp(-2.2f * t / std::max(bright, 0.15f)) * (s.size * 0.2f + 0.55f) * 0.55f * gh);
    }
    // Returns to the baseline just past the tail's end, so closing the shape runs along the
    // baseline.
    envelope.lineTo(X(std::min(end + 0.05f, 0.98f)), baseline);
    envelope.closeSubPath();
    g.setColour(theme::accent().withAlpha((juce::uint8) 89));
    g.fillPath(envelope);
    g.setColour(theme::accent().withAlpha((juce::uint8) 217));
    g.strokePath(envelope, juce::PathStrokeType(1.4f));
    drawText(g, "PD", juce::Rectangle<float>(X(pd) - 10.0f, gt, 20.0f, 12.0f).toNearestInt(), theme::textDim(), 9.0f,
             false, juce::Justification::centred);

    paintLevelBar(g, placed.left, s.levelLeft, "L");
    paintLevelBar(g, placed.right, s.levelRight, "R");
}

namespace
{
// The header row and body shared by the limiter and compressor displays.
struct MeterLayout
{
    Area header, body;
};

// Padding is 8 px at the sides and 6 px above and below, inside the 1 px frame. A height of 120
// leaves 106, of which the header and gap take 20 and the body 86.
MeterLayout meterLayout(int w, int h)
{
    const int cw = std::max(std::max(w - 2, 0) - 16, 0);
    Area rest(9, 7, cw, std::max(std::max(h - 2, 0) - 12, 0));
    MeterLayout layout;
    layout.header = takeTop(rest, 16);
    takeTop(rest, 4);
    layout.body = rest;
    return layout;
}

// Meter widths and gaps inside a column, each limited by what remains of it.
Area takeLeft(Area& area, int width) { return area.removeFromLeft(std::max(width, 0)); }

// The history graph right of the meter column, after a gap of 8 px.
juce::Rectangle<float> paintHistoryArea(juce::Graphics& g, Area body)
{
    // `body` is a copy, so taking the gap does not change the caller's area; the returned
    // rectangle is the one to plot in.
    takeLeft(body, 8);
    g.setColour(theme::surface());
    g.fillRoundedRectangle(body.toFloat(), 4.0f);
    return body.toFloat();
}

// The reduction history as one line through max(count, 1) points, oldest first.
template <typename PointAt>
juce::Path historyPath(int historyCount, PointAt pointAt)
{
    // An empty history still asks for point 0, so the callers read history[0] even then. The count
    // must not exceed the length of the array they index.
    const int n = std::max(historyCount, 1);
    juce::Path curve;
    for (int i = 0; i < n; ++i)
    {
        // The last index is passed as at least 1 because callers divide by it.
        const auto p = pointAt(i, std::max(n - 1, 1));
        if (i == 0)
            curve.startNewSubPath(p);
        else
            curve.lineTo(p);
    }
    return curve;
}
} // namespace

void LimiterMeterDisplay::paint(juce::Graphics& g)
{
    paintFrame(g, getWidth(), getHeight());
    auto [header, body] = meterLayout(getWidth(), getHeight());
    const auto& s = snapshot;
    drawText(g, "GR", takeLeft(header, 28), theme::textDim(), 10.0f, true);
    // Taken off the right before the reduction text, which fills what is left of the header.
    const auto ceilingArea = header.removeFromRight(std::min(header.getWidth(), 52));
    // Subtracting from zero, instead of negating, makes no reduction read "0.0" and not "-0.0".
    drawText(g, "GR " + juce::String(0.0f - juce::jlimit(0.0f, 24.0f, s.gainReductionDb), 1) + " dB", header, theme::accent(),
             10.0f, true);
    if (s.over)
        drawText(g, "OVER", ceilingArea, juce::Colour(0xffe85d4c), 10.0f, true, juce::Justification::centredRight);
    else
        drawText(g, "CEIL " + juce::String(s.ceilingDb, 1), ceilingArea, theme::textDim(), 10.0f, true,
                 juce::Justification::centredRight);

    // The meters and gaps use 16 + 2 + 16 + 4 + 16 + 2 = 56 px, which leaves the last meter its
    // 16. A changed width here lands on that one.
    auto column = takeLeft(body, 72);
    paintVerticalMeter(g, takeLeft(column, 16), s.inputLeftDb, "IL", limiterMeterStyle);
    takeLeft(column, 2);
    paintVerticalMeter(g, takeLeft(column, 16), s.inputRightDb, "IR", limiterMeterStyle);
    takeLeft(column, 4);
    paintVerticalMeter(g, takeLeft(column, 16), s.outputLeftDb, "OL", limiterMeterStyle);
    takeLeft(column, 2);
    paintVerticalMeter(g, column, s.outputRightDb, "OR", limiterMeterStyle);

    const auto graph = paintHistoryArea(g, body);
    for (float v : { 0.0f, 1.0f, 3.0f, 6.0f, 12.0f })
    {
        // Zero is at the top and 12 dB at the bottom, so the 3 dB line lies a quarter of the way
        // down.
        const float y = graph.getY() + v / 12.0f * graph.getHeight();
        if (graph.getWidth() > 0.0f)
        {
            g.setColour(theme::outline().withAlpha((juce::uint8) 89));
            g.fillRect(graph.getX(), std::floor(y), graph.getWidth(), 1.0f);
        }
        drawText(g, v == 0.0f ? juce::String("0") : "-" + juce::String((int) v),
                 juce::Rectangle<float>(graph.getRight() - 22.0f, y - 6.0f, 20.0f, 12.0f).toNearestInt(),
                 theme::textDim().withAlpha((juce::uint8) 178), 8.0f, false, juce::Justification::centredRight);
    }
    // The curve hangs from the top and stops 24 px short of the right edge, clear of the scale's
    // numbers. Values are cut at 12 dB although the header reads up to 24: 6 dB in a graph 102 px
    // high is drawn 50 px down.
    const auto curve = historyPath(s.historyCount, [&](int i, int last) {
        return juce::Point<float>(graph.getX() + (float) i * (graph.getWidth() - 24.0f) / (float) last,
                                  graph.getY() + juce::jlimit(0.0f, 12.0f, s.history[(size_t) i]) / 12.0f
                                                     * (graph.getHeight() - 2.0f));
    });
    g.setColour(theme::accent().withAlpha((juce::uint8) 230));
    g.strokePath(curve, juce::PathStrokeType(1.6f));
}

void GainReductionMeter::paint(juce::Graphics& g)
{
    paintFrame(g, getWidth(), getHeight());
    auto [header, body] = meterLayout(getWidth(), getHeight());
    const auto& s = snapshot;
    drawText(g, "GR", takeLeft(header, 28), theme::textDim(), 10.0f, true);
    drawText(g, juce::String(juce::jlimit(0.0f, 24.0f, s.gainReductionDb), 1) + " dB", header, theme::accent(), 10.0f,
             true, juce::Justification::centredRight);

    // 16 + 4 px go to the first meter and the gap, leaving 16 for the second.
    auto column = takeLeft(body, 36);
    paintVerticalMeter(g, takeLeft(column, 16), s.inputDb, "IN", compMeterStyle);
    takeLeft(column, 4);
    paintVerticalMeter(g, column, s.outputDb, "OUT", compMeterStyle);

    const auto graph = paintHistoryArea(g, body);
    const float bottom = graph.getBottom();
    // Unlike the limiter's graph, reduction rises from the bottom, on a scale of 18 dB: in a graph
    // 92 px high, 3 dB lies 15 px up. The curve and the guide lines both use this, so they stay
    // aligned.
    const auto yFor = [&](float reduction) { return bottom - reduction / 18.0f * (graph.getHeight() - 2.0f); };
    const auto curve = historyPath(s.historyCount, [&](int i, int last) {
        return juce::Point<float>(graph.getX() + (float) i * graph.getWidth() / (float) last,
                                  yFor(juce::jlimit(0.0f, 18.0f, s.history[(size_t) i])));
    });
    // The fill works on a copy closed along the bottom; the curve itself stays open, so its stroke
    // does not outline the sides and base.
    auto area = curve;
    area.lineTo(graph.getRight(), bottom);
    area.lineTo(graph.getX(), bottom);
    area.closeSubPath();
    g.setColour(theme::accent().withAlpha((juce::uint8) 56));
    g.fillPath(area);
    g.setColour(theme::accent());
    g.strokePath(curve, juce::PathStrokeType(1.6f));
    if (graph.getWidth() > 0.0f)
    {
        g.setColour(theme::outline().withAlpha((juce::uint8) 128));
        for (float v : { 3.0f, 6.0f, 12.0f })
            g.fillRect(graph.getX(), std::floor(yFor(v)), graph.getWidth(), 1.0f);
    }
}
