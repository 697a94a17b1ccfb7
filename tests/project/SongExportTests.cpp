/*
 * Runs whole exports to WAV, MIDI and MP3 and checks the returned message, the destination and the
 * folders around it. An empty message means success; a failed export must leave the earlier
 * destination file untouched and no temporary behind. Encoder settings and the file stream maker
 * are global to the process, so the fixture restores both after each of its tests. Child processes
 * stand in for exports that are killed, and shell scripts for encoders that misbehave. The last
 * tests cover the encoder's arguments, copied downloads and the master chain's delay.
 */
#include "project/ExportFixtures.h"
#include "project/SongExport.h"

#include "beat/SongArrangement.h"
#include "core/ProcessRunner.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <limits>

using namespace zarvik::test;

namespace
{
// Builds the least a render needs: a copy of the beat, an empty sample bank, a master chain of its
// own and unit gain on the lanes. Since the beat is copied, later changes to the caller's beat do
// not reach the snapshot.
std::shared_ptr<SongExportSnapshot> snapshotOf(const Beat& beat)
{
    auto snapshot = std::make_shared<SongExportSnapshot>();
    snapshot->beat = beat;
    snapshot->sampleBank = std::make_shared<SampleBank>();
    snapshot->masterFx = std::make_shared<MixFx>();
    // Prepared at 44100 Hz, the rate at which the tests count frames.
    snapshot->masterFx->prepare(44100.0, 512);
    snapshot->trackGains.fill(1.0f);
    return snapshot;
}

// This folder is not emptied, so tests that count files work in a subfolder of their own.
juce::File exportFolder()
{
    auto folder = testHome().getChildFile("exports");
    folder.createDirectory();
    return folder;
}

// The first default encoder candidate ends with this same path below the user's configuration
// folder. A child process, which does not see this process's settings, can therefore find the
// script too.
juce::File encoderScript()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("ZARVIK Trelm/Tools/ffmpeg");
}

// Only the test's own encoder can be found, and it may run for this long.
void useOnlyTestEncoder(int timeLimitMs = 120000)
{
    // The list replaces the default candidates, so a missing script means no encoder even where
    // ffmpeg is installed.
    song_export::encoderSettings() = { { encoderScript() }, timeLimitMs };
}

juce::int64 songFrames(const Beat& beat)
{
    // A bar has four beats, hence 240 / bpm seconds: two bars at 120 BPM are 4 s or 176400 frames.
    // Eight bars at 140 BPM are exactly 604800 frames, but the division may land a hair above
    // that; the small subtraction keeps ceil from adding a frame.
    return (juce::int64) std::ceil(beat.bars * 240.0 / beat.bpm * 44100.0 - 1.0e-7);
}

struct SongExportTest : ::testing::Test
{
    // This also runs after a failed ASSERT, so a broken stream or a short time limit does not leak
    // into the next test.
    void TearDown() override
    {
        song_export::resetEncoderSettings();
        song_export::resetFileStreamMaker();
    }
};

// The hidden temporaries of this process left in the folder.
juce::Array<juce::File> ourTemporaries(const juce::File& folder)
{
    // The hyphen after the process id matters: without it, id 12 would also match the files of
    // process 123.
    return folder.findChildFiles(juce::File::findFiles, false,
                                 juce::String(song_export::temporaryPrefix) + juce::String(process_ids::current())
                                     + "-*");
}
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
    // One non-zero sample half a second in, so that the take is not pure silence.
    take.audio.getWritePointer(0)[11025] = 0.5f;
    snapshot->vocalTakes.push_back(take);
    // The second render goes to the same destination and has to replace the shorter file there.
    ASSERT_EQ(renderSongExport(snapshot, destination, song_export::wav, false), "");
    info = readAudioInfo(destination);
    EXPECT_EQ(info.frames, 5 * 44100);
}

TEST_F(SongExportTest, withoutFullSongTheLoopOfAnArrangedSongIsRendered)
{
    const auto song = arrangeSong(shortExportBeat(8, 140));
    // Without a longer arrangement, the frame count below could not tell the loop from the full
    // song.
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
    // The lane needs a note of its own; an empty one would be absent from the file anyway.
    beat.track(TrackId::FxSamples).notes.push_back(fx);
    auto snapshot = snapshotOf(beat);
    snapshot->trackMuted[(size_t) trackIndex(TrackId::Snare)] = true;
    snapshot->partMuted[(size_t) trackIndex(TrackId::Bass)][0] = true; // the bar-1 bass note is on part 1

    const auto destination = exportFolder().getChildFile("song.mid");
    ASSERT_EQ(renderSongExport(snapshot, destination, song_export::midi, false), "");
    juce::MidiFile midi;
    juce::FileInputStream in(destination);
    ASSERT_TRUE(midi.readFrom(in));
    // Kick, snare, hats, bass and FX samples hold notes. Snare falls to the lane mute, bass to the
    // part mute and FX samples to the format's rule.
    EXPECT_EQ(midi.getNumTracks(), 2); // kick and hats

    // A song whose every note is muted still gives a file of its header.
    snapshot->trackMuted.fill(true);
    ASSERT_EQ(renderSongExport(snapshot, destination, song_export::midi, false), "");
    // A new stream is needed, as the first has already been read and belongs to the file before
    // the second export.
    juce::FileInputStream again(destination);
    ASSERT_TRUE(midi.readFrom(again));
    // readFrom clears the MidiFile first, so the two tracks read earlier cannot linger here.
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
    // Scripts see the output path as $last, or "-" when asked to decode to standard output. The
    // hanging one uses exec so that sleep takes the shell's place and the time limit meets one
    // process. In the 2 MB row the message keeps the end of the output: 286 times x plus the 14
    // characters of the last words make 300.
    const Case cases[] = {
        { "no encoder", {}, 120000, "MP3 encoder is not installed. WAV and MIDI are available." },
        { "encoder fails", "echo boom >&2\nexit 3", 120000, "MP3 encoding failed: boom" },
        { "encoder hangs", "exec sleep 30", 200, "MP3 encoding timed out." },
        { "encoder writes nothing", "exit 0", 120000, "MP3 encoding failed: the MP3 does not last as long as the song." },
        { "encoder killed by a signal", "printf ID3 > \"$last\"\nkill -9 $$", 120000,
          "MP3 encoding failed: killed by signal 9" },
        // Asked to decode, it prints the same few bytes, far from the song's length.
        { "encoder writes too little", "if [ \"$last\" = - ]; then printf twelve-bytes; else printf twelve-bytes > \"$last\"; fi",
          120000, "MP3 encoding failed: the MP3 does not last as long as the song." },
        // Far more than a pipe holds: it fails with its last words, not a time-out.
        { "encoder prints 2 MB", "head -c 2097152 /dev/zero | tr '\\0' x >&2\necho no mp3 for you >&2\nexit 1", 60000,
          "MP3 encoding failed: " + juce::String::repeatedString("x", 286) + "no mp3 for you" },
    };
    const auto folder = exportFolder().getChildFile("mp3");
    folder.createDirectory();
    const auto destination = folder.getChildFile("song.mp3");
    for (const auto& c : cases)
    {
        // Each row starts without the script of the row before; the first row relies on finding
        // none.
        encoderScript().deleteFile();
        // The loop runs over the arguments and does nothing, which leaves the final one in $last.
        if (c.script.isNotEmpty())
            writeScript(encoderScript(), "for last; do :; done\n" + c.script);
        useOnlyTestEncoder(c.timeLimitMs);
        // Written anew for each row, so that a row which damaged the file cannot affect the next.
        ASSERT_TRUE(destination.replaceWithText("the earlier export"));
        EXPECT_EQ(renderSongExport(snapshotOf(shortExportBeat(1)), destination, song_export::mp3, false), c.expected)
            << c.name;
        EXPECT_EQ(destination.loadFileAsString(), "the earlier export") << c.name;
        // Only the destination may be left here. The WAV made for the encoder lies in the system's
        // temporary folder, which the next check covers.
        EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1) << c.name;
        EXPECT_TRUE(ourTemporaries(juce::File::getSpecialLocation(juce::File::tempDirectory)).isEmpty()) << c.name;
    }
}

namespace
{
// A file stream whose last flush meets a full disk: the bytes still buffered then (the last
// 12 KB) never reach the file, while the header written before them claims the full length.
// A stream that checks its flush reports it; the other loses them without a word.
class FullAtTheLastFlush final : public song_export::FileStream
{
public:
    // Nothing touches the target until finish(); up to then all bytes stay in memory.
    FullAtTheLastFlush(const juce::File& target, bool reports) : file(target), reportsIt(reports) {}
    bool openedOk() const override { return true; }
    bool write(const void* data, size_t bytes) override { return memory.write(data, bytes); }
    // Seeking has to work, because a WAV writer returns to the start to put the final lengths into
    // the header.
    bool setPosition(juce::int64 position) override { return memory.setPosition(position); }
    juce::int64 getPosition() override { return memory.getPosition(); }
    void flush() override {}
    bool finish() override
    {
        // That is 2000 frames of 24-bit stereo, at six bytes a frame.
        constexpr size_t lost = 12000;
        const auto size = memory.getDataSize();
        // The size test keeps the subtraction from wrapping around when the stream holds less than
        // is to be lost.
        file.replaceWithData(memory.getData(), size > lost ? size - lost : 0);
        // When this returns true despite the loss, the export can notice it only by checking the
        // written file itself.
        return !reportsIt;
    }

private:
    juce::File file;
    bool reportsIt;
    juce::MemoryOutputStream memory;
};
} // namespace

TEST_F(SongExportTest, aFullDiskAtTheLastFlushIsAFailureAndTheEarlierFileStays)
{
    const auto folder = exportFolder().getChildFile("full");
    folder.createDirectory();
    const auto snapshot = snapshotOf(shortExportBeat(1));
    // One second of stereo silence is enough, as this test is about bytes reaching the disk and
    // not about sound.
    TakeMixer take;
    take.sampleRate = 44100.0;
    auto silence = std::make_shared<juce::AudioBuffer<float>>(2, 44100);
    silence->clear();
    take.takeAudio = silence;
    // Two separate writers, the song export and the take mix, must both survive the same fault,
    // each with its own message.
    struct Export
    {
        const char* name;
        std::function<juce::String(const juce::File&)> run;
        juce::String failure;
    };
    const Export exports[] = {
        { "song", [&](const juce::File& to) { return renderSongExport(snapshot, to, song_export::wav, false); },
          "Could not write audio (check disk space)." },
        { "take mix", [&](const juce::File& to) { return mixTakeToWav(take, {}, to, {}, {}, 120.0, 1.0f, nullptr); },
          "Could not write export; check available disk space." },
    };
    for (const auto& e : exports)
    {
        const auto destination = folder.getChildFile(juce::String(e.name) + ".wav");
        for (const bool reportsIt : { true, false })
        {
            SCOPED_TRACE(juce::String(e.name) + (reportsIt ? ", the flush reports it" : ", the flush says nothing"));
            // The flag is captured by value because the maker is stored globally and outlives this
            // pass of the loop.
            song_export::fileStreamMaker() = [reportsIt](const juce::File& file) {
                return std::make_unique<FullAtTheLastFlush>(file, reportsIt);
            };
            ASSERT_TRUE(destination.replaceWithText("the earlier export"));
            EXPECT_EQ(e.run(destination), e.failure);
            EXPECT_EQ(destination.loadFileAsString(), "the earlier export");
            // A WAV export's temporary is looked for beside its destination, not in the system's
            // temporary folder.
            EXPECT_TRUE(ourTemporaries(folder).isEmpty());
        }
        // With the normal stream back, the same call must succeed. This shows that the failures
        // above came from the stream and not from the input.
        song_export::resetFileStreamMaker();
        ASSERT_EQ(e.run(destination), "") << e.name;
        EXPECT_GT(readAudioInfo(destination).frames, 0) << e.name;
    }
    // The finished WAVs of the two exports, and nothing else.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 2);
}

TEST_F(SongExportTest, anExportRemovesTheTemporariesKilledExportsLeftInItsFolder)
{
    const auto folder = exportFolder().getChildFile("leftovers");
    folder.createDirectory();
    const juce::String prefix = song_export::temporaryPrefix;
    // pid_max is at most 2^22: no process has the first id; process 1 runs as long as the system.
    const auto killedExport = folder.getChildFile(prefix + "2147483646-0123abcd.wav");
    // This one goes although its process id is that of the running test: files with the exporting
    // process's own id count as left over.
    const auto oursOfOld = folder.getChildFile(prefix + juce::String(process_ids::current()) + "-4567cdef.wav");
    // A temporary whose process still runs belongs to an export that may be writing it, so it must
    // stay.
    const auto stillWritten = folder.getChildFile(prefix + "1-89abcdef.wav");
    // Its name holds no process id, and a file like that is not the export's to delete.
    const auto notOurs = folder.getChildFile(".zarvik-export-notes.txt");
    for (const auto& file : { killedExport, oursOfOld, stillWritten, notOurs })
        ASSERT_TRUE(file.replaceWithText("left over"));

    const auto destination = folder.getChildFile("song.wav");
    ASSERT_EQ(renderSongExport(snapshotOf(shortExportBeat(1)), destination, song_export::wav, false), "");
    EXPECT_FALSE(killedExport.exists());
    EXPECT_FALSE(oursOfOld.exists());
    EXPECT_TRUE(stillWritten.exists());
    EXPECT_TRUE(notOurs.exists());
    // The new song, the temporary of process 1 and the notes file.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 3);
}

TEST_F(SongExportTest, aKilledMp3ExportTakesItsEncoderAlongAndTheNextExportTidiesUp)
{
    // The export runs in a process of its own, whose encoder never ends by itself.
    const auto pidFile = testHome().getChildFile("encoder.pid");
    // The shell writes its own process id and then execs sleep, which keeps that id. The number in
    // the file is thus the encoder's for as long as it lives.
    writeScript(encoderScript(), "echo $$ > '" + pidFile.getFullPathName() + "'\nexec sleep 600");
    const auto folder = exportFolder().getChildFile("killed");
    folder.createDirectory();
    const auto destination = folder.getChildFile("song.mp3");
    ASSERT_TRUE(destination.replaceWithText("the earlier export"));
    const auto systemTemp = juce::File::getSpecialLocation(juce::File::tempDirectory);

    ProcessRunner exporter;
    ASSERT_TRUE(exporter.start({ ZARVIK_DEV_BINARY, "export", "--genre", "trap", "--seed", "3", "--loop", "--mp3",
                                 destination.getFullPathName() }));
    // One deadline of 120 s serves both waiting loops, so the second has only what the first left
    // over.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + 120000.0;
    // A missing or still empty file reads as 0. The loop also ends when the exporter quits early,
    // and the assertion below then reports it.
    while (pidFile.loadFileAsString().trim().getIntValue() <= 0 && exporter.isRunning()
           && juce::Time::getMillisecondCounterHiRes() < deadline)
        juce::Thread::yield();
    const int encoder = pidFile.loadFileAsString().trim().getIntValue();
    ASSERT_GT(encoder, 0) << "the export never started its encoder";
    // Listed while the export still runs, and by its process id, so that the check at the end is
    // about exactly these files.
    const auto leftWav = systemTemp.findChildFiles(
        juce::File::findFiles, false,
        juce::String(song_export::temporaryPrefix) + juce::String(exporter.getProcessId()) + "-*");
    exporter.kill();

    // The encoder dies with the export's process, not at its own end.
    while (process_ids::isRunning(encoder) && juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        // In /proc stat the state letter follows the command name in parentheses. The name may
        // itself contain a parenthesis, hence the search for the last one. Z marks a process that
        // has died but has not been collected by its parent, which counts as gone here.
        const auto stat = juce::File("/proc/" + juce::String(encoder) + "/stat").loadFileAsString();
        if (stat.fromLastOccurrenceOf(")", false, false).trim().startsWith("Z"))
            break;
        juce::Thread::yield();
    }
    // Read again because the loop may have ended by any of its conditions, the deadline included.
    // An empty text means that the process has no entry any more.
    const auto stat = juce::File("/proc/" + juce::String(encoder) + "/stat").loadFileAsString();
    EXPECT_TRUE(stat.isEmpty() || stat.fromLastOccurrenceOf(")", false, false).trim().startsWith("Z"))
        << "the encoder outlived its export";
    EXPECT_EQ(destination.loadFileAsString(), "the earlier export");
    EXPECT_FALSE(leftWav.isEmpty()) << "the killed export had a temporary WAV";

    // The next export into the same folders removes what the killed one left.
    useOnlyTestEncoder();
    // From now on the script hands its arguments unchanged to the real ffmpeg, so this export can
    // finish.
    writeScript(encoderScript(), "exec /usr/bin/ffmpeg \"$@\"");
    ASSERT_EQ(renderSongExport(snapshotOf(shortExportBeat(1)), destination, song_export::mp3, false), "");
    for (const auto& file : leftWav)
        EXPECT_FALSE(file.exists()) << file.getFullPathName();
    // The song alone: nothing of the killed export or of this one remains beside it.
    EXPECT_EQ(folder.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 1);
}

TEST_F(SongExportTest, invalidSamplesAndUnwritableFoldersLeaveNoFile)
{
    const auto folder = exportFolder().getChildFile("fails");
    folder.createDirectory();

    // The effect chains stop a broken effect's NaN themselves; an output gain that is not
    // finite is the last way such samples could reach the file.
    auto snapshot = snapshotOf(shortExportBeat(1));
    // Infinity times a silent sample is NaN, and times any other sample it is infinite, so even a
    // quiet song yields invalid samples.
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
    // The earlier song and the plain file; the second failure added nothing.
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
    // MP3 stores whole frames of 1152 samples, about 26 ms at 44100 Hz, so the length can differ a
    // little from the song's 4 s.
    EXPECT_NEAR((double) info.frames / info.rate, static_cast<double>(songFrames(beat)) / 44100.0, 0.05);
}

TEST(SongExport, encoderCommandLineIsOneArgumentEach)
{
    const auto arguments = makeFfmpegArguments(juce::File("/x/ffmpeg"), juce::File("/t/in put.wav"),
                                               juce::File("/d/out.mp3"));
    // The bar shows where one argument ends: "/t/in put.wav" stays whole despite its space, with
    // no quoting.
    EXPECT_EQ(arguments.joinIntoString("|"),
              "/x/ffmpeg|-nostdin|-v|error|-y|-i|/t/in put.wav|-codec:a|libmp3lame|-b:a|320k|-f|mp3|/d/out.mp3");
    const auto candidates = song_export::defaultEncoderCandidates();
    // An ASSERT, since the lines below index into the list up to 3.
    ASSERT_EQ(candidates.size(), 4);
    EXPECT_TRUE(candidates[0].getFullPathName().endsWith("/.config/ZARVIK Trelm/Tools/ffmpeg"));
    EXPECT_EQ(candidates[3].getFullPathName(), "/usr/bin/ffmpeg");
}

TEST(DownloadExport, aFailedCopyLeavesNoFolderBehindAndTheDestinationAsItWas)
{
    const auto folder = exportFolder().getChildFile("downloads");
    // The export folder outlives a test run, and a "new" folder left from before would block the
    // first row.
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
    // "gone.mid" is never created, so the second row fails after its first file could be copied.
    // "occupied" exists before the copy starts, and the last row asks for a folder below a plain
    // file.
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
        // Both obstacles are set up again for each row, so every row meets the same state.
        occupied.createDirectory();
        occupied.getChildFile("mine.txt").replaceWithText("keep");
        fileInTheWay.replaceWithText("in the way");

        EXPECT_EQ(copyExportDownloads(c.files, c.destination), c.expected);
        // The search is recursive and reports each working folder by its path, wherever the copy
        // may have put it.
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
            // "occupied" is left out because it is meant to exist; any other failed destination
            // must not have been created, not even in part.
            EXPECT_FALSE(c.destination.exists());
        }
    }
}

TEST(MasterChainPass, theChainsLookAheadIsTakenOutAndTheLastSampleKept)
{
    // The plug-in's chain: a limiter that looks 1.5 ms ahead, after the other units.
    MixFx chain;
    chain.prepare(44100.0, 512);
    LimiterParams limiter;
    limiter.lookaheadMs = 1.5f;
    chain.setLimiter(limiter);
    // 1.5 ms at 44100 Hz is 66.15 samples, of which 66 count.
    ASSERT_EQ(chain.latencySamples(), 66);

    // Clicks at the start, in the middle and on the very last sample come out where they went in.
    juce::AudioBuffer<float> audio(2, 3000);
    audio.clear();
    // The click on sample 2999 leaves the chain 66 samples later, past the end of the buffer. It
    // survives only if the pass keeps feeding the chain after the last input sample.
    for (const int at : { 0, 1500, 2999 })
        for (int c = 0; c < 2; ++c)
            audio.setSample(c, at, 0.25f);
    playThroughMasterChain(chain, 2.0f, audio);
    ASSERT_EQ(audio.getNumSamples(), 3000);
    for (const int at : { 0, 1500, 2999 })
    {
        // The window reaches 40 samples either way, less than the delay of 66. A click left
        // uncorrected would fall outside it and the loudest sample would not be at its place.
        const int from = std::max(0, at - 40), to = std::min(3000, at + 40);
        int loudest = from;
        for (int i = from; i < to; ++i)
            if (std::abs(audio.getSample(0, i)) > std::abs(audio.getSample(0, loudest)))
                loudest = i;
        EXPECT_EQ(loudest, at);
        // Needed beside the position check: in a silent window the search stays at its first
        // index, which for the click at 0 is the expected place.
        EXPECT_GT(std::abs(audio.getSample(1, at)), 0.1f) << at;
    }
}
