#include "core/ComposerSwitches.h"
#include "editor/EditorTestAccount.h"
#include "editor/ZarvikTrelmEditor.h"
#include "generation/RendererStandIns.h"
#include "mixfx/BeatRenderer.h"
#include "online/MessageThreadWait.h"
#include "processor/VocalFixtures.h"
#include "processor/ZarvikTrelmProcessor.h"
#include "support/DesktopEvents.h"

#include <gtest/gtest.h>

using namespace zarvik::test;

namespace
{
// The real processor with its editor on the desktop; message boxes, file choosers and the
// file manager go to the test.
struct EditorLanesTest : ::testing::Test
{
    // The declaration order follows dependence: the editor is built on the processor and the event
    // driver on the editor. Members are destroyed in reverse, so the order stays right even if
    // TearDown has not emptied the pointers.
    std::unique_ptr<ZarvikTrelmProcessor> processor;
    std::unique_ptr<ZarvikTrelmEditor> editor;
    std::unique_ptr<DesktopEvents> events;
    juce::StringArray messages;
    juce::Array<juce::File> revealed;
    // A copy, not a reference, because seams() hands out shared state that outlives one test and
    // has to be put back afterwards.
    ZarvikTrelmEditor::Seams saved;

    // The order matters. Switches and seams are set before the editor exists, so that nothing it
    // does while being built reaches a real dialog. The processor is prepared, given its vocal
    // input and signed in before the editor is created over it, and the event driver comes last
    // because it needs a finished, sized editor.
    void SetUp() override
    {
        resetComposerSwitchesForTesting();
        saved = ZarvikTrelmEditor::seams();
        ZarvikTrelmEditor::seams().showMessage = [this](juce::MessageBoxIconType, const juce::String& title,
                                                        const juce::String&) { messages.add(title); };
        // The callback is dropped, so a file chooser opened during a test behaves like one the
        // user has not answered yet.
        ZarvikTrelmEditor::seams().launchChooser = [](juce::FileChooser&, int,
                                                      std::function<void(const juce::FileChooser&)>) {};
        ZarvikTrelmEditor::seams().reveal = [this](const juce::File& f) { revealed.add(f); };
        processor = std::make_unique<ZarvikTrelmProcessor>();
        processor->prepareToPlay(48000.0, 512);
        // The injected input runs at the same 48 kHz as prepareToPlay, so one second of injected
        // tone is 48000 samples on both sides.
        processor->getVocalBank().useInput(std::make_unique<InjectedVocalInput>(48000.0));
        zarvik::test::signInForEditorTest(*processor);
        editor = std::make_unique<ZarvikTrelmEditor>(*processor);
        editor->setSize(1040, 760);
        events = std::make_unique<DesktopEvents>(*editor);
    }

    // Takes things down from the outside in. Pending messages run after the editor is gone but
    // while the processor still exists, so a queued callback that uses the processor finds it
    // alive. The seams go back after both, because the installed lambdas capture this fixture and
    // would dangle once it is destroyed.
    void TearDown() override
    {
        events.reset();
        editor.reset();
        runPendingMessages();
        processor->releaseResources();
        processor.reset();
        ZarvikTrelmEditor::seams() = saved;
        resetComposerSwitchesForTesting();
    }

    // The event driver works in the editor's coordinates, while tests aim at a spot inside a lane
    // or header. The conversion includes the current scroll position, so scroll first and convert
    // afterwards.
    juce::Point<float> inEditor(juce::Component& c, juce::Point<int> local)
    {
        return editor->getLocalPoint(&c, local).toFloat();
    }

    // Recomputes the content height independently of the editor. Pass -1 for no expanded track.
    // With three shown tracks folded and one vocal lane, the result is 682 + 3 * 47 + 50 = 873.
    // Expanding one of them with two parts replaces its 47 by 69 + 80 = 149, giving 975. With a
    // single folded track the sum is 779, so the floor of 820 applies. These numbers must change
    // together with the editor's layout.
    int expectedHeight(const Beat& beat, int expandedTrack)
    {
        int h = 682;
        for (int t = 0; t < numTracks; ++t)
        {
            const auto id = trackIdFromIndex(t);
            const auto parts = (int)beat.trackParts(id).size();
            // A track with neither notes nor parts takes no space, except FxSamples, which keeps
            // its lane even when empty.
            if (beat.track(id).notes.empty() && parts == 0 && id != TrackId::FxSamples)
                continue;
            h += t == expandedTrack ? 69 + 40 * parts : 47;
        }
        // At least one vocal row is counted, even if the processor reports no lanes.
        return juce::jmax(820, h + 50 * juce::jmax(1, processor->getVocalLaneCount()));
    }
};

// Writes a mono 24-bit file of 4800 samples whose first 480 hold a constant level and the rest
// silence. At 48 kHz that is a 10 ms click in a 100 ms file.
juce::File writeClickWav(const juce::File& file, double rate, float level)
{
    juce::AudioBuffer<float> audio(1, 4800);
    audio.clear();
    for (int i = 0; i < 480; ++i)
        audio.setSample(0, i, level);
    // A JUCE file stream opens an existing file at its end, so a leftover from an earlier run
    // would otherwise stay in front of the new data.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream>(file);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(stream.get(), rate, 1, 24, {}, 0));
    // The writer now owns the stream, and keeping it in the unique_ptr as well would delete it
    // twice. The writer's destructor completes the file as this function returns, so the caller
    // gets a readable WAV.
    stream.release();
    writer->writeFromAudioSampleBuffer(audio, 0, audio.getNumSamples());
    return file;
}

// Returns the largest absolute sample of channel 0 in the half-open range from at to at + span,
// clipped to the buffer. A range wholly outside the buffer gives 0, which makes a "greater than"
// check fail instead of reading out of bounds.
float peakNear(const juce::AudioBuffer<float>& audio, int at, int span)
{
    float peak = 0.0f;
    for (int i = juce::jmax(0, at); i < juce::jmin(audio.getNumSamples(), at + span); ++i)
        peak = juce::jmax(peak, std::abs(audio.getSample(0, i)));
    return peak;
}
} // namespace

TEST_F(EditorLanesTest, GroupLanesFollowTheBeatAndExpandingATrackGrowsTheContent)
{
    editor->refreshLanes();
    const Beat beat = processor->getBeat();
    for (int t = 0; t < numTracks; ++t)
    {
        const auto id = trackIdFromIndex(t);
        const bool content = !beat.track(id).notes.empty() || id == TrackId::FxSamples;
        EXPECT_EQ(editor->getGroupLane(t).isVisible(), content) << t;
    }
    EXPECT_EQ(editor->getContentHeight(), expectedHeight(beat, -1));

    // The track with the most parts, expanded by its lane's toggle and folded by a
    // double-click on its header through the window.
    int track = 0;
    // The strict comparison keeps the lowest index on a tie. The choice depends on the beat the
    // processor starts with, hence the assertion below that the winner has at least one part.
    for (int t = 0; t < numTracks; ++t)
        if (beat.trackParts(trackIdFromIndex(t)).size() > beat.trackParts(trackIdFromIndex(track)).size())
            track = t;
    const int parts = (int)beat.trackParts(trackIdFromIndex(track)).size();
    ASSERT_GT(parts, 0);
    editor->getGroupLane(track).onToggleParts();
    EXPECT_EQ(editor->getContentHeight(), expectedHeight(beat, track));
    EXPECT_TRUE(editor->getPartHeader(track).isVisible());
    EXPECT_TRUE(editor->getPartHeader(track).getText().endsWith(juce::String(parts) + " PARTS"));
    // Part lanes exist for the maximum number of parts, so the ones beyond this track's count must
    // be checked as hidden too.
    for (int k = 0; k < numPartsPerTrack; ++k)
        EXPECT_EQ(editor->getPartLane(track, k).isVisible(), k < parts) << k;

    // Scrolls the header to about 100 pixels below the top of the view, since a double-click sent
    // through the window can hit only what is scrolled into sight.
    editor->getViewport().setViewPosition(0, editor->getPartHeader(track).getY() - 100);
    auto& header = editor->getPartHeader(track);
    events->doubleClick(inEditor(header, header.getLocalBounds().getCentre()));
    EXPECT_EQ(editor->getContentHeight(), expectedHeight(beat, -1));
    EXPECT_FALSE(editor->getPartHeader(track).isVisible());
    for (int k = 0; k < numPartsPerTrack; ++k)
        EXPECT_FALSE(editor->getPartLane(track, k).isVisible());
}

// Follows one vocal lane through its whole life, using lane indices from 0 while the texts and
// file names count from 1. The later steps depend on the earlier ones: the export needs the
// recording, and the recording needs the armed lane.
TEST_F(EditorLanesTest, VocalLanesAddArmRecordStopAndExport)
{
    ASSERT_EQ(processor->getVocalLaneCount(), 1);
    auto* addRec = editor->findButton("ADD REC");
    ASSERT_NE(addRec, nullptr);
    // One lane exists already, so seven presses reach the limit of eight; the press after the loop
    // is the one that must be refused.
    for (int n = 2; n <= 8; ++n)
    {
        addRec->onClick();
        EXPECT_EQ(editor->getStatusLabel().getText(),
                  "REC " + juce::String(n) + " added - ARM the lane, seek, then press PLAY.");
    }
    addRec->onClick();
    EXPECT_EQ(processor->getVocalLaneCount(), 8);
    EXPECT_EQ(editor->getStatusLabel().getText(), "Vocal track limit reached (8).");
    // The timer keeps an editor message until the processor's own status line changes.
    editor->timerCallback();
    EXPECT_EQ(editor->getStatusLabel().getText(), "Vocal track limit reached (8).");

    // At 120 BPM an empty lane moved to 30 s puts the playhead at beat 60.
    processor->setTempoAndParameter(120);
    editor->getVocalLane(1).onOffsetChanged(30.0);
    EXPECT_DOUBLE_EQ(processor->getPendingSeekBeats(), 60.0);

    // Arming moves between lanes and a second press disarms.
    editor->armVocalLane(1);
    editor->armVocalLane(2);
    EXPECT_EQ(processor->getArmedVocalLane(), 2);
    // The lane's midiChip carries the recording state here: ARM when idle, ARMED when chosen, STOP
    // while recording.
    EXPECT_EQ(editor->getVocalLane(2).midiChip.text, "ARMED");
    editor->armVocalLane(2);
    EXPECT_EQ(processor->getArmedVocalLane(), -1);
    EXPECT_EQ(editor->getStatusLabel().getText(), "Armed: seek to the hook or verse, then press PLAY to record.");

    editor->armVocalLane(0);
    // triggerClick posts the click as a message instead of running it at once, so nothing has
    // changed until the pending messages are run. The same holds for the stop press below.
    editor->getPlayButton().triggerClick();
    runPendingMessages();
    ASSERT_EQ(processor->getRecordingLane(), 0);
    EXPECT_TRUE(processor->isPlaying());
    EXPECT_EQ(editor->getPlayButton().getButtonText(), "STOP");
    EXPECT_EQ(editor->getVocalLane(0).midiChip.text, "STOP");
    // One second of tone gives the take about 48000 samples. The export check further down asks
    // for more than 40000, leaving room for some loss at the edges.
    injectVocalTone(processor->getVocalBank(), 48000.0, 1.0);

    editor->getPlayButton().triggerClick();
    runPendingMessages();
    // One press of STOP ends the recording, stops the transport and disarms the lane, so a
    // following PLAY would not record over the take.
    EXPECT_EQ(processor->getRecordingLane(), -1);
    EXPECT_FALSE(processor->isPlaying());
    EXPECT_EQ(processor->getArmedVocalLane(), -1);
    EXPECT_EQ(editor->getPlayButton().getButtonText(), "PLAY");
    ASSERT_TRUE(processor->vocalLaneHasAudio(0));

    editor->exportVocalTake(3); // an empty lane: nothing, no message
    EXPECT_TRUE(revealed.isEmpty());
    editor->exportVocalTake(0);
    ASSERT_EQ(revealed.size(), 1);
    EXPECT_EQ(revealed[0].getFileName(), "ZARVIK_vocal_1.wav");
    EXPECT_EQ(editor->getStatusLabel().getText(), "Vocal WAV exported.");
    juce::WavAudioFormat wav;
    // The reader takes ownership of the released stream, and the true argument has the stream
    // deleted even if no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(revealed[0].createInputStream().release(), true));
    ASSERT_NE(reader, nullptr);
    EXPECT_GT(reader->lengthInSamples, 40000);

    editor->clearVocalTake(0);
    EXPECT_FALSE(processor->vocalLaneHasAudio(0));
    EXPECT_EQ(editor->getStatusLabel().getText(), "REC 1 cleared.");
    editor->clearVocalTake(11);
    EXPECT_EQ(editor->getStatusLabel().getText(), "REC 12 cleared.");
}

// Covers the transport being stopped from outside the editor. The processor is told directly, so
// the editor learns of it on its next tick and has to end the recording and disarm there.
TEST_F(EditorLanesTest, RecordingStopsWithTheTransportWithinOneTick)
{
    editor->armVocalLane(0);
    editor->togglePlayback();
    ASSERT_EQ(processor->getRecordingLane(), 0);
    // A tick with the transport still running, so that the next one meets a change from playing to
    // stopped.
    editor->timerCallback();
    processor->setPlaying(false);
    editor->timerCallback();
    EXPECT_EQ(processor->getRecordingLane(), -1);
    EXPECT_EQ(processor->getArmedVocalLane(), -1);
    EXPECT_EQ(editor->getVocalLane(0).midiChip.text, "ARM");

    // Arming during a recording stops it instead of moving the arm.
    editor->armVocalLane(0);
    editor->togglePlayback();
    ASSERT_EQ(processor->getRecordingLane(), 0);
    editor->getVocalLane(0).onArm();
    EXPECT_EQ(processor->getRecordingLane(), -1);
    EXPECT_FALSE(processor->isPlaying());
    EXPECT_EQ(processor->getArmedVocalLane(), -1);
}

TEST_F(EditorLanesTest, KeysPlayUndoAndRedo)
{
    // An empty history first.
    editor->updateHistoryButtons();
    EXPECT_EQ(editor->getHistoryButton().getButtonText(), "HISTORY " + juce::String(processor->historySize()));
    // The starting history depends on the processor, so the checks for disabled buttons apply only
    // when it really is empty. The tick inside confirms that the timer does not enable them again.
    if (processor->historySize() == 0)
    {
        EXPECT_FALSE(editor->getHistoryButton().isEnabled());
        EXPECT_FALSE(editor->getUndoButton().isEnabled());
        EXPECT_FALSE(editor->getRedoButton().isEnabled());
        editor->timerCallback();
        EXPECT_FALSE(editor->getUndoButton().isEnabled());
    }

    // Works relative to the current root and wraps at 12: from root 11 the two changes give 1 and
    // then 3. Both differ from the root before them, so each is a real change to undo.
    const int root = processor->getRootNote();
    processor->setKey((root + 2) % 12);
    processor->setKey((root + 4) % 12);
    editor->updateHistoryButtons();
    ASSERT_TRUE(processor->canUndo());

    struct Case
    {
        juce::KeyPress key;
        bool consumed;
        int rootAfter;
    };
    const auto ctrl = juce::ModifierKeys::ctrlModifier, shift = juce::ModifierKeys::shiftModifier;
    // These run in sequence on one history, so their order matters. From root 0 the keys have gone
    // to 2 and 4; the steps then give 2 (undo), 4 (redo), 2 (undo), 4 (redo by Ctrl+Y) and 4
    // again, because Ctrl+X is not consumed.
    const Case cases[] = {
        {juce::KeyPress('z', ctrl, 0), true, (root + 2) % 12},
        {juce::KeyPress('z', juce::ModifierKeys(ctrl | shift), 0), true, (root + 4) % 12},
        {juce::KeyPress('z', ctrl, 0), true, (root + 2) % 12},
        {juce::KeyPress('y', ctrl, 0), true, (root + 4) % 12},
        {juce::KeyPress('x', ctrl, 0), false, (root + 4) % 12},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(editor->keyPressed(c.key), c.consumed) << c.key.getTextDescription();
        EXPECT_EQ(processor->getRootNote(), c.rootAfter) << c.key.getTextDescription();
        // Combo box ids start at 1, since JUCE uses 0 for "nothing selected"; root 0 is therefore
        // id 1.
        EXPECT_EQ(editor->getKeyBox().getSelectedId(), c.rootAfter + 1);
    }
    EXPECT_TRUE(editor->getUndoButton().isEnabled());

    // Space plays and stops, Shift+Space does nothing, and a focused text box keeps it.
    const juce::KeyPress space(juce::KeyPress::spaceKey);
    EXPECT_TRUE(editor->keyPressed(space));
    EXPECT_TRUE(processor->isPlaying());
    EXPECT_EQ(editor->getPlayButton().getButtonText(), "STOP");
    EXPECT_FALSE(editor->keyPressed(juce::KeyPress(juce::KeyPress::spaceKey, shift, 0)));
    EXPECT_TRUE(processor->isPlaying());
    EXPECT_TRUE(editor->keyPressed(space));
    EXPECT_FALSE(processor->isPlaying());
    editor->getSongEditor().grabKeyboardFocus();
    // Focus needs a component that is showing on the desktop. Without this assertion, a failed
    // focus grab would make the check below fail for a misleading reason.
    ASSERT_TRUE(editor->getSongEditor().hasKeyboardFocus(false));
    EXPECT_FALSE(editor->keyPressed(space));
    EXPECT_FALSE(processor->isPlaying());
}

// Pins the order of precedence: edit_key wins over estimatedKey, which wins over requested_key,
// and with none of them the text is "Unknown". An estimated key is marked "(est.)" and a requested
// one "(target)". An edit_key counts as an estimate unless edit_key_basis is "target", so the same
// field can carry either mark.
TEST_F(EditorLanesTest, TakeKeyTextsFollowTheTakeInformation)
{
    struct Case
    {
        const char* json;
        const char* text;
        const char* tooltipEnd;
    };
    const Case cases[] = {
        {R"({"estimatedKey":"A minor","render":{"requested_key":"C minor"}})", "A minor (est.)",
         "Original requested key: C minor"},
        {R"({"estimatedKey":"A minor"})", "A minor (est.)", "Original requested key: "},
        {R"({"render":{"requested_key":"C minor"}})", "C minor (target)", "not a detected key."},
        {R"({})", "Unknown", "not a detected key."},
        {R"({"estimatedKey":"A minor","render":{"edit_key":"D minor","edit_key_basis":"target"}})",
         "D minor (target)", "not a confident detection."},
        {R"({"render":{"edit_key":"E minor"}})", "E minor (est.)", "Key is based on an audio estimate."},
    };
    for (const auto& c : cases)
    {
        const auto shown = ZarvikTrelmEditor::takeKeyDisplay(juce::JSON::parse(c.json));
        EXPECT_EQ(shown.text, c.text) << c.json;
        // Compares just the end of the tooltip, so the wording before it can change freely. In the
        // second case the end is the bare label, because no key was requested.
        EXPECT_TRUE(shown.tooltip.endsWith(c.tooltipEnd)) << c.json << " -> " << shown.tooltip;
    }
}

TEST_F(EditorLanesTest, AWavDroppedOnTheKickLaneBecomesTheKickSound)
{
    const auto file = writeClickWav(juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("drop-kick.wav"),
                                    48000.0, 0.9f);
    auto& lane = editor->getGroupLane(trackIndex(TrackId::Kick));
    // The drop goes through the window like a click, so the lane has to be in view before its note
    // area is converted to editor coordinates.
    editor->getViewport().setViewPosition(0, lane.getY() - 100);
    ASSERT_TRUE(events->dropFiles(juce::StringArray(file.getFullPathName()),
                                  inEditor(lane, lane.noteArea.getCentre()).toInt()));
    // Index -1 addresses the track's own sound instead of one of its parts. The shown name is the
    // file name without its extension.
    EXPECT_EQ(processor->getPartSampleName(trackIndex(TrackId::Kick), -1), "drop-kick");
    EXPECT_EQ(editor->getGroupLane(trackIndex(TrackId::Kick)).sampleChip.text, "USER");

    // The processor's renderer plays the dropped click at the kick's onsets.
    const Beat beat = processor->getBeat();
    BeatRenderer renderer;
    // The renderer borrows the processor's sample bank, which is how the dropped file reaches this
    // separate render. The processor has to outlive the renderer's use of it.
    renderer.sampleBank = &processor->getSampleBank();
    renderer.prepare(48000.0, 512);
    juce::AudioBuffer<float> out;
    renderer.renderOffline(out, beat, trackIndex(TrackId::Kick), beat.bpm, 48000.0);
    const auto& kicks = beat.track(TrackId::Kick).notes;
    ASSERT_FALSE(kicks.empty());
    // Seconds per quarter note, divided by ticks per quarter, times the sample rate. At 120 BPM a
    // quarter lasts 0.5 s or 24000 samples, so a note starting one quarter in has its onset at
    // sample 24000.
    const double samplesPerTick = 60.0 / beat.bpm / TicksPerQuarter * 48000.0;
    const int onset = (int)std::llround(kicks.front().start * samplesPerTick);
    // The 400-sample window is shorter than the 480-sample click, so it looks at the click itself.
    // The threshold of 0.3 against a written level of 0.9 leaves room for velocity and mix gain.
    EXPECT_GT(peakNear(out, onset, 400), 0.3f);

    // A file the processor cannot read keeps the sound and says so.
    editor->loadUserSample(TrackId::Kick, file.getSiblingFile("missing.wav"), -1);
    EXPECT_EQ(editor->getStatusLabel().getText(), "Could not load that sample.");
    EXPECT_EQ(processor->getPartSampleName(trackIndex(TrackId::Kick), -1), "drop-kick");
    file.deleteFile();
}

TEST_F(EditorLanesTest, LaneGainsAndTheStemPanelVolumeFollowEachOther)
{
    const int snare = trackIndex(TrackId::Snare), kick = trackIndex(TrackId::Kick);
    // The panel is now bound to the snare. That is why the kick's gain below reaches the processor
    // but must leave the panel's slider at -6.
    editor->showTrackMixFx(TrackId::Snare);
    auto& panel = editor->getStemPanel();
    editor->getGroupLane(snare).onGain(TrackId::Snare, -1, -6.0f);
    EXPECT_FLOAT_EQ(processor->getTrackGainDb(snare), -6.0f);
    EXPECT_FLOAT_EQ((float)panel.volumeSlider.getValue(), -6.0f);
    editor->getGroupLane(kick).onGain(TrackId::Kick, -1, 3.0f);
    EXPECT_FLOAT_EQ(processor->getTrackGainDb(kick), 3.0f);
    EXPECT_FLOAT_EQ((float)panel.volumeSlider.getValue(), -6.0f);

    // The opposite direction: the panel's callback must update both the processor and the lane's
    // slider.
    panel.onVolumeChanged(TrackId::Snare, -3.0f);
    EXPECT_FLOAT_EQ(processor->getTrackGainDb(snare), -3.0f);
    EXPECT_FLOAT_EQ((float)editor->getGroupLane(snare).volumeSlider.getValue(), -3.0f);

    // A part's panel sets the part's gain and leaves the track's lane alone.
    const int melody = trackIndex(TrackId::Melody);
    ASSERT_FALSE(processor->getBeat().trackParts(TrackId::Melody).empty());
    // The volume callback passes a track but no part, so the panel's current target decides where
    // the gain goes. Having been opened for part 0, it must write the part's gain and leave the
    // track's at 0 dB.
    editor->showStemMixFx(TrackId::Melody, 0);
    const double laneBefore = editor->getGroupLane(melody).volumeSlider.getValue();
    panel.onVolumeChanged(TrackId::Melody, -5.0f);
    EXPECT_FLOAT_EQ(processor->getPartGainDb(melody, 0), -5.0f);
    EXPECT_DOUBLE_EQ(editor->getGroupLane(melody).volumeSlider.getValue(), laneBefore);
    EXPECT_FLOAT_EQ(processor->getTrackGainDb(melody), 0.0f);
}

namespace
{
// The same editor over a processor whose generation engine runs the renderer stand-ins.
struct EditorTakeLanesTest : EditorLanesTest
{
    juce::File renderer;

    void SetUp() override
    {
        renderer = installRendererStandIns(take_files::defaultRendererFolder());
        EditorLanesTest::SetUp();
        processor->getNeuralEngine().setLimits(testLimits());
    }

    NeuralBeatEngine& engine() { return processor->getNeuralEngine(); }

    // Pumps messages and ticks the editor until the engine's thread has ended, and returns false
    // if that takes longer than 60 seconds.
    bool tickUntilIdle()
    {
        const bool idle = runMessagesUntil(
            [&]
            {
                editor->timerCallback();
                return !engine().isThreadRunning();
            },
            60000);
        // The thread may end between the last tick and the check that saw it stopped. One more
        // tick lets the editor pick up the final result.
        editor->timerCallback();
        return idle;
    }

    // A generated take of a kick and a keys part, in A minor, loaded and shown.
    void loadTake()
    {
        ASSERT_TRUE(engine().generate("trap", {}, 4, true, {}, {}));
        ASSERT_TRUE(tickUntilIdle());
        ASSERT_TRUE(engine().isTakeLoaded()) << engine().getStatusText();
        editor->refreshLanes();
    }

    // The synchronous notification runs the change handler before this returns, so callers can
    // look at the engine straight away.
    void chooseKey(int id)
    {
        editor->getKeyBox().setSelectedId(id, juce::sendNotificationSync);
    }
};
} // namespace

TEST_F(EditorTakeLanesTest, HistoryWaitsWhileTheEngineGenerates)
{
    // The sleeping render keeps the engine's thread alive long enough for the button checks to run
    // during a generation.
    setStandIns(renderer, R"({"render": {"sleep": 60}})");
    const int root = processor->getRootNote();
    // Three changes and one undo leave steps on both sides. From root 0 the keys are 2, 4 and 6,
    // and the undo returns to 4, so both buttons have a reason to be enabled before the engine
    // starts.
    for (int step = 1; step <= 3; ++step)
        processor->setKey((root + 2 * step) % 12);
    processor->undo();
    editor->timerCallback();
    ASSERT_TRUE(editor->getUndoButton().isEnabled() && editor->getRedoButton().isEnabled());

    editor->generateOrCancel();
    ASSERT_TRUE(engine().isThreadRunning()) << engine().getStatusText();
    editor->timerCallback();
    EXPECT_FALSE(editor->getUndoButton().isEnabled());
    EXPECT_FALSE(editor->getRedoButton().isEnabled());
    EXPECT_FALSE(editor->getHistoryButton().isEnabled());

    editor->generateOrCancel(); // CANCEL
    ASSERT_TRUE(tickUntilIdle());
    EXPECT_FALSE(engine().isTakeLoaded());
    EXPECT_TRUE(editor->getUndoButton().isEnabled());
    EXPECT_TRUE(editor->getRedoButton().isEnabled());
    EXPECT_TRUE(editor->getHistoryButton().isEnabled());
}

TEST_F(EditorTakeLanesTest, TakeLanesShowAndSetTheTakeMixer)
{
    const int root = processor->getRootNote();
    // Gives the history an entry that could be undone. Without it, the Ctrl+Z check at the end
    // would pass even if the shortcut still stepped back while a take is loaded.
    processor->setKey((root + 2) % 12);
    const auto position = processor->historyPositionText();
    loadTake();
    const int kick = trackIndex(TrackId::Kick), melody = trackIndex(TrackId::Melody);
    ASSERT_EQ(engine().copyTakeMixer().parts.size(), 2u);

    // Only the tracks of the take show, each with the mixer's mute, volume and stem.
    for (int t = 0; t < numTracks; ++t)
        EXPECT_EQ(editor->getGroupLane(t).isVisible(), t == kick || t == melody) << t;
    auto& kickLane = editor->getGroupLane(kick);
    EXPECT_TRUE(kickLane.estimated);
    EXPECT_TRUE(kickLane.muteChip.isVisible());
    EXPECT_TRUE(kickLane.volumeSlider.isVisible());
    EXPECT_TRUE(kickLane.wavChip.isEnabled());
    EXPECT_TRUE(kickLane.wavChip.getTooltip().startsWith("Drag approximate drum-component WAV."));
    EXPECT_TRUE(editor->getGroupLane(melody).wavChip.getTooltip().startsWith("Drag this separated audio stem"));
    EXPECT_GT(editor->getTimeline().takeSeconds, 0.0);
    EXPECT_TRUE(editor->getTimeline().takeMode);

    processor->setTrackGainDb(kick, -6.0f);
    // The gain was set on the processor, not through the lane, so the slider shows it only after a
    // refresh.
    editor->refreshLanes();
    EXPECT_DOUBLE_EQ(kickLane.volumeSlider.getValue(), -6.0);
    kickLane.muteChip.onClick();
    EXPECT_TRUE(engine().isMuted(kick, -1));
    EXPECT_TRUE(kickLane.muted);
    kickLane.onGain(TrackId::Kick, -1, -9.0f);
    EXPECT_FLOAT_EQ(engine().getTrackGainDb(kick), -9.0f);
    kickLane.soloButton.onClick();
    // Soloing the kick marks the parts of other tracks as soloed out and leaves the kick's own
    // part unmarked. The second click below lifts the solo again before the part checks.
    for (const auto& p : engine().copyTakeMixer().parts)
        EXPECT_EQ(p.soloedOut, p.track != kick) << p.track;
    EXPECT_TRUE(kickLane.soloButton.getToggleState());
    kickLane.soloButton.onClick();

    // Part lanes: the mixer's part gain and mute; the keys part offers its SOUND choice.
    editor->toggleGroupExpanded(kick);
    editor->toggleGroupExpanded(melody);
    auto& kickPart = editor->getPartLane(kick, 0);
    ASSERT_TRUE(kickPart.isVisible());
    EXPECT_TRUE(kickPart.muteChip.isVisible());
    EXPECT_TRUE(kickPart.volumeSlider.isVisible());
    kickPart.onGain(TrackId::Kick, 0, -4.0f);
    EXPECT_FLOAT_EQ(engine().getPartGainDb(kick, 0), -4.0f);
    kickPart.muteChip.onClick();
    EXPECT_TRUE(engine().isMuted(kick, 0));
    EXPECT_TRUE(editor->getPartLane(kick, 0).muted);
    EXPECT_DOUBLE_EQ(editor->getPartLane(kick, 0).volumeSlider.getValue(), -4.0);

    bool menuShown = false;
    juce::Rectangle<int> menuArea;
    // Records where the menu would open and leaves the result callback uncalled, so no sound is
    // chosen. The lambda refers to locals of this test; TearDown restores the saved seams after
    // the test body ends.
    ZarvikTrelmEditor::seams().showMenu =
        [&](juce::PopupMenu&, const juce::PopupMenu::Options& options, std::function<void(int)>)
    {
        menuShown = true;
        menuArea = options.getTargetScreenArea();
    };
    auto& keysPart = editor->getPartLane(melody, 0);
    ASSERT_TRUE(keysPart.isVisible());
    EXPECT_TRUE(keysPart.sampleChip.isVisible());
    EXPECT_EQ(keysPart.sampleChip.text, "SOUND");
    keysPart.sampleChip.onClick();
    ASSERT_TRUE(menuShown);
    // The menu opens under the lane's right end, which holds the SOUND chip.
    const auto laneArea = keysPart.getScreenBounds();
    // Moving the left edge while keeping the right one leaves a strip 220 pixels wide: a lane from
    // x = 100 to 900 gives an area from 680 to 900.
    EXPECT_EQ(menuArea, laneArea.withLeft(laneArea.getRight() - 220));
    EXPECT_TRUE(menuArea.contains(keysPart.sampleChip.getScreenBounds()));

    // The key box shows the take's estimate; Ctrl+Z is taken but steps nothing back.
    EXPECT_EQ(editor->getKeyBox().getText(), "A minor (est.)");
    EXPECT_TRUE(editor->getKeyBox().getTooltip().startsWith("Change the tonic while preserving"));
    EXPECT_TRUE(editor->keyPressed(juce::KeyPress('z', juce::ModifierKeys::ctrlModifier, 0)));
    EXPECT_EQ(processor->historyPositionText(), position);
    EXPECT_TRUE(engine().isTakeLoaded());
}

// The cases build on each other. Id 1 renders the first time because the take is in A, and not the
// second time because the take is then already in C. The generation count tells a real render from
// a mere change of text.
TEST_F(EditorTakeLanesTest, AKeyChosenForATakeRendersItAgainInThatKey)
{
    loadTake();
    struct Case
    {
        int id;          // 1 = C .. 12 = B
        bool renders;
        const char* shown;
    };
    const Case cases[] = {
        {10, false, "A minor (est.)"}, // the take's own key: nothing to render
        {1, true, "C minor (est.)"},
        {1, false, "C minor (est.)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        const int count = engine().getGenerationCount();
        chooseKey(c.id);
        EXPECT_EQ(engine().isThreadRunning(), c.renders);
        ASSERT_TRUE(tickUntilIdle());
        EXPECT_EQ(engine().getGenerationCount(), count + (c.renders ? 1 : 0));
        EXPECT_EQ(editor->getKeyBox().getText(), c.shown);
    }

    // A tempo still waiting goes into the same render as the key.
    editor->getBpmSlider().setValue(100.0, juce::sendNotificationSync);
    const int count = engine().getGenerationCount();
    chooseKey(3);
    // Read as soon as the key is chosen, so the request file must already be written when the
    // selection handler returns. The count below rises by one, not two, which shows that the tempo
    // did not start a render of its own.
    const auto job = take_files::readJsonObject(engine().getRequestFile());
    EXPECT_EQ((int)job["bpm"], 100);
    EXPECT_EQ(job["key"].toString(), "D minor");
    ASSERT_TRUE(tickUntilIdle());
    EXPECT_EQ(engine().getGenerationCount(), count + 1);
    EXPECT_EQ(editor->getKeyBox().getText(), "D minor (est.)");
}
