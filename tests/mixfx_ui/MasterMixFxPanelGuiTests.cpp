/*
 * Drives the master effects panel against a real processor and checks both directions between
 * them. Knobs, toggles and presets work on the processor's parameter tree, while EQ edits leave
 * through onMasterEqChanged, where the fixture records each state and passes it on to the
 * processor. Slides are stepped by hand with settle, and clicks made with triggerClick take effect
 * only once messages have run. Where a state comparison is not enough, a song is rendered and
 * compared bit by bit.
 */
#include "mixfx/MixFxPresets.h"
#include "mixfx_ui/MasterMixFxPanel.h"
#include "online/MessageThreadWait.h"
#include "processor/ProcessorFixtures.h"
#include "ui/ThemeColours.h"
#include "ui/ThemeLook.h"

#include <gtest/gtest.h>

namespace
{
using Slot = MasterMixFxPanel::Slot;

// Every parameter write of the processor, in the order the host would see them.
struct ParameterLog final : juce::AudioProcessorListener
{
    // Listens from construction to destruction, so a log has to be declared after the fixture that
    // owns its processor; it is then destroyed first and removes itself from a processor that
    // still exists.
    explicit ParameterLog(ZarvikTrelmProcessor& p) : processor(p) { processor.addListener(this); }
    ~ParameterLog() override { processor.removeListener(this); }

    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
    {
        // The host callback gives only an index, which is looked up in the processor's own
        // parameter list. Parameters without an ID fail the cast and are skipped. The value is
        // ignored, because the log is about which writes came and in what order.
        if (auto* p = dynamic_cast<juce::RangedAudioParameter*>(processor.getParameters()[index]))
            if (watched.isEmpty() || watched.contains(p->getParameterID()))
                ids.add(p->getParameterID());
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}

    ZarvikTrelmProcessor& processor;
    juce::StringArray watched; // empty: every parameter
    juce::StringArray ids;
};

// Reads the value in the parameter's own unit, such as ms or dB, not the normalised 0 to 1. An
// unknown ID gives a null pointer here, so the ID must exist.
float parameterValue(ZarvikTrelmProcessor& processor, const char* id)
{
    return processor.getParameterTree().getRawParameterValue(id)->load();
}

struct PanelFixture
{
    PanelFixture()
    {
        zarvik::test::resetProcessWideStores();
        panel.setBounds(0, 0, 1040, 760);
        // Plays the part of the panel's owner: the state is recorded first, then stored in the
        // processor, and only then are the parameters synced, since the sync call takes no state
        // of its own.
        panel.onMasterEqChanged = [this](const ParametricEqState& s) {
            published.push_back(s);
            processor.setMasterEqState(s);
            processor.syncMasterEqParameters();
        };
    }

    // Runs a slide to its end at once, without waiting for a timer. It returns immediately when
    // nothing is moving.
    void settle()
    {
        while (panel.isAnimating())
            panel.advanceAnimation();
    }

    // The processor must stay declared before the panel: the panel is built from its parameter
    // tree and has to be destroyed before it.
    ZarvikTrelmProcessor processor;
    MasterMixFxPanel panel { processor.getParameterTree() };
    std::vector<ParametricEqState> published;
};

// Compares only the bands in use. The ASSERT on the count leaves this helper before the loop could
// read unmatched bands, but it does not end the calling test.
void expectSameEq(const ParametricEqState& a, const ParametricEqState& b)
{
    EXPECT_EQ(a.bypass, b.bypass);
    ASSERT_EQ(a.numBands, b.numBands);
    for (int i = 0; i < a.numBands; ++i)
        EXPECT_TRUE(a.bands[(size_t) i] == b.bands[(size_t) i]) << i;
}

// Plays the fixture song for 200 blocks of 512 samples, 102400 in all or about 2.3 seconds at
// 44100 Hz, and joins the blocks into one buffer. The block is cleared before each call because it
// still holds the previous output.
juce::AudioBuffer<float> renderSong(ZarvikTrelmProcessor& processor)
{
    zarvik::test::loadSong(processor, zarvik::test::laneFixtureBeat());
    processor.prepareToPlay(44100.0, 512);
    processor.setPlaying(true);
    juce::AudioBuffer<float> all(2, 512 * 200), block(2, 512);
    juce::MidiBuffer midi;
    for (int b = 0; b < 200; ++b)
    {
        block.clear();
        processor.processBlock(block, midi);
        for (int ch = 0; ch < 2; ++ch)
            all.copyFrom(ch, b * 512, block, ch, 0, 512);
    }
    processor.releaseResources();
    return all;
}
} // namespace

TEST(MasterMixFxPanel, cardHeightsFollowThePageAndThePanelHeight)
{
    PanelFixture f;
    struct Case
    {
        Slot slot;
        int at760, at400;
    };
    // The heights at 400 are not simply cut to the panel: Delay keeps 420, and Reverb and Limiter
    // keep 460, which is more than the panel has.
    const Case cases[] = { { Slot::Eq, 496, 360 },     { Slot::Compressor, 476, 380 }, { Slot::Delay, 526, 420 },
                           { Slot::Reverb, 546, 460 }, { Slot::Limiter, 546, 460 } };
    for (const auto& c : cases)
    {
        // The previous pass left the panel at 400, so the tall size has to be set again before the
        // page is shown.
        f.panel.setBounds(0, 0, 1040, 760);
        f.panel.showSlot(c.slot);
        f.settle();
        EXPECT_EQ(f.panel.cardHeight(), c.at760) << (int) c.slot;
        // The card stands on the panel's bottom edge: for the EQ page its top is at 760 - 496 =
        // 264.
        EXPECT_EQ(f.panel.cardTop(), 760 - c.at760) << (int) c.slot;
        f.panel.setBounds(0, 0, 1040, 400);
        EXPECT_EQ(f.panel.cardHeight(), c.at400) << (int) c.slot;
    }
}

TEST(MasterMixFxPanel, opensSlidesOutAndOnlyTheShownPageIsVisible)
{
    PanelFixture f;
    int dismissed = 0;
    f.panel.onDismissed = [&] { ++dismissed; };
    f.panel.dismiss(); // never opened: hides at once, no callback
    EXPECT_FALSE(f.panel.isVisible());
    EXPECT_EQ(dismissed, 0);

    f.panel.showSlot(Slot::Reverb);
    f.settle();
    EXPECT_TRUE(f.panel.isOpen());
    EXPECT_EQ(f.panel.getTitle(), "MASTER REVERB");
    EXPECT_TRUE(f.panel.reverbDisplay.isVisible());
    EXPECT_TRUE(f.panel.reverbDisplay.isPolling());
    f.panel.showSlot(Slot::Eq); // already up: only the page changes
    // There is no settle call after the page change, so full progress here means that no new slide
    // was started.
    EXPECT_EQ(f.panel.getProgress(), 1.0f);
    EXPECT_FALSE(f.panel.reverbDisplay.isVisible());
    EXPECT_FALSE(f.panel.reverbDisplay.isActive());
    EXPECT_TRUE(f.panel.eq.graph.isVisible());

    // A press on the backdrop above the card closes the panel.
    const auto backdrop = juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), { 100.0f, 20.0f }, {},
                                           1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &f.panel, &f.panel, juce::Time::getCurrentTime(),
                                           { 100.0f, 20.0f }, juce::Time::getCurrentTime(), 1, false);
    // The press at y = 20 lies well above the EQ card, whose top is at 264 for this panel height.
    f.panel.mouseDown(backdrop);
    // Closing has two stages: isOpen turns false with the press, while hiding is checked after the
    // slide has run out.
    EXPECT_FALSE(f.panel.isOpen());
    f.settle();
    EXPECT_FALSE(f.panel.isVisible());
    EXPECT_EQ(dismissed, 1);
    EXPECT_EQ(f.panel.getTitle(), "MASTER EQ");
}

TEST(MasterMixFxPanel, aClosedPanelsDisplaysStopPolling)
{
    PanelFixture f;
    auto& p = f.panel;
    // The displays are of different types, so each poll check is wrapped in a function to let one
    // loop cover them all.
    const std::pair<Slot, std::function<bool()>> cases[] = {
        { Slot::Compressor, [&] { return p.compressorMeter.isPolling(); } },
        { Slot::Delay, [&] { return p.delayDisplay.isPolling(); } },
        { Slot::Reverb, [&] { return p.reverbDisplay.isPolling(); } },
        { Slot::Limiter, [&] { return p.limiterDisplay.isPolling(); } },
    };
    for (const auto& [slot, polling] : cases)
    {
        p.showSlot(slot);
        f.settle();
        EXPECT_TRUE(polling()) << (int) slot;
        p.dismiss();
        f.settle();
        EXPECT_FALSE(p.isVisible());
        EXPECT_FALSE(polling()) << (int) slot;
    }
}

TEST(MasterMixFxPanel, limiterTogglesShowTheAccentWhileOn)
{
    PanelFixture f;
    theme::Look look;
    f.panel.setLookAndFeel(&look);
    f.panel.showSlot(Slot::Limiter);
    f.settle();
    auto& tree = f.processor.getParameterTree();
    auto& page = f.panel.limiterPage;
    // Paints the whole panel and reads one pixel, 5 px in from the toggle's left edge at half its
    // height. The point is converted to panel coordinates because the image covers the panel, not
    // the toggle.
    const auto fillOf = [&](juce::Component& toggle)
    {
        const auto image = f.panel.createComponentSnapshot(f.panel.getLocalBounds(), false);
        const auto at = f.panel.getLocalPoint(&toggle, juce::Point<int>(5, toggle.getHeight() / 2));
        return image.getPixelAt(at.x, at.y);
    };
    // The red and green differences together must stay below 40, which leaves room for blending.
    // Blue is not compared.
    const auto isAccent = [](juce::Colour c)
    { return std::abs(c.getRed() - theme::accent().getRed()) + std::abs(c.getGreen() - theme::accent().getGreen()) < 40; };

    struct Case
    {
        bool bypass, truePeak;
    };
    // The two toggles are in opposite states in both cases, so each is seen on and off, and a fill
    // that ignored the state would fail.
    for (const auto& c : { Case { false, true }, Case { true, false } })
    {
        tree.getParameter("fxLimitBypass")->setValueNotifyingHost(c.bypass ? 1.0f : 0.0f);
        tree.getParameter("fxLimitTruePeak")->setValueNotifyingHost(c.truePeak ? 1.0f : 0.0f);
        // Lets queued updates reach the buttons before they are read. The ASSERT then confirms
        // that the state came across, so a wrong colour below is a matter of painting.
        zarvik::test::runPendingMessages();
        ASSERT_EQ(page.bypassButton().getToggleState(), c.bypass);
        EXPECT_EQ(isAccent(fillOf(page.bypassButton())), c.bypass) << "BYPASS " << c.bypass;
        EXPECT_EQ(isAccent(fillOf(*page.toggles[1])), c.truePeak) << "TRUE PEAK " << c.truePeak;
    }
    // The look is declared after the fixture and so is destroyed before the panel; the panel must
    // let go of it first.
    f.panel.setLookAndFeel(nullptr);
}

TEST(MasterMixFxPanel, aDelayPresetWritesTheWholeUnitInOrderEveryTimeItIsChosen)
{
    PanelFixture f;
    ParameterLog log(f.processor);
    f.panel.showSlot(Slot::Delay);
    auto& box = f.panel.delayPage.presetBox;
    const juce::StringArray order { "fxDelayTime",     "fxDelayFeedback", "fxDelayMix",      "fxDelayWidth",
                                    "fxDelayLowCut",   "fxDelayHighCut",  "fxDelayOutput",   "fxDelaySync",
                                    "fxDelayPingPong", "fxDelayBypass",   "fxDelayDivision" };
    // The processor answers detail writes by moving its macro parameters; only the
    // preset's own writes are the panel's.
    log.watched = order;
    // Bypass is switched on first so that the preset has something to undo, and the log is emptied
    // so that this write does not count as one of the preset's.
    zarvik::test::setParameter(f.processor, "fxDelayBypass", 1.0f);
    log.ids.clear();

    box.setSelectedId(3, juce::sendNotificationSync); // "SLAP"
    EXPECT_EQ(log.ids.joinIntoString(" "), order.joinIntoString(" "));
    // The box goes back to its caption, item 1, after each choice. A combo box reports only a
    // changed selection, so without this the same preset could not be chosen twice in a row.
    EXPECT_EQ(box.getSelectedId(), 1);
    EXPECT_EQ(box.getText(), "PRESETS");
    const auto slap = delayPresetByName("SLAP");
    EXPECT_NEAR(parameterValue(f.processor, "fxDelayTime"), slap.timeMs, 0.05f);
    EXPECT_NEAR(parameterValue(f.processor, "fxDelayMix"), slap.mix, 0.005f);
    EXPECT_EQ(parameterValue(f.processor, "fxDelayBypass"), 0.0f);
    EXPECT_EQ(parameterValue(f.processor, "fxDelaySync") != 0.0f, slap.sync);

    box.setSelectedId(3, juce::sendNotificationSync);
    // The second choice finds the parameters already at the preset's values and still writes them:
    // 11 parameters twice make 22 entries.
    EXPECT_EQ(log.ids.size(), 2 * order.size());
}

TEST(MasterMixFxPanel, controlsFollowTheirParametersAlsoWhileHidden)
{
    // No page is shown in this test, so the texts and states below come from construction alone.
    PanelFixture f;
    EXPECT_EQ(f.panel.delayPage.selectors[0]->box.getText(), "1/8");
    EXPECT_EQ(f.panel.reverbPage.selectors[0]->box.getText(), "ROOM");
    EXPECT_EQ(f.panel.reverbPage.selectors[1]->box.getText(), "1/32");
    EXPECT_TRUE(f.panel.limiterPage.toggles[1]->getToggleState()); // TRUE PEAK
    EXPECT_FALSE(f.panel.limiterPage.toggles[2]->getToggleState()); // AUTO REL

    zarvik::test::setParameter(f.processor, "fxReverbDecay", 4.5f);
    EXPECT_NEAR(f.panel.reverbPage.knobs[1]->slider.getValue(), 4.5, 0.01);
    // The opposite direction: a knob moved on a hidden page writes its parameter.
    f.panel.compressorPage.knobs[0]->slider.setValue(-20.0, juce::sendNotificationSync);
    EXPECT_NEAR(parameterValue(f.processor, "fxCompThresh"), -20.0f, 0.01f);
    EXPECT_EQ(f.panel.reverbPage.knobs[1]->slider.getTextValueSuffix(), " s");
}

TEST(MasterMixFxPanel, resetAfterAddingBandsPublishesTheFlatStateAndSoundsLikeAFreshFlatMaster)
{
    PanelFixture f;
    f.panel.setEqState(f.processor.getMasterEqState());
    f.panel.showSlot(Slot::Eq);
    auto& eq = f.panel.eq;
    // The add button stands in the list twice on purpose. Three flat bands plus two make five, and
    // the newest, index 4, is selected. The three clicks account for the three published states.
    for (auto* button : { &eq.addButton, &eq.addButton, &eq.bypassButton })
    {
        button->triggerClick();
        // triggerClick only posts the click, so messages have to run before the next button is
        // pressed.
        zarvik::test::runPendingMessages();
    }
    EXPECT_EQ(f.panel.getEqState().numBands, 5);
    EXPECT_EQ(f.panel.getSelectedBand(), 4);
    EXPECT_TRUE(f.processor.getMasterEqState().bypass);
    EXPECT_EQ(f.published.size(), 3u);

    eq.resetButton.triggerClick();
    zarvik::test::runPendingMessages();
    ASSERT_EQ(f.published.size(), 4u);
    expectSameEq(f.published.back(), flatParametricEqState());
    // Reset clears the bypass as well as the bands, and the bypass button follows.
    EXPECT_FALSE(eq.bypassButton.getToggleState());
    EXPECT_EQ(f.panel.getSelectedBand(), 0);
    EXPECT_EQ(eq.typeBox.getText(), "Low Shelf");

    // The second processor goes through the same set and sync calls but never had a panel, so a
    // difference in sound could only come from what the earlier edits left behind.
    ZarvikTrelmProcessor untouched;
    untouched.setMasterEqState(flatParametricEqState());
    untouched.syncMasterEqParameters();
    const auto withPanel = renderSong(f.processor);
    const auto without = renderSong(untouched);
    for (int ch = 0; ch < 2; ++ch)
        ASSERT_EQ(std::memcmp(withPanel.getReadPointer(ch), without.getReadPointer(ch),
                              sizeof(float) * (size_t) without.getNumSamples()),
                  0)
            << ch;
    // Guards the comparison above, which two silent renders would also pass.
    EXPECT_GT(without.getMagnitude(0, without.getNumSamples()), 0.01f);
}

TEST(MasterMixFxPanel, theBandEditorShowsOnlyTheRowsTheBandTypeUses)
{
    PanelFixture f;
    f.panel.showSlot(Slot::Eq);
    auto& eq = f.panel.eq;
    struct Case
    {
        int typeId;
        bool gain, slope;
    };
    // The order matters: the slope row changes with each case after the first, and the gain row is
    // both hidden and brought back, so a row that is only ever hidden or only ever shown is
    // caught.
    const Case cases[] = { { 6, false, false }, { 5, false, true }, { 1, true, false }, { 4, false, true }, { 3, true, false } };
    for (const auto& c : cases)
    {
        // Counted anew for each type, so that a choice which publishes twice, or not at all, fails
        // on its own case.
        const auto before = f.published.size();
        eq.typeBox.setSelectedId(c.typeId, juce::sendNotificationSync);
        EXPECT_EQ(f.published.size(), before + 1) << c.typeId;
        EXPECT_EQ(eq.gainSlider.isVisible(), c.gain) << c.typeId;
        EXPECT_EQ(eq.gainLabel.isVisible(), c.gain) << c.typeId;
        EXPECT_EQ(eq.slopeBox.isVisible(), c.slope) << c.typeId;
    }
}

TEST(MasterMixFxPanel, draggingANodePublishesOnceAndTheKnobsFollow)
{
    PanelFixture f;
    f.panel.showSlot(Slot::Eq);
    f.settle();
    auto& eq = f.panel.eq;
    // Calls the graph's callback directly, as a drag would, for a band that is not the selected
    // one. The knobs are then updated from the new state; if that update were reported as an edit,
    // more than one state would be published.
    eq.graph.onBandMoved(1, 2500.0f, 4.0f);
    ASSERT_EQ(f.published.size(), 1u);
    EXPECT_EQ(f.panel.getSelectedBand(), 1);
    EXPECT_NEAR(eq.freqSlider.getValue(), 2500.0, 0.05);
    EXPECT_NEAR(eq.gainSlider.getValue(), 4.0, 0.005);
    EXPECT_FLOAT_EQ(f.published[0].bands[1].freqHz, 2500.0f);
    EXPECT_FLOAT_EQ(f.processor.getMasterEqState().bands[1].gainDb, 4.0f);

    // Deleting the last of five bands selects the new last one.
    for (int i = 0; i < 2; ++i)
        eq.addButton.onClick();
    // The buttons' onClick runs at once, so no messages are needed here. Index 4 was selected, and
    // with four bands left the selection has to drop to 3.
    eq.deleteButton.onClick();
    EXPECT_EQ(f.panel.getEqState().numBands, 4);
    EXPECT_EQ(f.panel.getSelectedBand(), 3);
}
