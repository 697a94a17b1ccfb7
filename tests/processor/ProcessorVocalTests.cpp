/*
 * Toggles recording on a vocal lane with and without a usable input and checks the transport, the
 * lane and the take afterwards. Both tests prepare the processor and add a lane before they
 * toggle; the second one replaces the bank's input so that it needs no hardware.
 */
#include "processor/ProcessorFixtures.h"
#include "processor/VocalFixtures.h"

using namespace zarvik::test;

namespace
{
Beat vocalTestLoop(int bpm)
{
    auto beat = laneFixtureBeat();
    beat.bpm = bpm;
    beat.bars = 8;
    beat.fullSong = false;
    return beat;
}
} // namespace

TEST(ProcessorVocals, recordingWithoutAMicrophoneOnlyReportsIt)
{
    resetProcessWideStores();
    ZarvikTrelmProcessor processor; // the bank's own device manager: this machine has no input
    processor.prepareToPlay(48000.0, 512);
    ASSERT_EQ(processor.addVocalLane(), 0);
    int notifications = 0;
    // Set after the lane is added, so the counter sees only what the recording attempt does.
    processor.onStateChanged = [&] { ++notifications; };

    processor.toggleRecording(0);
    if (processor.isRecording())
        GTEST_SKIP() << "this machine has a microphone";
    EXPECT_EQ(processor.getStatusText(), "Microphone unavailable. Check microphone permission and input settings.");
    EXPECT_FALSE(processor.isPlaying());
    EXPECT_FALSE(processor.vocalLaneHasAudio(0));
    EXPECT_EQ(processor.getVocalLaneCount(), 1);
    EXPECT_EQ(notifications, 0);
}

TEST(ProcessorVocals, recordingFromTheStartCoversTheWholeLoopAndPlays)
{
    resetProcessWideStores();
    ZarvikTrelmProcessor processor;
    processor.prepareToPlay(48000.0, 512);
    loadSong(processor, vocalTestLoop(120));
    processor.getVocalBank().useInput(std::make_unique<InjectedVocalInput>(48000.0));
    ASSERT_EQ(processor.addVocalLane(), 0);
    EXPECT_EQ(processor.getVocalLaneName(0), "VOCALS");
    processor.toggleVocalLaneMute(0);
    EXPECT_TRUE(processor.isVocalLaneMuted(0));

    processor.toggleRecording(0);
    ASSERT_EQ(processor.getRecordingLane(), 0);
    EXPECT_TRUE(processor.isPlaying());
    // An 8-bar loop at 120 BPM and 48 kHz: 768000 samples.
    injectVocalTone(processor.getVocalBank(), 48000.0, 17.0);
    // Nobody toggles recording off: 8 bars of 4 beats at 0.5 seconds make 16 seconds, the injected
    // tone is longer, and the take ends at the loop's end. 16 x 48000 gives the 768000 samples.
    EXPECT_FALSE(processor.isRecording());
    ASSERT_TRUE(processor.vocalLaneHasAudio(0));
    EXPECT_NEAR(processor.getVocalBank().takeLengthSeconds(0), 16.0, 1e-9);

    const auto lanes = processor.getVocalLanes();
    ASSERT_EQ(lanes.size(), 1u);
    EXPECT_EQ(lanes[0].audio.getNumSamples(), 768000);

    // Clearing drops the audio but keeps the lane.
    processor.clearVocalTake(0);
    EXPECT_FALSE(processor.vocalLaneHasAudio(0));
    EXPECT_EQ(processor.getVocalLaneCount(), 1);
}
