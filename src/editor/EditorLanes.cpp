/*
 * Polls the engine and the processor on a timer and turns their state into enabled controls,
 * button texts, status text and playhead positions. The lanes are a view of the processor's song:
 * a mute, solo or instrument reset goes to the processor first, and refreshLanes then redraws from
 * what the processor answers. Much of the code branches on whether the song is a composed beat or
 * a take with separated audio, because the two offer different chips, volumes and effects.
 * wireLanes and wireStemPanel attach the callbacks, refreshLanes decides which lanes are visible,
 * and updateLaneLayout then computes the content height from the same song.
 */
#include "editor/ZarvikTrelmEditor.h"

#include "generation/TakeToBeat.h"
#include "processor/ZarvikTrelmProcessor.h"
#include "sound/RenderedInstrument.h"
#include "style/GenreCatalogue.h"

// The editor's heartbeat, the lanes it rebuilds from the song and the wiring of what the
// lanes, the timeline and the stem panel report. Every lock here is the processor's or the
// vocal bank's own, taken inside one call for one copy; the editor never nests them.

namespace
{
// updateLaneLayout starts its sum here and adds the lane heights below, so these values must agree
// with the positions that resized gives the lanes.
constexpr int contentTop = 682;
constexpr int minContentHeight = 820;
constexpr int collapsedTrackHeight = 47;
constexpr int expandedTrackHeight = 69;
constexpr int partLaneHeight = 40;
constexpr int vocalLaneHeight = 50;
constexpr const char* neuralKitId = "neural-audio";

// The kit id in the beat decides this, not the engine's loaded flag, so one copied beat gives the
// same answer for a whole refresh even if the engine changes meanwhile.
bool isEstimated(const Beat& beat) { return beat.kitId == neuralKitId; }

// Whether a track shows a lane: a composed beat always shows FX SAMPLES.
bool trackHasContent(const Beat& beat, int t, bool estimated)
{
    const auto id = trackIdFromIndex(t);
    return (!estimated && id == TrackId::FxSamples) || !beat.track(id).notes.empty() || !beat.trackParts(id).empty();
}

bool hasNotes(const TrackPart& part) { return !part.notes.empty(); }

bool isDrumTrack(TrackId id) { return id == TrackId::Kick || id == TrackId::Snare || id == TrackId::Hats; }

// The take mixer's part of a lane (part -1: its first part), or null.
const TakeMixerPart* mixerPart(const TakeMixer& mixer, int track, int part)
{
    // The result points into the mixer passed in, so it is valid only while that mixer lives;
    // refreshLanes keeps its copy for the whole track loop.
    for (const auto& p : mixer.parts)
        if (p.track == track && (part < 0 || p.part == part))
            return &p;
    return nullptr;
}

constexpr const char* stemWavTooltip = "Drag this separated audio stem as WAV. Source separation can contain bleed.";
constexpr const char* noStemTooltip = "Separated WAV unavailable for this take.";

// A take's group lane has a mute chip, a volume and a stem only for the tracks its mixer holds.
void showTakeGroupChips(TrackLane& lane, TrackId id, bool exists)
{
    lane.muteChip.setVisible(exists && !lane.isVocal);
    lane.showVolume(exists && !lane.isVocal);
    // The chip stays visible when there is no stem, but disabled, so that its tooltip can say why
    // nothing can be dragged.
    lane.wavChip.setVisible(true);
    lane.wavChip.setEnabled(exists);
    lane.wavChip.setTooltip(!exists ? noStemTooltip
                            : isDrumTrack(id)
                                ? "Drag approximate drum-component WAV. Frequency separation may retain other drum sounds."
                                : stemWavTooltip);
}

// A take's part lane: the mixer's part gives it a mute chip, a volume and its sound; its
// separated stem, when the file is there, can be dragged out.
void showTakePartLane(TrackLane& lane, int t, int k, const TrackPart& part, const TakeMixerPart* found,
                      float gainDb, const juce::var& takeInfo, const Beat& beat)
{
    const auto id = trackIdFromIndex(t);
    // An instrument can be chosen only when the mixer holds the part to play it and the part has
    // notes; a missing mixer part also leaves the name empty.
    if (id == TrackId::Melody)
        lane.showInstrumentChoice(found != nullptr && hasNotes(part),
                                  found != nullptr ? found->instrument : juce::String());
    lane.nameLabel.setText(part.name.replace("(estimated)", "(est.)"), juce::dontSendNotification);
    lane.nameWidth = 155;
    const bool mixable = found != nullptr && !lane.isVocal;
    lane.muteChip.setVisible(mixable);
    lane.showVolume(mixable);
    // Silent, so that showing the stored gain does not reach the slider's listeners as if the user
    // had moved it.
    lane.volumeSlider.setValue(gainDb, juce::dontSendNotification);
    // The file is looked up on disk at every refresh, so the chip follows a stem that appears or
    // disappears. It does not depend on the mixer: a part without a volume can still have a stem
    // to drag.
    const bool stem = stemFileForTrackPart(takeInfo, beat, t, k).existsAsFile();
    lane.wavChip.setVisible(true);
    lane.wavChip.setEnabled(stem);
    lane.wavChip.setTooltip(stem ? stemWavTooltip : noStemTooltip);
    // JUCE calls resized only when the bounds change. The name width and the visible chips changed
    // here without that, so the lane is laid out again by hand.
    lane.resized();
    lane.repaint();
}
} // namespace

//==============================================================================
void ZarvikTrelmEditor::timerCallback()
{
    // These two run before any engine state is read, so the rest of the tick works on the state
    // they leave behind.
    pollInstrumentService();
    trelmProcessor.applyNeuralResult();

    const bool generatingBefore = isEngineRunning();
    // A tempo change for a take waits here until its due time has passed and the engine is idle; 0
    // means that none is waiting. With a due time of 5000 ms, a tick at 4980 does nothing and one
    // at 5010 sends it. If the engine is busy at that point, the change stays pending for a later
    // tick.
    if (pendingTakeBpm != 0 && !generatingBefore &&
        (juce::int64)juce::Time::getMillisecondCounterHiRes() >= pendingTakeBpmDueMs)
    {
        const int bpm = pendingTakeBpm;
        // Cleared before the request, so a refused change is dropped instead of being sent again
        // at every tick. On refusal the slider goes back to the tempo the processor really has.
        pendingTakeBpm = 0;
        if (!trelmProcessor.getNeuralEngine().adjustBeat(bpm, -1))
            bpmSlider.setValue(trelmProcessor.getTempo(), juce::dontSendNotification);
    }

    // Read again rather than reusing generatingBefore, because adjustBeat may have started a run
    // that the buttons below should already show.
    const bool generating = isEngineRunning();
    const bool take = isTakeLoaded();
    // True for one tick only, when a run has just ended. Tempo and key may then differ from what
    // the controls show, so both are read back.
    if (engineWasRunning && !generating)
    {
        bpmSlider.setValue(trelmProcessor.getTempo(), juce::dontSendNotification);
        updateKeyDisplay();
    }
    engineWasRunning = generating;

    generateButton.setButtonText(generating ? "CANCEL" : "GENERATE");
    updateControlEnablement(generating, take);

    auto& bank = trelmProcessor.getVocalBank();
    const bool transportPlaying = take ? isTakePlaying() : trelmProcessor.isPlaying();
    // lastRecordingLane still holds the previous tick's value here. A lane that is armed while the
    // transport is stopped therefore stays armed, and only a recording that was under way is ended
    // when playback stops.
    if (trelmProcessor.getArmedVocalLane() >= 0 && !transportPlaying && lastRecordingLane >= 0)
    {
        bank.stopRecording();
        // Disarming after the stop keeps the next playback from recording into the same lane. The
        // refresh then resets the lane's chip.
        trelmProcessor.setArmedVocalLane(-1);
        if (trelmProcessor.onStateChanged)
            trelmProcessor.onStateChanged();
        refreshLanes();
    }
    // Must stay after the check above, which compares against the tick before.
    lastRecordingLane = bank.getRecordingLane();

    updateReferenceButton();
    trelmProcessor.ensureAdsSync(false);

    // A message of the editor's own stays until the polled status line changes.
    if (!statusHeld)
    {
        // The engine's text is shown while it works, after a request or with a take loaded;
        // otherwise the processor's text is shown. refreshLanes uses the same rule.
        auto polled = generationRequested || generating || take ? engineStatusText() : trelmProcessor.getStatusText();
        if (polled != lastPolledStatus)
        {
            statusLabel.setText(polled, juce::dontSendNotification);
            lastPolledStatus = std::move(polled);
        }
    }
    updatePlayButton();
    writePlayhead();
}

void ZarvikTrelmEditor::updateControlEnablement(bool generating, bool take)
{
    // Playback stays available during a run only if a take is loaded.
    playButton.setEnabled(!generating || take);
    for (auto* c : std::initializer_list<juce::Component*>{&genreBox, &emotionBox, &songEditor, &lyricsButton, &keyBox,
                                                          &bpmSlider, &eqButton, &compButton, &delayButton,
                                                          &reverbButton, &limitButton, &addRecButton})
        c->setEnabled(!generating);
    // Matches the test at the start of showExportMenu. Since this runs at every tick, the button
    // comes back by itself when the export ends.
    exportButton.setEnabled(!generating && !trelmProcessor.isExportRunning());
    // The history buttons also keep what the history allows, so an empty history never
    // offers a step.
    const bool historyFree = !generating && !take;
    undoButton.setEnabled(historyFree && trelmProcessor.canUndo());
    redoButton.setEnabled(historyFree && trelmProcessor.canRedo());
    historyButton.setEnabled(historyFree && (trelmProcessor.canUndo() || trelmProcessor.canRedo()));
    // Saving, opening and recovering are also blocked while a vocal lane records, so the project
    // is not written or swapped in the middle of a recording.
    const bool recording = trelmProcessor.getVocalBank().getRecordingLane() >= 0;
    for (auto* b : {&saveButton, &openButton, &recoverButton})
        b->setEnabled(!generating && !recording);
    fxToggle.setEnabled(!generating && !take);
    saveButton.setTooltip("Save beat and lyrics as a project.");
}

void ZarvikTrelmEditor::updateReferenceButton()
{
    // The reference belongs to a genre, and the lookup runs at every tick, so choosing another
    // genre changes the button without further wiring.
    const auto file = referenceAudioFor(canonicalGenreId(genreBox.getText()));
    if (file != juce::File())
    {
        learnAudioButton.setButtonText("REFERENCE ON");
        learnAudioButton.setTooltip("Reference: " + file.getFileName() +
                                    ". Applies to the next beat in this genre. Click to replace or clear.");
    }
    else
    {
        learnAudioButton.setButtonText("LEARN AUDIO");
        learnAudioButton.setTooltip("Choose local reference audio to guide the next beat's instrument tone and style.");
    }
}

void ZarvikTrelmEditor::writePlayhead()
{
    const double beats = trelmProcessor.getPlayheadBeats();
    timeline.playheadBeats = beats;
    timeline.repaint();
    // Hidden vocal and part lanes are skipped. A lane that becomes visible later gets its position
    // at the next tick.
    for (auto& lane : vocalLanes)
        if (lane.isVisible())
        {
            lane.playheadBeats = beats;
            lane.repaint();
        }
    for (int t = 0; t < numTracks; ++t)
    {
        groupLanes[(size_t)t].playheadBeats = beats;
        groupLanes[(size_t)t].repaint();
        for (auto& lane : partLanes[(size_t)t])
            if (lane.isVisible())
            {
                lane.playheadBeats = beats;
                lane.repaint();
            }
    }
}

juce::String ZarvikTrelmEditor::engineStatusText() const { return trelmProcessor.getNeuralEngine().getStatusText(); }
bool ZarvikTrelmEditor::isTakeLoaded() const { return trelmProcessor.getNeuralEngine().isTakeLoaded(); }
// The word generating in this editor means that the engine's thread is alive, whatever it is
// working on.
bool ZarvikTrelmEditor::isEngineRunning() const { return trelmProcessor.getNeuralEngine().isThreadRunning(); }
bool ZarvikTrelmEditor::isTakePlaying() const { return trelmProcessor.getNeuralEngine().isTakePlaying(); }
void ZarvikTrelmEditor::stopTakePlayback() { trelmProcessor.getNeuralEngine().stopTakePlayback(); }
void ZarvikTrelmEditor::startTakePlayback() { trelmProcessor.getNeuralEngine().startTakePlayback(); }

//==============================================================================
void ZarvikTrelmEditor::refreshLanes()
{
    // One copy of the beat is used for every lane, so all rows describe the same song even if the
    // processor's beat changes during the refresh.
    const Beat beat = trelmProcessor.getBeat();
    const bool estimated = isEstimated(beat);
    auto& engine = trelmProcessor.getNeuralEngine();
    // One copy of the take's mixer and of its information serves every lane of a take.
    const TakeMixer mixer = estimated ? engine.copyTakeMixer() : TakeMixer();
    const juce::var takeInfo = estimated ? engine.getTakeInfo() : juce::var();
    for (int t = 0; t < numTracks; ++t)
    {
        const auto id = trackIdFromIndex(t);
        const auto& parts = beat.trackParts(id);
        const bool expanded = groupExpanded[(size_t)t];
        const bool hasContent = trackHasContent(beat, t, estimated);

        auto& group = groupLanes[(size_t)t];
        auto& header = partHeaders[(size_t)t];
        group.setVisible(hasContent);
        // The part lanes are hidden explicitly, because they are siblings of the group lane and
        // would stay on screen without it.
        if (!hasContent)
        {
            header.setVisible(false);
            for (auto& lane : partLanes[(size_t)t])
                lane.setVisible(false);
            continue;
        }
        // The setup comes first; the calls after it put the processor's mute, solo, gain and
        // sample state on top.
        group.setupGroupLane(beat, t, expanded);
        group.setUserSample(trelmProcessor.getPartSampleName(t, -1));
        // With a take loaded the processor answers from the take mixer's first part of the track.
        group.setMuted(trelmProcessor.isMuted(t, -1));
        group.setSoloed(trelmProcessor.isSoloed(t, -1));
        // A take hides the group volume here, and showTakeGroupChips below turns it on again for
        // tracks the mixer holds. Swapping the two would leave a take's groups without a volume.
        group.volumeShown = !estimated;
        group.volumeSlider.setVisible(!estimated && !group.isVocal);
        group.volumeSlider.setValue(trelmProcessor.getTrackGainDb(t), juce::dontSendNotification);
        group.showMixFx(true);
        group.setEstimatedMode(estimated);
        if (estimated)
            showTakeGroupChips(group, id, mixerPart(mixer, t, -1) != nullptr);

        header.setVisible(expanded && !parts.empty());
        header.setText(trackName(id) + "   " + juce::String((int)parts.size()) + " PARTS", juce::dontSendNotification);
        for (int k = 0; k < numPartsPerTrack; ++k)
        {
            auto& lane = partLanes[(size_t)t][(size_t)k];
            // The loop covers the fixed set of lanes, not the parts, so lanes left over from a
            // longer list are hidden. The visibility test also keeps the index below within the
            // parts.
            lane.setVisible(expanded && k < (int)parts.size());
            if (!lane.isVisible())
                continue;
            const auto& part = parts[(size_t)k];
            lane.setupPartLane(id, part, k, beat.bars, TicksPerQuarter, beat.bpm);
            lane.setUserSample(trelmProcessor.getPartSampleName(t, k));
            lane.setMuted(trelmProcessor.isMuted(t, k));
            lane.setSoloed(trelmProcessor.isSoloed(t, k));
            // The starting state is a part without a volume of its own; for a take,
            // showTakePartLane shows it again when the mixer has the part.
            lane.volumeShown = false;
            lane.volumeSlider.setVisible(false);
            lane.showMixFx(true);
            lane.muteChip.setVisible(!lane.isVocal);
            // A composed beat offers samples on every lane except vocals and melody, a take only
            // on kick, snare and hats. In a take the part also needs notes before the chip is
            // enabled.
            lane.sampleChip.setVisible(!lane.isVocal && id != TrackId::Melody && (!estimated || isDrumTrack(id)));
            lane.sampleChip.setEnabled(!estimated || hasNotes(part));
            lane.wavChip.setVisible(true);
            lane.wavChip.setEnabled(true);
            lane.fxChip.setVisible(lane.fxShown);
            lane.estimated = estimated;
            // A composed part is finished here; the transcription tooltips and stem chips below
            // apply to takes only.
            if (!estimated)
            {
                lane.midiChip.setEnabled(true);
                if (id == TrackId::Melody)
                    lane.showInstrumentChoice(hasNotes(part), part.instrument != nullptr ? part.instrument->name
                                                                                          : juce::String());
                continue;
            }
            lane.midiChip.setTooltip("Drag estimated MIDI transcribed from this beat. Notes may need correction; "
                                     "playback uses the separated audio mix.");
            lane.setTooltip("Estimated transcription. Mute and volume adjust the separated audio; source "
                            "separation can contain bleed.");
            // A vocal lane keeps this chip enabled even without notes.
            lane.midiChip.setEnabled(lane.isVocal || hasNotes(part));
            showTakePartLane(lane, t, k, part, mixerPart(mixer, t, k), trelmProcessor.getPartGainDb(t, k), takeInfo, beat);
        }
    }

    auto& bank = trelmProcessor.getVocalBank();
    const int vocalCount = bank.getLaneCount();
    const int recordingLane = bank.getRecordingLane();
    const int armedLane = trelmProcessor.getArmedVocalLane();
    const double takeSeconds = estimated ? engine.getTakeLengthSeconds() : 0.0;
    // A composed beat's length follows from four beats per bar: 8 bars at 120 bpm give 8 * 4 * 60
    // / 120 = 16 seconds. The inner jmax avoids a division by zero, and the outer one keeps the
    // length at 1 second or more, so a lane can scale by it even when the take reports 0.
    const double songSeconds =
        juce::jmax(1.0, estimated ? takeSeconds : beat.bars * 4.0 * 60.0 / juce::jmax(1, beat.bpm));
    for (int j = 0; j < (int)vocalLanes.size(); ++j)
    {
        auto& lane = vocalLanes[(size_t)j];
        lane.setVisible(j < vocalCount);
        if (!lane.isVisible())
            continue;
        const auto waveform = bank.getTakeWaveform(j);
        const bool recording = recordingLane == j;
        const bool muted = bank.isLaneMuted(j);
        lane.setVocalLane(bank.getLaneName(j), bank.hasAudio(j), recording, muted,
                          std::vector<float>(waveform.begin(), waveform.end()));
        lane.takeSeconds = bank.takeLengthSeconds(j);
        lane.songSeconds = songSeconds;
        lane.takeOffsetSeconds = bank.getTakeOffset(j);
        // Recording wins over armed, because a recording lane is normally armed too and must offer
        // STOP.
        lane.midiChip.text = recording ? "STOP" : j == armedLane ? "ARMED" : "ARM";
        lane.midiChip.filled = recording || j == armedLane;
        lane.midiChip.repaint();
        lane.setMuted(muted);
        lane.setSoloed(trelmProcessor.isVocalLaneSoloed(j));
        lane.showMixFx(true);
        lane.repaint();
    }

    timeline.takeSeconds = takeSeconds;
    timeline.takeMode = estimated;
    timeline.bars = beat.bars;
    timeline.bpm = beat.bpm;
    timeline.fullSong = beat.fullSong;
    timeline.seed = beat.seed;
    timeline.repaint();

    // Remembering the text here keeps the timer from writing it a second time. This also replaces
    // whatever the label showed, so a caller with a message of its own must set it after the
    // refresh.
    lastPolledStatus = generationRequested || isEngineRunning() || isTakeLoaded() ? engineStatusText()
                                                                                  : trelmProcessor.getStatusText();
    statusLabel.setText(lastPolledStatus, juce::dontSendNotification);
    takeRequestTexts(false);
    const int tempo = trelmProcessor.getTempo();
    adBanner.setContext(trelmProcessor.getGenre(), trelmProcessor.getEmotion(), tempo);
    // Other tempo slider writes in the timer are silent; this one runs the listeners before it
    // returns. JUCE calls them only if the value really changed.
    bpmSlider.setValue(tempo, juce::sendNotificationSync);
    updateKeyDisplay();
    updateHistoryButtons();
    // Last, because the layout should see the final visibility of every lane.
    updateLaneLayout();
}

void ZarvikTrelmEditor::updateLaneLayout()
{
    const Beat beat = trelmProcessor.getBeat();
    const bool estimated = isEstimated(beat);
    int height = contentTop;
    for (int t = 0; t < numTracks; ++t)
    {
        if (!trackHasContent(beat, t, estimated) && trackIdFromIndex(t) != TrackId::FxSamples)
            continue;
        const int parts = (int)beat.trackParts(trackIdFromIndex(t)).size();
        // An expanded track with 3 parts takes 69 + 3 * 40 = 189 pixels, a collapsed one 47.
        height += groupExpanded[(size_t)t] ? expandedTrackHeight + partLaneHeight * parts : collapsedTrackHeight;
    }
    // Room for one vocal row is kept even when there are no vocal lanes. With one collapsed track
    // the sum is 682 + 47 + 50 = 779, which the minimum lifts to 820; a second collapsed track
    // makes it 826.
    height += vocalLaneHeight * juce::jmax(1, trelmProcessor.getVocalLaneCount());
    contentHeight = juce::jmax(minContentHeight, height);
    // Called by hand because the editor's own bounds have not changed, only the height of its
    // content.
    resized();
}

void ZarvikTrelmEditor::toggleGroupExpanded(int track)
{
    if (track < 0 || track >= numTracks)
        return;
    groupExpanded[(size_t)track] = !groupExpanded[(size_t)track];
    updateLaneLayout();
    refreshLanes();
}

void ZarvikTrelmEditor::mouseDoubleClick(const juce::MouseEvent& e)
{
    // The headers report here through the mouse listener added in wireLanes. A double click on any
    // other component matches none of them and is ignored.
    for (int t = 0; t < numTracks; ++t)
        if (e.eventComponent == &partHeaders[(size_t)t])
        {
            toggleGroupExpanded(t);
            return;
        }
}

void ZarvikTrelmEditor::updatePlayButton()
{
    // A take and a composed beat have separate transports, so the one that belongs to the loaded
    // song is asked, as in the timer.
    const bool playing = isTakeLoaded() ? isTakePlaying() : trelmProcessor.isPlaying();
    if (playing)
    {
        playButton.setButtonText("STOP");
        playButton.setColour(juce::TextButton::buttonColourId, juce::Colour(0xfff5c542));
        playButton.setColour(juce::TextButton::textColourOffId, juce::Colour(0xff000000));
        playButton.setTooltip("Stop playback. Space bar also stops, unless you are typing in a box.");
    }
    else
    {
        playButton.setButtonText("PLAY");
        playButton.setColour(juce::TextButton::buttonColourId, juce::Colour(0xff1b1b21));
        playButton.setColour(juce::TextButton::textColourOffId, juce::Colour(0xfff4efe8));
        playButton.setTooltip("Play the entire arrangement. Space bar also plays and stops, unless you are typing "
                              "in a box.");
    }
}

//==============================================================================
void ZarvikTrelmEditor::wireLanes()
{
    // The callbacks capture a plain "this", unlike the dialogs, because the lanes are held by the
    // editor and are not called after it is gone. Track and part numbers are captured by value,
    // since the loop variables end with the loop.
    for (int t = 0; t < numTracks; ++t)
    {
        auto& group = groupLanes[(size_t)t];
        wireLane(group);
        group.onShowFx = [this](TrackId track) { showLaneFx(track); };
        group.onToggleParts = [this, t] { toggleGroupExpanded(t); };
        addAndMakeVisible(group);
        // The false limits the listener to the header itself, without its children.
        partHeaders[(size_t)t].addMouseListener(this, false);
        for (int p = 0; p < numPartsPerTrack; ++p)
        {
            auto& lane = partLanes[(size_t)t][(size_t)p];
            wireLane(lane);
            lane.onShowFx = [this, p](TrackId track) { showPartFx(track, p); };
            // Added without being shown; refreshLanes makes the lane visible once its group is
            // expanded and the part exists.
            addChildComponent(lane);
        }
    }
    for (int n = 0; n < (int)vocalLanes.size(); ++n)
    {
        wireVocalLane(n);
        addChildComponent(vocalLanes[(size_t)n]);
    }
}

void ZarvikTrelmEditor::wireLane(TrackLane& lane)
{
    // Group and part lanes share this wiring, because each callback carries the track and part it
    // concerns; the processor is asked with part -1 for a whole track.
    lane.onDragOut = [this](TrackId track, bool audio, int part) { dragLaneFiles(track, audio, part); };
    lane.onChooseInstrument = [this](TrackId track, int part) { chooseInstrument(track, part); };
    lane.onPickSample = [this](TrackId track, int part) { pickSample(track, part); };
    lane.onResetInstrument = [this](TrackId track, int part)
    {
        trelmProcessor.resetInstrument(trackIndex(track), part);
        refreshLanes();
    };
    lane.onSampleDropped = [this](TrackId track, int part, juce::File file) { loadUserSample(track, file, part); };
    // The lane does not flip its own chip. The processor toggles, and the refresh shows the result
    // on every lane it affects.
    lane.onMute = [this](TrackId track, int part)
    {
        trelmProcessor.toggleMute(trackIndex(track), part);
        refreshLanes();
    };
    lane.onSolo = [this](TrackId track, int part)
    {
        trelmProcessor.toggleSolo(trackIndex(track), part);
        refreshLanes();
    };
    lane.onGain = [this](TrackId track, int part, float db) { onLaneGain(track, part, db); };
}

void ZarvikTrelmEditor::wireVocalLane(int n)
{
    auto& lane = vocalLanes[(size_t)n];
    // Vocal effect racks are numbered from rackChannelBase, so lane 2 uses rackChannelBase + 2.
    // The name is read at the click, so a later rename shows up in the window title.
    lane.onShowFx = [this, n](TrackId)
    { openPluginFxWindow(VocalBank::rackChannelBase + n, -1, trelmProcessor.getVocalLaneName(n), {}); };
    lane.onSolo = [this, n](TrackId, int)
    {
        trelmProcessor.toggleVocalLaneSolo(n);
        refreshLanes();
    };
    lane.onMute = [this, n](TrackId, int)
    {
        trelmProcessor.toggleVocalLaneMute(n);
        refreshLanes();
    };
    lane.onOffsetChanged = [this, n](double seconds) { onVocalOffsetChanged(n, seconds); };
    lane.onArm = [this, n] { armVocalLane(n); };
    lane.onClear = [this, n] { clearVocalTake(n); };
    lane.onExport = [this, n] { exportVocalTake(n); };
}

void ZarvikTrelmEditor::dragLaneFiles(TrackId track, bool audio, int part)
{
    const auto files = trelmProcessor.laneDragFiles(trackIndex(track), audio, part);
    // An empty list means there is nothing to drag, so no drag starts. The true allows the
    // receiving program to move the files instead of copying them.
    if (!files.isEmpty())
        juce::DragAndDropContainer::performExternalDragDropOfFiles(files, true);
}

void ZarvikTrelmEditor::onLaneGain(TrackId track, int part, float db)
{
    const int t = trackIndex(track);
    // Only a take has a gain per part here. For a composed beat the part number is ignored and the
    // whole track's gain changes.
    if (isTakeLoaded() && part >= 0)
        trelmProcessor.setPartGainDb(t, part, db);
    else
        trelmProcessor.setTrackGainDb(t, db);
    // Keeps the panel in step when it shows this same track as a whole, including while it slides
    // in or out. The gain is clamped to the range -24 to 12 dB, so -40 dB is passed to it as -24.
    if (stemPanelPart < 0 && stemPanel.getStem() == t && (stemPanel.isOpen() || stemPanel.isAnimating()))
        stemPanel.setVolume(juce::jlimit(-24.0f, 12.0f, trelmProcessor.getTrackGainDb(t)));
}

void ZarvikTrelmEditor::showLaneFx(TrackId track)
{
    const int t = trackIndex(track);
    // Left empty for a take, so its effects window opens without the action that leads to the stem
    // panel's pages.
    std::function<void(int)> onStock;
    if (!isTakeLoaded())
        onStock = [this, t](int slot) { openStemPage(t, slot); };
    openPluginFxWindow(t, -1, trackName(track), std::move(onStock));
}

void ZarvikTrelmEditor::showPartFx(TrackId track, int part)
{
    std::function<void(int)> onStock;
    if (!isTakeLoaded())
        onStock = [this, track, part](int slot)
        {
            // The panel is first pointed at the part, and only then is the page chosen. Slot 0
            // opens page 1, because the slots count from the page after the panel's first.
            showStemMixFx(track, part);
            stemPanel.showPage((StemMixFxPanel::Page)(slot + 1));
            stemPanel.resized();
            stemPanel.repaint();
        };
    // Parts count from 0 inside and from 1 on screen, so part 0 is titled "part 1".
    openPluginFxWindow(trackIndex(track), part, trackName(track) + " / part " + juce::String(part + 1),
                       std::move(onStock));
}

void ZarvikTrelmEditor::openStemPage(int track, int slot)
{
    // Slots 0 to 4 map to pages 1 to 5. Anything outside is dropped before the cast, which would
    // otherwise yield a value that is not one of these pages.
    if (track < 0 || track >= numTracks || slot < 0 || slot > 4)
        return;
    showTrackMixFx(trackIdFromIndex(track));
    stemPanel.showPage((StemMixFxPanel::Page)(slot + 1));
    stemPanel.resized();
    stemPanel.repaint();
}

void ZarvikTrelmEditor::wireStemPanel()
{
    stemPanel.onParamsChanged = [this](TrackId track, StemFxParams params)
    {
        // stemPanelPart tells what the panel edits: a negative value means the whole track,
        // otherwise it is the part's index. It is read at each call, so the same wiring serves
        // whichever target the panel shows.
        if (stemPanelPart < 0)
            trelmProcessor.setStemFxParams(trackIndex(track), params);
        else
            trelmProcessor.setPartFxParams(trackIndex(track), juce::jmin(stemPanelPart, numPartsPerTrack - 1), params);
    };
    stemPanel.onVolumeChanged = [this](TrackId track, float db)
    {
        const int t = trackIndex(track);
        if (stemPanelPart >= 0)
        {
            trelmProcessor.setPartGainDb(t, stemPanelPart, db);
            return;
        }
        trelmProcessor.setTrackGainDb(t, db);
        // The gain is read back from the processor, so the lane shows the value actually stored.
        // The write is silent, which keeps the lane and the panel from answering each other.
        if (t >= 0 && t < numTracks)
            groupLanes[(size_t)t].volumeSlider.setValue(trelmProcessor.getTrackGainDb(t), juce::dontSendNotification);
    };
    // A part's chain keeps no meters of its own, so a part's page shows resting meters.
    stemPanel.compMeterProvider = [this]
    { return stemPanelPart < 0 ? trelmProcessor.getStemCompMeter(stemPanel.getStem()) : CompMeterSnapshot{}; };
    stemPanel.delayMeterProvider = [this]
    { return stemPanelPart < 0 ? trelmProcessor.getStemDelayMeter(stemPanel.getStem()) : DelayMeterSnapshot{}; };
    stemPanel.reverbMeterProvider = [this]
    { return stemPanelPart < 0 ? trelmProcessor.getStemReverbMeter(stemPanel.getStem()) : ReverbMeterSnapshot{}; };
    stemPanel.limiterMeterProvider = [this]
    { return stemPanelPart < 0 ? trelmProcessor.getStemLimiterMeter(stemPanel.getStem()) : LimiterMeterSnapshot{}; };
}

//==============================================================================
void ZarvikTrelmEditor::onVocalOffsetChanged(int lane, double seconds)
{
    auto& bank = trelmProcessor.getVocalBank();
    bank.setTakeOffset(lane, seconds);
    // A lane with audio only has its take moved; the playhead stays where it is.
    if (bank.hasAudio(lane))
        return;
    // An empty lane's start is where its recording will begin, so the playhead goes there.
    const double tempo = trelmProcessor.getTempo();
    // Converts seconds to beats: at 120 bpm an offset of 3 seconds is 120 * 3 / 60 = beat 6.
    trelmProcessor.seekToBeat(tempo * seconds / 60.0);
}
