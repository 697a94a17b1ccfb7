/*
 * Draws an EQ's response and turns mouse gestures into band edits. Everything works on a local
 * copy of the bands: setBands replaces it, the mouse handlers change it for immediate feedback and
 * report through the callbacks, and paint reads it. Frequency and gain are mapped to pixels by two
 * pairs of inverse functions that drawing, hit testing and dragging share, so a node is grabbed
 * where it is drawn. A drag lives from mouseDown to mouseUp in dragBand, with qDragging choosing
 * between moving the node and changing its Q.
 */
#include "mixfx_ui/ParametricEqGraph.h"

#include "mixfx/ParametricEq.h"
#include "ui/ThemeColours.h"

#include <cmath>

namespace
{
constexpr float plotInset = 8.0f;
constexpr float minGain = -24.0f;
constexpr float maxGain = 24.0f;
constexpr float qDoublingPixels = 60.0f;
constexpr float wheelQFactor = 1.08f;

// For these types the node stays on the 0 dB line, and a drag changes the frequency but not the
// stored gain.
bool sitsOnZeroLine(EqFilterType type) noexcept
{
    return type == EqFilterType::LowPass || type == EqFilterType::HighPass || type == EqFilterType::Notch;
}

float toDb(float magnitude) noexcept
{
    // The inner floor keeps log10 away from zero: a magnitude of 0 becomes -120 dB and is then
    // raised to -48. gainToY clamps once more, so such a point lies on the -24 dB edge.
    return std::max(20.0f * std::log10(std::max(magnitude, 1.0e-6f)), -48.0f);
}
} // namespace

void ParametricEqGraph::setBands(const ParametricEqState& state, double rate, int selected)
{
    bands = state;
    // The later loops index the array up to this count without checks of their own, so it is
    // limited first.
    bands.numBands = juce::jlimit(0, maxEqBands, bands.numBands);
    for (int i = 0; i < bands.numBands; ++i)
        bands.bands[(size_t) i].sanitize();
    sampleRate = rate > 0.0 ? rate : 44100.0;
    // A negative selection becomes 0 and one past the end becomes the last band: 5 with three
    // bands gives 2. With no bands it stays 0, so users of the index still have to compare it with
    // numBands.
    selectedBand = selected < 0 ? 0 : std::min(selected, std::max(bands.numBands - 1, 0));
    repaint();
}

float ParametricEqGraph::frequencyToX(float freqHz) const noexcept
{
    const float w = (float) getWidth();
    // The range of 20 to 20000 Hz is a ratio of 1000, hence the divisor. In a 616 px wide graph
    // the plot is 600 px, and 200 Hz lies a third of the way along, at x = 208.
    return plotInset
           + std::log(juce::jlimit(20.0f, 20000.0f, freqHz) / 20.0f) / std::log(1000.0f) * (w - 2.0f * plotInset);
}

float ParametricEqGraph::xToFrequency(float x) const noexcept
{
    // Inverse of frequencyToX: x = 208 in a 616 px graph gives 200 Hz. The minimum of 1 avoids
    // dividing by zero in a very narrow component, and positions outside the plot give the end
    // frequencies.
    const float t = juce::jlimit(0.0f, 1.0f, (x - plotInset) / std::max((float) getWidth() - 2.0f * plotInset, 1.0f));
    return 20.0f * std::pow(1000.0f, t);
}

float ParametricEqGraph::gainToY(float gainDb) const noexcept
{
    const float h = (float) getHeight();
    // Y grows downwards, so the distance is measured from the maximum gain, over a span of 48 dB.
    // At a height of 208 px, +12 dB lies a quarter down the 192 px plot, at y = 56.
    return plotInset + (maxGain - juce::jlimit(minGain, maxGain, gainDb)) / 48.0f * (h - 2.0f * plotInset);
}

float ParametricEqGraph::yToGain(float y) const noexcept
{
    const float u = juce::jlimit(0.0f, 1.0f, (y - plotInset) / std::max((float) getHeight() - 2.0f * plotInset, 1.0f));
    return maxGain - 48.0f * u;
}

juce::Point<float> ParametricEqGraph::nodePosition(int band) const noexcept
{
    // The index is not checked; callers pass one below numBands.
    const auto& b = bands.bands[(size_t) band];
    return { frequencyToX(b.freqHz), gainToY(sitsOnZeroLine(b.type) ? 0.0f : b.gainDb) };
}

int ParametricEqGraph::hitTestBand(juce::Point<float> point) const
{
    int best = -1;
    float bestDistance = hitRadius;
    for (int i = 0; i < bands.numBands; ++i)
    {
        const float distance = nodePosition(i).getDistanceFrom(point);
        // The nearest node within the radius wins. The strict comparison gives a tie to the lower
        // index and rejects a distance of exactly hitRadius; -1 means no node was close enough.
        // Bypassed bands can be hit too.
        if (distance < bestDistance)
        {
            best = i;
            bestDistance = distance;
        }
    }
    return best;
}

void ParametricEqGraph::mouseDown(const juce::MouseEvent& e)
{
    const auto position = e.position;
    dragBand = hitTestBand(position);
    qDragging = false;
    if (dragBand >= 0)
    {
        // The owner may answer the selection with setBands, so the Q below is read only after the
        // callback.
        selectedBand = dragBand;
        if (onBandSelected)
            onBandSelected(dragBand);
        if (e.mods.isShiftDown() || e.mods.isCtrlDown() || e.mods.isAltDown())
        {
            // With Shift, Ctrl or Alt held the drag edits Q, and returning here keeps the press
            // itself from moving the node.
            qDragging = true;
            qAtPress = bands.bands[(size_t) dragBand].q;
            yAtPress = position.y;
            return;
        }
    }
    // A plain press already moves the node to the pointer, before any drag. If no node was hit,
    // dragTo returns at once.
    dragTo(position);
}

void ParametricEqGraph::mouseDrag(const juce::MouseEvent& e) { dragTo(e.position); }

void ParametricEqGraph::dragTo(juce::Point<float> position)
{
    // Checked on each move, because a setBands call during the drag can leave fewer bands.
    if (dragBand < 0 || dragBand >= bands.numBands)
        return;
    auto& band = bands.bands[(size_t) dragBand];
    if (qDragging)
    {
        // Computed from the values at the press, not from the last move, so returning to the start
        // restores the Q. From 0.7, moving up 60 px gives 1.4 and moving down 60 px gives 0.35.
        band.q = juce::jlimit(0.1f, 20.0f, qAtPress * std::pow(2.0f, (yAtPress - position.y) / qDoublingPixels));
        if (onBandQChanged)
            onBandQChanged(dragBand, band.q);
        repaint();
        return;
    }
    // Without a listener the node does not move, whereas a Q drag changes the local copy either
    // way.
    if (!onBandMoved)
        return;
    band.freqHz = juce::jlimit(20.0f, 20000.0f, xToFrequency(position.x));
    if (!sitsOnZeroLine(band.type))
        band.gainDb = juce::jlimit(minGain, maxGain, yToGain(position.y));
    onBandMoved(dragBand, band.freqHz, band.gainDb);
    repaint();
}

void ParametricEqGraph::mouseUp(const juce::MouseEvent&)
{
    dragBand = -1;
    qDragging = false;
}

void ParametricEqGraph::mouseDoubleClick(const juce::MouseEvent& e)
{
    const int hit = hitTestBand(e.position);
    if (hit < 0)
    {
        // A double-click on empty space asks the owner for a new band at the pointer; nothing is
        // added locally, so it appears with the next setBands.
        if (onAddBand)
            onAddBand(xToFrequency(e.position.x), juce::jlimit(minGain, maxGain, yToGain(e.position.y)));
        return;
    }
    selectedBand = hit;
    if (onBandSelected)
        onBandSelected(hit);
    if (onResetBand)
        onResetBand(hit);
}

void ParametricEqGraph::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    const int hit = hitTestBand(e.position);
    // Away from any node the wheel acts on the selected band.
    const int band = hit >= 0 ? hit : selectedBand;
    if (band < 0 || band >= bands.numBands)
        return;
    selectedBand = band;
    if (onBandSelected)
        onBandSelected(band);
    auto& q = bands.bands[(size_t) band].q;
    // One event is one step of 8 %, whatever the size of the delta; nine steps roughly double the
    // Q.
    q = juce::jlimit(0.1f, 20.0f, wheel.deltaY >= 0.0f ? q * wheelQFactor : q / wheelQFactor);
    if (onBandQChanged)
        onBandQChanged(band, q);
    repaint();
}

juce::String ParametricEqGraph::frequencyLabel(float freqHz)
{
    if (freqHz < 1000.0f)
        return juce::String((int) freqHz);
    const float v = freqHz / 1000.0f;
    // The tolerance absorbs rounding in the division: 2000 gives "2k" and 1500 gives "1.5k".
    const bool whole = std::abs(v - std::round(v)) < 0.01f;
    return (whole ? juce::String((int) std::round(v)) : juce::String(v, 1)) + "k";
}

juce::String ParametricEqGraph::gainLabel(float gainDb)
{
    if (std::abs(gainDb) < 0.01f)
        return "0";
    // Negative numbers bring their own sign, so only the plus is added. Fractions are cut off: 6.7
    // gives "+6".
    return (gainDb > 0.0f ? "+" : "") + juce::String((int) gainDb);
}

void ParametricEqGraph::paint(juce::Graphics& g)
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    g.setColour(theme::field());
    g.fillRoundedRectangle(getLocalBounds().toFloat(), 8.0f);
    g.setColour(theme::outline());
    g.drawRoundedRectangle(0.5f, 0.5f, std::max(w - 1.0f, 0.0f), std::max(h - 1.0f, 0.0f), 8.0f, 1.0f);
    // Painted from back to front, so the nodes end up above the curves. Without bands only the
    // background and grid remain.
    paintGrid(g);
    if (bands.numBands <= 0)
        return;
    paintCurves(g);
    paintNodes(g);
}

void ParametricEqGraph::paintGrid(juce::Graphics& g) const
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    g.setColour(theme::outline().withAlpha((juce::uint8) 191));
    // Rounded down to whole pixels so that the thin lines stay sharp.
    const float zeroY = std::floor(gainToY(0.0f));
    g.drawLine(4.0f, zeroY, w - 4.0f, zeroY);

    g.setColour(theme::textDim().withAlpha((juce::uint8) 71));
    // The lines are inset 4 px at both ends, so a component of 8 px or less has no room for them.
    if (w - 4.0f > 4.0f)
        for (float gain : { -24.0f, -12.0f, -6.0f, 6.0f, 12.0f, 24.0f })
            g.fillRect(4.0f, std::floor(gainToY(gain)), w - 8.0f, 1.0f);
    if (h - 4.0f > 4.0f)
        for (float f : { 50.0f, 100.0f, 200.0f, 500.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f })
            g.fillRect(std::floor(frequencyToX(f)), 4.0f, 1.0f, h - 8.0f);

    g.setFont(theme::font(9.0f));
    g.setColour(theme::textDim().withAlpha((juce::uint8) 178));
    for (float f : { 20.0f, 50.0f, 100.0f, 200.0f, 500.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f, 20000.0f })
        g.drawText(frequencyLabel(f), juce::Rectangle<float>(std::floor(frequencyToX(f)) - 16.0f, h - 14.0f, 32.0f, 12.0f),
                   juce::Justification::centred, true);
    g.setColour(theme::textDim().withAlpha((juce::uint8) 184));
    for (float gain : { 24.0f, 12.0f, 6.0f, 0.0f, -6.0f, -12.0f, -24.0f })
        g.drawText(gainLabel(gain), juce::Rectangle<float>(4.0f, std::floor(gainToY(gain)) - 7.0f, 28.0f, 12.0f),
                   juce::Justification::centredLeft, true);
}

juce::Path ParametricEqGraph::curvePath(const std::function<float(float)>& magnitudeAt) const
{
    juce::Path path;
    // About one sample per pixel; the minimum of 96 also keeps n - 1 from reaching zero.
    const int n = std::max(getWidth(), 96);
    for (int k = 0; k < n; ++k)
    {
        // Equal steps in k are equal steps along the log axis, from 20 Hz at k = 0 to 20 kHz at
        // the last sample.
        const float f = 20.0f * std::pow(1000.0f, (float) k / (float) (n - 1));
        const juce::Point<float> point(frequencyToX(f), gainToY(toDb(magnitudeAt(f))));
        if (k == 0)
            path.startNewSubPath(point);
        else
            path.lineTo(point);
    }
    return path;
}

void ParametricEqGraph::paintCurves(juce::Graphics& g) const
{
    const juce::PathStrokeType thin(1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    const juce::PathStrokeType selected(1.8f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);
    for (int i = 0; i < bands.numBands; ++i)
    {
        const auto& band = bands.bands[(size_t) i];
        if (band.bypass)
            continue;
        const bool isSelected = i == selectedBand;
        g.setColour(theme::accent().withAlpha((juce::uint8) (isSelected ? 115 : 41)));
        // Passing one band with a count of 1 gives that band's own response.
        g.strokePath(curvePath([&](float f) { return eqMagnitudeAt(&band, 1, f, sampleRate); }),
                     isSelected ? selected : thin);
    }
    // The combined curve goes on top. When the whole EQ is bypassed it becomes a fainter flat
    // line, since a magnitude of 1 is 0 dB.
    g.setColour(theme::accent().withAlpha((juce::uint8) (bands.bypass ? 89 : 242)));
    g.strokePath(curvePath([&](float f) {
                     return bands.bypass ? 1.0f : eqMagnitudeAt(bands.bands.data(), bands.numBands, f, sampleRate);
                 }),
                 juce::PathStrokeType(2.4f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
}

void ParametricEqGraph::paintNodes(juce::Graphics& g) const
{
    for (int i = 0; i < bands.numBands; ++i)
    {
        const auto& band = bands.bands[(size_t) i];
        const bool isSelected = i == selectedBand;
        const auto centre = nodePosition(i);
        if (isSelected)
        {
            g.setColour(theme::accent().withAlpha((juce::uint8) 76));
            g.fillEllipse(juce::Rectangle<float>(30.0f, 30.0f).withCentre(centre));
            g.setColour(juce::Colours::white.withAlpha((juce::uint8) 242));
            g.drawEllipse(juce::Rectangle<float>(26.0f, 26.0f).withCentre(centre), 2.0f);
        }
        const float radius = isSelected ? 10.0f : 6.5f;
        const auto node = juce::Rectangle<float>(2.0f * radius, 2.0f * radius).withCentre(centre);
        // Bypass takes precedence over selection in the fill colour; the halo, size and outline
        // still show the selection.
        g.setColour(band.bypass ? theme::textDim() : isSelected ? juce::Colour(0xffff7049) : theme::accent());
        g.fillEllipse(node);
        if (isSelected)
        {
            g.setColour(juce::Colours::white);
            g.drawEllipse(node, 2.2f);
        }
        else
        {
            g.setColour(juce::Colours::black.withAlpha((juce::uint8) 217));
            g.drawEllipse(node, 1.0f);
        }

        // The number sits just above the node, and a larger node needs the larger offset: its
        // label ends 14 px above the centre, clear of the 10 px radius.
        const juce::Rectangle<int> label((int) centre.x - 18, (int) centre.y - (isSelected ? 28 : 24), 36, 14);
        g.setFont(theme::font(isSelected ? 11.0f : 10.0f, juce::Font::bold));
        g.setColour(juce::Colours::black.withAlpha((juce::uint8) 191));
        g.drawText(juce::String(i + 1), label.translated(1, 1), juce::Justification::centred, false);
        g.setColour(juce::Colours::white);
        g.drawText(juce::String(i + 1), label, juce::Justification::centred, false);
    }
}
