// A generated take inside the processor: applied once as the current song, played by the
// audio callback to its end, mixed through the take mixer's commands, and carried by plug-in
// states, which refuse a take that cannot be loaded.

#include "generation/RendererStandIns.h"

#include "processor/ZarvikTrelmProcessor.h"

#include <gtest/gtest.h>

using namespace zarvik::test;

namespace
{
const juce::String transcription250 = R"({"success": true, "bpm": 250, "stems": {},
    "tracks": [{"track": 6, "name": "Keys", "source": "other", "notes": [{"start": 0.5, "end": 1.0, "pitch": 57}]}]})";

struct NeuralTakeFixture : ::testing::Test
{
    juce::File renderer = installRendererStandIns(take_files::defaultRendererFolder());
    ZarvikTrelmProcessor processor;
    NeuralBeatEngine& engine = processor.getNeuralEngine();

    void SetUp() override { engine.setLimits(testLimits()); }

    void load(const juce::File& folder, const juce::var& mix = {})
    {
        ASSERT_TRUE(engine.loadSavedTake(folder, mix));
        waitForJob(engine);
    }
};
} // namespace

TEST_F(NeuralTakeFixture, aPublishedTakeBecomesTheSongOnceWithoutAHistoryStep)
{
    int changes = 0;
    processor.onStateChanged = [&] { ++changes; };
    const int history = processor.historySize();
    load(writeSavedTake(renderer, "fast", 3.0, 2, transcription250));

    processor.applyNeuralResult();
    processor.applyNeuralResult();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(processor.historySize(), history);
    EXPECT_EQ(processor.getStatusText(), "100% complete | Ready - press Play");
    EXPECT_EQ(processor.getBeat().tracks[6].notes.size(), 1u);
    EXPECT_TRUE(processor.isBeatReady());
    // The song keeps the take's own tempo; the parameter goes to its nearest bound.
    EXPECT_GT(processor.getTempo(), 200);
    EXPECT_EQ((int) processor.getParameterTree().getRawParameterValue("bpm")->load(), 200);
    processor.setTempo(120);
    EXPECT_GT(processor.getTempo(), 200);
}

TEST_F(NeuralTakeFixture, theAudioCallbackPlaysTheTakeToItsEndAndTheMixerCommandsReachIt)
{
    load(writeSavedTake(renderer, "short", 2.5));
    processor.applyNeuralResult();
    processor.prepareToPlay(44100.0, 512);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;

    processor.setPlaying(false);
    engine.startTakePlayback();
    int blocks = 0;
    float peak = 0.0f;
    while (engine.isTakePlaying() && blocks < 1000)
    {
        processor.processBlock(buffer, midi);
        peak = std::max(peak, buffer.getMagnitude(0, 512));
        EXPECT_TRUE(midi.isEmpty());
        ++blocks;
    }
    EXPECT_EQ(blocks, (int) std::ceil((2.5 * 44100.0 - 1.0) / 512.0));
    EXPECT_GT(peak, 0.1f);
    processor.processBlock(buffer, midi);
    EXPECT_EQ(buffer.getMagnitude(0, 512), 0.0f);

    // Seeks move the take; beats follow the tempo of the song made from it.
    processor.seekToBeat(2.0);
    EXPECT_NEAR(engine.getPlayheadSeconds(), 2.0 * 60.0 / processor.getTempo(), 1.0e-6);
    EXPECT_NEAR(processor.getPlayheadBeats(), 2.0, 1.0e-6);

    // Without stems the take has no mixer parts: the commands answer as an empty mixer does.
    processor.toggleMute(0, -1);
    EXPECT_FALSE(processor.isMuted(0, -1));
    EXPECT_EQ(processor.getTrackGainDb(0), 0.0f);
    EXPECT_EQ(processor.getPartSampleName(0, 0), "");
    processor.releaseResources();
}

TEST_F(NeuralTakeFixture, aStateNamesItsTakeAndReloadsItInsteadOfASongTree)
{
    const auto folder = writeSavedTake(renderer, "saved", 3.0);
    load(folder);
    processor.applyNeuralResult();

    juce::MemoryBlock state;
    processor.getStateInformation(state);
    const auto xml = juce::AudioProcessor::getXmlFromBinary(state.getData(), (int) state.getSize());
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getStringAttribute("neuralTake"), folder.getFullPathName());
    EXPECT_TRUE(juce::JSON::parse(xml->getStringAttribute("neuralMix")).isObject());
    EXPECT_EQ(xml->getChildByName("Arrangement"), nullptr);

    ZarvikTrelmProcessor restored;
    restored.getNeuralEngine().setLimits(testLimits());
    restored.setStateInformation(state.getData(), (int) state.getSize());
    EXPECT_FALSE(restored.isBeatReady());
    waitForJob(restored.getNeuralEngine());
    restored.applyNeuralResult();
    EXPECT_EQ(restored.getNeuralEngine().getGenerationCount(), 1);
    EXPECT_TRUE(restored.getNeuralEngine().isTakeLoaded());
    EXPECT_TRUE(restored.isBeatReady());

    // A state whose take is gone is refused whole.
    folder.getChildFile("result.json").deleteFile();
    ZarvikTrelmProcessor refusing;
    const auto genreBefore = refusing.getGenre();
    const auto beatBefore = refusing.getBeat();
    refusing.setStateInformation(state.getData(), (int) state.getSize());
    EXPECT_EQ(refusing.getGenre(), genreBefore);
    EXPECT_TRUE(refusing.isBeatReady());
    EXPECT_EQ(refusing.getBeat().seed, beatBefore.seed);
    EXPECT_FALSE(refusing.getNeuralEngine().isTakeLoaded());
}
