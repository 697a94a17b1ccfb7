#include "sound/KitPitchCache.h"

#include "sound/TestWavFiles.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
juce::AudioBuffer<float> decode(const juce::File& file)
{
    auto reader = openBasicFormatReader(file);
    juce::AudioBuffer<float> buffer((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true);
    return buffer;
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
} // namespace

// A stored estimate is handed back exactly while the file keeps its path, size and time; any
// change to those, or a store from another analysis, makes the next start analyse again.
TEST(KitPitchCache, aStoredEstimateHoldsUntilTheFileOrTheStoreChanges)
{
    const auto file = zarvik::test::writeSineWav(zarvik::test::testHome().getChildFile("kit/tone.wav"), 110.0, 0.5);
    const auto tone = decode(file);
    const juce::AudioBuffer<float> silence(1, tone.getNumSamples());
    const auto fresh = estimateSamplePitch(tone, 44100.0);
    ASSERT_TRUE(fresh.found);

    enum class Change { none, size, time, header };
    const struct
    {
        Change change;
        bool analysedAgain;
    } cases[] = { { Change::none, false }, { Change::size, true }, { Change::time, true }, { Change::header, true } };
    for (const auto& c : cases)
    {
        KitPitchCache::storeFile().deleteFile();
        zarvik::test::writeSineWav(file, 110.0, 0.5);
        {
            KitPitchCache first;
            const auto found = first.estimateFor(file, tone, 44100.0);
            EXPECT_TRUE(sameBits(found.pitch, fresh.pitch));
            first.save();
        }
        if (c.change == Change::size)
            zarvik::test::padFileTo(file, file.getSize() + 2);
        if (c.change == Change::time)
            file.setLastModificationTime(file.getLastModificationTime() - juce::RelativeTime::seconds(5));
        if (c.change == Change::header)
            KitPitchCache::storeFile().replaceWithText(
                KitPitchCache::storeFile().loadFileAsString().replaceFirstOccurrenceOf("estimates 1", "estimates 0"));

        // The silent buffer stands for a file whose sound changed: only a new analysis hears it.
        KitPitchCache next;
        const auto again = next.estimateFor(file, silence, 44100.0);
        EXPECT_EQ(again.found, !c.analysedAgain) << (int) c.change;
        if (!c.analysedAgain)
        {
            EXPECT_TRUE(sameBits(again.pitch, fresh.pitch));
        }
    }
}
