/*
 * Tests the window that fills a channel's four effect slots, using a real plugin bundle that is
 * installed and scanned for the test. A click on a slot row opens the effect list, a click on a
 * list entry loads it into the rack, and the rows then show what the rack holds. Results are
 * checked in the window and in the rack, partly by processing a known buffer. The bundle has to be
 * installed before a library scan begins, so the order of the setup steps matters throughout.
 */
#include "mixfx/TestFxBundle.h"
#include "mixfx_ui/PluginFxWindow.h"
#include "online/MessageThreadWait.h"
#include "sound/PluginScanFixtures.h"

#include <gtest/gtest.h>

namespace
{
using zarvik::test::testFxBundle;

// A repeating ramp in which the channels differ in sign, slope and length, so swapped or merged
// channels would show.
juce::AudioBuffer<float> rampBuffer()
{
    juce::AudioBuffer<float> buffer(2, 512);
    for (int i = 0; i < 512; ++i)
    {
        buffer.setSample(0, i, 0.001f * (float) (i % 300));
        buffer.setSample(1, i, -0.0007f * (float) (i % 200));
    }
    return buffer;
}

// The installed effects as the effect library's scan of the test home finds them (the test
// bundle, through the instrument service), and a window on rack channel (2, -1), the HATS stem.
struct WindowFixture
{
    // The wait for the scan is an EXPECT because an ASSERT cannot return out of a constructor. The
    // window is initialised last, once the rack and catalog it refers to exist.
    explicit WindowFixture(std::function<void(int)> onStockPage = nullptr)
        : window(rack, catalog, 2, -1, "HATS", std::move(onStockPage))
    {
        rack.prepare(44100.0, 512);
        window.setBounds(0, 0, 1040, 760);
        EXPECT_TRUE(zarvik::test::runMessagesUntil([this] { return !catalog.isScanning(); }, 120000));
    }

    // Static because it runs as the initialiser of the first member, before the rest of the
    // fixture exists. The return value is there only to make that initialiser possible.
    static bool installed()
    {
        zarvik::test::ownScanLocks();
        zarvik::test::install(testFxBundle());
        return true;
    }

    // Starts from a fresh ramp on each call, so two results differ only by what the rack does to
    // the channel.
    juce::AudioBuffer<float> rendered()
    {
        auto buffer = rampBuffer();
        rack.process(2, -1, buffer);
        return buffer;
    }

    bool ready = installed(); // before the window starts the scan
    PluginFxRack rack;
    InstrumentLibrary effects { true };
    LibraryEffectCatalog catalog { effects };
    PluginFxWindow window;
};

// The test effect as four makers' effects of other kinds, each loading the real bundle
// (a VST3 effect is found in its bundle by its name, so the name stays).
class RenamedCatalog final : public EffectCatalog
{
public:
    // Each entry is a copy of the real description with only maker and category changed, so it can
    // still be loaded.
    explicit RenamedCatalog(const juce::PluginDescription& real)
    {
        const std::pair<const char*, const char*> entries[] = {
            { "Zeta Audio", "Fx|Reverb" }, { "Tape Works", "Fx|Delay" }, { "Alpha Labs", "Fx" }, { "Glue Co", "Fx|Dynamics" }
        };
        for (const auto& [maker, category] : entries)
        {
            auto d = real;
            d.manufacturerName = maker;
            d.category = category;
            effects.add(d);
        }
    }
    juce::Array<juce::PluginDescription> getEffects() const override { return effects; }
    juce::String getStatus() const override { return "4 installed effects"; }
    void scanInBackground(bool) override {}
    bool isScanning() const override { return false; }

private:
    juce::Array<juce::PluginDescription> effects;
};

juce::StringArray listTexts(const PluginFxWindow& window)
{
    juce::StringArray texts;
    for (auto* b : window.listButtons)
        texts.add(b->getButtonText());
    return texts;
}
} // namespace

TEST(PluginFxWindow, anEmptyChannelOffersFourSlotsWithNothingToEdit)
{
    WindowFixture f;
    for (int i = 0; i < 4; ++i)
    {
        const auto& row = f.window.rows[(size_t) i];
        EXPECT_EQ(row.name.getButtonText(), juce::String(i + 1) + "  + ADD EFFECT");
        EXPECT_FALSE(row.edit.isEnabled());
        EXPECT_FALSE(row.bypass.isEnabled());
        EXPECT_FALSE(row.remove.isEnabled());
    }
    // The catalog does hold an effect, so the rows are empty because the rack is, not because
    // there is nothing to offer.
    EXPECT_EQ(f.catalog.getStatus(), "1 installed effects");
}

TEST(PluginFxWindow, aChosenEffectChangesTheStemByItsGainAndRemovingItRestoresItBitForBit)
{
    WindowFixture f;
    const auto dry = f.rendered();
    // Row index 1 is the slot shown as 2, and the same index is used for the rack's slot below.
    f.window.rows[1].name.onClick();
    ASSERT_TRUE(f.window.isShowingList());
    ASSERT_EQ(listTexts(f.window), juce::StringArray { "Trelm Test Fixtures - Trelm Test Fx [VST3]" });
    f.window.listButtons[0]->onClick();
    EXPECT_FALSE(f.window.isShowingList());
    EXPECT_EQ(f.window.rows[1].name.getButtonText(), "2  Trelm Test Fx");
    EXPECT_TRUE(f.window.rows[1].edit.isEnabled());
    EXPECT_EQ(f.window.hint.getText(), "Effect added. Click EDIT. Use zero-latency modes; plugin delay is not compensated.");

    const auto slot = f.rack.getSlot(2, -1, 1);
    // The effect must be loaded by now, since its state is set directly on the instance in the
    // next step.
    ASSERT_NE(slot.instance, nullptr);
    const auto state = zarvik::test::testFxState(0.5);
    // Sets the effect's factor to 0.5, which makes its work visible as exactly half of the dry
    // signal.
    slot.instance->setStateInformation(state.getData(), (int) state.getSize());
    const auto wet = f.rendered();
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 512; i += 37)
            EXPECT_FLOAT_EQ(wet.getSample(ch, i), 0.5f * dry.getSample(ch, i)) << ch << " " << i;

    // BYPASS shows what the rack holds, and the bypassed effect leaves the stem dry.
    f.window.rows[1].bypass.onClick();
    EXPECT_TRUE(f.rack.getSlot(2, -1, 1).bypassed);
    EXPECT_EQ(f.window.rows[1].bypass.getButtonText(), "BYPASSED");
    EXPECT_TRUE(f.window.rows[1].bypass.getToggleState());
    f.window.rows[1].bypass.onClick();
    EXPECT_EQ(f.window.rows[1].bypass.getButtonText(), "BYPASS");

    f.window.rows[1].remove.onClick();
    EXPECT_EQ(f.window.rows[1].name.getButtonText(), "2  + ADD EFFECT");
    // After the removal the comparison is by bytes over the whole buffer, stricter than the
    // sampled one above: an empty slot may not leave even a rounding difference.
    const auto restored = f.rendered();
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_EQ(std::memcmp(restored.getReadPointer(ch), dry.getReadPointer(ch), sizeof(float) * 512), 0) << ch;
}

TEST(PluginFxWindow, theCategoryFilterKeepsItsKindAndLoadsIntoTheSlotItWasOpenedFor)
{
    WindowFixture real;
    // The first entry is copied below, so the test has to stop here if the scan found nothing.
    ASSERT_EQ(real.catalog.getEffects().size(), 1);
    PluginFxRack rack;
    rack.prepare(44100.0, 512);
    RenamedCatalog catalog(real.catalog.getEffects()[0]);
    PluginFxWindow window(rack, catalog, 0, -1, "KICK", nullptr);
    window.setBounds(0, 0, 1040, 760);

    window.rows[0].name.onClick();
    EXPECT_EQ(listTexts(window).size(), 4); // sorted by maker and name
    // The catalog lists this maker third, so its place at the top shows that the window sorts the
    // list.
    EXPECT_TRUE(listTexts(window)[0].startsWith("Alpha Labs"));
    window.categoryButtons[3]->onClick(); // Reverb
    EXPECT_EQ(listTexts(window), juce::StringArray { "Zeta Audio - Trelm Test Fx [VST3]" });
    EXPECT_TRUE(window.categoryButtons[3]->getToggleState());
    window.backButton.onClick();

    window.rows[2].name.onClick(); // another slot keeps the filter
    // The filter belongs to the window and not to the slot, so it outlives both going back and
    // opening another row.
    EXPECT_EQ(window.getCategory(), 3);
    EXPECT_EQ(listTexts(window).size(), 1);
    window.categoryButtons[4]->onClick(); // Delay, still for slot 3
    ASSERT_EQ(listTexts(window), juce::StringArray { "Tape Works - Trelm Test Fx [VST3]" });
    window.listButtons[0]->onClick();
    EXPECT_EQ(window.rows[2].name.getButtonText(), "3  Trelm Test Fx") << window.hint.getText();
    // The four entries share one name, so only the maker can tell that the filtered entry was
    // loaded and not the one at the same index of the full list.
    EXPECT_EQ(rack.getSlot(0, -1, 2).description.manufacturerName, "Tape Works");

    // Clicked while the list is closed; the choice still applies to the next list that is opened.
    window.categoryButtons[6]->onClick(); // Distortion: nothing there
    window.rows[0].name.onClick();
    // The message is itself a list button, disabled so that it cannot be chosen as an effect.
    ASSERT_EQ(window.listButtons.size(), 1);
    EXPECT_EQ(window.listButtons[0]->getButtonText(), "No effects in this category. Try All or Scan Plugins.");
    EXPECT_FALSE(window.listButtons[0]->isEnabled());
}

TEST(PluginFxWindow, anUnfinishedDiscoveryAsksToTryAgain)
{
    // A service that never answers keeps the scan running until its time limit.
    zarvik::test::ownScanLocks();
    zarvik::test::install(testFxBundle());
    // The hanging service has to be in place before the library and catalog are created, or the
    // scan could finish normally.
    zarvik::test::useHangingService();
    PluginFxRack rack;
    InstrumentLibrary effects(true);
    // Three seconds keep the test short, while the wait further down allows 60 seconds for the
    // scan to give up.
    effects.setServiceTimeLimitMs(3000);
    LibraryEffectCatalog catalog(effects);
    PluginFxWindow window(rack, catalog, 0, -1, "KICK", nullptr);
    window.setBounds(0, 0, 1040, 760);
    ASSERT_TRUE(catalog.isScanning());
    window.rows[0].name.onClick();
    EXPECT_EQ(window.listButtons[0]->getButtonText(), "Scanning effects... Go back and try again shortly.");
    ASSERT_TRUE(zarvik::test::runMessagesUntil([&] { return !catalog.isScanning(); }, 60000));
    // The row is clicked again because a list is filled when it is opened. A scan that timed out
    // then shows the same text as an empty category.
    window.rows[0].name.onClick();
    EXPECT_EQ(window.listButtons[0]->getButtonText(), "No effects in this category. Try All or Scan Plugins.");
}

TEST(PluginFxWindow, stockButtonsHandOverToTheOwnerOrOpenTheEmbeddedStockPage)
{
    std::vector<int> pages;
    // With a callback the window passes on the page index and hides itself, and its embedded panel
    // stays closed. The second fixture has no callback and opens the page inside the window.
    WindowFixture master([&](int page) { pages.push_back(page); });
    master.window.stockButtons[2].onClick(); // DELAY
    EXPECT_EQ(pages, std::vector<int> { 2 });
    EXPECT_FALSE(master.window.isVisible());
    EXPECT_FALSE(master.window.stockPanel.isVisible());

    WindowFixture stem;
    stem.window.stockButtons[2].onClick();
    EXPECT_TRUE(stem.window.isVisible());
    EXPECT_TRUE(stem.window.stockPanel.isVisible());
    EXPECT_EQ(stem.window.stockPanel.getPage(), StemMixFxPanel::Page::Delay);
    EXPECT_EQ(stem.window.stockPanel.getTitle(), "HATS / STOCK DELAY");

    // The stock page's edits reach the channel's stock chain, its volume too.
    stem.window.stockPanel.delayPage.knobs[2]->slider.setValue(0.4, juce::sendNotificationSync); // MIX
    EXPECT_FLOAT_EQ(stem.rack.getStockParams(2, -1).delayMix, 0.4f);
    stem.window.stockPanel.goToPage(0);
    stem.window.stockPanel.volumeSlider.setValue(-6.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ(stem.rack.getStockGainDb(2, -1), -6.0f);
    // The volume edit must leave the rest of the chain alone, so the mix set earlier is read once
    // more.
    EXPECT_FLOAT_EQ(stem.rack.getStockParams(2, -1).delayMix, 0.4f);
}

TEST(PluginFxWindow, editOpensOneEditorWindowAndRemoveClosesIt)
{
    WindowFixture f;
    f.window.rows[0].name.onClick();
    f.window.listButtons[0]->onClick();
    f.window.rows[0].edit.onClick();
    auto* first = f.window.getEditorWindow();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isAlwaysOnTop());
    EXPECT_GE(first->getWidth(), 360);
    // A second click may keep the editor or replace it, so the old pointer is not used again; the
    // number of top-level windows shows that there is still just one.
    f.window.rows[0].edit.onClick();
    EXPECT_NE(f.window.getEditorWindow(), nullptr);
    EXPECT_EQ(juce::TopLevelWindow::getNumTopLevelWindows(), 1);
    f.window.rows[0].remove.onClick();
    EXPECT_EQ(f.window.getEditorWindow(), nullptr);
    // The count covers the whole process, so it also shows that the editor was destroyed and not
    // merely forgotten by the window.
    EXPECT_EQ(juce::TopLevelWindow::getNumTopLevelWindows(), 0);
}
