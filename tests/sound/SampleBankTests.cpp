#include "sound/SampleBank.h"

#include "core/AppFolders.h"
#include "beat/Eight08Calibration.h"
#include "sound/TestWavFiles.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
using zarvik::test::writeSineWav;

class SampleBankTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // No program defaults: only the calibration records a test writes exist.
        setProgramModuleFileForTesting(zarvik::test::testHome().getChildFile("program/bin/zarvik"));
        Eight08CalibrationStore::instance().resetForTesting();
    }

    void TearDown() override
    {
        setProgramModuleFileForTesting({});
        Eight08CalibrationStore::instance().resetForTesting();
    }

    static juce::File sample(const juce::String& name) { return zarvik::test::testHome().getChildFile("samples/" + name); }

    static void writeCalibration(const juce::File& file, float confidence)
    {
        auto cache = Eight08CalibrationStore::cacheFile();
        cache.getParentDirectory().createDirectory();
        cache.replaceWithText("{\"samples\":[{\"path\":" + juce::JSON::toString(file.getFullPathName())
                              + ",\"rootNote\":31,\"fineTuneCents\":12,\"confidence\":" + juce::String(confidence)
                              + "}]}");
        Eight08CalibrationStore::instance().resetForTesting();
    }

    SampleBank bank;
};
} // namespace

TEST(SampleBankSlots, slotIndexNumbersTrackDefaultsThenEightPartsPerTrack)
{
    const struct
    {
        int type, variant, slot;
    } cases[] = { { 2, 0, 24 }, { 2, 7, 31 }, { 2, 12, 31 }, { 2, -1, 2 }, { 0, 0, 8 }, { 7, 7, 71 },
                  { 8, -1, -1 }, { 9, 3, -1 }, { -1, 0, -1 } };
    for (const auto& c : cases)
        EXPECT_EQ(SampleBank::slotIndex(c.type, c.variant), c.slot) << c.type << "," << c.variant;
}

TEST_F(SampleBankTest, aSineOneShotLoadsTunedToItsPitchAtEveryRate)
{
    // 7999 Hz reads every sample, 48000 Hz every sixth: both still hear A2.
    for (const double rate : { 7999.0, 44100.0, 48000.0 })
    {
        const auto file = writeSineWav(sample("sine-" + juce::String((int) rate) + ".wav"), 110.0, 1.0, rate);
        ASSERT_TRUE(bank.loadSample(0, file, -1));
        const auto slot = bank.getSample(0, -1);
        EXPECT_TRUE(slot.pitchDetected) << rate;
        EXPECT_EQ(slot.rootNote, 45) << rate;
        EXPECT_NEAR(slot.fineTuneCents, 0.0f, 5.0f) << rate;
        EXPECT_EQ(slot.sampleRate, rate);
        EXPECT_EQ(slot.name, "sine-" + juce::String((int) rate));
        EXPECT_EQ(slot.buffer->getNumSamples(), (int) std::lround(rate));
    }
}

TEST_F(SampleBankTest, samplesWithoutAHearablePitchKeepTheC2Tuning)
{
    const struct
    {
        const char* name;
        double hz, seconds;
    } cases[] = { { "short.wav", 110.0, 0.15 }, { "silent.wav", 0.0, 1.0 } };
    for (const auto& c : cases)
    {
        ASSERT_TRUE(bank.loadSample(1, writeSineWav(sample(c.name), c.hz, c.seconds), 3));
        const auto slot = bank.getSample(1, 3);
        EXPECT_FALSE(slot.isEmpty()) << c.name;
        EXPECT_FALSE(slot.pitchDetected) << c.name;
        EXPECT_EQ(slot.rootNote, 36) << c.name;
        EXPECT_EQ(slot.fineTuneCents, 0.0f) << c.name;
    }
}

TEST_F(SampleBankTest, eight08AndBassSamplesTakeACalibrationTrustedAboveOneHalf)
{
    const auto sine = writeSineWav(sample("sub.wav"), 110.0, 1.0);
    const auto silent = writeSineWav(sample("quiet.wav"), 0.0, 1.0);
    const struct
    {
        juce::File file;
        int type;
        float confidence;
        int rootNote;
        bool detected;
    } cases[] = {
        { sine, 4, 0.5f, 45, true },    // exactly one half is not trusted: the estimate stays
        { sine, 4, 0.55f, 31, true },   // trusted: the calibration wins over the estimate
        { silent, 5, 0.55f, 31, true }, // a failed estimate is replaced too
        { silent, 4, 0.5f, 36, false },
        { sine, 3, 0.9f, 45, true },    // other tracks never look calibrations up
    };
    for (const auto& c : cases)
    {
        writeCalibration(c.file, c.confidence);
        ASSERT_TRUE(bank.loadSample(c.type, c.file, 0));
        const auto slot = bank.getSample(c.type, 0);
        EXPECT_EQ(slot.rootNote, c.rootNote) << c.file.getFileName() << " " << c.type << " " << c.confidence;
        EXPECT_EQ(slot.pitchDetected, c.detected) << c.file.getFileName() << " " << c.confidence;
        if (c.rootNote == 31)
        {
            EXPECT_EQ(slot.fineTuneCents, 12.0f);
        }
        EXPECT_EQ(slot.usableLow, 24);
        EXPECT_EQ(slot.usableHigh, 48);
    }
}

TEST_F(SampleBankTest, failedLoadsKeepTheSlotAndEmptyFilesEmptyIt)
{
    const auto good = writeSineWav(sample("good.wav"), 220.0, 0.5);
    ASSERT_TRUE(bank.loadSample(6, good, 2));

    auto notAudio = sample("notes.wav");
    notAudio.replaceWithText("not a sound");
    EXPECT_FALSE(bank.loadSample(6, notAudio, 2));
    EXPECT_FALSE(bank.loadSample(6, sample("missing.wav"), 2));
    EXPECT_FALSE(bank.loadSample(8, good, 0));
    EXPECT_EQ(bank.getSample(6, 2).path, good.getFullPathName());

    ASSERT_TRUE(bank.loadSample(6, writeSineWav(sample("empty.wav"), 220.0, 0.0), 2));
    EXPECT_TRUE(bank.getSample(6, 2).isEmpty());

    const auto none = bank.getSample(9, 0);
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(none.rootNote, 36);
    EXPECT_EQ(none.sampleRate, 44100.0);
}

TEST_F(SampleBankTest, aSnapshotKeepsItsSamplesWhileTheLiveBankChanges)
{
    const auto first = writeSineWav(sample("first.wav"), 110.0, 0.5);
    const auto second = writeSineWav(sample("second.wav"), 220.0, 0.5);
    ASSERT_TRUE(bank.loadSample(0, first, 0));
    const auto snapshot = snapshotSampleBank(bank);

    ASSERT_TRUE(bank.loadSample(0, second, 0));
    bank.clearSample(2, -1);
    EXPECT_EQ(snapshot->getSample(0, 0).path, first.getFullPathName());
    EXPECT_EQ(bank.getSample(0, 0).path, second.getFullPathName());
    EXPECT_EQ(snapshot->getSample(0, 0).buffer->getNumSamples(), 22050);

    bank.clearSample(0, 0);
    EXPECT_TRUE(bank.getSample(0, 0).isEmpty());
    EXPECT_FALSE(snapshot->getSample(0, 0).isEmpty());
}
