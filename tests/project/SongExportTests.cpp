#include "project/ExportFixtures.h"
#include "project/SongExport.h"

#include "beat/SongArrangement.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <limits>

using namespace zarvik::test;

namespace
{
std::shared_ptr<SongExportSnapshot> snapshotOf(const Beat& beat)
{
    auto snapshot = std::make_shared<SongExportSnapshot>();
    snapshot->beat = beat;
    snapshot->sampleBank = std::make_shared<SampleBank>();
    snapshot->masterFx = std::make_shared<MixFx>();
    snapshot->masterFx->prepare(44100.0, 512);
    snapshot->trackGains.fill(1.0f);
    return snapshot;
}

juce::File exportFolder()
{
    auto folder = testHome().getChildFile("exports");
    folder.createDirectory();
    return folder;
}

juce::File encoderScript()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("ZARVIK Trelm/Tools/ffmpeg");
}

// Only the test's own encoder can be found, and it may run for this long.
void useOnlyTestEncoder(int timeLimitMs = 120000)
{
    song_export::encoderSettings() = { { encoderScript() }, timeLimitMs };
}

juce::int64 songFrames(const Beat& beat)
{
    return (juce::int64) std::round(beat.bars * 240.0 / beat.bpm * 44100.0);
}

struct SongExportTest : ::testing::Test
{
    void TearDown() override { song_export::resetEncoderSettings(); }
};
} // namespace

TEST_F(SongExportTest, wavHoldsTheSongOrTheVocalsThatOutlastIt)
{
    const auto beat = shortExportBeat(2, 120);
    auto snapshot = snapshotOf(beat);
    const auto destination = exportFolder().getChildFile("song.wav");
    ASSERT_EQ(renderSongExport(snapshot, destination, song_export::wav, false), "");
    auto info = readAudioInfo(destination);
    EXPECT_EQ(info.frames, songFrames(beat));
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.bits, 24);
    EXPECT_EQ(info.rate, 44100.0);

    // A 22.05 kHz take of one second placed at 4 s ends one second after the 4-second song.
    ExportVocalTake take;
    take.lane = 1;
    take.offsetSeconds = 4.0;
    take.sampleRate = 22050.0;
    take.audio.setSize(1, 22050);
    take.audio.clear();
    take.audio.getWritePointer(0)[11025] = 0.5f;
    snapshot->vocalTakes.push_back(take);
    ASSERT_EQ(renderSongExport(snapshot, destination, song_export::wav, false), "");
    info = readAudioInfo(destination);
    EXPECT_EQ(info.frames, 5 * 44100);
}

TEST_F(SongExportTest, withoutFullSongTheLoopOfAnArrangedSongIsRendered)
{
    const auto song = arrangeSong(shortExportBeat(8, 140));
    ASSERT_GT(song.bars, 8);
    const auto loop = loopFromSong(song);
    EXPECT_EQ(loop.bars, 8);
    const auto destination = exportFolder().getChildFile("loop.wav");
    ASSERT_EQ(renderSongExport(snapshotOf(song), destination, song_export::wav, false), "");
    EXPECT_EQ(readAudioInfo(destination).frames, songFrames(loop));
}

TEST_F(SongExportTest, midiLeavesOutFxSamplesMutedLanesAndMutedParts)
{
    auto beat = shortExportBeat(1);
    Note fx;
    fx.pitch = 60;
    fx.vel = 90;
    fx.dur = 120;
    beat.track(TrackId::FxSamples).notes.push_back(fx);
    auto snapshot = snapshotOf(beat);
    snapshot->trackMuted[(size_t) trackIndex(TrackId::Snare)] = true;
    snapshot->partMuted[(size_t) trackIndex(TrackId::Bass)][0] = true; // the bar-1 bass note is on part 1

    const auto destination = exportFolder().getChildFile("song.mid");
    ASSERT_EQ(renderSongExport(snapshot, destination, song_export::midi, false), "");
    juce::MidiFile midi;
    juce::FileInputStream in(destination);
    ASSERT_TRUE(midi.readFrom(in));
    EXPECT_EQ(midi.getNumTracks(), 2); // kick and hats

    // A song whose every note is muted still gives a file of its header.
    snapshot->trackMuted.fill(true);
    ASSERT_EQ(renderSongExport(snapshot, destination, song_export::midi, false), "");
    juce::FileInputStream again(destination);
    ASSERT_TRUE(midi.readFrom(again));
    EXPECT_EQ(midi.getNumTracks(), 0);
}

TEST_F(SongExportTest, failuresLeaveTheDestinationAsItWas)
{
    struct Case
    {
        const char* name;
        juce::String script; // empty: no encoder at all
        int timeLimitMs;
        juce::String expected;
    };
    const Case cases[] = {
        { "no encoder", {}, 120000, "MP3 encoder is not installed. WAV and MIDI are available." },
        { "encoder fails", "echo boom >&2\nexit 3", 120000, "MP3 encoding failed: boom" },
        { "encoder hangs", "exec sleep 30", 200, "MP3 encoding timed out." },
        { "encoder writes nothing", "exit 0", 120000, "Could not finish saving the export." },
    };
    const auto folder = exportFolder().getChildFile("mp3");
    folder.createDirectory();
    const auto destination = folder.getChildFile("song.mp3");
    for (const auto& c : cases)
    {
        encoderScript().deleteFile();
        if (c.script.isNotEmpty())
            writeScript(encoderScript(), c.script);
        useOnlyTestEncoder(c.timeLimitMs);
        ASSERT_TRUE(destination.replaceWithText("the earlier export"));
        EXPECT_EQ(renderSongExport(snapshotOf(shortExportBeat(1)), destination, song_export::mp3, false), c.expected)
            << c.name;
        EXPECT_EQ(destination.loadFileAsString(), "the earlier export") << c.name;
        EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1) << c.name;
    }
}

TEST_F(SongExportTest, invalidSamplesAndUnwritableFoldersLeaveNoFile)
{
    const auto folder = exportFolder().getChildFile("fails");
    folder.createDirectory();

    // The effect chains stop a broken effect's NaN themselves; an output gain that is not
    // finite is the last way such samples could reach the file.
    auto snapshot = snapshotOf(shortExportBeat(1));
    snapshot->gain = std::numeric_limits<float>::infinity();

    const auto destination = folder.getChildFile("song.wav");
    ASSERT_TRUE(destination.replaceWithText("the earlier export"));
    EXPECT_EQ(renderSongExport(snapshot, destination, song_export::wav, false),
              "Audio render produced invalid samples.");
    EXPECT_EQ(destination.loadFileAsString(), "the earlier export");
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);

    // A destination whose folder is a file cannot be created by anyone.
    const auto notAFolder = folder.getChildFile("plain");
    ASSERT_TRUE(notAFolder.replaceWithText("x"));
    EXPECT_EQ(renderSongExport(snapshotOf(shortExportBeat(1)), notAFolder.getChildFile("song.wav"), song_export::wav,
                               false),
              "Could not create audio file.");
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 2);
}

TEST_F(SongExportTest, mp3ThroughTheSystemEncoderLastsAsLongAsTheSong)
{
    const juce::File systemEncoder("/usr/bin/ffmpeg");
    ASSERT_TRUE(systemEncoder.existsAsFile()) << "the setup installs ffmpeg";
    song_export::encoderSettings() = { { encoderScript(), systemEncoder }, 120000 };
    const auto beat = shortExportBeat(2, 120);
    const auto destination = exportFolder().getChildFile("song.mp3");
    ASSERT_EQ(renderSongExport(snapshotOf(beat), destination, song_export::mp3, false), "");
    const auto info = readAudioInfo(destination);
    ASSERT_GT(info.rate, 0.0);
    EXPECT_NEAR((double) info.frames / info.rate, static_cast<double>(songFrames(beat)) / 44100.0, 0.05);
}

TEST(SongExport, encoderCommandLineIsOneArgumentEach)
{
    const auto arguments = makeFfmpegArguments(juce::File("/x/ffmpeg"), juce::File("/t/in put.wav"),
                                               juce::File("/d/out.mp3"));
    EXPECT_EQ(arguments.joinIntoString("|"),
              "/x/ffmpeg|-nostdin|-v|error|-y|-i|/t/in put.wav|-codec:a|libmp3lame|-b:a|320k|-f|mp3|/d/out.mp3");
    const auto candidates = song_export::defaultEncoderCandidates();
    ASSERT_EQ(candidates.size(), 4);
    EXPECT_TRUE(candidates[0].getFullPathName().endsWith("/.config/ZARVIK Trelm/Tools/ffmpeg"));
    EXPECT_EQ(candidates[3].getFullPathName(), "/usr/bin/ffmpeg");
}

TEST(DownloadExport, aFailedCopyLeavesNoFolderBehindAndTheDestinationAsItWas)
{
    const auto folder = exportFolder().getChildFile("downloads");
    folder.deleteRecursively();
    const auto source = folder.getChildFile("source");
    source.createDirectory();
    const auto stem = source.getChildFile("Drums.wav");
    stem.replaceWithText("drums");
    const auto occupied = folder.getChildFile("occupied");
    const auto fileInTheWay = folder.getChildFile("a file");

    struct Case
    {
        const char* name;
        juce::Array<juce::File> files;
        juce::File destination;
        juce::String expected;
    };
    const Case cases[] = {
        { "copied", { stem }, folder.getChildFile("new"), "" },
        { "a download gone meanwhile", { stem, source.getChildFile("gone.mid") }, folder.getChildFile("partial"),
          "Could not copy download." },
        { "a destination that appeared meanwhile", { stem }, occupied, "Could not finish export." },
        { "a parent that is a file", { stem }, fileInTheWay.getChildFile("new"), "Cannot create export folder." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        occupied.createDirectory();
        occupied.getChildFile("mine.txt").replaceWithText("keep");
        fileInTheWay.replaceWithText("in the way");

        EXPECT_EQ(copyExportDownloads(c.files, c.destination), c.expected);
        for (const auto& left : folder.findChildFiles(juce::File::findDirectories, true, ".zarvik-download-*"))
            ADD_FAILURE() << left.getFullPathName();
        EXPECT_EQ(occupied.getChildFile("mine.txt").loadFileAsString(), "keep");
        EXPECT_EQ(fileInTheWay.loadFileAsString(), "in the way");
        if (c.expected.isEmpty())
        {
            EXPECT_TRUE(c.destination.getChildFile("Drums.wav").hasIdenticalContentTo(stem));
        }
        else if (c.destination != occupied)
        {
            EXPECT_FALSE(c.destination.exists());
        }
    }
}
