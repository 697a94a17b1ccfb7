// A loaded take in the processor: a user's sample on one of its parts, imported into the take's
// own folder, kept in its mix file and taken away again; and its edited mix exported.

#include "generation/RendererStandIns.h"
#include "generation/TakeFolderFixture.h"

#include "online/MessageThreadWait.h"
#include "processor/ZarvikTrelmProcessor.h"

#include <gtest/gtest.h>

using namespace zarvik::test;

namespace
{
struct TakeSampleFixture : ::testing::Test
{
    juce::File renderer = installRendererStandIns(take_files::defaultRendererFolder());
    ZarvikTrelmProcessor processor;
    NeuralBeatEngine& engine = processor.getNeuralEngine();
    juce::File folder;
    juce::File mixFile;

    void SetUp() override
    {
        engine.setLimits(testLimits());
        folder = writeSavedTake(renderer, "drums", 3.0, 2);
        const auto stem = [&](const juce::String& key, double hz) {
            const auto file = folder.getChildFile(key + ".wav");
            writeWav(file, toneBuffer(3 * 44100, 44100.0, hz, 0.05f), 44100.0);
            return file.getFullPathName();
        };
        const auto kick = stem("kick", 60.0);
        const auto snare = stem("snare", 200.0);
        const auto other = stem("other", 440.0);
        folder.getChildFile("transcription.json")
            .replaceWithText(R"({"success": true, "bpm": 120, "stems": {"kick": ")" + kick + R"(", "snare": ")"
                             + snare + R"(", "other": ")" + other + R"("}, "tracks": [
                {"track": 0, "name": "Kick", "source": "kick", "notes": [{"start": 0.1, "end": 0.2, "pitch": 36}]},
                {"track": 1, "name": "Snare", "source": "snare", "notes": [{"start": 0.5, "end": 0.6, "pitch": 38}]},
                {"track": 6, "name": "Keys", "source": "other", "notes": [{"start": 0.0, "end": 0.5, "pitch": 57}]}]})");
        ASSERT_TRUE(engine.loadSavedTake(folder, {}));
        waitForJob(engine);
        processor.applyNeuralResult();
        mixFile = folder.getChildFile("instrument-mix.json");
        juce::AudioBuffer<float> hit(2, 2000);
        hit.clear();
        hit.setSample(0, 0, 0.9f);
        hit.setSample(1, 0, 0.9f);
        writeWav(testHome().getChildFile("Hit.wav"), hit, 44100.0);
    }

    juce::String kickReplacement() const { return engine.copyTakeMixer().parts[0].replacement; }
};
} // namespace

TEST_F(TakeSampleFixture, aSampleOnATakePartIsSavedInTheTakeAndResetTakesItAway)
{
    ASSERT_EQ(engine.copyTakeMixer().parts.size(), 3u);
    int changes = 0;
    processor.onStateChanged = [&] { ++changes; };
    const auto hit = testHome().getChildFile("Hit.wav");

    EXPECT_FALSE(processor.loadUserSample(6, hit, 0)); // only drum parts take a sample
    EXPECT_FALSE(mixFile.existsAsFile());
    ASSERT_TRUE(processor.loadUserSample(0, hit, 0));
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(kickReplacement().startsWith(folder.getChildFile("Samples").getFullPathName()));
    const auto saved = mixFile.loadFileAsString();
    EXPECT_TRUE(saved.contains(kickReplacement().replace("/", "\\/")) || saved.contains(kickReplacement()));
    EXPECT_TRUE(saved.contains("\r\n"));
    EXPECT_FALSE(saved.replace("\r\n", "").contains("\n"));

    processor.resetInstrument(6, -1); // MELODY parts of a take are not reset, nor is the editor told
    EXPECT_TRUE(kickReplacement().isNotEmpty());
    processor.resetInstrument(0, -1);
    EXPECT_TRUE(kickReplacement().isEmpty());
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(mixFile.loadFileAsString().contains("Samples"));
}

TEST_F(TakeSampleFixture, theEditedMixOfATakeIsTheTakeAtItsOwnRateWithoutSigningIn)
{
    const auto destination = testHome().getChildFile("exports/ZARVIK Beat Edited.wav");
    destination.getParentDirectory().createDirectory();
    int calls = 0;
    juce::String message = "unset";
    processor.exportSong(destination, 9, true, [&](juce::String text) { ++calls; message = text; }, {});
    ASSERT_TRUE(runMessagesUntil([&] { return calls > 0; }, 60000));
    EXPECT_EQ(message, "");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(destination));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->lengthInSamples, 3 * 44100);
    EXPECT_EQ(reader->sampleRate, 44100.0);
    EXPECT_EQ(reader->bitsPerSample, 24u);
}
