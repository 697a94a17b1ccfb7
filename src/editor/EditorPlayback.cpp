/*
 * Handles the editor's short user actions by calling the processor and then redrawing whatever the
 * call may have changed. The space key and the vocal lanes' ARM both lead into togglePlayback,
 * which decides from the transport, the loaded take and the armed lane whether to play, stop or
 * record. A lane has to be armed while nothing plays before the next press records into it. Undo
 * and redo work on the composed beat and are refused while a take is loaded or the engine runs.
 * The key box shows either the beat's root note or text built from the take's info.
 */
#include "editor/ZarvikTrelmEditor.h"

#include "core/PartShortNames.h"
#include "processor/ZarvikTrelmProcessor.h"

// The editor's small direct actions: samples for a lane, the keys, playback with vocal
// recording, the history steps with the KEY box, and the vocal lanes' own actions.

//==============================================================================
void ZarvikTrelmEditor::pickSample(TrackId track, int part)
{
    // A negative part means the whole lane and keeps the track name. A part index beyond the
    // beat's present parts gets a number instead, so index 2 reads as the track name followed by
    // 3.
    juce::String name = trackName(track);
    if (part >= 0)
    {
        const Beat beat = trelmProcessor.getBeat();
        const auto& parts = beat.trackParts(track);
        name = part < (int)parts.size() ? partShortName(track, parts[(size_t)part])
                                        : trackName(track) + " " + juce::String(part + 1);
    }
    // The chooser is kept in a member because the dialog is asynchronous: it must outlive this
    // function, and a local one would be destroyed while still open.
    activeChooser = std::make_unique<juce::FileChooser>("Load a sample for " + name, juce::File(),
                                                        "*.wav;*.aif;*.aiff;*.flac", true);
    // The editor can be closed while the dialog is up. The safe pointer then turns null and the
    // callback does nothing.
    juce::Component::SafePointer<ZarvikTrelmEditor> safe(this);
    seams().launchChooser(*activeChooser,
                          juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [safe, track, part](const juce::FileChooser& chooser)
                          {
                              if (safe == nullptr)
                                  return;
                              const auto file = chooser.getResult();
                              // A cancelled dialog gives an empty file, which ends here without a
                              // status message.
                              if (file == juce::File() || !file.existsAsFile())
                                  return;
                              safe->loadUserSample(track, file, part);
                          });
}

void ZarvikTrelmEditor::loadUserSample(TrackId track, const juce::File& file, int part)
{
    const bool loaded = trelmProcessor.loadUserSample(trackIndex(track), file, part);
    refreshLanes();
    // After the refresh, which shows the processor's own status line.
    if (!loaded)
        setStatus("Could not load that sample.");
}

bool ZarvikTrelmEditor::keyPressed(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Space counts only without modifiers, and returning true marks the key as used. With a text
    // box focused the answer is false, so the space can still be typed there.
    if (key.getKeyCode() == juce::KeyPress::spaceKey && !mods.isShiftDown() && !mods.isCtrlDown() &&
        !mods.isAltDown())
    {
        if (dynamic_cast<juce::TextEditor*>(juce::Component::getCurrentlyFocusedComponent()) != nullptr)
            return false;
        togglePlayback();
        return true;
    }
    // Ctrl together with Alt is left out, since AltGr on Windows arrives as that pair and is
    // needed to type characters.
    if (mods.isCtrlDown() && !mods.isAltDown())
    {
        // Letter key codes may come as upper or lower case, so both are folded before the
        // comparison. Ctrl+Z undoes; Ctrl+Shift+Z and Ctrl+Y redo; Ctrl+Shift+Y falls through as
        // unhandled.
        const auto code = juce::CharacterFunctions::toLowerCase((juce::juce_wchar)key.getKeyCode());
        if (code == 'z' && !mods.isShiftDown())
        {
            undo();
            return true;
        }
        if ((code == 'z' && mods.isShiftDown()) || (code == 'y' && !mods.isShiftDown()))
        {
            redo();
            return true;
        }
    }
    return false;
}

void ZarvikTrelmEditor::togglePlayback()
{
    // Both answers are taken before anything is started or stopped. The branches below rely on the
    // state at the time of the press, for example when they pass !playing on.
    const bool take = isTakeLoaded();
    const bool playing = take ? isTakePlaying() : trelmProcessor.isPlaying();
    auto& bank = trelmProcessor.getVocalBank();
    const int armed = trelmProcessor.getArmedVocalLane();
    // A running recording comes first: the press ends it, disarms the lane and stops whichever of
    // take or loop is loaded. Without disarming, the next press would start recording again.
    if (bank.getRecordingLane() >= 0)
    {
        bank.stopRecording();
        trelmProcessor.setArmedVocalLane(-1);
        if (trelmProcessor.onStateChanged)
            trelmProcessor.onStateChanged();
        if (take)
            stopTakePlayback();
        else
            trelmProcessor.setPlaying(false);
    }
    else if (playing || armed < 0)
    {
        if (take)
        {
            // Effect tails of the take's chains end with every start and stop.
            trelmProcessor.getEffectRack().setPlaying(!playing);
            // Here an armed lane stays armed. With lane 1 armed while the loop plays, the first
            // press lands in this branch and stops, and the second finds nothing playing and
            // records into lane 1.
            if (playing)
                stopTakePlayback();
            else
                startTakePlayback();
        }
        else
        {
            trelmProcessor.setPlaying(!playing);
        }
    }
    else
    {
        trelmProcessor.toggleRecording(armed);
        // Success is judged by whether a lane is recording now, and the reason for a failure is
        // taken from the processor's status text.
        if (bank.getRecordingLane() < 0)
            message(juce::MessageBoxIconType::WarningIcon, "Recording could not start", trelmProcessor.getStatusText());
    }
    refreshLanes();
    updatePlayButton();
}

//==============================================================================
void ZarvikTrelmEditor::undo()
{
    // History steps apply to the composed beat, so they are refused while a take is loaded and
    // while the engine is working.
    if (isTakeLoaded() || isEngineRunning() || !trelmProcessor.canUndo())
        return;
    trelmProcessor.undo();
    rememberRequestTexts(); // a history step restores the processor's texts, never the boxes
    // The step may have changed the root note, so the key box is set again along with the lanes
    // and buttons.
    updateKeyDisplay();
    refreshLanes();
    updateHistoryButtons();
}

void ZarvikTrelmEditor::redo()
{
    if (isTakeLoaded() || isEngineRunning() || !trelmProcessor.canRedo())
        return;
    trelmProcessor.redo();
    rememberRequestTexts(); // a history step restores the processor's texts, never the boxes
    updateKeyDisplay();
    refreshLanes();
    updateHistoryButtons();
}

void ZarvikTrelmEditor::updateHistoryButtons()
{
    const bool canUndo = trelmProcessor.canUndo(), canRedo = trelmProcessor.canRedo();
    undoButton.setEnabled(canUndo);
    redoButton.setEnabled(canRedo);
    // The history button stays usable as long as there is a step in at least one direction.
    historyButton.setEnabled(canUndo || canRedo);
    historyButton.setButtonText("HISTORY " + juce::String(trelmProcessor.historySize()));
    const auto position = trelmProcessor.historyPositionText();
    historyButton.setTooltip(position.isNotEmpty() ? position
                                                   : juce::String("Undo / redo Generate, key, and open steps."));
}

ZarvikTrelmEditor::KeyDisplay ZarvikTrelmEditor::takeKeyDisplay(const juce::var& takeInfo)
{
    // Fields missing from the info read as empty text, so info without a "render" object simply
    // falls through to the estimated key or "Unknown".
    const auto& render = takeInfo["render"];
    const auto text = [](const juce::var& v) { return v.isVoid() ? juce::String() : v.toString(); };
    const auto estimated = text(takeInfo["estimatedKey"]);
    const auto requested = text(render["requested_key"]);
    const auto edit = text(render["edit_key"]);
    KeyDisplay shown;
    // An edited key outranks the estimated one, which outranks the requested one. An edit to "F
    // minor" with no stored basis shows "F minor (est.)"; with the basis "target" it shows "F
    // minor (target)".
    if (edit.isNotEmpty())
    {
        auto basis = text(render["edit_key_basis"]);
        if (basis.isEmpty())
            basis = "estimated";
        const bool target = basis == "target";
        shown.text = edit + (target ? " (target)" : " (est.)");
        shown.tooltip = juce::String("Transpose the existing beat; major/minor character stays unchanged. ") +
                        (target ? "Key is based on the requested original key, not a confident detection."
                                : "Key is based on an audio estimate.");
        return shown;
    }
    shown.text = estimated.isNotEmpty()   ? estimated + " (est.)"
                 : requested.isNotEmpty() ? requested + " (target)"
                                          : juce::String("Unknown");
    shown.tooltip = estimated.isNotEmpty()
                        ? "Change the tonic while preserving major/minor character; drums stay unchanged. Detected "
                          "key is an estimate. Original requested key: " +
                              requested
                        : juce::String("Audio key is uncertain. Target is the key requested for generation, not a "
                                       "detected key.");
    return shown;
}

void ZarvikTrelmEditor::updateKeyDisplay()
{
    const Beat beat = trelmProcessor.getBeat();
    if (beat.kitId != "neural-audio")
    {
        keyBox.setTooltip("Change the song key. Drums stay put; bass, 808s, and melody transpose.");
        // Item ids run from 1 to 12 because a combo box uses id 0 for no selection, so root 0
        // becomes id 1 and root 11 becomes id 12. Roots outside 0 to 11 are clamped. Without a
        // notification, showing the key is not taken for the user picking one.
        keyBox.setSelectedId(juce::jlimit(0, 11, beat.rootNote) + 1, juce::dontSendNotification);
        return;
    }
    const auto shown = takeKeyDisplay(trelmProcessor.getNeuralEngine().getTakeInfo());
    bool found = false;
    for (int i = 0; i < keyBox.getNumItems(); ++i)
        if (keyBox.getItemText(i) == shown.text)
        {
            keyBox.setSelectedItemIndex(i, juce::dontSendNotification);
            found = true;
        }
    // A take's text may carry a suffix such as "(est.)" that matches no item, and then it is shown
    // as free text.
    if (!found)
        keyBox.setText(shown.text, juce::dontSendNotification);
    keyBox.setTooltip(shown.tooltip);
}

//==============================================================================
void ZarvikTrelmEditor::addVocalLane()
{
    const int index = trelmProcessor.addVocalLane();
    // A negative index means that no lane was added. Lanes count from 0 inside and from 1 on
    // screen, so index 0 is announced as REC 1.
    if (index >= 0)
    {
        refreshLanes();
        setStatus("REC " + juce::String(index + 1) + " added - ARM the lane, seek, then press PLAY.");
    }
    else
    {
        setStatus("Vocal track limit reached (" + juce::String(VocalBank::maxLanes) + ").");
    }
}

void ZarvikTrelmEditor::addVocalLaneIfNone()
{
    if (trelmProcessor.getVocalLaneCount() <= 0)
        addVocalLane();
}

void ZarvikTrelmEditor::stopPlaybackForArm()
{
    // The take and the loop are both stopped, whichever is loaded, because togglePlayback reaches
    // its recording branch only when nothing is playing.
    stopTakePlayback();
    if (trelmProcessor.isPlaying())
        trelmProcessor.setPlaying(false);
}

void ZarvikTrelmEditor::armVocalLane(int lane)
{
    // During a recording, ARM on any lane acts as stop: togglePlayback ends the recording and
    // disarms, and the clicked lane is not armed.
    if (trelmProcessor.getVocalBank().getRecordingLane() >= 0)
    {
        togglePlayback();
        return;
    }
    stopPlaybackForArm();
    // Arming is a toggle with at most one lane armed. If lane 2 is armed, clicking lane 2 gives
    // -1, which means none, and clicking lane 0 moves the arm there.
    if (trelmProcessor.getVocalBank().getRecordingLane() < 0)
        trelmProcessor.setArmedVocalLane(trelmProcessor.getArmedVocalLane() == lane ? -1 : lane);
    refreshLanes();
    updatePlayButton();
    setStatus("Armed: seek to the hook or verse, then press PLAY to record.");
}

void ZarvikTrelmEditor::clearVocalTake(int lane)
{
    auto& bank = trelmProcessor.getVocalBank();
    if (lane >= 0 && lane < bank.getLaneCount())
    {
        // A recording into this lane ends before its audio is dropped; a recording into another
        // lane goes on.
        if (bank.getRecordingLane() == lane)
            bank.stopRecording();
        bank.clearLane(lane);
    }
    if (trelmProcessor.onStateChanged)
        trelmProcessor.onStateChanged();
    refreshLanes();
    setStatus("REC " + juce::String(lane + 1) + " cleared.");
}

void ZarvikTrelmEditor::exportVocalTake(int lane)
{
    if (!trelmProcessor.getVocalBank().hasAudio(lane))
        return;
    const auto file = trelmProcessor.exportVocalTakeWav(lane);
    if (file != juce::File() && file.existsAsFile())
    {
        // The reveal hook is optional, and the export counts as done without it.
        if (seams().reveal)
            seams().reveal(file);
        setStatus("Vocal WAV exported.");
    }
    else
    {
        setStatus("Nothing to export - record a take first.");
    }
}
