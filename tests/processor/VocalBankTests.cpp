/*
 * Drives a VocalBank directly, with an injected input in place of a microphone. A test adds lanes,
 * starts a recording and injects a tone, or sets a finished take outright, then reads the result
 * back through the bank's copies, waveform, mix, export list or saved file. One lane records at a
 * time, and its state also affects the others: offsets hold still until the recording ends.
 */
#include "processor/ProcessorFixtures.h"
#include "processor/VocalFixtures.h"
#include "support/TestAudio.h"
#include "support/TestEnvironment.h"

using namespace zarvik::test;

namespace
{
constexpr double micRate = 48000.0;

// Builds a bank that is ready to record: the input buffer is prepared before a recording can
// start. With micAvailable false the bank behaves as if there were no microphone.
std::unique_ptr<VocalBank> bankWithLanes(int lanes, bool micAvailable = true)
{
    auto bank = std::make_unique<VocalBank>(std::make_unique<InjectedVocalInput>(micRate, micAvailable));
    bank->prepareInputBuffer(micRate, 512);
    for (int i = 0; i < lanes; ++i)
        bank->addLane();
    return bank;
}

// A lane without a take gives -1, which keeps it apart from a take of zero samples.
int takeSamples(const VocalBank& bank, int lane)
{
    const auto take = bank.copyTake(lane);
    return take.has_value() ? take->audio.getNumSamples() : -1;
}
} // namespace

TEST(VocalBank, lanesAreNamedInOrderAndANinthIsRefused)
{
    VocalBank bank(std::make_unique<InjectedVocalInput>(micRate));
    const char* expected[] = { "VOCALS", "VOCAL 2", "VOCAL 3", "VOCAL 4", "VOCAL 5", "VOCAL 6", "VOCAL 7", "VOCAL 8" };
    for (int lane = 0; lane < 8; ++lane)
    {
        EXPECT_EQ(bank.addLane(), lane);
        EXPECT_EQ(bank.getLaneName(lane), expected[lane]);
    }
    // A refused lane returns -1 and leaves the count at eight; the name of a lane that does not
    // exist is empty.
    EXPECT_EQ(bank.addLane(), -1);
    EXPECT_EQ(bank.getLaneCount(), 8);
    EXPECT_EQ(bank.getLaneName(8), "");
    bank.clearAll();
    EXPECT_EQ(bank.getLaneCount(), 0);
    EXPECT_FALSE(bank.isValidLane(0));
}

// An 8-bar loop at 120 BPM and 48 kHz is 768000 samples long; a recording covers the rest of
// it from the playhead, and never less than a tenth of a second.
TEST(VocalBank, recordingCoversTheRestOfTheLoopFromTheStart)
{
    struct Case
    {
        double startSeconds;
        int expectedSamples;
    };
    // From 8 s, 8 x 48000 = 384000 samples have passed and 384000 remain. At 16 s nothing remains,
    // so the minimum of 0.1 x 48000 = 4800 applies.
    const Case cases[] = {
        { 0.0, 768000 },  // the whole loop
        { 8.0, 384000 },  // from beat 16
        { 16.0, 4800 },   // at the end: 0.1 s
        { 30.0, 4800 },   // past the end: 0.1 s
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.startSeconds);
        auto bank = bankWithLanes(1);
        bank->startRecording(0, 768000, c.startSeconds);
        ASSERT_EQ(bank->getRecordingLane(), 0);
        EXPECT_FALSE(bank->hasAudio(0));

        // One second more than the target goes in, so an exact take length shows that the surplus
        // was dropped.
        injectVocalTone(*bank, micRate, c.expectedSamples / micRate + 1.0);
        EXPECT_EQ(bank->getRecordingLane(), -1) << "the recording ends itself at its target";
        EXPECT_TRUE(bank->hasAudio(0));
        EXPECT_EQ(takeSamples(*bank, 0), c.expectedSamples);
        // The offset is the start as given, even at 30 s, which lies past the end of the loop.
        EXPECT_DOUBLE_EQ(bank->getTakeOffset(0), c.startSeconds);
        EXPECT_NEAR(bank->takeLengthSeconds(0), c.expectedSamples / micRate, 1e-9);
    }
}

TEST(VocalBank, stoppingEarlyKeepsWhatWasCaptured)
{
    auto bank = bankWithLanes(2);
    // The target is two seconds and only one is injected, so it is the stop that ends this
    // recording, with 48000 samples.
    bank->startRecording(1, 96000, 0.0);
    injectVocalTone(*bank, micRate, 1.0);
    bank->stopRecording();
    EXPECT_EQ(bank->getRecordingLane(), -1);
    EXPECT_EQ(takeSamples(*bank, 1), 48000);
    EXPECT_TRUE(bank->hasAudio(1));
    EXPECT_FALSE(bank->hasAudio(0));

    // Input after the stop reaches no take.
    injectVocalTone(*bank, micRate, 0.5);
    EXPECT_EQ(takeSamples(*bank, 1), 48000);
}

TEST(VocalBank, withoutAMicrophoneRecordingReportsItAndChangesNothing)
{
    auto bank = bankWithLanes(1, false);
    // The lane holds a take beforehand, so the test can show that a failed start neither clears it
    // nor moves its offset.
    bank->setTake(0, constantVocalTake(1000, 0.25f), micRate, 3.0);
    bank->startRecording(0, 768000, 1.0);
    EXPECT_EQ(bank->getRecordingLane(), -1);
    EXPECT_EQ(bank->getLastError(), "Microphone unavailable. Check microphone permission and input settings.");
    EXPECT_TRUE(bank->hasAudio(0));
    EXPECT_EQ(takeSamples(*bank, 0), 1000);
    EXPECT_DOUBLE_EQ(bank->getTakeOffset(0), 3.0);
}

TEST(VocalBank, offsetsStayInRangeAndHoldStillWhileRecording)
{
    auto bank = bankWithLanes(2);
    struct Case
    {
        double seconds, stored;
    };
    // Offsets are limited to 0 to 600 seconds. The last case leaves 12.5 stored for the check
    // during recording.
    for (const auto& c : { Case { 900.0, 600.0 }, Case { -5.0, 0.0 }, Case { 12.5, 12.5 } })
    {
        bank->setTakeOffset(0, c.seconds);
        EXPECT_DOUBLE_EQ(bank->getTakeOffset(0), c.stored) << c.seconds;
    }
    bank->startRecording(1, 96000, 0.0);
    // 40 is within range and lane 0 is not the one recording, yet the change is ignored.
    bank->setTakeOffset(0, 40.0);
    EXPECT_DOUBLE_EQ(bank->getTakeOffset(0), 12.5);
}

TEST(VocalBank, waveformShowsThePeaksOfEachStretch)
{
    auto bank = bankWithLanes(2);
    const auto empty = bank->getTakeWaveform(0);
    EXPECT_TRUE(std::all_of(empty.begin(), empty.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(bank->getTakeWaveform(5), empty) << "a lane that does not exist";

    // 640 samples over 64 points make 10 samples a point, so sample 15 falls in point 1 and sample
    // 639 in point 63. Peaks are absolute values: -0.8 shows as 0.8.
    auto audio = constantVocalTake(640, 0.1f);
    audio.setSample(0, 15, -0.8f);  // in point 1 (samples 10..19)
    audio.setSample(0, 639, 3.0f);  // in point 63, limited to 1
    bank->setTake(1, std::move(audio), micRate, 0.0);
    const auto points = bank->getTakeWaveform(1);
    EXPECT_FLOAT_EQ(points[0], 0.1f);
    EXPECT_FLOAT_EQ(points[1], 0.8f);
    EXPECT_FLOAT_EQ(points[63], 1.0f);
}

TEST(VocalBank, aSoloElsewhereSilencesAndDropsTheLanesFromExport)
{
    auto bank = bankWithLanes(2);
    bank->setTake(0, constantVocalTake(4800, 0.5f), micRate, 0.0);
    bank->setTake(1, constantVocalTake(4800, 0.25f), micRate, 0.0);

    struct Case
    {
        const char* what;
        SoloFlags solo;
        float expected;
        size_t exported;
    };
    SoloFlags trackSolo;
    trackSolo.trackSolo[0] = true;
    SoloFlags vocalSolo;
    vocalSolo.vocalSolo[1] = true;
    // Without a solo both takes sound, 0.5 + 0.25 = 0.75. A soloed track silences both vocal
    // lanes; a soloed lane leaves only itself. The export list must follow the same rule as the
    // mix.
    const Case cases[] = {
        { "no solo", {}, 0.75f, 2 },
        { "a track soloed", trackSolo, 0.0f, 0 },
        { "lane 2 soloed", vocalSolo, 0.25f, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        juce::AudioBuffer<float> out(2, 256);
        out.clear();
        bank->mixInto(out, 0.0, 120.0, micRate, c.solo, nullptr);
        // Sample 100 lies well inside both takes, and the same value is expected on both output
        // channels.
        EXPECT_FLOAT_EQ(out.getSample(0, 100), c.expected);
        EXPECT_FLOAT_EQ(out.getSample(1, 100), c.expected);
        EXPECT_EQ(bank->collectTakesForExport(c.solo).size(), c.exported);
    }

    bank->toggleLaneMute(0);
    EXPECT_TRUE(bank->isLaneMuted(0));
    // Without a solo, a muted lane is left out of the export as well.
    EXPECT_EQ(bank->collectTakesForExport({}).size(), 1u);
}

TEST(VocalBank, savedTakeIsMonoTwentyFourBitAndReadsBack)
{
    auto bank = bankWithLanes(2);
    bank->startRecording(0, 48000, 0.0);
    injectVocalTone(*bank, micRate, 1.0);
    ASSERT_TRUE(bank->hasAudio(0));
    const auto recorded = bank->copyTake(0)->audio;

    const auto file = testHome().getChildFile("take.wav");
    EXPECT_EQ(bank->saveTake(0, file), file.getFullPathName());
    // A lane without a take returns an empty path and creates no file.
    EXPECT_EQ(bank->saveTake(1, testHome().getChildFile("empty.wav")), "");
    EXPECT_FALSE(testHome().getChildFile("empty.wav").exists());

    juce::WavAudioFormat wav;
    // The reader takes over the released stream and closes it when it is reset below, before the
    // bank opens the file.
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(file.createInputStream().release(), true));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->numChannels, 1u);
    EXPECT_EQ(reader->bitsPerSample, 24u);
    EXPECT_EQ(reader->sampleRate, micRate);
    reader.reset();

    // The file goes into the other lane, so the comparison is with the copy taken before saving.
    ASSERT_TRUE(bank->loadTake(1, file));
    const auto loaded = bank->copyTake(1)->audio;
    ASSERT_EQ(loaded.getNumSamples(), recorded.getNumSamples());
    float worst = 0.0f;
    for (int i = 0; i < loaded.getNumSamples(); ++i)
        worst = std::max(worst, std::abs(loaded.getSample(0, i) - recorded.getSample(0, i)));
    // A 24-bit step is 1 / 2^23, or 1 / 8388608; the extra hundredth leaves room for float
    // rounding.
    EXPECT_LE(worst, 1.01f / 8388608.0f) << "one step of 24 bits";
    EXPECT_DOUBLE_EQ(bank->copyTake(1)->sampleRate, micRate);

    // A folder, a missing file and a lane that does not exist are each refused.
    EXPECT_FALSE(bank->loadTake(1, testHome()));
    EXPECT_FALSE(bank->loadTake(1, testHome().getChildFile("missing.wav")));
    EXPECT_FALSE(bank->loadTake(5, file));

    // A take at a rate no project keeps stays out of the lane, as a project would leave it.
    const auto slow = testHome().getChildFile("slow.wav");
    // The audio is the same as before and only the rate differs, so the rate alone causes the
    // refusal. Lane 1 then still reports the rate of its earlier take.
    ASSERT_TRUE(zarvik::test::writeWav(slow, recorded, 4000.0));
    EXPECT_FALSE(bank->loadTake(1, slow));
    EXPECT_DOUBLE_EQ(bank->copyTake(1)->sampleRate, micRate);
}
