// A project or state reloads a hosted effect only when the user's own effect scan listed
// it: the processor's rack takes the effect library's catalog as its known effects.

#include "processor/ZarvikTrelmProcessor.h"
#include "sound/InstrumentLibrary.h"
#include "support/TestEnvironment.h"
#include "support/TestPlugins.h"

#include <gtest/gtest.h>

using namespace zarvik::test;

namespace
{
juce::Array<juce::PluginDescription> scanEffects()
{
    const auto folder = testHome().getChildFile(".vst3");
    folder.createDirectory();
    testFxBundle().createSymbolicLink(folder.getChildFile(testFxBundle().getFileName()), true);
    InstrumentLibrary::setLockNamePrefixForTesting("zarvik-test-" + juce::String(juce::Random::getSystemRandom().nextInt64()) + "-");
    InstrumentLibrary effects(true);
    effects.scanInBackground(false);
    effects.waitForThreadToExit(-1);
    return effects.getPlugins();
}

PluginFxSlot reloadedSlot(const juce::File& project)
{
    ZarvikTrelmProcessor reloaded;
    EXPECT_TRUE(reloaded.loadProjectFolder(project));
    return reloaded.getEffectRack().getSlot(0, -1, 0);
}
} // namespace

TEST(ScannedEffects, AProjectReloadsAnEffectTheScanFoundAndNoOther)
{
    const auto scanned = scanEffects();
    ASSERT_EQ(scanned.size(), 1);

    const auto project = testHome().getChildFile("Projects").getChildFile("with effect");
    {
        ZarvikTrelmProcessor saved;
        saved.getEffectRack().prepare(44100.0, 512);
        ASSERT_EQ(saved.getEffectRack().loadEffect(0, -1, 0, scanned[0], {}), "");
        ASSERT_TRUE(saved.saveProjectFolder(project));
    }

    const auto slot = reloadedSlot(project);
    EXPECT_NE(slot.instance, nullptr);
    EXPECT_EQ(slot.description.name, "Trelm Test Fx");
    EXPECT_TRUE(slot.status.isEmpty()) << slot.status;

    // Without the scan's catalog the slot stays a failed slot that keeps what it held.
    effectLibraryFolder().getChildFile("catalog.xml").deleteFile();
    const auto unscanned = reloadedSlot(project);
    EXPECT_EQ(unscanned.instance, nullptr);
    EXPECT_TRUE(unscanned.status.isNotEmpty());
    EXPECT_EQ(unscanned.description.name, "Trelm Test Fx");
}
