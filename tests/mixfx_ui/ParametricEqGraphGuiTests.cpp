/*
 * Tests the EQ graph's mouse handling, its limits and its axis texts. Gestures go through a real
 * window peer, so double-clicks and modifiers are recognised by the framework, and the fixture
 * records each callback the graph makes. Expected frequencies and gains are taken from the graph's
 * own coordinate conversions, so those tests do not depend on its margins. The bands stay as the
 * fixture set them, because its callbacks only record and never pass a change back.
 */
#include "mixfx_ui/ParametricEqGraph.h"
#include "mixfx_ui/PeerMouse.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// A graph of 400 x 200 with the flat three bands; every callback is recorded.
struct GraphFixture
{
    GraphFixture()
    {
        graph.setBounds(0, 0, 400, 200);
        graph.setBands(flatParametricEqState(), 44100.0, 0);
        graph.onBandSelected = [this](int band) { selected.push_back(band); };
        graph.onBandMoved = [this](int band, float f, float g) { moved.push_back({ band, f, g }); };
        graph.onBandQChanged = [this](int band, float q) { qs.push_back({ band, q }); };
        graph.onAddBand = [this](float f, float g) { added.push_back({ f, g }); };
        graph.onResetBand = [this](int band) { reset.push_back(band); };
    }

    struct Move
    {
        int band;
        float freq, gain;
    };
    struct Q
    {
        int band;
        float q;
    };
    struct Add
    {
        float freq, gain;
    };

    ParametricEqGraph graph;
    std::vector<int> selected, reset;
    std::vector<Move> moved;
    std::vector<Q> qs;
    std::vector<Add> added;
};
} // namespace

TEST(ParametricEqGraph, aPlainPressMovesTheNodeToThePointer)
{
    GraphFixture f;
    zarvik::test::PeerMouse mouse(f.graph);
    const auto node = f.graph.nodePosition(1);
    // The offset of 10 and 12 px is about 15.6 px from the node, inside the 28 px reach. The node
    // jumps to the pointer itself; the distance at which it was caught is not kept.
    const juce::Point<float> pointer(node.x + 10.0f, node.y - 12.0f);
    mouse.press(pointer);
    ASSERT_EQ(f.selected, std::vector<int> { 1 });
    ASSERT_EQ(f.moved.size(), 1u);
    EXPECT_EQ(f.moved[0].band, 1);
    EXPECT_NEAR(f.moved[0].freq, f.graph.xToFrequency(pointer.x), 1.0e-3f);
    EXPECT_NEAR(f.moved[0].gain, f.graph.yToGain(pointer.y), 1.0e-4f);

    // Dragging far outside the component keeps the reported values inside their ranges.
    mouse.drag({ -300.0f, -500.0f });
    mouse.release({ -300.0f, -500.0f });
    EXPECT_FLOAT_EQ(f.moved.back().freq, 20.0f);
    EXPECT_FLOAT_EQ(f.moved.back().gain, 24.0f);
}

TEST(ParametricEqGraph, shiftPlusSixtyPixelsUpDoublesQAndNeverMovesTheNode)
{
    GraphFixture f;
    zarvik::test::PeerMouse mouse(f.graph);
    const auto node = f.graph.nodePosition(1); // Peak at Q 0.8
    mouse.press(node, juce::ModifierKeys::shiftModifier);
    mouse.drag(node.translated(0.0f, -60.0f), juce::ModifierKeys::shiftModifier);
    ASSERT_FALSE(f.qs.empty());
    EXPECT_EQ(f.qs.back().band, 1);
    // Q follows the distance from the press point: 60 px up gives 0.8 x 2 = 1.6. The next drag
    // goes 2000 px down from the same point and stops at the lower limit of 0.1.
    EXPECT_NEAR(f.qs.back().q, 1.6f, 1.0e-4f);
    mouse.drag(node.translated(0.0f, 2000.0f), juce::ModifierKeys::shiftModifier);
    mouse.release(node);
    EXPECT_FLOAT_EQ(f.qs.back().q, 0.1f);
    // The release comes without Shift, and even that must not turn the gesture into a move.
    EXPECT_TRUE(f.moved.empty());
}

TEST(ParametricEqGraph, doubleClicksAddOnEmptySpaceAndResetOnANode)
{
    GraphFixture f;
    zarvik::test::PeerMouse mouse(f.graph);
    const juce::Point<float> empty(300.0f, 40.0f);
    // Makes sure the point is free; near a node the double-click would reset a band instead of
    // adding one.
    ASSERT_EQ(f.graph.hitTestBand(empty), -1);
    mouse.doubleClick(empty);
    ASSERT_EQ(f.added.size(), 1u);
    EXPECT_NEAR(f.added[0].freq, f.graph.xToFrequency(empty.x), 1.0e-3f);
    EXPECT_NEAR(f.added[0].gain, f.graph.yToGain(empty.y), 1.0e-4f);
    EXPECT_TRUE(f.reset.empty());

    // Without the gap, the next clicks could count as the third and fourth of the same series
    // rather than a new double-click.
    mouse.pause();
    mouse.doubleClick(f.graph.nodePosition(2));
    EXPECT_EQ(f.reset, std::vector<int> { 2 });
    EXPECT_EQ(f.added.size(), 1u);
}

TEST(ParametricEqGraph, aPressHitsANodeOnlyStrictlyInsideTwentyEightPixels)
{
    struct Case
    {
        float distance;
        bool hits;
    };
    const Case cases[] = { { 27.9f, true }, { 28.0f, false }, { 0.0f, true } };
    for (const auto& c : cases)
    {
        // Each distance gets a fresh graph, so the recorded counts belong to one click only.
        GraphFixture f;
        zarvik::test::PeerMouse mouse(f.graph);
        const auto node = f.graph.nodePosition(1);
        // The offset is purely vertical, so it is the exact distance to the node.
        mouse.click({ node.x, node.y + c.distance });
        EXPECT_EQ(f.selected.size(), c.hits ? 1u : 0u) << c.distance;
        EXPECT_EQ(f.moved.size(), c.hits ? 1u : 0u) << c.distance;
    }
}

TEST(ParametricEqGraph, setBandsClampsCountAndSelectionAndEqualDistancesPickTheLowerBand)
{
    auto state = flatParametricEqState();
    state.numBands = 12;
    // All bands become equal, so their nodes lie on one spot and a press there is a tie: asking at
    // node 5 has to give band 0.
    for (auto& band : state.bands)
        band = state.bands[0];
    ParametricEqGraph graph;
    graph.setBounds(0, 0, 300, 160);
    // A count of 12 is cut to 8 and selection 20 to the last band, 7; below, -3 becomes 0. A
    // sample rate of 0 has to be accepted too.
    graph.setBands(state, 0.0, 20);
    EXPECT_EQ(graph.getBands().numBands, 8);
    EXPECT_EQ(graph.getSelectedBand(), 7);
    EXPECT_EQ(graph.hitTestBand(graph.nodePosition(5)), 0);
    graph.setBands(state, 44100.0, -3);
    EXPECT_EQ(graph.getSelectedBand(), 0);
}

TEST(ParametricEqGraph, axisLabels)
{
    const std::pair<float, const char*> frequencies[] = { { 20.0f, "20" },     { 500.0f, "500" },  { 1000.0f, "1k" },
                                                          { 10000.0f, "10k" }, { 20000.0f, "20k" }, { 2500.0f, "2.5k" } };
    for (const auto& [f, text] : frequencies)
        EXPECT_EQ(ParametricEqGraph::frequencyLabel(f), text) << f;
    // Positive gains carry a plus sign, but a value that rounds to zero, such as 0.005, is a plain
    // 0.
    const std::pair<float, const char*> gains[] = { { 24.0f, "+24" }, { 0.0f, "0" }, { -6.0f, "-6" }, { 0.005f, "0" } };
    for (const auto& [g, text] : gains)
        EXPECT_EQ(ParametricEqGraph::gainLabel(g), text) << g;
}
