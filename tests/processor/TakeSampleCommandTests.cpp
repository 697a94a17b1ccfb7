// A loaded take in the processor: a user's sample on one of its parts, imported into the take's
// own folder, kept in its mix file and taken away again; and its edited mix exported.

#include "generation/RendererStandIns.h"
#include "generation/TakeFolderFixture.h"

#include "online/MessageThreadWait.h"
#include "processor/ZarvikTrelmProcessor.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace zarvik::test;

namespace
{
// Each test gets its own processor with a saved three-second take already loaded and applied. The
// take has three parts, on tracks 0, 1 and 6, each backed by its own tone stem, and Hit.wav waits
// in the test home as the user's sample.
struct TakeSampleFixture : ::testing::Test
{
    juce::File renderer = installRendererStandIns(take_files::defaultRendererFolder());
    ZarvikTrelmProcessor processor;
    NeuralBeatEngine& engine = processor.getNeuralEngine();
    juce::File folder;
    juce::File mixFile;

    void SetUp() override
    {
        // Drag-out files go to the system's temporary folder; this test's own.
        testHome().getChildFile("tmp").createDirectory();
        ::setenv("TMPDIR", testHome().getChildFile("tmp").getFullPathName().toRawUTF8(), 1);
        engine.setLimits(testLimits());
        folder = writeSavedTake(renderer, "drums", 3.0, 2);
        // Writes one stem as a three-second tone and returns its full path, because the
        // transcription names stems by path. Each stem has its own frequency.
        const auto stem = [&](const juce::String& key, double hz) {
            const auto file = folder.getChildFile(key + ".wav");
            writeWav(file, toneBuffer(3 * 44100, 44100.0, hz, 0.05f), 44100.0);
            return file.getFullPathName();
        };
        const auto kick = stem("kick", 60.0);
        const auto snare = stem("snare", 200.0);
        const auto other = stem("other", 440.0);
        // This must be written before the take is loaded, since the parts come from these tracks.
        // The slash and colon in the last name are deliberate: the drag-out test checks what a
        // file name makes of them.
        folder.getChildFile("transcription.json")
            .replaceWithText(R"({"success": true, "bpm": 120, "stems": {"kick": ")" + kick + R"(", "snare": ")"
                             + snare + R"(", "other": ")" + other + R"("}, "tracks": [
                {"track": 0, "name": "Kick", "source": "kick", "notes": [{"start": 0.1, "end": 0.2, "pitch": 36}]},
                {"track": 1, "name": "Snare", "source": "snare", "notes": [{"start": 0.5, "end": 0.6, "pitch": 38}]},
                {"track": 6, "name": "Keys/Lead: A", "source": "other", "notes": [{"start": 0.0, "end": 0.5, "pitch": 57}]}]})");
        // Loading runs as a job: the result can be applied to the processor only after waitForJob
        // returns. Loading the take again later needs the same three steps.
        ASSERT_TRUE(engine.loadSavedTake(folder, {}));
        waitForJob(engine);
        processor.applyNeuralResult();
        mixFile = folder.getChildFile("instrument-mix.json");
        // The sample is silent except for its first frame, 0.9 on both channels.
        juce::AudioBuffer<float> hit(2, 2000);
        hit.clear();
        hit.setSample(0, 0, 0.9f);
        hit.setSample(1, 0, 0.9f);
        writeWav(testHome().getChildFile("Hit.wav"), hit, 44100.0);
    }

    // The variable belongs to the whole process, so it is removed before another test can inherit
    // it.
    void TearDown() override { ::unsetenv("TMPDIR"); }

    // A missing part gives a text that is not empty, so a check for an empty replacement fails
    // when the track has no part at all.
    juce::String replacementOf(int track) const
    {
        for (const auto& part : engine.copyTakeMixer().parts)
            if (part.track == track)
                return part.replacement;
        return "no part";
    }
    juce::String kickReplacement() const { return replacementOf(0); }
};
} // namespace

TEST_F(TakeSampleFixture, aSampleOnATakePartIsSavedInTheTakeAndResetTakesItAway)
{
    ASSERT_EQ(engine.copyTakeMixer().parts.size(), 3u);
    int changes = 0;
    processor.onStateChanged = [&] { ++changes; };
    const auto hit = testHome().getChildFile("Hit.wav");

    EXPECT_FALSE(processor.loadUserSample(6, hit, 0)); // only drum parts take a sample
    // Neither loading the take nor a refused sample writes a mix file; the first accepted sample
    // does.
    EXPECT_FALSE(mixFile.existsAsFile());
    ASSERT_TRUE(processor.loadUserSample(0, hit, 0));
    EXPECT_EQ(changes, 1);
    // The replacement points at the copy in the take's Samples folder, not at the user's file in
    // the test home.
    EXPECT_TRUE(kickReplacement().startsWith(folder.getChildFile("Samples").getFullPathName()));
    const auto saved = mixFile.loadFileAsString();
    // JSON may write a slash plain or escaped, so either spelling of the path counts.
    EXPECT_TRUE(saved.contains(kickReplacement().replace("/", "\\/")) || saved.contains(kickReplacement()));
    EXPECT_TRUE(saved.contains("\r\n"));
    // With each CRLF pair taken out, a remaining line feed would be one that lacked its carriage
    // return.
    EXPECT_FALSE(saved.replace("\r\n", "").contains("\n"));

    processor.resetInstrument(6, -1); // MELODY parts of a take are not reset, nor is the editor told
    EXPECT_TRUE(kickReplacement().isNotEmpty());
    processor.resetInstrument(0, -1);
    EXPECT_TRUE(kickReplacement().isEmpty());
    // One call for the loaded sample and one for the kick's reset; the refused load and the reset
    // of track 6 add none.
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(mixFile.loadFileAsString().contains("Samples"));
}

TEST_F(TakeSampleFixture, theEditedMixOfATakeIsTheTakeAtItsOwnRateWithoutSigningIn)
{
    const auto destination = testHome().getChildFile("exports/ZARVIK Beat Edited.wav");
    destination.getParentDirectory().createDirectory();
    int calls = 0;
    juce::String message = "unset";
    // The callback arrives through the message loop, so the test pumps messages until it has run.
    // It writes to locals by reference, which must therefore outlive it. An empty text means
    // success, and starting from "unset" shows that the callback really set it.
    processor.exportSong(destination, 9, true, [&](juce::String text) { ++calls; message = text; }, {});
    ASSERT_TRUE(runMessagesUntil([&] { return calls > 0; }, 60000));
    EXPECT_EQ(message, "");
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(destination));
    ASSERT_NE(reader, nullptr);
    // Three seconds at 44100 Hz are 132300 samples, so the export adds no tail and cuts nothing.
    EXPECT_EQ(reader->lengthInSamples, 3 * 44100);
    EXPECT_EQ(reader->sampleRate, 44100.0);
    EXPECT_EQ(reader->bitsPerSample, 24u);
}

TEST_F(TakeSampleFixture, aMixFileThatCannotBeWrittenLeavesTheMixerAsTheFileHasIt)
{
    const auto hit = testHome().getChildFile("Hit.wav");
    ASSERT_TRUE(processor.loadUserSample(0, hit, 0));
    const auto saved = mixFile.loadFileAsString();
    // File and mixer agree at this point, so the one text can later stand for the state that both
    // failed changes must leave.
    ASSERT_EQ(saved, juce::JSON::toString(engine.saveInstrumentMix(), false));

    // A folder in the mix file's place: the written file cannot be moved over it.
    mixFile.deleteFile();
    mixFile.createDirectory();
    // An empty folder could be deleted to make room for the file; one that holds something cannot.
    mixFile.getChildFile("held").replaceWithText("x");
    int changes = 0;
    processor.onStateChanged = [&] { ++changes; };

    // The snare's sample is refused as a whole: false is returned, the editor is not told and the
    // part keeps no replacement.
    EXPECT_FALSE(processor.loadUserSample(1, hit, 0));
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(replacementOf(1).isEmpty());
    // The reset's outcome is read from the mixer: the kick must still have its sample.
    processor.resetInstrument(0, -1);
    EXPECT_TRUE(kickReplacement().isNotEmpty()) << "a reset that cannot be saved is taken back";
    EXPECT_EQ(juce::JSON::toString(engine.saveInstrumentMix(), false), saved);
    EXPECT_TRUE(mixFile.isDirectory());
    // The search does not ask to skip hidden files, so a temporary file whose name starts with a
    // dot would be found here.
    for (const auto& left : folder.findChildFiles(juce::File::findFiles, false, "*"))
        EXPECT_FALSE(left.getFileName().startsWith(".instrument-mix")) << left.getFileName();
}

TEST_F(TakeSampleFixture, aTakeDragsOutItsMixLanesAndPartsUnderTheirOwnNames)
{
    const auto temp = testHome().getChildFile("tmp");
    struct Case
    {
        int track;
        int part;
        juce::String file; // empty: nothing to drag
    };
    // The cases run in order and share one folder: the second full beat gets "(2)" because the
    // first file is still there. In the part's name the slash and colon are dropped and the space
    // stays, so "Keys/Lead: A" becomes "KeysLead A".
    const Case cases[] = {
        { 8, -1, "ZARVIK Stem Exports/Full beat.wav" },
        { 8, -1, "ZARVIK Stem Exports/Full beat(2).wav" },
        { 0, -1, "ZARVIK Stem Exports/KICK.wav" },
        { 6, 0, "ZARVIK Stem Exports/KeysLead A.wav" },
        { 3, -1, {} }, // the take has no PERC part
        { 0, 4, {} },
    };
    for (const auto& c : cases)
    {
        // The second argument picks the kind of file: true renders audio, false writes MIDI, as
        // further down.
        const auto files = processor.renderLaneFiles(c.track, true, c.part);
        if (c.file.isEmpty())
        {
            EXPECT_TRUE(files.isEmpty()) << c.track << "/" << c.part;
            continue;
        }
        ASSERT_EQ(files.size(), 1) << c.file;
        EXPECT_EQ(files[0], temp.getChildFile(c.file).getFullPathName());
        EXPECT_EQ(readWav(juce::File(files[0])).getNumSamples(), 3 * 44100) << c.file;
    }

    // A lane alone is its stem as the mixer plays it at 0 dB.
    const auto kick = readWav(temp.getChildFile("ZARVIK Stem Exports/KICK.wav"));
    // The stem written in SetUp is the reference. The largest difference over both channels is
    // kept, so a single wrong sample is enough to fail.
    const auto stem = readWav(folder.getChildFile("kick.wav"));
    float worst = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < stem.getNumSamples(); ++i)
            worst = std::max(worst, std::abs(kick.getSample(c, i) - stem.getSample(c, i)));
    EXPECT_LT(worst, 1.0e-6f);

    // MIDI is the transcribed beat: the kick at 0.1 s, 192 ticks at 120 BPM, on the drum channel.
    const auto midi = processor.renderLaneFiles(0, false, -1);
    ASSERT_EQ(midi.size(), 1);
    EXPECT_EQ(juce::File(midi[0]).getParentDirectory(), temp.getChildFile("ZARVIKTrelm"));
    juce::FileInputStream in { juce::File(midi[0]) };
    juce::MidiFile file;
    ASSERT_TRUE(file.readFrom(in));
    ASSERT_EQ(file.getNumTracks(), 1);
    const auto* track = file.getTrack(0);
    int kicks = 0;
    // Each note-on counts, whatever its pitch, so a note from another lane would fail both the
    // pitch check and the count.
    for (const auto* event : *track)
        if (event->message.isNoteOn())
        {
            ++kicks;
            EXPECT_EQ(event->message.getChannel(), 10);
            EXPECT_EQ(event->message.getNoteNumber(), 36);
            // At 120 BPM, 0.1 s is 0.2 of a beat; at 960 ticks to the beat that is 192.
            EXPECT_EQ(event->message.getTimeStamp(), 192.0);
        }
    EXPECT_EQ(kicks, 1);
}

TEST_F(TakeSampleFixture, aTakesMidiFileIsNamedInTheTakesKeyNotTheBeatsDefault)
{
    // The take, told it is in A minor, loaded again.
    const auto resultFile = folder.getChildFile("result.json");
    auto result = juce::JSON::parse(resultFile.loadFileAsString());
    ASSERT_TRUE(result.isObject());
    // The var and the pointer share one object, so setting the property changes what is written
    // back below. The assertion before it matters, as the pointer is null for anything but an
    // object.
    result.getDynamicObject()->setProperty("edit_key", "A minor");
    ASSERT_TRUE(resultFile.replaceWithText(juce::JSON::toString(result)));
    ASSERT_TRUE(engine.loadSavedTake(folder, {}));
    waitForJob(engine);
    processor.applyNeuralResult();
    ASSERT_EQ(engine.getTakeInfo()["estimatedKey"].toString(), "A minor");

    // Both a single lane and numTracks, the index just past the last lane, must carry the take's
    // key in the file name.
    for (const int track : { 0, numTracks })
    {
        const auto midi = processor.renderLaneFiles(track, false, -1);
        ASSERT_EQ(midi.size(), 1);
        const auto name = juce::File(midi[0]).getFileName();
        EXPECT_TRUE(name.contains("_Amin_")) << name;
    }
}

// A composed beat tells the editor of a sample taken or given back, as a take does.
TEST(ComposedBeatSamples, loadingOrResettingASampleCallsOnStateChanged)
{
    // No take is loaded here, so the sample goes to the composed beat's own track.
    ZarvikTrelmProcessor processor;
    int changes = 0;
    processor.onStateChanged = [&] { ++changes; };
    juce::AudioBuffer<float> hit(2, 2000);
    hit.clear();
    hit.setSample(0, 0, 0.9f);
    const auto file = testHome().getChildFile("Composed Hit.wav");
    writeWav(file, hit, 44100.0);

    // A file that does not exist is refused without a call to the editor.
    EXPECT_FALSE(processor.loadUserSample(0, testHome().getChildFile("missing.wav"), 0));
    EXPECT_EQ(changes, 0);
    ASSERT_TRUE(processor.loadUserSample(0, file, 0));
    EXPECT_EQ(changes, 1);
    processor.resetInstrument(0, 0);
    EXPECT_EQ(changes, 2);
}
