/*
 * Exports songs and vocal takes without any cloud take, and checks both the refusals and the files
 * written. An ExportReply counts the completions, which come during the call for a refusal and
 * from the message loop for a finished render. An accepted export claims the processor until its
 * completion, so a second one is turned away meanwhile. The lane and vocal tests return their
 * files directly and need no messages run.
 */
#include "online/MessageThreadWait.h"
#include "beat/SongArrangement.h"
#include "processor/ProcessorFixtures.h"
#include "processor/VocalFixtures.h"
#include "project/ExportFixtures.h"
#include "support/TestEnvironment.h"

#include <optional>

using namespace zarvik::test;

namespace
{
constexpr int exportDeadlineMs = 120000;

// What one export reported, and how often.
struct ExportReply
{
    int calls = 0;
    juce::String message;

    // The callback points back at this object, so the reply has to outlive the export and stay
    // where it is.
    ZarvikTrelmProcessor::ExportCompletion callback()
    {
        return [this](juce::String text) {
            ++calls;
            message = text;
        };
    }
};

struct ExportCommandTest : ::testing::Test
{
    void SetUp() override { resetProcessWideStores(); }

    juce::File destination(const juce::String& name) const
    {
        // Makes the folder but not the file, so the tests can tell from its existence whether an
        // export wrote anything.
        auto folder = testHome().getChildFile("exports");
        folder.createDirectory();
        return folder.getChildFile(name);
    }
};
} // namespace

TEST_F(ExportCommandTest, refusalsComeBeforeAnyJob)
{
    struct Case
    {
        int option;
        bool signedIn;
        juce::String expected;
    };
    // Options 7 and 8 copy cloud downloads, so they are refused here even when signed in, with the
    // same message as option 3.
    const Case cases[] = {
        { 7, true, "Choose an export option from the Export menu." },
        { 8, true, "Choose an export option from the Export menu." },
        { 3, true, "Choose an export option from the Export menu." },
        { 9, false, "Please sign in before exporting." },
        { 1, false, "Please sign in before exporting." },
    };
    for (const auto& c : cases)
    {
        ZarvikTrelmProcessor processor;
        if (c.signedIn)
            signInForExport(processor);
        ExportReply reply;
        const auto file = destination("refused.wav");
        processor.exportSong(file, c.option, true, reply.callback(), {});
        // No messages are run before this check, so the refusal has to arrive within exportSong.
        EXPECT_EQ(reply.calls, 1) << c.option;
        EXPECT_EQ(reply.message, c.expected) << c.option;
        EXPECT_FALSE(processor.isExportRunning()) << c.option;
        EXPECT_FALSE(file.exists()) << c.option;
    }
}

TEST_F(ExportCommandTest, recordingRefusesTheExport)
{
    ZarvikTrelmProcessor processor;
    signInForExport(processor);
    processor.prepareToPlay(44100.0, 512);
    // Injected input lets recording start without an audio device. The lane must be added before
    // recording on index 0 can begin.
    processor.getVocalBank().useInput(std::make_unique<InjectedVocalInput>(44100.0));
    processor.addVocalLane();
    processor.toggleRecording(0);
    ASSERT_TRUE(processor.isRecording());
    ExportReply reply;
    processor.exportSong(destination("rec.wav"), 9, true, reply.callback(), {});
    EXPECT_EQ(reply.message, "Stop recording before exporting.");
    EXPECT_FALSE(processor.isExportRunning());
}

TEST_F(ExportCommandTest, editedMixOfAComposedBeatRendersTheWholeSongOnce)
{
    ZarvikTrelmProcessor processor;
    signInForExport(processor);
    loadSong(processor, shortExportBeat(2, 120));
    const auto file = destination("ZARVIK Beat Edited.wav");

    ExportReply first, second;
    processor.exportSong(file, 9, true, first.callback(), {});
    // The claim holds as soon as the call returns, before any message has been run.
    EXPECT_TRUE(processor.isExportRunning());
    processor.exportSong(destination("second.wav"), 9, true, second.callback(), {});
    EXPECT_EQ(second.message, "An export is already running.");
    EXPECT_TRUE(processor.isExportRunning()) << "the refusal leaves the first export's claim";

    ASSERT_TRUE(runMessagesUntil([&] { return first.calls > 0; }, exportDeadlineMs));
    EXPECT_EQ(first.calls, 1);
    EXPECT_EQ(first.message, "");
    EXPECT_FALSE(processor.isExportRunning());
    EXPECT_FALSE(destination("second.wav").exists());

    const auto song = arrangeSong(processor.getBeat());
    const auto info = readAudioInfo(file);
    // A bar of four beats lasts 240 / bpm seconds, so at 120 BPM it is 2 seconds or 88200 frames.
    // The bars come from the arranged song, so a file holding only the loop would be too short.
    EXPECT_EQ(info.frames, (juce::int64) std::round(song.bars * 240.0 / song.bpm * 44100.0));
    EXPECT_EQ(info.bits, 24);
}

TEST_F(ExportCommandTest, aProcessorDestroyedMidJobNeverCallsBack)
{
    // Lives outside the inner block so that a late callback would be counted here instead of
    // writing to a dead object.
    ExportReply reply;
    {
        ZarvikTrelmProcessor processor;
        signInForExport(processor);
        loadSong(processor, shortExportBeat(2, 120));
        processor.exportSong(destination("gone.wav"), 9, true, reply.callback(), {});
        ASSERT_TRUE(processor.isExportRunning());
    }
    // Delivers whatever the job posted before the processor went. Without this, a stray completion
    // would stay queued and go unseen.
    runPendingMessages();
    EXPECT_EQ(reply.calls, 0);
}

TEST_F(ExportCommandTest, laneFilesOfAComposedBeat)
{
    ZarvikTrelmProcessor processor;
    loadSong(processor, shortExportBeat(1, 120));

    // Dragging a composed beat's lane is refused with a hint, while renderLaneFiles below still
    // writes the same lane.
    EXPECT_TRUE(processor.laneDragFiles(0, true, -1).isEmpty());
    EXPECT_EQ(processor.getStatusText(),
              "Use Export to review the agreement and download a tagged mix or audio stems.");

    struct Case
    {
        int track;
        bool asWav;
        int part;
        juce::String name;
    };
    // Track 8 yields the whole mix and track 0 the kick. Each comes as audio or MIDI, and only the
    // MIDI names carry the extra suffix.
    const Case cases[] = {
        { 0, true, -1, "ZARVIK_trap_Ebmin_120_kick.wav" },
        { 0, false, -1, "ZARVIK_trap_Ebmin_120_kick_MIDI.midi" },
        { 8, true, -1, "ZARVIK_trap_Ebmin_120_mix.wav" },
        { 8, false, -1, "ZARVIK_trap_Ebmin_120_mix_MIDI.midi" },
    };
    for (const auto& c : cases)
    {
        const auto files = processor.renderLaneFiles(c.track, c.asWav, c.part);
        ASSERT_EQ(files.size(), 1) << c.name;
        const juce::File file(files[0]);
        EXPECT_EQ(file.getFileName(), c.name);
        EXPECT_EQ(file.getParentDirectory().getFileName(), "ZARVIKTrelm");
        EXPECT_GT(file.getSize(), 0);
    }
}

TEST_F(ExportCommandTest, vocalTakesExportToTheDocumentsFolder)
{
    ZarvikTrelmProcessor processor;
    // With no lane there is nothing to write, and the answer is an empty File.
    EXPECT_EQ(processor.exportVocalTakeWav(0), juce::File());
    processor.addVocalLane();
    processor.getVocalBank().setTake(0, constantVocalTake(4410, 0.25f), 44100.0, 0.0);
    const auto file = processor.exportVocalTakeWav(0);
    // The file number counts from one, so lane 0 becomes vocal_1.
    EXPECT_EQ(file, juce::File::getSpecialLocation(juce::File::userDocumentsDirectory)
                        .getChildFile("ZARVIK Trelm Exports/ZARVIK_vocal_1.wav"));
    EXPECT_EQ(readAudioInfo(file).frames, 4410);
}
