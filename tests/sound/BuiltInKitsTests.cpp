#include "beat/SoundPalette.h"
#include "sound/DrumKitLibrary.h"

#include <gtest/gtest.h>

// The kits the build makes into Resources/Kits, found from the test program as an installed
// program finds its own.
TEST(BuiltInKits, everyKitStyleThePaletteChoosesPlaysRealSamplesOfItsOwn)
{
    const auto folder = findBuiltInKitsFolder();
    ASSERT_TRUE(folder.getChildFile("sources.txt").existsAsFile()) << folder.getFullPathName();
    const auto sources = folder.getChildFile("sources.txt").loadFileAsString();

    auto& library = DrumKitLibrary::instance();
    library.resetForTesting();
    library.ensureScanned();
    for (int k = 0; k < drumKitStyleCount; ++k)
    {
        const juce::String id(drumKitStyles()[k].id);
        for (const auto* role : { "kick", "snare", "clap", "hat_closed", "hat_open", "hat_tick", "808" })
            for (const uint32_t seed : { 1u, 2u, 3u })
            {
                const auto slot = library.builtInKitSample(id, role, seed);
                ASSERT_FALSE(slot.isEmpty()) << id << " " << role;
                const juce::File file(slot.path);
                EXPECT_EQ(file.getParentDirectory().getFileName(), id) << role;
                EXPECT_TRUE(sources.contains(id + "/" + file.getFileName() + " <- ")) << slot.path;
                EXPECT_GT(slot.buffer->getMagnitude(0, 0, slot.buffer->getNumSamples()), 0.01f) << slot.path;
            }
        EXPECT_TRUE(library.builtInKitSample(id, "808", 1).pitchDetected) << id;
    }
}
