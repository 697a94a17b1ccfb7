// The editor's effect library: the timer's rescan finds the installed test effect through
// the instrument service, and the effect window offers it.

#include "editor/EditorTestAccount.h"
#include "editor/ZarvikTrelmEditor.h"
#include "online/MessageThreadWait.h"
#include "processor/ZarvikTrelmProcessor.h"
#include "sound/PluginScanFixtures.h"
#include "support/DesktopEvents.h"
#include "support/TestPlugins.h"

#include <gtest/gtest.h>

using namespace zarvik::test;

TEST(EditorEffectLibrary, TheTimersEffectRescanFindsTheInstalledEffectAndTheWindowOffersIt)
{
    ownScanLocks();
    install(testFxBundle());

    auto processor = std::make_unique<ZarvikTrelmProcessor>();
    auto editor = std::make_unique<ZarvikTrelmEditor>(*processor);
    editor->pollInstrumentService(); // the first tick starts both rescans
    const auto catalog = effectLibraryFolder().getChildFile("catalog.xml");
    ASSERT_TRUE(runMessagesUntil([&] { return catalog.existsAsFile(); }, 120000)) << "the effect scan never ended";

    editor->openPluginFxWindow(0, -1, "KICK", {});
    auto* window = editor->getPluginFxOverlay();
    ASSERT_NE(window, nullptr);
    window->rows[0].name.onClick();
    juce::StringArray texts;
    for (auto* b : window->listButtons)
        texts.add(b->getButtonText());
    EXPECT_EQ(texts, juce::StringArray("Trelm Test Fixtures - Trelm Test Fx [VST3]"));
    window->backButton.onClick();

    // Chosen from that list, the effect loads into the KICK stem's rack channel.
    window->rows[0].name.onClick();
    ASSERT_EQ(window->listButtons.size(), 1);
    window->listButtons[0]->onClick();
    EXPECT_EQ(window->rows[0].name.getButtonText(), "1  Trelm Test Fx");
    EXPECT_NE(processor->getEffectRack().getSlot(0, -1, 0).instance, nullptr);

    editor.reset();
    runPendingMessages();
    processor.reset();
}

TEST(EditorEffectLibrary, ScanPluginsScansEveryInstrumentAndEffectAgain)
{
    ownScanLocks();
    install(testFxBundle());
    auto processor = std::make_unique<ZarvikTrelmProcessor>();
    signInForEditorTest(*processor);
    auto editor = std::make_unique<ZarvikTrelmEditor>(*processor);
    editor->pollInstrumentService();
    ASSERT_TRUE(runMessagesUntil([&] { return !editor->arePluginScansRunning(); }, 120000));
    editor->pollInstrumentService(); // the button's caption follows the scans

    // What each library's scan of the one bundle left; only a forced scan writes it again.
    juce::Array<juce::File> outputs;
    for (const auto& folder : {instrumentLibraryFolder(), effectLibraryFolder()})
        for (const auto& file : folder.findChildFiles(juce::File::findFiles, false, "*.xml"))
            if (file.getFileName() != "catalog.xml")
                outputs.add(file);
    ASSERT_EQ(outputs.size(), 2);
    for (const auto& file : outputs)
        file.deleteFile();

    {
        DesktopEvents desktop(*editor);
        auto* scan = editor->findButton("SCAN PLUGINS");
        ASSERT_NE(scan, nullptr);
        desktop.click(editor->getLocalPoint(scan, scan->getLocalBounds().getCentre()).toFloat());
    }
    ASSERT_TRUE(runMessagesUntil(
        [&] { return !editor->arePluginScansRunning() && outputs[0].existsAsFile() && outputs[1].existsAsFile(); },
        120000));

    editor.reset();
    runPendingMessages();
    processor.reset();
}
