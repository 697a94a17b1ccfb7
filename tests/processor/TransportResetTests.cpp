#include "processor/AudioCallbackFixtures.h"
#include "processor/VocalFixtures.h"

using namespace zarvik::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
constexpr int tempo = 120;
constexpr double beatsPerBlock = blockSize * tempo / 60.0 / rate;

// One long MELODY note from beat 0 to beat 16, and a second note at beat 6: anything heard
// between a restart and beat 6 can only be the first note ringing on.
Beat longNoteSong()
{
    Beat beat;
    beat.family = "trap";
    beat.bpm = tempo;
    beat.bars = 8;
    for (int lane = 0; lane < numTracks; ++lane)
    {
        beat.tracks[(size_t) lane].id = trackIdFromIndex(lane);
        beat.tracks[(size_t) lane].name = trackName(trackIdFromIndex(lane));
    }
    auto first = laneNote(0, 60);
    first.dur = 16 * beat.ppq;
    auto second = laneNote(6 * beat.ppq, 67);
    beat.track(TrackId::Melody).notes = { first, second };
    return beat;
}

// How the transport stops and starts again in each case.
enum class Restart
{
    processorStopsAndPlays, // the editor's stop, then play from the same place
    hostStopsAndPlays,      // a host stops, then plays on from where it stopped
    hostJumps,              // a host plays on, but from another place in the first note
};

struct BlockRun
{
    float peak = 0.0f;
    std::vector<CallbackMidiEvent> events;
};
} // namespace

TEST(TransportReset, nothingRingsOnAfterAStopOrAJump)
{
    for (auto restart : { Restart::processorStopsAndPlays, Restart::hostStopsAndPlays, Restart::hostJumps })
    {
        SCOPED_TRACE((int) restart);
        resetProcessWideStores();
        ZarvikTrelmProcessor processor;
        processor.prepareToPlay(rate, blockSize);
        loadSong(processor, longNoteSong());
        const bool hosted = restart != Restart::processorStopsAndPlays;
        FakeHostPlayHead host;
        if (hosted)
            processor.setPlayHead(&host);

        double ppq = 0.0;
        juce::int64 clock = 0;
        std::vector<CallbackMidiEvent> events;
        auto play = [&](int blocks) {
            BlockRun run;
            juce::AudioBuffer<float> out(2, blockSize);
            for (int b = 0; b < blocks; ++b)
            {
                if (hosted)
                    host.play(tempo, ppq);
                std::vector<CallbackMidiEvent> blockEvents;
                runCallbackBlocks(processor, 1, blockSize, &blockEvents, &clock, &out);
                events.insert(events.end(), blockEvents.begin(), blockEvents.end());
                run.events.insert(run.events.end(), blockEvents.begin(), blockEvents.end());
                run.peak = std::max(run.peak, out.getMagnitude(0, blockSize));
                ppq += beatsPerBlock;
            }
            return run;
        };

        if (!hosted)
            processor.setPlaying(true);
        const auto before = play(80); // to beat 1.7, inside the first note
        ASSERT_GT(before.peak, 0.01f) << "the first note sounds";

        if (restart == Restart::hostJumps)
        {
            ppq = 3.0;
        }
        else
        {
            if (hosted)
                host.info.setIsPlaying(false);
            else
                processor.setPlaying(false);
            runCallbackBlocks(processor, 2, blockSize, &events, &clock);
            if (!hosted)
                processor.setPlaying(true);
        }

        const double restartedAt = restart == Restart::hostJumps ? 3.0 : ppq;
        const int blocksToSecondNote = (int) ((6.0 - restartedAt) / beatsPerBlock) - 1;
        const auto between = play(blocksToSecondNote);
        EXPECT_EQ(between.peak, 0.0f) << "the first note was released at the stop or the jump";
        const auto after = play(40);
        EXPECT_GT(after.peak, 0.01f) << "the next note starts as usual";

        // The first note's note-off went out when it was cut, not at its written end.
        const auto firstOff = std::find_if(events.begin(), events.end(), [](const CallbackMidiEvent& e) {
            return e.message.isNoteOff() && e.message.getNoteNumber() == 60;
        });
        ASSERT_NE(firstOff, events.end());
        EXPECT_LT(firstOff->time, (juce::int64) (4.0 / beatsPerBlock * blockSize));
        processor.setPlayHead(nullptr);
    }
}

TEST(TransportReset, releasingResourcesStopsARecordingAndTheSong)
{
    resetProcessWideStores();
    ZarvikTrelmProcessor processor;
    processor.prepareToPlay(rate, blockSize);
    loadSong(processor, longNoteSong());
    processor.getVocalBank().useInput(std::make_unique<InjectedVocalInput>(rate));
    processor.addVocalLane();
    processor.toggleRecording(0);
    ASSERT_TRUE(processor.isRecording());
    processor.setPlaying(true);
    runCallbackBlocks(processor, 40, blockSize);

    processor.releaseResources();
    EXPECT_FALSE(processor.isRecording());
    processor.prepareToPlay(rate, blockSize);
    processor.seekToBeat(1.0); // inside the first note, which must not sound on
    juce::AudioBuffer<float> out;
    runCallbackBlocks(processor, 20, blockSize, nullptr, nullptr, &out);
    EXPECT_EQ(out.getMagnitude(0, blockSize), 0.0f);
}
