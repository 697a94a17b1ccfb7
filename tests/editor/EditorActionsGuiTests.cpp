/*
 * Drives the editor's project, export, instrument and generation actions against a real processor,
 * with dialogs and menus replaced by recording callbacks. A test presses a button or calls the
 * handler behind a dialog, then reads the status line, the recorded questions and the files on
 * disk. Exports, instrument jobs and engine runs finish in the background, so tests pump the
 * message loop until they end, and in places call the editor's timer step by hand. The callbacks
 * sit in process-wide seams that SetUp replaces before the editor exists and TearDown puts back.
 */
#include "core/AppFolders.h"
#include "core/ComposerSwitches.h"
#include "editor/EditorTestAccount.h"
#include "editor/ZarvikTrelmEditor.h"
#include "generation/LoopbackCloudService.h"
#include "generation/RendererStandIns.h"
#include "online/MessageThreadWait.h"
#include "mixfx/RenderFixtures.h"
#include "processor/ProcessorFixtures.h"
#include "processor/ZarvikTrelmProcessor.h"
#include "project/ExportFixtures.h"
#include "project/ExportRenderer.h"
#include "project/SongExport.h"
#include "support/DesktopEvents.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <regex>

using namespace zarvik::test;

namespace
{
// A processor and its editor; choosers, menus, questions and the file manager answer to
// the test.
struct ActionsTest : ::testing::Test
{
    // Declared before the editor, which holds a reference to it, so that default destruction also
    // removes the editor first.
    std::unique_ptr<ZarvikTrelmProcessor> processor;
    std::unique_ptr<ZarvikTrelmEditor> editor;
    ZarvikTrelmEditor::Seams saved;
    int chooserFlags = 0, choosersOpened = 0;
    std::function<void(const juce::FileChooser&)> chooserDone;
    // Grows with each menu shown, so a test that reads a second menu clears it first.
    std::vector<std::pair<int, juce::String>> menuItems; // id, text; 0 for a header
    std::function<void(int)> menuDone;
    juce::StringArray questions;
    // Read at the moment a question is asked; set it before the action that asks.
    bool answer = true;
    juce::Array<juce::File> revealed;
    juce::StringArray alerts;

    // Runs the editor's timer step until the render job has been read.
    bool finishJob()
    {
        // True means only that the job was read, whether it succeeded or failed, so callers look
        // at alerts or at the part's sound afterwards. False means two minutes went by without an
        // end.
        return runMessagesUntil(
            [&]
            {
                editor->pollInstrumentService();
                return !editor->isInstrumentJobRunning();
            },
            120000);
    }

    // Null stands for the original sound. The index is not checked, so the part must exist.
    std::shared_ptr<RenderedInstrument> melodySound(int part) const
    {
        return processor->getBeat().trackParts(TrackId::Melody)[(size_t)part].instrument;
    }

    void SetUp() override
    {
        // Switches and stores outlive a single test in this process, so they are reset before the
        // processor is built.
        resetComposerSwitchesForTesting();
        resetProcessWideStores();
        // This has to be a copy: the reference taken on the next line changes the live seams in
        // place.
        saved = ZarvikTrelmEditor::seams();
        auto& s = ZarvikTrelmEditor::seams();
        s.showMessage = [this](juce::MessageBoxIconType, const juce::String& title, const juce::String& text)
        { alerts.add(title + ": " + text); };
        s.launchChooser = [this](juce::FileChooser&, int flags, std::function<void(const juce::FileChooser&)> done)
        {
            chooserFlags = flags;
            ++choosersOpened;
            chooserDone = std::move(done);
        };
        s.showMenu = [this](juce::PopupMenu& menu, const juce::PopupMenu::Options&, std::function<void(int)> done)
        {
            // The iterator also yields headers and separators, and both count as entries in the
            // sizes and positions tests check.
            for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
                menuItems.push_back({it.getItem().itemID, it.getItem().text});
            menuDone = std::move(done);
        };
        s.askYesNo = [this](const juce::String&, const juce::String& question, std::function<void(bool)> done)
        {
            questions.add(question);
            // The answer comes back inside the call, so an action that asks a question has gone on
            // or given up by the time its handler returns.
            done(answer);
        };
        s.reveal = [this](const juce::File& f) { revealed.add(f); };
        processor = std::make_unique<ZarvikTrelmProcessor>();
        editor = std::make_unique<ZarvikTrelmEditor>(*processor);
    }

    void TearDown() override
    {
        // The editor goes while its processor is still alive, and messages it left behind are
        // delivered before the processor goes too. The seams are restored last because the
        // installed lambdas capture this fixture and must not outlive it.
        editor.reset();
        runPendingMessages();
        processor.reset();
        ZarvikTrelmEditor::seams() = saved;
        resetComposerSwitchesForTesting();
    }

    void signIn()
    {
        zarvik::test::signInForEditorTest(*processor);
    }

    void click(const juce::String& caption)
    {
        auto* b = editor->findButton(caption);
        // In a helper this assertion leaves only click(), so the calling test goes on after a
        // missing button.
        ASSERT_NE(b, nullptr) << caption;
        // triggerClick only posts the click; without running the messages below, nothing would
        // have happened yet when click() returns.
        b->triggerClick();
        runPendingMessages();
    }

    juce::String status() { return editor->getStatusLabel().getText(); }

    // The MELODY lane alone as the processor's song export renders it offline.
    juce::AudioBuffer<float> melodyRender()
    {
        juce::String error;
        // Failure to build the snapshot or to render gives an empty buffer, so a caller that needs
        // a baseline has to check its length.
        auto snapshot = processor->makeSongExportSnapshot(error);
        if (snapshot == nullptr)
            return {};
        // Soloing happens on the snapshot and not through the processor's own controls. An empty
        // text from renderSongExport means success.
        snapshot->trackSoloed[(size_t)trackIndex(TrackId::Melody)] = true;
        const auto file = testHome().getChildFile("melody.wav");
        if (renderSongExport(snapshot, file, song_export::wav, false).isNotEmpty())
            return {};
        return readWav(file);
    }

    // A saved take loaded into the processor: a tone with KICK and SNARE stems and a MELODY
    // part "Keys" carrying the rest of the mix.
    juce::File loadMelodyTake(const juce::String& name)
    {
        const auto renderer = installRendererStandIns(take_files::defaultRendererFolder());
        auto& engine = processor->getNeuralEngine();
        engine.setLimits(testLimits());
        const auto take = writeSavedTake(renderer, name, 3.0, 2);
        juce::String stems;
        for (const auto& [key, hz] : {std::pair<const char*, double>{"kick", 60.0}, {"snare", 200.0}, {"other", 440.0}})
        {
            const auto file = take.getChildFile(juce::String(key) + ".wav");
            // Three seconds of samples, the same length as the take written above.
            writeWav(file, toneBuffer(3 * 44100, 44100.0, hz, 0.05f), 44100.0);
            // JSON::toString adds the quotes and escapes the path, so a backslash or a quote in it
            // cannot break the JSON text assembled here.
            stems << (stems.isEmpty() ? "" : ", ") << "\"" << key << "\": " << juce::JSON::toString(file.getFullPathName());
        }
        take.getChildFile("transcription.json").replaceWithText(R"({"success": true, "bpm": 120, "stems": {)" + stems +
                                                                R"(}, "tracks": [
            {"track": 0, "name": "Kick", "source": "kick", "notes": [{"start": 0.1, "end": 0.2, "pitch": 36}]},
            {"track": 1, "name": "Snare", "source": "snare", "notes": [{"start": 0.5, "end": 0.6, "pitch": 38}]},
            {"track": 6, "name": "Keys", "source": "other", "notes": [{"start": 0.0, "end": 0.5, "pitch": 57}]}]})");
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value.
        EXPECT_TRUE(engine.loadSavedTake(take, {}));
        waitForJob(engine);
        // The engine's result reaches the processor's beat through this call, which therefore has
        // to follow the wait for the job.
        processor->applyNeuralResult();
        return take;
    }

    // Returns the first MELODY part as a copy, so a test can hold it and compare it with a later
    // state. Without such a part the result is a default one, with no audio and no notes.
    TakeMixerPart takeMelody() const
    {
        for (const auto& p : processor->getNeuralEngine().copyTakeMixer().parts)
            if (p.track == trackIndex(TrackId::Melody))
                return p;
        return {};
    }

    // One MELODY part through the processor's offline renderer, without the mix chains.
    juce::AudioBuffer<float> partRender(int part)
    {
        auto& exporter = processor->getExportRenderer();
        exporter.renderer.sampleBank = &processor->getSampleBank();
        // With the chains off, the result can be predicted from the part's own audio with a short
        // formula.
        exporter.mixEffectsOn = false;
        return readWav(writeStemWav(exporter, processor->getBeat(), trackIndex(TrackId::Melody), 44100.0, part));
    }

    // Infinite when the lengths or channel counts differ.
    static float largestDifference(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        // Infinity fails any upper bound, so a truncated render cannot pass as equal. Two empty
        // buffers do compare as equal, with a difference of 0.
        if (a.getNumSamples() != b.getNumSamples() || a.getNumChannels() != b.getNumChannels())
            return std::numeric_limits<float>::infinity();
        float worst = 0;
        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            for (int i = 0; i < a.getNumSamples(); ++i)
                worst = std::max(worst, std::abs(a.getSample(ch, i) - b.getSample(ch, i)));
        return worst;
    }

    static juce::File folder(const juce::String& name)
    {
        // Asking twice for the same name returns the same folder with its contents.
        auto f = testHome().getChildFile(name);
        f.createDirectory();
        return f;
    }
};
} // namespace

TEST_F(ActionsTest, ProjectDialogsOpenTheirFolderModes)
{
    click("OPEN");
    EXPECT_EQ(choosersOpened, 1);
    EXPECT_TRUE(chooserFlags & juce::FileBrowserComponent::canSelectDirectories);
    EXPECT_TRUE(chooserFlags & juce::FileBrowserComponent::openMode);
    click("SAVE");
    EXPECT_EQ(choosersOpened, 2);
    EXPECT_TRUE(chooserFlags & juce::FileBrowserComponent::saveMode);
    EXPECT_TRUE(chooserFlags & juce::FileBrowserComponent::warnAboutOverwriting);
    EXPECT_TRUE(defaultProjectsFolder().isDirectory());

    // juce::Time counts months from 0, so the 2 passed here is March and shows as 03.
    EXPECT_EQ(ZarvikTrelmEditor::proposedProjectName(juce::Time(2026, 2, 5, 14, 7, 9, 0, true)),
              "Project_2026-03-05_140709");
    EXPECT_TRUE(std::regex_match(ZarvikTrelmEditor::proposedProjectName(juce::Time::getCurrentTime()).toStdString(),
                                 std::regex(R"(Project_\d{4}-\d{2}-\d{2}_\d{6})")));
}

TEST_F(ActionsTest, SaveThenOpenRestoresBoxesAndLanes)
{
    processor->generate("drill", "dark", "Made Up Song", 7, true, 0, false);
    runPendingMessages();
    const auto beatBefore = processor->getBeat();
    const auto saveFolder = testHome().getChildFile("Projects").getChildFile("fresh one");
    editor->onSaveProjectChosen(saveFolder);
    ASSERT_TRUE(saveFolder.getChildFile("project.xml").existsAsFile()) << status();
    EXPECT_NE(status(), "Could not save project.");

    // Another seed, genre, emotion and song text replace the saved ones, so the checks below can
    // pass only if opening the project brings them back.
    processor->generate("trap", "happy", "", 9, true, 0, false);
    runPendingMessages();
    editor->getSongEditor().setText("something else", false);

    // The project file itself stands for its folder.
    editor->onOpenProjectChosen(saveFolder.getChildFile("project.xml"));
    EXPECT_EQ(processor->getGenre(), "drill");
    EXPECT_EQ(editor->getGenreBox().getText().toLowerCase(), "drill");
    EXPECT_EQ(editor->getEmotionBox().getText().toLowerCase(), "dark");
    EXPECT_EQ(editor->getSongEditor().getText(), "Made Up Song");
    EXPECT_EQ(status(), processor->getStatusText());
    const auto beatAfter = processor->getBeat();
    EXPECT_EQ(beatAfter.seed, beatBefore.seed);
    EXPECT_EQ(beatAfter.family, beatBefore.family);
    for (int t = 0; t < numTracks; ++t)
        EXPECT_EQ(beatAfter.parts[(size_t)t].size(), beatBefore.parts[(size_t)t].size()) << t;
    // The lanes keep a beat of their own, so a restored processor alone would not show that the
    // editor was refreshed.
    EXPECT_EQ(editor->getGroupLane(0).beat.seed, beatBefore.seed) << "the lanes show the opened beat";
}

TEST_F(ActionsTest, AnOpenedProjectKeepsAutoReferenceWhateverItsGenreText)
{
    int n = 0;
    for (const char* genre : {"drill", "Drill"})
    {
        const auto project = folder("project " + juce::String(++n));
        processor->setRequestTexts(genre, "dark", {});
        editor->onSaveProjectChosen(project);
        // Moves away from the saved genre, so opening the project has to change it.
        processor->setRequestTexts("trap", {}, {});
        editor->onOpenProjectChosen(project);
        // The processor keeps the genre's spelling as saved, while the box shows its own entry
        // "Drill" for both spellings. Matching must not push the automatic entry out of its last
        // place.
        ASSERT_EQ(processor->getGenre(), genre);
        auto& box = editor->getGenreBox();
        EXPECT_EQ(box.getText(), "Drill") << genre;
        EXPECT_EQ(box.getItemId(box.getNumItems() - 1), ZarvikTrelmEditor::autoGenreId) << genre;
    }
}

TEST_F(ActionsTest, ProjectDialogOutcomes)
{
    const auto empty = folder("empty");
    const auto broken = folder("broken");
    broken.getChildFile("project.xml").replaceWithText("not xml");

    struct Case
    {
        juce::File chosen;
        bool open;
        const char* status;
    };
    // An empty File is how a cancelled dialog reports itself. Naming project.xml in a folder that
    // has none gives the same message as naming the folder.
    const Case cases[] = {
        {{}, true, "Open cancelled."},
        {empty, true, "No project.xml in that folder."},
        {empty.getChildFile("project.xml"), true, "No project.xml in that folder."},
        {broken, true, "Could not open project."},
        {{}, false, "Save cancelled."},
    };
    for (const auto& c : cases)
    {
        // A marker text, so a handler that writes no status fails instead of passing on the
        // message of the case before.
        editor->getStatusLabel().setText("before", juce::dontSendNotification);
        if (c.open)
            editor->onOpenProjectChosen(c.chosen);
        else
            editor->onSaveProjectChosen(c.chosen);
        EXPECT_EQ(status(), c.status) << c.chosen.getFullPathName();
    }
}

TEST_F(ActionsTest, SavingOntoAnXmlNameUsesItsFolderAndAsksBeforeReplacingAProject)
{
    const auto plain = folder("plain");
    editor->onSaveProjectChosen(plain.getChildFile("notes.xml"));
    // The chosen notes.xml only points to its folder; the project is written there as project.xml.
    EXPECT_TRUE(plain.getChildFile("project.xml").existsAsFile());
    EXPECT_TRUE(questions.isEmpty());

    const auto stamp = plain.getChildFile("project.xml").loadFileAsString();
    // Changes what a save would write. Without it, an overwritten file could look the same as the
    // untouched one.
    processor->setLyrics("other words", false);
    answer = false;
    editor->onSaveProjectChosen(plain.getChildFile("notes.xml"));
    EXPECT_EQ(questions.size(), 1);
    EXPECT_EQ(status(), "Save cancelled.");
    EXPECT_EQ(plain.getChildFile("project.xml").loadFileAsString(), stamp);

    // Choosing "project.xml" itself asks nothing: the dialog already asked about it.
    editor->onSaveProjectChosen(plain.getChildFile("project.xml"));
    // The answer is still "no" at this point, so the changed file on the next line also shows that
    // no question stood in the way.
    EXPECT_EQ(questions.size(), 1);
    EXPECT_NE(plain.getChildFile("project.xml").loadFileAsString(), stamp);
}

TEST_F(ActionsTest, ComposedBeatOffersOnlyTheEditedMix)
{
    click("EXPORT");
    ASSERT_TRUE(menuDone != nullptr);
    // The first entry is the header and the second the one choice, with id 9.
    ASSERT_EQ(menuItems.size(), 2u);
    EXPECT_EQ(menuItems[0].second, juce::String::fromUTF8("Export \xe2\x80\x94 no additional credits"));
    EXPECT_EQ(menuItems[1].first, 9);
    EXPECT_EQ(menuItems[1].second, "Edited mix WAV (includes recordings and effects)");

    // 0 is what JUCE reports for a menu closed without a choice; 3 and 10 are not on offer here.
    // None of them may open a chooser.
    for (int ignored : {0, 3, 10})
        menuDone(ignored);
    EXPECT_EQ(choosersOpened, 0);
    menuDone(9);
    EXPECT_EQ(choosersOpened, 1);
    EXPECT_TRUE(chooserFlags & juce::FileBrowserComponent::saveMode);
}

TEST_F(ActionsTest, EditedMixDestinations)
{
    signIn();
    loadSong(*processor, shortExportBeat(1, 120));
    const auto out = folder("out");
    // The text serves as a marker: it shows whether a refused overwrite left the file alone.
    out.getChildFile("taken.wav").replaceWithText("keep");

    struct Case
    {
        const char* chosen;
        bool yes;
        const char* written; // nullptr: nothing exported
        int questions;
    };
    // The edited mix is a WAV whatever was typed, so .mp3 is swapped for .wav and a bare name
    // gains it. The question concerns the final name: taken.mp3 does not exist, but taken.wav
    // does.
    const Case cases[] = {
        {"x.mp3", true, "x.wav", 0},
        {"plain", true, "plain.wav", 0},
        {"taken.mp3", false, nullptr, 1},
        {"taken.mp3", true, "taken.wav", 1},
    };
    for (const auto& c : cases)
    {
        questions.clear();
        revealed.clear();
        answer = c.yes;
        editor->onExportDestinationChosen(9, out.getChildFile(c.chosen));
        EXPECT_EQ(questions.size(), c.questions) << c.chosen;
        if (c.written == nullptr)
        {
            EXPECT_FALSE(processor->isExportRunning()) << c.chosen;
            EXPECT_EQ(out.getChildFile("taken.wav").loadFileAsString(), "keep");
            continue;
        }
        EXPECT_EQ(status(), "Exporting...");
        // Waits for the reveal as well, because it arrives with the completion message and the
        // export may stop running before that is delivered.
        ASSERT_TRUE(runMessagesUntil([&] { return !processor->isExportRunning() && !revealed.isEmpty(); }, 120000))
            << c.chosen << ": " << status();
        EXPECT_EQ(status(), juce::String::fromUTF8("Export saved \xe2\x80\x94 no additional credits."));
        EXPECT_EQ(revealed[0], out.getChildFile(c.written));
        EXPECT_GT(readAudioInfo(out.getChildFile(c.written)).frames, 0) << c.chosen;
        EXPECT_FALSE(out.getChildFile(c.chosen).existsAsFile() && juce::String(c.chosen).endsWith(".mp3"));
    }
}

TEST_F(ActionsTest, ExportFailuresAndRunningExports)
{
    // Signed out: the export's own refusal reaches the status line, nothing is revealed.
    editor->onExportDestinationChosen(9, folder("o").getChildFile("a.wav"));
    // The refusal comes later than the call, so the test waits for the status to leave
    // "Exporting..." and then reads it.
    ASSERT_TRUE(runMessagesUntil([&] { return status() != "Exporting..."; }, 10000));
    EXPECT_EQ(status(), "Please sign in before exporting.");
    EXPECT_TRUE(revealed.isEmpty());

    // A cancelled dialog leaves the line alone.
    editor->onExportDestinationChosen(9, {});
    EXPECT_EQ(status(), "Please sign in before exporting.");

    signIn();
    loadSong(*processor, shortExportBeat(2, 120));
    editor->onExportDestinationChosen(9, folder("o").getChildFile("b.wav"));
    ASSERT_TRUE(processor->isExportRunning());
    click("EXPORT");
    EXPECT_EQ(status(), "Export in progress...");
    // During an export the press ends at the status text and no menu is built.
    EXPECT_TRUE(menuItems.empty());

    // The editor closes before the export ends: its completion finds nothing to update.
    editor.reset();
    // The export belongs to the processor and runs on without the editor. The messages run
    // afterwards deliver its completion, which must not reach the destroyed editor.
    ASSERT_TRUE(runMessagesUntil([&] { return !processor->isExportRunning(); }, 120000));
    runPendingMessages();
    EXPECT_TRUE(revealed.isEmpty());
}

TEST_F(ActionsTest, DownloadFoldersAreNumbered)
{
    const auto parent = folder("downloads");
    EXPECT_EQ(ZarvikTrelmEditor::nextDownloadsFolder(parent), parent.getChildFile("ZARVIK Beat downloads"));
    parent.getChildFile("ZARVIK Beat downloads").createDirectory();
    // Numbering starts at 2 and the digit follows the name without a space.
    EXPECT_EQ(ZarvikTrelmEditor::nextDownloadsFolder(parent), parent.getChildFile("ZARVIK Beat downloads2"));
    parent.getChildFile("ZARVIK Beat downloads2").createDirectory();
    EXPECT_EQ(ZarvikTrelmEditor::nextDownloadsFolder(parent), parent.getChildFile("ZARVIK Beat downloads3"));
}

TEST_F(ActionsTest, LoopJobSamplesAndJobFile)
{
    struct Case
    {
        int bars, bpm;
        juce::int64 samples;
    };
    // Samples are bars * 4 beats * 60 / bpm * 44100. Eight bars at 140 last 13.714 s, exactly
    // 604800 samples. One bar at 97 comes to 109113.4 and is rounded up to 109114, so a loop is
    // never cut short by a fraction.
    for (const auto& c : {Case{8, 140, 604800}, Case{8, 60, 1411200}, Case{4, 120, 352800}, Case{1, 97, 109114}})
        EXPECT_EQ(ZarvikTrelmEditor::loopJobSamples(c.bars, c.bpm), c.samples) << c.bars << " " << c.bpm;

    const auto dir = folder("job");
    const juce::String state = "c3RhdGU=";
    ASSERT_TRUE(ZarvikTrelmEditor::writeJobFile(dir, 44100.0, 604800, 140, -1, "<PLUGIN/>", &state));
    const auto text = dir.getChildFile("job.json").loadFileAsString();
    // With the CR LF pairs removed, a remaining LF would be a line that ended without its CR.
    EXPECT_FALSE(text.replace("\r\n", "").containsChar('\n')) << "every line ends in CR LF";
    EXPECT_TRUE(text.contains("\r\n"));
    // Starting at -1 makes one comparison cover both presence and order: a missing key is found at
    // -1, which is not greater than any earlier position.
    int last = -1;
    for (auto key : {"\"output\"", "\"midi\"", "\"rate\"", "\"samples\"", "\"bpm\"", "\"font\"",
                     "\"pluginXml\"", "\"pluginState\""})
    {
        const int at = text.indexOf(key);
        EXPECT_GT(at, last) << key;
        last = at;
    }
    const auto job = juce::JSON::parse(text);
    EXPECT_EQ((juce::int64)job["samples"], 604800);
    EXPECT_EQ(job["output"].toString(), dir.getChildFile("audio.wav").getFullPathName());
    // A null state leaves the key out of the file altogether, instead of writing it with an empty
    // value.
    ASSERT_TRUE(ZarvikTrelmEditor::writeJobFile(dir, 44100.0, 1, 140, 0, {}, nullptr));
    EXPECT_FALSE(dir.getChildFile("job.json").loadFileAsString().contains("pluginState"));
}

TEST_F(ActionsTest, NotesFileIsFormatZeroWithTempoAndName)
{
    const auto file = folder("mid").getChildFile("notes.mid");
    // Both notes carry values MIDI cannot hold or that sit at an edge: a velocity of 200, a pitch
    // of 190 and a length of 0. They have to be brought into range and not dropped, as the count
    // of two note-ons shows.
    const std::vector<Note> notes{renderNote(0, 480, 60, 200, 3), renderNote(480, 0, 190, 90, 0)};
    struct Case
    {
        TrackId track;
        int channel;
    };
    // A melody note keeps its own channel 3, while the snare goes to channel 10, the percussion
    // channel of General MIDI, although its note says 3.
    for (const auto& c : {Case{TrackId::Melody, 3}, Case{TrackId::Snare, 10}})
    {
        ASSERT_TRUE(ZarvikTrelmEditor::writeLayerMidi(file, 960, 140, "Lead", c.track, notes));
        juce::MemoryBlock bytes;
        file.loadFileAsData(bytes);
        ASSERT_GT(bytes.getSize(), 14u);
        // The MIDI header is 14 bytes long, and the format is a big-endian number in bytes 8 and
        // 9, so byte 9 is its low half.
        EXPECT_EQ((int)static_cast<const juce::uint8*>(bytes.getData())[9], 0) << "format 0";
        juce::FileInputStream in(file);
        juce::MidiFile midi;
        ASSERT_TRUE(midi.readFrom(in));
        ASSERT_EQ(midi.getNumTracks(), 1);
        EXPECT_EQ(midi.getTimeFormat(), 960);
        int tempo = 0, ons = 0, channel = 0, velocity = 0;
        juce::String name;
        for (const auto* e : *midi.getTrack(0))
        {
            const auto& m = e->message;
            if (m.isTempoMetaEvent())
                tempo = juce::roundToInt(m.getTempoSecondsPerQuarterNote() * 1.0e6);
            // Meta event type 3 is the track name.
            if (m.isTextMetaEvent() && m.getMetaEventType() == 3)
                name = m.getTextFromTextMetaEvent();
            if (m.isNoteOn())
            {
                if (ons++ == 0)
                {
                    channel = m.getChannel();
                    velocity = m.getVelocity();
                }
                EXPECT_LT(m.getNoteNumber(), 128);
            }
        }
        // 60000000 / 140 is 428571.4 microseconds per quarter note, rounded to a whole number.
        EXPECT_EQ(tempo, 428571);
        EXPECT_EQ(name, "Lead - estimated notes");
        EXPECT_EQ(ons, 2);
        EXPECT_EQ(channel, c.channel);
        EXPECT_EQ(velocity, 127);
    }
}

TEST_F(ActionsTest, BuiltInInstrumentRendersThroughTheServiceAndOriginalSoundReturns)
{
    ASSERT_FALSE(processor->getBeat().trackParts(TrackId::Melody).empty());
    // The baseline for both comparisons below: the render has to differ while the new sound is in
    // place and match again once it is removed.
    const auto before = melodyRender();
    ASSERT_GT(before.getNumSamples(), 0);

    editor->chooseInstrument(TrackId::Melody, 0);
    ASSERT_TRUE(menuDone != nullptr);
    EXPECT_EQ(menuItems.front().second, "Original sound");
    menuDone(100); // "Natural piano"
    ASSERT_TRUE(editor->isInstrumentJobRunning());
    EXPECT_EQ(status(), "Preparing Natural piano...");
    ASSERT_TRUE(finishJob());
    EXPECT_TRUE(alerts.isEmpty()) << alerts.joinIntoString("; ");

    const auto sound = melodySound(0);
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->name, "Natural piano");
    const auto wav = readWav(editor->getJobFolder().getChildFile("audio.wav"));
    const auto beat = processor->getBeat();
    // The service must fill the loop to the exact sample, or the replaced part would drift against
    // the other lanes.
    ASSERT_EQ(wav.getNumSamples(), ZarvikTrelmEditor::loopJobSamples(beat.bars, beat.bpm));
    EXPECT_GT(wav.getMagnitude(0, wav.getNumSamples()), 0.0f);

    // The processor's next offline render of the lane plays the service's audio: the part
    // alone is that audio through the renderer's lane level and soft clip.
    EXPECT_GT(largestDifference(melodyRender(), before), 0.01f);
    auto expected = wav;
    for (int ch = 0; ch < expected.getNumChannels(); ++ch)
        for (int i = 0; i < expected.getNumSamples(); ++i)
            expected.setSample(ch, i, 2.0f * std::tanh(0.65f * wav.getSample(ch, i) * 0.5f));
    EXPECT_LT(largestDifference(partRender(0), expected), 2.5e-7f);

    menuItems.clear();
    editor->chooseInstrument(TrackId::Melody, 0);
    menuDone(1);
    EXPECT_EQ(melodySound(0), nullptr);
    // Exact equality is asked for: going back uses the original sound again, not an approximation
    // of it.
    EXPECT_EQ(largestDifference(melodyRender(), before), 0.0f);
}

TEST_F(ActionsTest, ServiceFailuresAndStaleResults)
{
    // A font the service does not have: its error text reaches the alert.
    editor->startInstrumentJob(TrackId::Melody, 0, 18, nullptr);
    ASSERT_TRUE(finishJob());
    ASSERT_EQ(alerts.size(), 1);
    // The expected alert is read from the service's own error file, so the test does not depend on
    // the wording.
    const auto error = juce::JSON::parse(editor->getJobFolder().getChildFile("error.json").loadFileAsString());
    EXPECT_EQ(alerts[0], "Instrument unavailable: " + error["error"].toString());
    EXPECT_EQ(melodySound(0), nullptr);

    // The melody changes while the job runs: the result is dropped without a word.
    alerts.clear();
    editor->startInstrumentJob(TrackId::Melody, 0, 0, nullptr);
    ASSERT_TRUE(editor->isInstrumentJobRunning());
    // Raises the key by two semitones while the job is out, so its audio no longer belongs to the
    // melody in the beat.
    processor->setKey((processor->getBeat().rootNote + 2) % 12);
    ASSERT_TRUE(finishJob());
    // The done file shows that the service did finish, so the absent sound is the editor's
    // decision and not a failed job.
    EXPECT_TRUE(editor->getJobFolder().getChildFile("done").existsAsFile());
    EXPECT_EQ(melodySound(0), nullptr);
    EXPECT_TRUE(alerts.isEmpty());

    // A home folder whose name holds a double quote: the service cannot read the job path
    // back from its command line, exits with code 2 and writes nothing.
    alerts.clear();
    // Kept because HOME is changed for the whole process. The job folder is settled when the job
    // starts, so the old value can return right after that call.
    const auto home = juce::SystemStats::getEnvironmentVariable("HOME", {});
    const auto oddHome = folder("odd\"home");
    ::setenv("HOME", oddHome.getFullPathName().toRawUTF8(), 1);
    editor->startInstrumentJob(TrackId::Melody, 0, 0, nullptr);
    ::setenv("HOME", home.toRawUTF8(), 1);
    ASSERT_TRUE(editor->isInstrumentJobRunning());
    ASSERT_TRUE(editor->getJobFolder().isAChildOf(oddHome));
    ASSERT_TRUE(finishJob());
    EXPECT_EQ(alerts, juce::StringArray("Instrument unavailable: The plugin could not finish. Original sound retained."));
    // Just the two inputs the editor wrote: there is no audio, no error file and no done file, so
    // the alert falls back to the general text.
    EXPECT_EQ(editor->getJobFolder().getNumberOfChildFiles(juce::File::findFiles), 2); // job.json, notes.mid
    EXPECT_EQ(melodySound(0), nullptr);

    // Other lanes and missing parts start nothing.
    editor->startInstrumentJob(TrackId::Bass, 0, 0, nullptr);
    editor->startInstrumentJob(TrackId::Melody, 99, 0, nullptr);
    EXPECT_FALSE(editor->isInstrumentJobRunning());
    editor->chooseInstrument(TrackId::Kick, 0);
    EXPECT_TRUE(menuDone == nullptr);
}

TEST_F(ActionsTest, TakeMelodyGetsTheRenderedSoundInTheTakeMixAndLosesItAgain)
{
    const auto take = loadMelodyTake("first");
    ASSERT_TRUE(processor->getNeuralEngine().isTakeLoaded());
    // Held until the end of the test, where its audio pointer shows whether the original stem came
    // back.
    const auto stem = takeMelody();
    ASSERT_FALSE(stem.notes.empty());
    ASSERT_NE(stem.audio, nullptr);
    const auto mixFile = take.getChildFile("instrument-mix.json");
    editor->toggleGroupExpanded(trackIndex(TrackId::Melody));

    editor->chooseInstrument(TrackId::Melody, stem.part);
    ASSERT_TRUE(menuDone != nullptr);
    menuDone(100); // "Natural piano"
    ASSERT_TRUE(editor->isInstrumentJobRunning());
    const auto jobFolder = editor->getJobFolder();
    // A job for a take is kept inside the take's own folder.
    EXPECT_EQ(jobFolder.getParentDirectory(), take.getChildFile("Instruments"));
    const auto job = juce::JSON::parse(jobFolder.getChildFile("job.json"));
    EXPECT_EQ((double)job["rate"], 44100.0);
    // The job covers the take's full three seconds, 132300 samples, and not a length worked out
    // from bars and tempo.
    EXPECT_EQ((juce::int64)job["samples"], (juce::int64)3 * 44100);
    EXPECT_EQ((int)job["bpm"], processor->getNeuralEngine().copyTakeMixer().bpm);
    ASSERT_TRUE(finishJob());
    EXPECT_TRUE(alerts.isEmpty()) << alerts.joinIntoString("; ");

    // The part now plays the service's audio, and the take's mix file keeps it.
    const auto wavFile = jobFolder.getChildFile("audio.wav");
    auto replaced = takeMelody();
    EXPECT_EQ(replaced.replacement, wavFile.getFullPathName());
    EXPECT_EQ(replaced.instrument, "Natural piano");
    ASSERT_NE(replaced.audio, nullptr);
    EXPECT_LT(largestDifference(*replaced.audio, readWav(wavFile)), 1.0e-6f);
    EXPECT_TRUE(editor->getPartLane(trackIndex(TrackId::Melody), stem.part)
                    .sampleChip.getTooltip()
                    .startsWith("Current sound: Natural piano."));
    const auto mix = mixFile.loadFileAsString();
    EXPECT_TRUE(mix.contains("Natural piano"));
    EXPECT_TRUE(mix.contains("\r\n"));
    EXPECT_FALSE(mix.replace("\r\n", "").contains("\n"));

    // "Original sound" gives the part its stem back, in the mix file too.
    menuDone = nullptr;
    editor->chooseInstrument(TrackId::Melody, stem.part);
    ASSERT_TRUE(menuDone != nullptr);
    menuDone(1);
    EXPECT_TRUE(takeMelody().replacement.isEmpty());
    // Compares pointers, so the part must hold the very same stem audio and not an equal copy.
    EXPECT_EQ(takeMelody().audio, stem.audio);
    EXPECT_FALSE(mixFile.loadFileAsString().contains("Natural piano"));

    // Another take loaded while a job runs: its result lands nowhere.
    editor->startInstrumentJob(TrackId::Melody, stem.part, 0, nullptr);
    ASSERT_TRUE(editor->isInstrumentJobRunning());
    const auto second = loadMelodyTake("second");
    ASSERT_EQ(processor->getNeuralEngine().getTakeAudioFile(), second.getChildFile("second.wav").getFullPathName());
    ASSERT_TRUE(finishJob());
    // Again the job itself succeeded. Neither take may receive its sound: the second never asked
    // for it, and the first is no longer loaded.
    EXPECT_TRUE(editor->getJobFolder().getChildFile("done").existsAsFile());
    EXPECT_TRUE(takeMelody().replacement.isEmpty());
    EXPECT_FALSE(second.getChildFile("instrument-mix.json").existsAsFile());
    EXPECT_FALSE(mixFile.loadFileAsString().contains("Natural piano"));
}

TEST_F(ActionsTest, GenerateNeedsASignedInAccount)
{
    const auto beat = processor->getBeat();
    click("GENERATE");
    EXPECT_EQ(status(), "Please sign in to generate.");
    EXPECT_EQ(processor->getBeat().seed, beat.seed);

    // An export or a recording in progress makes the press do nothing.
    signIn();
    loadSong(*processor, shortExportBeat(2, 120));
    editor->onExportDestinationChosen(9, folder("g").getChildFile("a.wav"));
    ASSERT_TRUE(processor->isExportRunning());
    click("GENERATE");
    // The account is signed in by now, so the unchanged status shows that the press was ignored
    // because of the export.
    EXPECT_EQ(status(), "Exporting...");
    ASSERT_TRUE(runMessagesUntil([&] { return !processor->isExportRunning(); }, 120000));
}

TEST_F(ActionsTest, GenerateSignedInRunsACloudTakeIntoTheLanes)
{
    LoopbackHttpServer server;
    // The first poll is held back so the running engine can be seen from the editor.
    serveReadyCloudJob(server, testHome().getChildFile("cloud-beat.wav"), 600);
    ::setenv("ZARVIK_GENERATION_URL", server.baseUrl().toRawUTF8(), 1);
    auto& engine = processor->getNeuralEngine();
    NeuralBeatEngine::Limits limits;
    // Polling every 5 ms keeps the run short.
    limits.cloudPollMs = 5;
    engine.setLimits(limits);
    signIn();
    const int root = processor->getRootNote();
    // Two key changes leave something to undo, so the disabled buttons below are due to the engine
    // and not to an empty history.
    processor->setKey((root + 2) % 12);
    processor->setKey((root + 4) % 12);
    ASSERT_TRUE(processor->canUndo());

    click("GENERATE");
    ASSERT_TRUE(engine.isThreadRunning()) << status();
    EXPECT_NE(editor->findButton("CANCEL"), nullptr);
    EXPECT_FALSE(editor->getUndoButton().isEnabled());
    EXPECT_FALSE(editor->getRedoButton().isEnabled());
    EXPECT_FALSE(editor->getHistoryButton().isEnabled());

    ASSERT_TRUE(runMessagesUntil(
        [&]
        {
            // The timer step is called by hand, so the test need not wait for the editor's own
            // timer.
            editor->timerCallback();
            return !engine.isThreadRunning() && engine.getGenerationCount() == 2;
        },
        60000))
        << status();
    // The engine may have ended between the last timer step and the check that followed it; one
    // more step lets the editor pick up the result.
    editor->timerCallback();
    EXPECT_TRUE(engine.isTakeLoaded());
    EXPECT_NE(editor->findButton("GENERATE"), nullptr);
    EXPECT_TRUE(editor->getGroupLane(trackIndex(TrackId::Kick)).isVisible());
    EXPECT_FALSE(editor->getGroupLane(trackIndex(TrackId::Kick)).beat.trackParts(TrackId::Kick).empty());
    EXPECT_FALSE(editor->getUndoButton().isEnabled());

    // A cloud take's export menu adds the downloaded files after a separator.
    editor->showExportMenu();
    // A composed beat's two entries, then the separator, then the two downloads: the separator is
    // counted too, which puts the downloads at positions 3 and 4.
    ASSERT_EQ(menuItems.size(), 5u);
    EXPECT_EQ(menuItems[3], (std::pair<int, juce::String>{7, "Original WAV + MP3"}));
    EXPECT_EQ(menuItems[4], (std::pair<int, juce::String>{8, "Original stems + MIDI"}));

    // A second press while the engine runs cancels the run.
    click("GENERATE");
    ASSERT_TRUE(engine.isThreadRunning());
    click("CANCEL");
    ASSERT_TRUE(runMessagesUntil([&] { return !engine.isThreadRunning(); }, 30000));
    // A cancelled run does not raise the count, so the finished take is still the latest.
    EXPECT_EQ(engine.getGenerationCount(), 2);
    ::unsetenv("ZARVIK_GENERATION_URL");
}

TEST_F(ActionsTest, RecoverRunsTheEnginesRecoveryOfTheLoadedTakeOrSaysThereIsNone)
{
    signIn();
    DesktopEvents desktop(*editor);
    const auto clickRecover = [&]
    {
        auto* recover = editor->findButton("RECOVER");
        ASSERT_NE(recover, nullptr);
        // Sends a click at the button's position in the editor instead of triggering the button,
        // so RECOVER must also be visible and uncovered there.
        desktop.click(editor->getLocalPoint(recover, recover->getLocalBounds().getCentre()).toFloat());
    };
    clickRecover();
    EXPECT_EQ(status(), "Open a saved generated beat before recovery.");

    // A loaded take with one kick note: the stand-in transcriber writes one every half second.
    loadMelodyTake("recovered");
    auto& engine = processor->getNeuralEngine();
    // Read after the take is loaded, so the wait below counts only the recovery.
    const int count = engine.getGenerationCount();
    ASSERT_EQ(processor->getBeat().track(TrackId::Kick).notes.size(), 1u);
    clickRecover();
    EXPECT_EQ(status(), juce::String::fromUTF8("Recovering stems / MIDI for this beat \xe2\x80\x94 no new generation..."));
    ASSERT_TRUE(runMessagesUntil(
        [&]
        {
            editor->timerCallback();
            return !engine.isThreadRunning() && engine.getGenerationCount() == count + 1;
        },
        60000))
        << status();
    editor->timerCallback();
    // Three seconds with a note every half second make six, in place of the single kick the take
    // was loaded with.
    EXPECT_EQ(processor->getBeat().track(TrackId::Kick).notes.size(), 6u) << "the three seconds of the take";
    EXPECT_EQ(status(), engine.getStatusText());
}
