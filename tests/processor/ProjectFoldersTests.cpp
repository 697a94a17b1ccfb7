/*
 * Saves, damages and reopens project folders below the test home and checks both the files on disk
 * and what a processor holds afterwards. A folder has a project.xml and one vocal_N.wav for each
 * lane with audio, where N is the lane's index. Work is built in a processor, written out, and
 * read back by another processor or directly through project_folder. The rules under test are that
 * a refused open changes nothing, a failed save leaves the previous project whole, and a damaged
 * take costs only its own lane.
 */
#include "beat/BeatFixtures.h"
#include "core/AppFolders.h"
#include "processor/ProcessorFixtures.h"
#include "support/CraftedFiles.h"
#include "support/StateWait.h"
#include "support/TestAudio.h"
#include "support/TestEnvironment.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/stat.h>

#include <chrono>
#include <future>

using namespace zarvik::test;

namespace
{
// Samples on the 24-bit grid below half scale survive the WAV file exactly.
ProjectVocalLane projectTestVocalLane(int seed, int samples, double rate, double offset)
{
    ProjectVocalLane lane;
    lane.sampleRate = rate;
    lane.offsetSeconds = offset;
    lane.audio.setSize(1, samples);
    juce::Random random(seed);
    // The values are k / 8388608 with k from -4194304 to 4194303, so they run from -0.5 to just
    // under 0.5. A draw of 6291456, for example, gives 2097152 / 8388608 = 0.25. A float holds
    // each of them without rounding, which lets the comparison demand equality.
    for (int i = 0; i < samples; ++i)
        lane.audio.setSample(0, i, (float) (random.nextInt(8388608) - 4194304) / 8388608.0f);
    return lane;
}

Beat projectTestComposedBeat()
{
    auto profile = straightProfile("trap");
    profile.seed = 4242;
    auto beat = beatForProfile(profile);
    // The three steps take the one generator and work on the same beat, so the fixed seed and this
    // fixed order keep the song the same from run to run.
    Lcg48 rng(profile.seed);
    BeatComposer::composeDrums(beat, profile, rng);
    BeatComposer::composeLowEnd(beat, profile, rng);
    BeatComposer::composeMelodicParts(beat, profile, rng);
    return beat;
}

void expectSameVocalLanes(const std::vector<ProjectVocalLane>& actual, const std::vector<ProjectVocalLane>& expected)
{
    // The sizes must match before the loop, because it indexes both lists by the expected length.
    // A failed assertion leaves this helper only, not the test that called it.
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE("vocal lane " + std::to_string(i));
        EXPECT_DOUBLE_EQ(actual[i].offsetSeconds, expected[i].offsetSeconds);
        ASSERT_EQ(actual[i].hasAudio(), expected[i].hasAudio());
        // Two empty lanes match on their offset alone; the sample rate of a lane without audio is
        // not compared.
        if (!expected[i].hasAudio())
            continue;
        EXPECT_DOUBLE_EQ(actual[i].sampleRate, expected[i].sampleRate);
        ASSERT_EQ(actual[i].audio.getNumChannels(), 1);
        ASSERT_EQ(actual[i].audio.getNumSamples(), expected[i].audio.getNumSamples());
        // Asserting on each sample stops at the first difference, so one wrong take does not print
        // thousands of failures.
        for (int s = 0; s < expected[i].audio.getNumSamples(); ++s)
            ASSERT_EQ(actual[i].audio.getSample(0, s), expected[i].audio.getSample(0, s)) << "sample " << s;
    }
}

// Everything an open may change, to compare before and after.
struct ProjectTestSnapshot
{
    juce::ValueTree song, mix;
    juce::String lyrics, status, genre, emotion;
    int variation = 0, historySize = 0;
    std::vector<ProjectVocalLane> vocals;

    static ProjectTestSnapshot of(ZarvikTrelmProcessor& p)
    {
        // Stem and part settings as their saved form holds them: the details, with the macro
        // knobs read back from those details.
        const auto saved = [](const StemFxParams& params) {
            return StemFxParams::fromValueTree(params.toValueTree(TrackId::Kick)).toValueTree(TrackId::Kick);
        };
        // Samples the mix at a few places: stem 2, part 1 of stem 6 and the master EQ. A change to
        // another stem would not show in a snapshot, so a new test that touches one must add it
        // here.
        juce::ValueTree mix("Mix");
        mix.appendChild(saved(p.getStemFxParams(2)), nullptr);
        mix.appendChild(saved(p.getPartFxParams(6, 1)), nullptr);
        // The type name is arbitrary; it only has to be the same in both snapshots, since the
        // comparison looks at it too.
        mix.appendChild(p.getMasterEqState().toValueTree("E"), nullptr);
        mix.setProperty("partGain", p.getPartGainDb(6, 1), nullptr);
        return { p.writeBeatTree(), mix, p.getLyrics(), p.getStatusText(), p.getGenre(), p.getEmotion(),
                 p.getVariation(), p.historySize(), p.getVocalLanes() };
    }

    void expectUnchanged(ZarvikTrelmProcessor& p) const
    {
        // Takes a second snapshot and compares the two by content. isEquivalentTo is needed
        // because each snapshot builds its own mix tree, and == on a ValueTree asks whether both
        // are the same object.
        const auto now = of(p);
        EXPECT_TRUE(now.song.isEquivalentTo(song)) << "song";
        EXPECT_TRUE(now.mix.isEquivalentTo(mix)) << "mix settings";
        EXPECT_EQ(now.lyrics, lyrics);
        EXPECT_EQ(now.status, status);
        EXPECT_EQ(now.genre, genre);
        EXPECT_EQ(now.emotion, emotion);
        EXPECT_EQ(now.variation, variation);
        EXPECT_EQ(now.historySize, historySize);
        expectSameVocalLanes(now.vocals, vocals);
    }
};

struct ProjectFolders : ::testing::Test
{
    void SetUp() override { resetProcessWideStores(); }

    // Only names the folder. A test that puts files there itself has to create it first.
    juce::File folder(const char* name) const { return testHome().getChildFile("projects").getChildFile(name); }

    // A composed song with changed mix settings, lyrics and two recorded vocal lanes.
    static void makeProjectTestWork(ZarvikTrelmProcessor& p)
    {
        // The song goes in first, since the tempo, key and mix calls below are changes made on top
        // of it.
        loadSong(p, projectTestComposedBeat());
        p.setTempoAndParameter(93);
        p.setKey(7);
        changeStemPartAndMasterMix(p);
        p.setPartGainDb(6, 1, -7.5f);
        p.setLyrics("first verse\nsecond line", false);
        // The lanes differ in seed, length, rate and offset, so swapped lanes cannot pass: 4410
        // samples at 44.1 kHz last 0.1 seconds, 9600 at 48 kHz last 0.2.
        p.setVocalLanes({ projectTestVocalLane(1, 4410, 44100.0, 1.25), projectTestVocalLane(2, 9600, 48000.0, 32.5) });
    }
};

void writeProjectTestXml(const juce::File& folder, const juce::String& text)
{
    // The directory must exist before the text is written into it; createDirectory also succeeds
    // when it is already there.
    ASSERT_TRUE(folder.createDirectory().wasOk());
    ASSERT_TRUE(folder.getChildFile("project.xml").replaceWithText(text));
}
} // namespace

TEST_F(ProjectFolders, roundTripBringsBackSongSettingsMixAndVocalAudioExactly)
{
    ZarvikTrelmProcessor first;
    makeProjectTestWork(first);
    const auto where = folder("Session One");
    ASSERT_TRUE(first.saveProjectFolder(where));
    EXPECT_TRUE(first.getStatusText().endsWith("  |  Session One")) << first.getStatusText();

    // Starts with the song made at its own construction, so the matches below come from the folder
    // and not from state left over in memory.
    ZarvikTrelmProcessor second;
    bool notified = false;
    second.onStateChanged = [&notified] { notified = true; };
    ASSERT_TRUE(second.loadProjectFolder(where));

    EXPECT_TRUE(notified);
    EXPECT_EQ(second.getTempo(), 93);
    EXPECT_EQ(second.getRootNote(), first.getRootNote());
    EXPECT_TRUE(second.writeBeatTree().isEquivalentTo(first.writeBeatTree())) << "the whole song";
    EXPECT_EQ(second.getStatusText(), first.getStatusText());
    EXPECT_EQ(second.getLyrics(), "first verse\nsecond line");
    EXPECT_EQ(second.getGenre(), first.getGenre());
    EXPECT_EQ(second.getEmotion(), first.getEmotion());
    // The opened project is the only step in the history, so there is nothing before it to go back
    // to.
    EXPECT_EQ(second.historyPositionText(), "Open  (1/1)");
    const auto saved = ProjectTestSnapshot::of(first);
    const auto opened = ProjectTestSnapshot::of(second);
    EXPECT_TRUE(opened.mix.isEquivalentTo(saved.mix)) << "mix settings";
    EXPECT_EQ(opened.variation, saved.variation);
    expectSameVocalLanes(opened.vocals, saved.vocals);
}

TEST_F(ProjectFolders, savedFolderHoldsTheDocumentAndMonoTwentyFourBitTakes)
{
    ZarvikTrelmProcessor processor;
    makeProjectTestWork(processor);
    // Lane 0 is empty and lane 1 holds audio, which shows that files are named by lane index: the
    // single take becomes vocal_1.wav and not vocal_0.wav.
    processor.setVocalLanes({ ProjectVocalLane {}, projectTestVocalLane(3, 1000, 48000.0, 0.0) });
    const auto where = folder("Format");
    // create also makes the parent directory, so the save meets a folder that already exists and
    // holds somebody else's file.
    ASSERT_TRUE(where.getChildFile("notes.txt").create().wasOk());
    ASSERT_TRUE(processor.saveProjectFolder(where));
    ASSERT_TRUE(processor.saveProjectFolder(where)) << "saving again replaces the project";

    const auto text = where.getChildFile("project.xml").loadFileAsString();
    EXPECT_TRUE(text.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
    const auto tree = juce::ValueTree::fromXml(text);
    ASSERT_TRUE(tree.hasType("ZARVIKProject"));
    juce::StringArray children, keys;
    for (const auto& child : tree)
        children.add(child.getType().toString());
    for (int i = 0; i < tree.getNumProperties(); ++i)
        keys.add(tree.getPropertyName(i).toString());
    // StringArray equality compares position by position, so this fixes the order of the children
    // as well as their names. The same holds for the properties below.
    EXPECT_EQ(children, juce::StringArray({ "PluginFx", "Arrangement", "StemMixFx", "PartMixFx", "MasterEq" }));
    // The empty lane has an offset property too, although it gets no file.
    EXPECT_EQ(keys, juce::StringArray({ "version", "lyrics", "neuralTake", "neuralMix", "genre", "emotion",
                                        "reference", "studyCharts", "variation", "bpm", "numVocals",
                                        "vocalOffset0", "vocalOffset1" }));
    EXPECT_EQ((int) tree["version"], 2);

    // Only lanes that hold audio get a file; nothing else in the folder is touched.
    juce::StringArray files;
    for (const auto& f : where.findChildFiles(juce::File::findFiles, false))
        files.add(f.getFileName());
    // findChildFiles promises no order, so the names are sorted before they are compared.
    files.sort(true);
    EXPECT_EQ(files, juce::StringArray({ "notes.txt", "project.xml", "vocal_1.wav" }));

    juce::WavAudioFormat wav;
    // The reader takes over the released stream and deletes it; the true makes the format delete
    // it as well when no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(where.getChildFile("vocal_1.wav").createInputStream().release(), true));
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->numChannels, 1u);
    EXPECT_EQ(reader->bitsPerSample, 24u);
    EXPECT_DOUBLE_EQ(reader->sampleRate, 48000.0);
}

TEST_F(ProjectFolders, refusedOpenChangesNothing)
{
    // The song is written without its XML header because it is placed inside another document,
    // where a second declaration would not be allowed.
    const juce::String song = song_tree::writeBeat(laneFixtureBeat(), {}).toXmlString(juce::XmlElement::TextFormat().withoutHeader());
    auto project = [](const juce::String& attributes, const juce::String& body) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZARVIKProject " + attributes + ">" + body
             + "</ZARVIKProject>";
    };
    // A complete version 2 document, used only as the source for the truncated case, which keeps
    // its first half.
    const auto whole = project("version=\"2\" genre=\"drill\" numVocals=\"1\"", song);
    struct Case
    {
        const char* what;
        juce::String xml; // empty: no project.xml at all
    };
    // The version cases surround the accepted 2 from both sides and add a huge number, a word and
    // no version at all. The last three carry the right version, so they are refused for their
    // content.
    const Case cases[] = {
        { "missing project.xml", {} },
        { "truncated", whole.substring(0, whole.length() / 2) },
        { "not XML", "this is not a project" },
        { "another root", "<PARAMS version=\"2\">" + song + "</PARAMS>" },
        { "version 1", project("version=\"1\"", song) },
        { "version 3", project("version=\"3\"", song) },
        { "huge version", project("version=\"2e99\"", song) },
        { "version as text", project("version=\"two\"", song) },
        { "no version", project("genre=\"drill\"", song) },
        { "take path with ..", project("version=\"2\" neuralTake=\"../../../etc\"", song) },
        { "an instruction before text", project("version=\"2\"", song + "<?x?>b") },
        { "nested 30000 deep", project("version=\"2\"", song + juce::String(zarvik::test::nestedXml(30000))) },
    };

    ZarvikTrelmProcessor processor;
    makeProjectTestWork(processor);
    // The name and the history step give the processor something to lose; with an empty history a
    // refused open that cleared it would go unnoticed.
    processor.setProjectName("Current");
    processor.pushHistory("Generate");
    const auto before = ProjectTestSnapshot::of(processor);

    // One processor goes through all the cases and is compared with the same first snapshot, so a
    // small change left by one case also fails the cases after it.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto where = folder(c.what);
        // The folder is created even for the case without a project.xml, so that case tests a
        // missing file. The missing folder has its own check after the loop.
        ASSERT_TRUE(where.createDirectory().wasOk());
        if (c.xml.isNotEmpty())
            writeProjectTestXml(where, c.xml);
        EXPECT_FALSE(processor.loadProjectFolder(where));
        before.expectUnchanged(processor);
    }
    EXPECT_FALSE(processor.loadProjectFolder(folder("does not exist")));
    before.expectUnchanged(processor);
}

TEST_F(ProjectFolders, valuesFromTheFileAreBroughtIntoRange)
{
    auto beat = laneFixtureBeat();
    auto song = song_tree::writeBeat(beat, {});
    song.setProperty("bpm", "5000", nullptr);
    const auto where = folder("hostile numbers");
    const juce::String partMix = "<PartMixFx><Layer layer=\"1\"><Stem id=\"6\" partGainDb=\"1e30\"/></Layer></PartMixFx>";
    // Each value lies outside its range or is no number. The expectations below give the results:
    // 1e12 lanes become 8, variation -3 becomes 1, offset 1e300 becomes 600 seconds, and both -5
    // and abc become 0. The tempo of 5000 ends at 200 and the part gain of 1e30 at 12 dB.
    writeProjectTestXml(where, "<ZARVIKProject version=\"2\" numVocals=\"1e12\" variation=\"-3\" vocalOffset0=\"1e300\""
                               " vocalOffset1=\"-5\" vocalOffset2=\"abc\" vocalFile0=\"../outside.wav\">"
                                   + song.toXmlString(juce::XmlElement::TextFormat().withoutHeader()) + partMix
                                   + "</ZARVIKProject>");
    // A take beside the folder, and one named by the file's own path, are never read.
    const auto stray = projectTestVocalLane(5, 64, 44100.0, 0.0);
    ASSERT_TRUE(writeWav(where.getSiblingFile("outside.wav"), stray.audio, 44100.0));
    ASSERT_TRUE(writeWav(where.getSiblingFile("vocal_0.wav"), stray.audio, 44100.0));

    ZarvikTrelmProcessor processor;
    ASSERT_TRUE(processor.loadProjectFolder(where));
    EXPECT_EQ(processor.getTempo(), 200);
    EXPECT_EQ(processor.getVariation(), 1);
    EXPECT_FLOAT_EQ(processor.getPartGainDb(6, 1), 12.0f);
    const auto lanes = processor.getVocalLanes();
    // With 8 lanes and no vocal file inside the folder, all of them must come back empty.
    ASSERT_EQ(lanes.size(), 8u);
    EXPECT_DOUBLE_EQ(lanes[0].offsetSeconds, 600.0);
    EXPECT_DOUBLE_EQ(lanes[1].offsetSeconds, 0.0);
    EXPECT_DOUBLE_EQ(lanes[2].offsetSeconds, 0.0);
    for (const auto& lane : lanes)
        EXPECT_FALSE(lane.hasAudio());
}

TEST_F(ProjectFolders, withoutALaneCountTheLanesReachTheHighestVocalFile)
{
    const auto where = folder("inferred");
    writeProjectTestXml(where, "<ZARVIKProject version=\"2\">"
                                   + song_tree::writeBeat(laneFixtureBeat(), {})
                                         .toXmlString(juce::XmlElement::TextFormat().withoutHeader())
                                   + "</ZARVIKProject>");
    const auto take = projectTestVocalLane(6, 256, 44100.0, 0.0);
    ASSERT_TRUE(writeWav(where.getChildFile("vocal_0.wav"), take.audio, 44100.0));
    ASSERT_TRUE(writeWav(where.getChildFile("vocal_2.wav"), take.audio, 44100.0));
    ASSERT_TRUE(where.getChildFile("vocal_1.wav").replaceWithText("not a wav"));

    ZarvikTrelmProcessor processor;
    ASSERT_TRUE(processor.loadProjectFolder(where));
    const auto lanes = processor.getVocalLanes();
    // The highest file is vocal_2.wav, so the count is 2 + 1 = 3. The broken file in the middle
    // keeps its place, and the take from vocal_2.wav stays in lane 2 instead of moving down.
    ASSERT_EQ(lanes.size(), 3u);
    EXPECT_TRUE(lanes[0].hasAudio());
    EXPECT_FALSE(lanes[1].hasAudio()) << "an unreadable take leaves its lane empty";
    EXPECT_TRUE(lanes[2].hasAudio());
}

TEST_F(ProjectFolders, failedSaveReportsFailureAndKeepsThePreviousProject)
{
    ZarvikTrelmProcessor processor;
    makeProjectTestWork(processor);
    const auto where = folder("kept");
    ASSERT_TRUE(processor.saveProjectFolder(where));
    // The reference is read back from disk, so later comparisons set one read against another and
    // not a read against the processor's memory.
    const auto saved = project_folder::read(where);
    ASSERT_TRUE(saved.has_value());

    // createCopy is essential: ValueTree copies share their data, so without it the new lyrics
    // would also change the saved tree and the comparison below would lose its meaning.
    ProjectDocument changed { saved->tree.createCopy(), saved->vocalLanes };
    changed.tree.setProperty("lyrics", "overwritten", nullptr);
    changed.vocalLanes[0] = projectTestVocalLane(8, 500, 44100.0, 9.0);
    changed.vocalLanes[1] = projectTestVocalLane(9, 700, 44100.0, 3.0);

    // Stands in for a disk that refuses one file: root can write into read-only folders.
    const char* refusedFiles[] = { "vocal_0", "vocal_1", "project" };
    // Each round refuses another file, so the save is broken at different points, including ones
    // where other new files may already have been written.
    for (const auto* refused : refusedFiles)
    {
        SCOPED_TRACE(refused);
        const auto writer = [refused](const juce::File& file, const juce::MemoryBlock& bytes) {
            // Names are matched by their beginning, whatever follows. Files that are not refused
            // go through the real writer, so the failure happens in the middle of a genuine save.
            return !file.getFileName().startsWith(refused) && project_folder::writeWholeFile(file, bytes);
        };
        EXPECT_FALSE(project_folder::save(where, changed, writer));

        const auto after = project_folder::read(where);
        ASSERT_TRUE(after.has_value());
        EXPECT_TRUE(after->tree.isEquivalentTo(saved->tree));
        expectSameVocalLanes(after->vocalLanes, saved->vocalLanes);
        // The three files are project.xml and the two takes.
        EXPECT_EQ(where.getNumberOfChildFiles(juce::File::findFiles), 3) << "no temporary file stays behind";
    }

    // A file standing where the project folder must be.
    const auto status = processor.getStatusText();
    const auto blocked = folder("blocked");
    // The parent has to exist before a plain file can be put at the path where the project folder
    // would go.
    ASSERT_TRUE(blocked.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(blocked.replaceWithText("a file, not a folder"));
    EXPECT_FALSE(processor.saveProjectFolder(blocked));
    // The status text names the project after a successful save, so it must stay as it was when
    // nothing was saved.
    EXPECT_EQ(processor.getStatusText(), status);
    EXPECT_EQ(blocked.loadFileAsString(), "a file, not a folder");
}

TEST_F(ProjectFolders, defaultFolderLiesInDocumentsAndIsCreated)
{
    const auto projects = defaultProjectsFolder();
    EXPECT_EQ(projects.getFileName(), "ZARVIK Trelm Projects");
    EXPECT_EQ(projects.getParentDirectory(), juce::File::getSpecialLocation(juce::File::userDocumentsDirectory));
    EXPECT_TRUE(projects.isDirectory());
}

// Whatever a damaged folder holds where a file should be (a pipe, a device, a link out of
// the folder), an open gives its ordinary answer within a second and never hangs.
TEST_F(ProjectFolders, pipesDevicesAndLinksOutOfTheFolderAreNeverRead)
{
    // The link targets out here are a readable take and a complete project, so a link to them is
    // refused for where it leads and not for bad content.
    const auto outside = folder("outside");
    ASSERT_TRUE(outside.createDirectory().wasOk());
    const auto outsideTake = outside.getChildFile("take.wav");
    ASSERT_TRUE(writeWav(outsideTake, projectTestVocalLane(3, 512, 44100.0, 0.0).audio, 44100.0));
    ZarvikTrelmProcessor saver;
    makeProjectTestWork(saver);
    ASSERT_TRUE(saver.saveProjectFolder(outside.getChildFile("project")));

    const auto makePipe = [](const juce::File& file) {
        // mkfifo fails if the path exists, so the saved file is removed first. The result is not
        // checked because the FX pipe has no earlier file to remove.
        file.deleteFile();
        return ::mkfifo(file.getFullPathName().toRawUTF8(), 0600) == 0;
    };
    const auto makeLink = [](const juce::String& target) {
        // Returns a function bound to one target, so that it fits the same table column as
        // makePipe. The target is captured by value because the function outlives this call.
        return [target](const juce::File& file) { return file.deleteFile() && juce::File(target).createSymbolicLink(file, true); };
    };
    const auto fxPipe = outside.getChildFile("FX Samples").getChildFile("riser.wav");
    ASSERT_TRUE(fxPipe.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE(makePipe(fxPipe));

    struct Case
    {
        const char* name;
        const char* file; // in the project folder
        std::function<bool(const juce::File&)> make;
        // A project.xml that cannot be used refuses the whole open, while a bad vocal file still
        // lets the project open with that lane empty.
        bool opens;
    };
    const Case cases[] = {
        { "project.xml is a pipe", "project.xml", makePipe, false },
        { "project.xml links to a device", "project.xml", makeLink("/dev/zero"), false },
        { "project.xml links out of the folder", "project.xml",
          makeLink(outside.getChildFile("project/project.xml").getFullPathName()), false },
        { "a vocal file is a pipe", "vocal_0.wav", makePipe, true },
        { "a vocal file links to a device", "vocal_0.wav", makeLink("/dev/zero"), true },
        { "a vocal file links out of the folder", "vocal_0.wav", makeLink(outsideTake.getFullPathName()), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto where = folder("damaged");
        where.deleteRecursively();
        // The folder is saved anew for each case, so exactly one of its files is damaged at a
        // time.
        ZarvikTrelmProcessor writer;
        makeProjectTestWork(writer);
        ASSERT_TRUE(writer.saveProjectFolder(where));
        ASSERT_TRUE(c.make(where.getChildFile(c.file)));

        ZarvikTrelmProcessor processor;
        // Opening a pipe for reading blocks until somebody writes to it, so the open runs on its
        // own thread and the test can put a limit on the wait.
        auto opening = std::async(std::launch::async, [&] { return processor.loadProjectFolder(where); });
        if (opening.wait_for(std::chrono::milliseconds(stateDeadlineMs)) != std::future_status::ready)
        {
            // A normal return would hang as well, because the destructor of a future from
            // std::async waits for its thread. That is why the process is ended on the spot.
            ADD_FAILURE() << "the open still runs after two minutes";
            std::_Exit(1); // a hung read cannot be stopped from here
        }
        EXPECT_EQ(opening.get(), c.opens);
        if (c.opens)
        {
            EXPECT_FALSE(processor.getVocalLanes()[0].hasAudio()) << "the lane stays empty";
        }
    }

    // A song whose FX sample is a pipe opens and plays, without that sample.
    auto song = laneFixtureBeat();
    // The part refers to its sample by full path after the fxsample: prefix, so loading the song
    // leads straight to the pipe. The load must still report success.
    song.trackParts(TrackId::FxSamples)[0].instId = "fxsample:" + fxPipe.getFullPathName();
    ZarvikTrelmProcessor player;
    auto loading = std::async(std::launch::async, [&] { return player.readBeatTree(song_tree::writeBeat(song, {})); });
    ASSERT_EQ(loading.wait_for(std::chrono::milliseconds(stateDeadlineMs)), std::future_status::ready);
    EXPECT_TRUE(loading.get());
}

// The project keeps exactly the vocal takes it can open again: a take at a rate or of a
// length the reader refuses makes the save fail and leaves the previous project in place.
TEST_F(ProjectFolders, aSaveKeepsOnlyTakesTheProjectOpensAgain)
{
    struct Case
    {
        double rate;
        int samples;
        bool kept;
    };
    // The accepted rates include both ends, 8000 and 384000 Hz. For the length, 8000 x 1800 =
    // 14400000 samples are exactly thirty minutes at 8000 Hz, and the one sample more is refused.
    const Case cases[] = {
        { 4000.0, 4000, false },
        { 7999.0, 4000, false },
        { 8000.0, 8000, true },
        { 384000.0, 4000, true },
        { 400000.0, 4000, false },
        { 8000.0, 8000 * 1800 + 1, false }, // a sample over thirty minutes
    };
    const auto where = folder("takes");
    ZarvikTrelmProcessor processor;
    makeProjectTestWork(processor);
    ASSERT_TRUE(processor.saveProjectFolder(where));
    const auto before = project_folder::read(where);
    ASSERT_TRUE(before.has_value());

    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.rate) + " Hz, " + juce::String(c.samples) + " samples");
        // The changed project holds one lane where the previous one held two, so the comparison
        // after a kept save also covers the lane count. The new lyrics show which of the two
        // documents is on disk.
        ProjectDocument changed { before->tree.createCopy(), { projectTestVocalLane(5, c.samples, c.rate, 0.0) } };
        changed.tree.setProperty("lyrics", "changed", nullptr);
        EXPECT_EQ(project_folder::save(where, changed), c.kept);

        const auto after = project_folder::read(where);
        ASSERT_TRUE(after.has_value());
        if (c.kept)
        {
            expectSameVocalLanes(after->vocalLanes, changed.vocalLanes);
            // Puts the earlier project back, so the next case starts from the same folder. After a
            // refused save this is not needed, as nothing has changed.
            ASSERT_TRUE(project_folder::save(where, *before));
        }
        else
        {
            EXPECT_EQ(after->tree.getProperty("lyrics").toString(), before->tree.getProperty("lyrics").toString());
            expectSameVocalLanes(after->vocalLanes, before->vocalLanes);
        }
    }
}

TEST_F(ProjectFolders, aProjectWithoutASongComposesOneAtItsTempo)
{
    const auto song = song_tree::writeBeat(laneFixtureBeat(), {}).toXmlString();
    struct Case
    {
        const char* what;
        juce::String body;
    };
    const Case cases[] = { { "no song", "" }, { "song as an attribute", "" }, { "another child", "<Song/>" } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        ZarvikTrelmProcessor processor;
        // Loads a song with the known seed 77 first, so the seed check at the end can tell a newly
        // composed song from one that was merely left in place.
        loadSong(processor, laneFixtureBeat());
        const auto where = folder(c.what);
        // Stores the song's XML as an attribute called Arrangement, the name its child element
        // normally has, and it must not be taken for the song. The ampersand is escaped first;
        // done last, it would turn an already written &lt; into &amp;lt;.
        const juce::String attribute = juce::String(c.what) == "song as an attribute"
                                           ? " Arrangement=\""
                                                 + song.replace("&", "&amp;").replace("<", "&lt;").replace("\"", "&quot;")
                                                 + "\""
                                           : juce::String();
        writeProjectTestXml(where, "<ZARVIKProject version=\"2\" genre=\"drill\" bpm=\"99\"" + attribute + ">"
                                       + c.body + "</ZARVIKProject>");
        ASSERT_TRUE(processor.loadProjectFolder(where));
        // The tempo comes from the project's own bpm attribute, since there is no song here to
        // supply one.
        EXPECT_EQ(processor.getTempo(), 99);
        EXPECT_EQ(processor.getGenre(), "drill");
        EXPECT_NE(processor.getBeat().seed, laneFixtureBeat().seed) << "a newly composed song";
    }
}

TEST_F(ProjectFolders, aSaveRemovesTheFilesOfLanesThatNoLongerHoldAudio)
{
    ZarvikTrelmProcessor processor;
    makeProjectTestWork(processor);
    const auto where = folder("cleared");
    ASSERT_TRUE(processor.saveProjectFolder(where));
    ASSERT_TRUE(where.getChildFile("vocal_0.wav").existsAsFile());
    ASSERT_TRUE(where.getChildFile("vocal_1.wav").existsAsFile());
    ASSERT_TRUE(where.getChildFile("notes.txt").replaceWithText("mine"));
    // Index 5 lies beyond the two lanes of this project and the content is not audio, so the file
    // can be recognised as a leftover take by its name alone.
    ASSERT_TRUE(where.getChildFile("vocal_5.wav").replaceWithText("left from an older save"));

    processor.clearVocalTake(0);
    ASSERT_TRUE(processor.saveProjectFolder(where));
    // Both files must go from the disk: a take left behind could be read into its lane at the next
    // open and bring the cleared audio back.
    EXPECT_FALSE(where.getChildFile("vocal_0.wav").exists());
    EXPECT_FALSE(where.getChildFile("vocal_5.wav").exists());
    EXPECT_TRUE(where.getChildFile("vocal_1.wav").existsAsFile());
    EXPECT_TRUE(where.getChildFile("notes.txt").existsAsFile()) << "other files stay";

    ZarvikTrelmProcessor reopened;
    ASSERT_TRUE(reopened.loadProjectFolder(where));
    // The remaining take is still in lane 1, so clearing lane 0 does not move the later lanes
    // down.
    EXPECT_FALSE(reopened.vocalLaneHasAudio(0)) << "the cleared take stays cleared";
    EXPECT_TRUE(reopened.vocalLaneHasAudio(1));
}
