/*
 * Drives StemMixFxPanel without a window. A fixture opens the panel on one stem and runs its
 * opening animation to the end. The tests then set sliders and combo boxes with synchronous
 * notification, or call a button's handler directly, so a result can be read on the next line with
 * no message loop. Published settings and volumes are collected through the panel's callbacks, and
 * the assertions compare the latest of them, or the panel's own state, with the expected values.
 */
#include "mixfx/MixFxPresets.h"
#include "mixfx_ui/StemMixFxPanel.h"

#include <gtest/gtest.h>

namespace
{
using Page = StemMixFxPanel::Page;

// The callbacks capture this, so a fixture has to stay where it was built; each test keeps it as a
// local.
struct StemPanelFixture
{
    explicit StemPanelFixture(int stem = 0, StemFxParams params = defaultStemFxParams())
    {
        panel.setBounds(0, 0, 1040, 760);
        panel.onParamsChanged = [this](TrackId id, StemFxParams p) {
            ids.push_back(id);
            published.push_back(p);
        };
        panel.onVolumeChanged = [this](TrackId, float db) { volumes.push_back(db); };
        // The callbacks are already connected here, so a set published merely by opening would be
        // recorded. Tests that expect exactly one published set after one edit rely on opening
        // being silent.
        panel.setStem(stem, "Kick", params, -3.0f);
        settle();
    }

    // Steps the animation by hand instead of waiting for a timer. Tests call it again after
    // closing, because the panel hides and reports its dismissal by the end of that animation.
    void settle()
    {
        while (panel.isAnimating())
            panel.advanceAnimation();
    }

    void pressBackdrop()
    {
        // Ten pixels from the top lies above even the tallest card: 546 of 760 pixels leaves the
        // card's top at 214.
        const juce::Point<float> at(500.0f, 10.0f);
        panel.mouseDown(juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, {}, 1.0f, 0.0f, 0.0f,
                                         0.0f, 0.0f, &panel, &panel, juce::Time::getCurrentTime(), at,
                                         juce::Time::getCurrentTime(), 1, false));
    }

    // Needs at least one published set, since back() on an empty vector is undefined; check the
    // size first.
    const StemFxParams& last() const { return published.back(); }

    StemMixFxPanel panel;
    std::vector<TrackId> ids;
    std::vector<StemFxParams> published;
    std::vector<float> volumes;
};

// Turns a whole parameter set into text, so one comparison covers every stored field. The track is
// fixed because both sides of a comparison must carry the same one.
juce::String treeOf(const StemFxParams& p) { return p.toValueTree(TrackId::Kick).toXmlString(); }
} // namespace

TEST(StemMixFxPanel, cardHeightsFollowThePageAndThePanelHeight)
{
    StemPanelFixture f;
    struct Case
    {
        Page page;
        int at760, at400;
    };
    const Case cases[] = { { Page::MixFx, 293, 220 },  { Page::Eq, 496, 380 },     { Page::Compressor, 476, 380 },
                           { Page::Delay, 526, 420 }, { Page::Reverb, 546, 460 }, { Page::Limiter, 546, 460 } };
    for (const auto& c : cases)
    {
        // The previous round left the panel 400 high, so the full height is restored before the
        // page opens.
        f.panel.setBounds(0, 0, 1040, 760);
        f.panel.goToPage((int) c.page);
        EXPECT_EQ(f.panel.cardHeight(), c.at760) << (int) c.page;
        // The card sits on the bottom edge: a height of 293 in a panel of 760 puts its top at 467.
        EXPECT_EQ(f.panel.cardTop(), 760 - c.at760) << (int) c.page;
        // Shrinking happens with the page already open, so the card must follow a resize without a
        // page change.
        f.panel.setBounds(0, 0, 1040, 400);
        EXPECT_EQ(f.panel.cardHeight(), c.at400) << (int) c.page;
    }
}

TEST(StemMixFxPanel, doneAndTheBackdropGoBackFirstAndCloseFromMixFx)
{
    StemPanelFixture f;
    int dismissed = 0;
    f.panel.onDismissed = [&] { ++dismissed; };
    EXPECT_EQ(f.panel.getTitle(), "KICK MIX FX");

    f.panel.goToPage((int) Page::Eq);
    f.panel.doneButton.onClick();
    EXPECT_EQ(f.panel.getPage(), Page::MixFx);
    EXPECT_TRUE(f.panel.isOpen());
    f.panel.doneButton.onClick();
    // isOpen turns false at the click, before the closing animation has run; visibility and the
    // dismissal count are checked only after settling.
    EXPECT_FALSE(f.panel.isOpen());
    f.settle();
    EXPECT_FALSE(f.panel.isVisible());
    EXPECT_EQ(dismissed, 1);

    // The same panel is opened again after a dismissal, so the count must reach 2 and not start
    // over.
    f.panel.setStem(0, "Kick", defaultStemFxParams(), 0.0f);
    f.settle();
    f.panel.goToPage((int) Page::Reverb);
    EXPECT_EQ(f.panel.getTitle(), "KICK REVERB");
    EXPECT_TRUE(f.panel.reverbDisplay.isActive());
    f.pressBackdrop();
    EXPECT_EQ(f.panel.getPage(), Page::MixFx);
    EXPECT_FALSE(f.panel.reverbDisplay.isActive());
    EXPECT_TRUE(f.panel.isOpen());
    f.pressBackdrop();
    EXPECT_FALSE(f.panel.isOpen());
    f.settle();
    EXPECT_EQ(dismissed, 2);
}

TEST(StemMixFxPanel, theFxToggleChangesOnlyEnabledAndVolumeGivesWholeDecibels)
{
    StemPanelFixture f(3);
    const auto before = f.panel.getParams();
    // The state is set silently and the handler called once by hand, which keeps the published
    // count at exactly one.
    f.panel.fxButton.setToggleState(false, juce::dontSendNotification);
    f.panel.fxButton.onClick();
    ASSERT_EQ(f.published.size(), 1u);
    EXPECT_EQ(f.ids.back(), TrackId::Perc);
    EXPECT_FALSE(f.last().enabled);
    // Starting from the earlier snapshot and changing one field exposes any other field the toggle
    // touched.
    auto expected = before;
    expected.enabled = false;
    EXPECT_EQ(treeOf(f.last()), treeOf(expected));

    // Each pair is the value set and the value reported: 3.4 rounds to 3 and -7.6 to -8, while -30
    // and 20 stop at the limits of -24 and 12.
    const std::pair<double, float> volumes[] = { { 3.4, 3.0f }, { -30.0, -24.0f }, { 20.0, 12.0f }, { -7.6, -8.0f } };
    for (const auto& [set, reported] : volumes)
    {
        f.panel.volumeSlider.setValue(set, juce::sendNotificationSync);
        ASSERT_FALSE(f.volumes.empty());
        EXPECT_EQ(f.volumes.back(), reported) << set;
    }
    EXPECT_EQ(f.published.size(), 1u); // the volume is not part of the settings
}

TEST(StemMixFxPanel, delayAndReverbPresetsKeepKickAnd808Dry)
{
    struct Case
    {
        int stem;
        int presetId;
        float expectedMix;
    };
    // Expected mixes are worked out from the preset itself, so retuning a preset leaves the test
    // valid. On stems 0 and 4 a mix above 0.2 becomes 0.15, so 0.3 would give 0.15 and 0.1 would
    // stay; preset 10 keeps its full mix even on stem 0.
    const auto echo = delayPresetByName("1/8 ECHO").mix;
    const auto thrown = delayPresetByName("THROW").mix;
    const Case delayCases[] = {
        { 0, 4, echo > 0.2f ? 0.15f : echo }, { 0, 10, thrown }, { 1, 4, echo }, { 4, 4, echo > 0.2f ? 0.15f : echo },
        { 0, 2, 0.0f },
    };
    for (const auto& c : delayCases)
    {
        StemPanelFixture f(c.stem);
        f.panel.goToPage((int) Page::Delay);
        f.panel.delayPage.presetBox.setSelectedId(c.presetId, juce::sendNotificationSync);
        ASSERT_FALSE(f.published.empty());
        EXPECT_FLOAT_EQ(f.last().delayMix, c.expectedMix) << c.stem << " " << c.presetId;
        // The box returns to its first entry after applying a preset, so picking the same preset
        // again still counts as a change.
        EXPECT_EQ(f.panel.delayPage.presetBox.getSelectedId(), 1);
    }

    const float darkHall = reverbPresetByName("DARK HALL").wet;
    // Two limits apply in turn. A wet level of 0.3 first drops to 0.18, and stem 4 then lowers it
    // to 0.08; a level of 0.05 passes both unchanged.
    const float snareWet = darkHall > 0.22f ? 0.18f : darkHall;
    const std::pair<int, float> reverbCases[] = { { 4, std::min(snareWet, 0.08f) }, { 1, snareWet } };
    for (const auto& [stem, wet] : reverbCases)
    {
        StemPanelFixture f(stem);
        f.panel.goToPage((int) Page::Reverb);
        f.panel.reverbPage.presetBox.setSelectedId(10, juce::sendNotificationSync); // "DARK HALL"
        ASSERT_FALSE(f.published.empty());
        EXPECT_FLOAT_EQ(f.last().reverbWet, wet) << stem;
        EXPECT_LE(f.last().reverbWet, stem == 4 ? 0.08f : 1.0f);
    }
}

TEST(StemMixFxPanel, limiterPresetCapsTheInputAndTheOldThresholdFollows)
{
    StemPanelFixture f;
    f.panel.goToPage((int) Page::Limiter);
    f.panel.limiterPage.presetBox.setSelectedId(5, juce::sendNotificationSync); // "LOUD"
    ASSERT_FALSE(f.published.empty());
    const float input = std::min(limiterPresetByName("LOUD").inputDb, 3.0f);
    EXPECT_FLOAT_EQ(f.last().limitInput, input);
    EXPECT_LE(f.last().limitInput, 3.0f);
    EXPECT_FLOAT_EQ(f.last().limitThresh, limiterThreshFor(input));

    // A knob move reads the page back and keeps the old threshold in step too.
    f.panel.limiterPage.knobs[0]->slider.setValue(6.0, juce::sendNotificationSync);
    // The limit of 3 belongs to presets only; a knob may go on to 6.
    EXPECT_FLOAT_EQ(f.last().limitInput, 6.0f);
    EXPECT_FLOAT_EQ(f.last().limitThresh, -4.0f);
}

TEST(StemMixFxPanel, aCompressorKnobPublishesEveryCompressorFieldAsItsKnobHoldsIt)
{
    auto params = defaultStemFxParams();
    params.compRelease = 123.4f;
    StemPanelFixture f(0, params);
    f.panel.goToPage((int) Page::Compressor);
    f.panel.compressorPage.knobs[1]->slider.setValue(4.0, juce::sendNotificationSync); // RATIO
    ASSERT_EQ(f.published.size(), 1u);
    // Only the ratio moved, yet the release changes from 123.4 to 123, because the page is read
    // back whole and this knob holds whole numbers.
    EXPECT_FLOAT_EQ(f.last().compRelease, 123.0f);
    EXPECT_FLOAT_EQ(f.last().compRatio, 4.0f);

    // RESET reloads the panel but keeps the volume and the selected band.
    f.panel.eq.graph.onBandSelected(2);
    // Set without notification, so the value exists only in the slider, and a reload from the
    // opening volume of -3 would show.
    f.panel.volumeSlider.setValue(5.0, juce::dontSendNotification);
    f.panel.compressorPage.resetButton.onClick();
    EXPECT_FLOAT_EQ(f.last().compRatio, 1.0f);
    EXPECT_EQ(f.panel.volumeSlider.getValue(), 5.0);
    EXPECT_EQ(f.panel.eq.getSelectedBand(), 2);
    EXPECT_EQ(f.panel.compressorPage.knobs[1]->slider.getValue(), 1.0);
}

TEST(StemMixFxPanel, bandEditsRederiveTheMacrosButBypassSwitchesDoNot)
{
    auto params = defaultStemFxParams();
    params.eqLow = 0.9f; // out of step with its flat band on purpose
    StemPanelFixture f(2, params);
    f.panel.goToPage((int) Page::Eq);
    auto& eq = f.panel.eq;
    eq.bandBypassButton.setToggleState(true, juce::dontSendNotification);
    eq.bandBypassButton.onClick();
    ASSERT_EQ(f.published.size(), 1u);
    EXPECT_TRUE(f.last().eqBands[0].bypass);
    // A stale macro value is the probe: had the bypass switch derived the macros again, 0.9 would
    // be gone.
    EXPECT_FLOAT_EQ(f.last().eqLow, 0.9f);

    eq.gainSlider.setValue(0.0, juce::sendNotificationSync);
    eq.freqSlider.setValue(200.0, juce::sendNotificationSync);
    EXPECT_NE(f.last().eqLow, 0.9f);
    EXPECT_FLOAT_EQ(f.last().eqBands[0].freqHz, 200.0f);

    eq.addButton.onClick();
    EXPECT_EQ(f.last().numEqBands, 4);
    // Adding a band also selects it; indices start at 0, so the fourth band is 3.
    EXPECT_EQ(eq.getSelectedBand(), 3);
}

TEST(StemMixFxPanel, aCopyWithoutBandsIsCompletedFromItsMacros)
{
    auto params = defaultStemFxParams();
    params.numEqBands = 0;
    params.eqLow = 1.0f;
    StemPanelFixture f(0, params);
    EXPECT_EQ(f.panel.getParams().numEqBands, 3);
    EXPECT_EQ(f.panel.eq.graph.getBands().numBands, 3);
    // A full low macro of 1.0 becomes a gain of 8 dB on the first band.
    EXPECT_FLOAT_EQ(f.panel.getParams().eqBands[0].gainDb, 8.0f);
}
