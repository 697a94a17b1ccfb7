/*
 * Checks key detection, whole-file analysis, the loudness movement test and the JSON form of the
 * features, using audio synthesised in memory. The key tests push samples one by one into a
 * detector at 11025 Hz and then ask for its estimate. The file tests wrap a buffer in a memory
 * reader at 8000 Hz and pass it to analyseAudioFile. A signal has to be generated at the rate of
 * the helper that consumes it, or its pitch and timing shift.
 */
#include "generation/AudioAnalysis.h"
#include "support/TestAudio.h"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>

using namespace zarvik::test;

namespace
{
constexpr double keyRate = 11025.0;
constexpr double fileRate = 8000.0;

// Repeats the samples from the start when count exceeds their number, so a short buffer can fill
// many frames. The buffer must not be empty, because the index is taken modulo its size.
KeyEstimate estimateOf(const std::vector<float>& samples, size_t count)
{
    KeyDetector detector(keyRate);
    for (size_t i = 0; i < count; ++i)
        detector.pushSample(samples[i % samples.size()]);
    return detector.estimate();
}

AudioFeatures analyse(const juce::AudioBuffer<float>& buffer, const juce::String& genre = "pop")
{
    auto reader = memoryReader(buffer, fileRate);
    EXPECT_NE(reader, nullptr);
    // A missing reader has already been recorded as a failure above; returning the default record
    // lets the test go on without dereferencing null.
    return reader != nullptr ? analyseAudioFile(*reader, genre) : AudioFeatures {};
}

// The level is the peak amplitude, so over whole periods the RMS is the level divided by the
// square root of two.
std::vector<float> sine(double rate, double hz, double seconds, float level)
{
    std::vector<float> out(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = level * static_cast<float>(std::sin(2.0 * juce::MathConstants<double>::pi * hz * static_cast<double>(i) / rate));
    return out;
}
} // namespace

TEST(KeyDetector, chordSequencesGiveTheirKeys)
{
    struct Case
    {
        const char* name;
        std::vector<float> audio;
        int key;
        bool minor;
    };
    // Keys are pitch classes counted from C = 0, which makes A 9. The minor sequence has an E
    // major chord (64, 68, 71), whose G sharp does not belong to C major, the key that otherwise
    // shares its notes.
    const Case cases[] = {
        { "C major I IV V I", chordSequence(keyRate, { { 60, 64, 67 }, { 65, 69, 72 }, { 67, 71, 74 }, { 60, 64, 67 } }, 0.75, 3), 0, false },
        { "A minor i iv V i", chordSequence(keyRate, { { 57, 60, 64 }, { 62, 65, 69 }, { 64, 68, 71 }, { 57, 60, 64 } }, 0.75, 3), 9, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const KeyEstimate k = estimateOf(c.audio, c.audio.size());
        EXPECT_EQ(k.key, c.key);
        EXPECT_EQ(k.minor, c.minor);
        EXPECT_GT(k.confidence, 0.08);
        // The twelve chroma values are shares of a whole, so they add up to one whenever a key was
        // found.
        EXPECT_NEAR(std::accumulate(k.chroma.begin(), k.chroma.end(), 0.0), 1.0, 1e-9);
    }
}

// Only whole frames count, and a key needs eight of them.
TEST(KeyDetector, needsEightWholeFramesBeforeItNamesAKey)
{
    const auto chords = chordSequence(keyRate, { { 60, 64, 67 }, { 65, 69, 72 }, { 67, 71, 74 } }, 0.75, 4);
    const size_t eightFrames = 8 * static_cast<size_t>(KeyDetector::frameSize);
    // One sample short leaves seven whole frames and an incomplete eighth, which must not count.
    // The one extra sample on the next line completes it and the key appears.
    EXPECT_EQ(estimateOf(chords, eightFrames - 1).key, -1);
    EXPECT_EQ(estimateOf(chords, eightFrames).key, 0);
}

TEST(KeyDetector, silenceGivesNoKeyAndEmptyChroma)
{
    // A hundred zeros repeat to fill twelve frames, more than the eight a key needs, so the
    // missing key is due to the silence and not to the length.
    const KeyEstimate k = estimateOf(std::vector<float>(100, 0.0f), 12 * static_cast<size_t>(KeyDetector::frameSize));
    EXPECT_EQ(k.key, -1);
    EXPECT_EQ(k.confidence, 0.0);
    for (double c : k.chroma)
        EXPECT_EQ(c, 0.0);
}

TEST(AnalyseAudioFile, clickTrainsGiveTheirOnsetRateAndTempo)
{
    struct Case
    {
        double clicksPerSecond;
        const char* genre;
        double bpmLow, bpmHigh;
    };
    // Two clicks a second are 120 beats per minute, yet the dnb case expects 150 to 194. The same
    // audio thus gets a different tempo depending on the genre passed in.
    const Case cases[] = {
        { 4.0, "pop", 119.0, 121.0 }, // every other click: 120 lies in the pop range, 240 does not
        { 2.0, "pop", 119.0, 121.0 },
        { 2.0, "dnb", 150.0, 194.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.clicksPerSecond);
        SCOPED_TRACE(c.genre);
        const AudioFeatures f = analyse(toBuffer(clickTrain(fileRate, c.clicksPerSecond, 10.0)), c.genre);
        ASSERT_TRUE(f.valid);
        EXPECT_NEAR(f.onsetRate, c.clicksPerSecond, 0.15);
        EXPECT_GE(f.bpm, c.bpmLow);
        EXPECT_LE(f.bpm, c.bpmHigh);
    }
}

TEST(AnalyseAudioFile, lowPassedNoiseIsDarkerThanWhiteNoise)
{
    // The two signals differ only in the last argument of noise, so the gap in brightness must
    // come from it.
    const AudioFeatures white = analyse(toBuffer(noise(fileRate, 9.0, 0)));
    const AudioFeatures dark = analyse(toBuffer(noise(fileRate, 9.0, 3)));
    ASSERT_TRUE(white.valid);
    ASSERT_TRUE(dark.valid);
    EXPECT_GT(white.brightness, 0.9);
    EXPECT_LT(dark.brightness, white.brightness - 0.2);
}

TEST(AnalyseAudioFile, unusableFilesGiveTheInvalidRecord)
{
    auto withNan = clickTrain(fileRate, 2.0, 9.0);
    // A single NaN in nine seconds of audio is enough to make the whole file invalid.
    withNan[1234] = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* name;
        std::vector<float> audio;
        double rms;
    };
    // Both cases expect an RMS of exactly zero: these files are refused without reporting a level.
    const Case cases[] = {
        { "shorter than eight seconds", clickTrain(fileRate, 2.0, 7.9), 0.0 },
        { "a NaN sample", withNan, 0.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const AudioFeatures f = analyse(toBuffer(c.audio));
        EXPECT_FALSE(f.valid);
        EXPECT_EQ(f.rms, c.rms);
        EXPECT_EQ(f.key, -1);
    }

    // The factor of the square root of two turns the wanted RMS of 0.00009 into a peak level.
    // Unlike the cases above, a file that is merely too quiet still reports its measured RMS
    // although the record is invalid.
    const AudioFeatures quiet = analyse(toBuffer(sine(fileRate, 220.0, 9.0, 0.00009f * std::sqrt(2.0f))));
    EXPECT_FALSE(quiet.valid);
    EXPECT_NEAR(quiet.rms, 0.00009, 0.000002);
}

TEST(AnalyseAudioFile, steadyDroneHasNoTempoOrOnsets)
{
    // A file without a beat is still a valid one; a tempo of zero means that none was found.
    const AudioFeatures f = analyse(toBuffer(sine(fileRate, 220.0, 9.0, 0.5f)));
    ASSERT_TRUE(f.valid);
    EXPECT_EQ(f.bpm, 0.0);
    EXPECT_EQ(f.confidence, 0.0);
    EXPECT_EQ(f.onsetRate, 0.0);
}

TEST(AnalyseAudioFile, stereoWithSilentLeftIsMeasuredOnTheRight)
{
    // The silence is as long as the clicks. Measuring the left channel alone would find no onsets
    // here.
    const std::vector<float> silence(static_cast<size_t>(10.0 * fileRate), 0.0f);
    const auto clicks = clickTrain(fileRate, 4.0, 10.0);
    const AudioFeatures f = analyse(toBuffer(silence, &clicks));
    ASSERT_TRUE(f.valid);
    EXPECT_NEAR(f.onsetRate, 4.0, 0.15);
}

TEST(HasLoudnessMovement, needsFiveValuesAndSixPercentVariation)
{
    struct Case
    {
        const char* name;
        std::vector<double> envelope;
        bool moving;
    };
    std::vector<double> pulses(100, 0.1);
    // Ten ones among ninety values of 0.1 give a mean of 0.19 and a standard deviation of 0.27,
    // far beyond six percent of the mean.
    for (size_t i = 0; i < pulses.size(); i += 10)
        pulses[i] = 1.0;
    // The four values swing as widely as possible, so only their number can rule them out. The
    // silent envelope has a mean of zero, where variation relative to the mean is undefined, and
    // must still answer false.
    const Case cases[] = {
        { "four values", { 0.0, 1.0, 0.0, 1.0 }, false },
        { "silence", std::vector<double>(50, 0.0), false },
        { "steady", std::vector<double>(50, 0.3), false },
        { "pulses", pulses, true },
    };
    for (const auto& c : cases)
        EXPECT_EQ(hasLoudnessMovement(c.envelope), c.moving) << c.name;
}

TEST(AudioFeatures, jsonFormKeepsItsKeyOrder)
{
    AudioFeatures f;
    f.chroma[9] = 1.0;
    const juce::var v = f.toVar();
    const auto& props = v.getDynamicObject()->getProperties();
    const char* order[] = { "valid", "bpm", "confidence", "rms", "onsetRate", "brightness", "key", "minor", "keyConfidence", "chroma" };
    // Stops the test on a wrong count, since the loop below reads ten properties by index.
    ASSERT_EQ(props.size(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(props.getName(i).toString(), order[i]);
    ASSERT_EQ(v["chroma"].size(), 12);
    EXPECT_EQ(static_cast<double>(v["chroma"][9]), 1.0);
    EXPECT_EQ(static_cast<int>(v["key"]), -1);
}
