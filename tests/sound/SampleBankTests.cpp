/*
 * Loads written sine files into a sample bank and checks the slot, tuning and calibration each one
 * gets, and what failed loads, clearing and snapshots leave behind. The pitch estimator is held to
 * a plain reference written out here: both read the same buffer, and their results must match to
 * the bit with the normal and with the baseline kernels. Calibration records live in a cache file
 * in the test home, and the store is reset whenever that file or the program path changes, so that
 * no earlier record lingers.
 */
#include "sound/SampleBank.h"

#include "core/AppFolders.h"
#include "beat/Eight08Calibration.h"
#include "sound/TestWavFiles.h"
#include "support/BaselineKernels.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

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

    // Replaces the whole cache with one record, so the calibration of an earlier case is gone. The
    // root note 31 and the 12 cents are what the tests look for to tell a calibration from an
    // estimate. The reset makes the store forget what it held before the file changed.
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

// The window's pitch worked out the plain way, every lag's three sums in one loop of their own:
// what the estimate must give to the bit.
PitchEstimate plainWindowPitch(const juce::AudioBuffer<float>& buffer, double sampleRate, double startSeconds)
{
    // Keeps every n-th sample so that the rate lands near 8000 Hz: 44100 reads every 5th for 8820
    // Hz, 96000 every 12th for 8000 Hz, and 7999 would give 0, so it is raised to 1.
    const int decimation = std::max(1, (int) std::floor(sampleRate / 8000.0));
    const double decimatedRate = sampleRate / decimation;
    const int start = (int) std::floor(startSeconds * sampleRate);
    // At most 2048 of the thinned samples are used, and fewer than 512 count as too short to
    // judge.
    const int n = std::min((buffer.getNumSamples() - start) / decimation, 2048);
    if (n < 512)
        return {};
    const float* source = buffer.getReadPointer(0);
    std::vector<double> x((size_t) n);
    double mean = 0.0;
    for (int i = 0; i < n; ++i)
        mean += x[(size_t) i] = source[start + i * decimation];
    mean /= n;
    double power = 0.0;
    for (auto& v : x)
    {
        // A constant offset would correlate with itself at every lag and pass for a pitch, so the
        // mean is taken out first.
        v -= mean;
        power += v * v;
    }
    if (power / n < 1e-6)
        return {};
    // The lags span 1600 Hz down to 38 Hz, 5 to 232 samples at 8820 Hz. A short window caps them
    // at a third of its length: 529 samples allow lags up to 176, which leaves two thirds of the
    // window in each sum.
    const int minLag = std::max(2, (int) std::floor(decimatedRate / 1600.0));
    const int maxLag = std::min((int) std::floor(decimatedRate / 38.0), n / 3);
    if (maxLag < minLag)
        return {};
    std::vector<double> c((size_t) maxLag + 1, 0.0);
    double best = 0.0;
    int lag = minLag;
    for (int l = minLag; l <= maxLag; ++l)
    {
        double cross = 0.0, energyA = 0.0, energyB = 0.0;
        for (size_t i = 0; i + (size_t) l < x.size(); ++i)
        {
            cross += x[i] * x[i + (size_t) l];
            energyA += x[i] * x[i];
            energyB += x[i + (size_t) l] * x[i + (size_t) l];
        }
        // Dividing by the energy of both stretches keeps the value within about -1..1 even when
        // the sound decays or the overlap shrinks. The floor avoids a division by zero.
        c[(size_t) l] = cross / std::sqrt(std::max(energyA * energyB, 1e-20));
        if (c[(size_t) l] > best)
        {
            best = c[(size_t) l];
            lag = l;
        }
    }
    if (best < 0.86)
        return {};
    // A periodic sound matches itself at multiples of its period as well. At 8820 Hz a 110 Hz tone
    // peaks near lags 80 and 160, and the longer might win by a hair and read as 55 Hz; the first
    // peak within 2% of the best gives 80. If no peak qualifies, the best lag stands.
    for (int m = minLag + 1; m < maxLag; ++m)
        if (c[(size_t) m] >= 0.98 * best && c[(size_t) m] >= c[(size_t) m - 1] && c[(size_t) m] >= c[(size_t) m + 1])
        {
            lag = m;
            break;
        }
    double refined = lag;
    if (lag > minLag && lag < maxLag)
    {
        // Fits a parabola through the peak and its neighbours to place the top between lags. With
        // 0.97, 0.99 and 0.98 the offset is 0.5 * -0.01 / -0.03, about 0.17 towards the higher
        // neighbour. A nearly flat top has no usable curvature and keeps the whole lag.
        const double a = c[(size_t) lag - 1], b = c[(size_t) lag], d = c[(size_t) lag + 1];
        const double den = a - 2.0 * b + d;
        if (std::abs(den) > 1e-12)
            refined += std::clamp(0.5 * (a - d) / den, -0.5, 0.5);
    }
    // The rate over the lag is the frequency, turned into a fractional MIDI note: 110 Hz is two
    // octaves below 440, so 69 - 24 = 45.
    return { 69.0 + 12.0 * std::log2(decimatedRate / refined / 440.0), true };
}

std::uint64_t bitsOf(double value)
{
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
} // namespace

TEST(SampleBankSlots, slotIndexNumbersTrackDefaultsThenEightPartsPerTrack)
{
    // A negative variant gives the track's default slot, its own number. Parts follow at 8 + 8 *
    // type + variant with the variant held to 7, so type 2 covers 24 to 31 and the last slot is
    // 71. Types outside 0..7 have none.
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
    // The short file fails only in its later window: 0.15 s is 6615 samples, and from 0.1 s on
    // 2205 remain, 441 after thinning, below the 512 needed.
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

TEST(SampleBankPitch, windowAndSamplePitchesAreThePlainCorrelationsToTheBit)
{
    // Tones low and high, rich and plain, noisy and decaying, at rates that read every sample or
    // every twelfth, and windows so short that the longest lag is a third of the window.
    const auto sine = [](double hz) { return [hz](double t) { return std::sin(2.0 * 3.14159265358979 * hz * t); }; };
    // A fixed seed makes the noise repeatable, with values from -1 to just under 1. The state runs
    // on from case to case, so reordering the cases changes their noise.
    std::uint32_t seed = 12345u;
    const auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (double) (seed >> 8) / 8388608.0 - 1.0;
    };
    const struct
    {
        const char* name;
        double rate, seconds;
        std::function<double(double)> signal;
    } cases[] = {
        { "A2 sine", 44100.0, 0.4, sine(110.0) },
        { "low sine at every sample", 7999.0, 0.5, sine(41.0) },
        { "high sine", 96000.0, 0.4, sine(1210.0) },
        { "kick-like fall", 48000.0, 0.5,
          [](double t) { return std::exp(-6.0 * t) * std::sin(2.0 * 3.14159265358979 * (52.0 + 90.0 * std::exp(-30.0 * t)) * t); } },
        { "rich tone", 22050.0, 0.5,
          [](double t) {
              double v = 0.0;
              for (int h = 1; h <= 7; ++h)
                  v += std::sin(2.0 * 3.14159265358979 * 87.3 * h * t + h) / h;
              return 0.3 * v;
          } },
        { "tone in noise", 44100.0, 0.4, [&, tone = sine(196.0)](double t) { return tone(t) + 0.3 * noise(); } },
        { "noise", 44100.0, 0.4, [&](double) { return noise(); } },
        { "short window", 44100.0, 0.16, [](double t) { return 0.5 + 0.2 * std::sin(2.0 * 3.14159265358979 * 300.0 * t); } },
    };
    int found = 0;
    for (const auto& c : cases)
    {
        // The signal is written out once and both estimators read this buffer; calling the
        // generator for each would give them different noise.
        juce::AudioBuffer<float> buffer(1, (int) (c.rate * c.seconds));
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(0, i, (float) c.signal(i / c.rate));
        for (const double start : { 0.0, 0.04, 0.1 })
        {
            const auto expected = plainWindowPitch(buffer, c.rate, start);
            found += expected.found ? 1 : 0;
            for (const bool baselineOnly : { false, true })
            {
                const zarvik::test::BaselineKernels kernels(baselineOnly);
                const auto estimate = estimateWindowPitch(buffer, c.rate, start);
                EXPECT_EQ(estimate.found, expected.found) << c.name << " " << start << " " << baselineOnly;
                // Compared even when nothing was found, so the pitch of a failed estimate has to
                // match the default too.
                EXPECT_EQ(bitsOf(estimate.pitch), bitsOf(expected.pitch))
                    << c.name << " " << start << " " << baselineOnly << ": " << estimate.pitch << " vs " << expected.pitch;
            }
        }
        // The sample's pitch is the mean of its two windows' when both hear one and they agree.
        const auto early = plainWindowPitch(buffer, c.rate, 0.04), later = plainWindowPitch(buffer, c.rate, 0.1);
        // The limit is in semitones: 45.0 and 45.3 agree and give 45.15, while 45.0 and 45.6 give
        // no pitch at all.
        const bool agree = early.found && later.found && std::abs(early.pitch - later.pitch) <= 0.45;
        const auto whole = estimateSamplePitch(buffer, c.rate);
        EXPECT_EQ(whole.found, agree) << c.name;
        EXPECT_EQ(bitsOf(whole.pitch), bitsOf(agree ? 0.5 * (early.pitch + later.pitch) : PitchEstimate {}.pitch)) << c.name;
    }
    // Most windows hear a pitch, so the refined lags themselves are held to the bit.
    EXPECT_GE(found, 14);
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
        // The record has to be in place before loading, because the tuning is settled then and
        // read back from the slot.
        writeCalibration(c.file, c.confidence);
        ASSERT_TRUE(bank.loadSample(c.type, c.file, 0));
        const auto slot = bank.getSample(c.type, 0);
        EXPECT_EQ(slot.rootNote, c.rootNote) << c.file.getFileName() << " " << c.type << " " << c.confidence;
        EXPECT_EQ(slot.pitchDetected, c.detected) << c.file.getFileName() << " " << c.confidence;
        // Only a calibrated slot has root 31, so the 12 cents are expected just there.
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
    // The file is sound, but type 8 has no slot.
    EXPECT_FALSE(bank.loadSample(8, good, 0));
    EXPECT_EQ(bank.getSample(6, 2).path, good.getFullPathName());

    // A file without samples counts as loaded, unlike the failures above, and so it does displace
    // the good sample.
    ASSERT_TRUE(bank.loadSample(6, writeSineWav(sample("empty.wav"), 220.0, 0.0), 2));
    EXPECT_TRUE(bank.getSample(6, 2).isEmpty());

    // A type without a slot reads as an empty sample with default tuning and rate, so callers get
    // a usable value.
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

    // Loading into the live bank swaps only its own slot. The snapshot still holds the old buffer,
    // whose 22050 samples are checked after the swap.
    ASSERT_TRUE(bank.loadSample(0, second, 0));
    bank.clearSample(2, -1);
    EXPECT_EQ(snapshot->getSample(0, 0).path, first.getFullPathName());
    EXPECT_EQ(bank.getSample(0, 0).path, second.getFullPathName());
    EXPECT_EQ(snapshot->getSample(0, 0).buffer->getNumSamples(), 22050);

    bank.clearSample(0, 0);
    EXPECT_TRUE(bank.getSample(0, 0).isEmpty());
    EXPECT_FALSE(snapshot->getSample(0, 0).isEmpty());
}
