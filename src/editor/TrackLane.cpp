/*
 * Shows one row of the editor: a whole track, a single part, a vocal take or an overview of the
 * tracks, with chips for its actions. A setup function loads a copy of the data, rebinds the chips
 * and sets the flags that paint() uses to choose a drawing routine. The narrower setters then
 * adjust single controls, so they belong after the setup call. User actions leave through
 * callbacks carrying trackId and part, and the owner answers by calling the setters. Layout
 * depends on which controls are visible, so a visibility change needs a new resized().
 */
#include "editor/TrackLane.h"

#include "core/PartShortNames.h"
#include "ui/Callback.h"
#include "ui/StillClick.h"
#include "ui/ThemeLook.h"

#include <cmath>

namespace
{
constexpr int markerStripWidth = 28; // single clicks left of this toggle the parts

// Tracks named here are drawn as notes placed by pitch; the others become bars whose height
// follows velocity.
bool isPitchedTrack(TrackId id)
{
    return id == TrackId::Eight08 || id == TrackId::Bass || id == TrackId::Melody;
}
} // namespace

//==============================================================================
void TrackLane::Chip::mouseDown(const juce::MouseEvent& e)
{
    // A right click acts on the press, while a left click waits for the release and must pass
    // isStillClick().
    if (e.mods.isRightButtonDown())
        fireIfSet(onRightClick);
}

void TrackLane::Chip::mouseUp(const juce::MouseEvent& e)
{
    if (!e.mods.isRightButtonDown() && isStillClick(e))
        fireIfSet(onClick);
}

void TrackLane::Chip::paint(juce::Graphics& g)
{
    const auto w = (float)getWidth();
    const auto h = (float)getHeight();
    if (filled)
    {
        g.setColour(colour);
        g.fillRoundedRectangle(0.0f, 0.0f, w, h, 7.0f);
        g.setColour(juce::Colour(0xff000000));
    }
    else
    {
        g.setColour(colour.withAlpha((juce::uint8)0x2e));
        g.fillRoundedRectangle(0.0f, 0.0f, w, h, 7.0f);
        g.setColour(colour);
        // The 0.6 px inset is half the line thickness, which keeps the whole outline inside the
        // chip.
        g.drawRoundedRectangle(0.6f, 0.6f, juce::jmax(0.0f, w - 1.2f), juce::jmax(0.0f, h - 1.2f), 7.0f,
                               1.2f);
    }
    g.setFont(theme::font(11.0f, 1));
    g.drawText(text, getLocalBounds(), juce::Justification::centred, true);
}

//==============================================================================
TrackLane::TrackLane()
{
    nameLabel.setJustificationType(juce::Justification::centredLeft);
    // Lets clicks on the name fall through to the lane, so double-clicking there still toggles the
    // parts.
    nameLabel.setInterceptsMouseClicks(false, false);
    nameLabel.setFont(theme::font(12.0f, 1));
    nameLabel.setColour(juce::Label::textColourId, theme::text());
    // A scale of 1 forbids squeezing the text, so a long name is cut short instead of narrowed.
    nameLabel.setMinimumHorizontalScale(1.0f);
    addAndMakeVisible(nameLabel);

    const std::pair<Chip*, const char*> chips[] = {
        {&sampleChip, "SAMPLE"}, {&midiChip, "MIDI"}, {&wavChip, "WAV"}, {&muteChip, "M"}};
    for (auto [chip, text] : chips)
    {
        chip->text = text;
        addAndMakeVisible(*chip);
    }

    soloButton.setButtonText("S");
    soloButton.setTitle("Solo");
    soloButton.setTooltip("Solo this track. Select multiple S buttons to hear those tracks together. "
                          "Mute still takes priority.");
    soloButton.onClick = [this] { fireIfSet(onSolo, trackId, part); };
    addAndMakeVisible(soloButton);

    fxChip.text = "FX";
    fxChip.setTooltip("Open Mix FX for this channel.");
    fxChip.onClick = [this] { fireIfSet(onShowFx, trackId); };
    // Starts hidden and appears when showMixFx() asks for it.
    addChildComponent(fxChip);

    muteChip.setTooltip("Mute this sound.");
    midiChip.setTooltip("Drag this stem onto the FL Studio playlist or piano roll as MIDI.");
    wavChip.setTooltip("Drag this stem onto the FL Studio playlist as audio.");
    sampleChip.setTooltip("Load your own WAV. Right-click to clear. You can also drop a file on this lane.");
    setTrackChipActions();

    volumeSlider.setSliderStyle(juce::Slider::IncDecButtons);
    volumeSlider.setTextBoxStyle(juce::Slider::TextBoxLeft, false, 36, 22);
    volumeSlider.setRange(-24.0, 12.0, 1.0);
    volumeSlider.setValue(0.0, juce::dontSendNotification);
    volumeSlider.setColour(juce::Slider::textBoxTextColourId, theme::text());
    volumeSlider.setColour(juce::Slider::textBoxBackgroundColourId, theme::field());
    volumeSlider.setColour(juce::Slider::textBoxOutlineColourId, theme::outline());
    volumeSlider.setTooltip("Track volume in dB.");
    // Fires for changes made by the user; setGainDb() sets the value without a notification, so a
    // value from the owner is not echoed back.
    volumeSlider.onValueChange = [this] { fireIfSet(onGain, trackId, part, (float)volumeSlider.getValue()); };
    addAndMakeVisible(volumeSlider);
}

// Binds the chips to their track actions, undoing what setVocalLane() or showInstrumentChoice()
// put there. The lambdas read trackId and part at click time, so they follow later changes to
// both. The flag passed to onDragOut is true for WAV and false for MIDI.
void TrackLane::setTrackChipActions()
{
    midiChip.onClick = [this] { fireIfSet(onDragOut, trackId, false, part); };
    midiChip.onRightClick = nullptr;
    wavChip.onClick = [this] { fireIfSet(onDragOut, trackId, true, part); };
    sampleChip.onClick = [this] { fireIfSet(onPickSample, trackId, part); };
    sampleChip.onRightClick = [this] { fireIfSet(onResetInstrument, trackId, part); };
    muteChip.onClick = [this] { fireIfSet(onMute, trackId, part); };
}

// Reads the lane's own copy of the beat, so both trackId and beat must be set first. An index
// outside the track range counts as no parts.
int TrackLane::partCountOfTrack() const
{
    const int index = trackIndex(trackId);
    return index >= 0 && index < numTracks ? (int)beat.parts[(size_t)index].size() : 0;
}

//==============================================================================
void TrackLane::setTrack(const TrackPattern& newPattern, int newBars, int newPpq, int newBpm)
{
    // Puts the lane into its plain track state. The other track setups build on this and set their
    // own flags afterwards, because the resets below would wipe them.
    pattern = newPattern;
    trackId = pattern.id;
    bars = newBars;
    ppq = newPpq;
    bpm = newBpm;

    allTracks = pitched = isVocal = colourByPart = false;
    groupState = 0;
    // A part of -1 stands for the whole track in the callbacks; setupPartLane() replaces it with a
    // real index.
    part = -1;

    nameLabel.setText(pattern.name, juce::dontSendNotification);

    midiChip.setVisible(true);
    midiChip.text = "MIDI";
    midiChip.filled = false;
    for (auto* chip : {&midiChip, &wavChip, &sampleChip, &muteChip})
        chip->colour = juce::Colour(pattern.colour);
    muteChip.setVisible(true);
    setTrackChipActions();

    const auto& n = pattern.name;
    midiChip.setTooltip(touchMode ? "Tap to share " + n + " as MIDI."
                                  : "Drag the " + n + " MIDI onto the FL Studio playlist or piano roll.");
    wavChip.setTooltip(touchMode ? "Tap to share " + n + " as WAV."
                                 : "Drag the " + n + " audio onto the FL Studio playlist as a WAV.");
    sampleChip.setTooltip(touchMode
                              ? "Tap to replace " + n + " with your sample. Long-press to clear."
                              : "Replace the " + n + " sound with your own sample. Right-click to clear.");
    sampleChip.setVisible(true);
    repaint();
}

// Prepares the row for a whole track, which can unfold into its parts. A track without an entry in
// the beat still gets a lane, with an empty pattern and its standard name and colour.
void TrackLane::setupGroupLane(const Beat& newBeat, int track, bool expanded)
{
    const auto id = trackIdFromIndex(track);
    TrackPattern p;
    for (const auto& candidate : newBeat.tracks)
        if (candidate.id == id)
        {
            p = candidate;
            break;
        }
    p.id = id;
    p.name = trackName(id);
    p.colour = trackColour(id);
    setTrack(p, newBeat.bars, newBeat.ppq, newBeat.bpm);
    // Stored before partCountOfTrack() is called below, since the count comes from this copy.
    beat = newBeat;

    pitched = isPitchedTrack(id);
    colourByPart = true;

    const int count = partCountOfTrack();
    // 0 means no marker, 1 a closed group and 2 an open one. A track without parts gets 0 even
    // when expanded is true.
    groupState = count == 0 ? 0 : (expanded ? 2 : 1);
    part = -1;
    nameWidth = id == TrackId::Melody ? 78 : 70;
    nameLabel.setFont(theme::font(12.0f, 1));

    if (expanded)
        setTooltip(touchMode ? "Double-tap to hide the individual parts."
                             : "Double-click to hide the individual parts.");
    else if (count > 0)
        setTooltip((touchMode ? "Double-tap to show the " : "Double-click to show the ") +
                   juce::String(count) + " parts.");
    else
        setTooltip({});

    // Replaces the tooltips that setTrack() has just written, to say that the full track is
    // exported.
    const auto& n = p.name;
    midiChip.setTooltip(touchMode ? "Tap to share the full " + n + " as MIDI."
                                  : "Drag the full " + n + " MIDI onto the playlist or piano roll.");
    wavChip.setTooltip(touchMode ? "Tap to share the full " + n + " as WAV."
                                 : "Drag the full " + n + " audio onto the playlist as a WAV.");

    sampleChip.setVisible(id != TrackId::Melody);
    volumeShown = true;
    volumeSlider.setVisible(!allTracks);
    resized();
    repaint();
}

// Wraps one part in a TrackPattern so that setTrack() and drawNotes() can treat it like a track.
// The part's own colour becomes the lane colour, so colouring by part is switched off.
void TrackLane::setupPartLane(TrackId track, const TrackPart& newPart, int partIndex, int newBars, int newPpq,
                              int newBpm)
{
    TrackPattern p;
    p.id = track;
    p.name = partShortName(track, newPart);
    p.colour = newPart.colour;
    p.notes = newPart.notes;
    setTrack(p, newBars, newPpq, newBpm);

    pitched = isPitchedTrack(track);
    colourByPart = false;
    // Set after setTrack(), which resets it to -1; the chip callbacks then name this part.
    part = partIndex;
    nameWidth = 78;
    nameLabel.setFont(theme::font(11.0f, 1));

    const auto& n = p.name;
    midiChip.setTooltip(touchMode ? "Tap to share " + n + " as MIDI."
                                  : "Drag the " + n + " MIDI onto the FL Studio playlist or piano roll.");
    wavChip.setTooltip(touchMode ? "Tap to share " + n + " as WAV."
                                 : "Drag the " + n + " audio onto the FL Studio playlist as a WAV.");
    sampleChip.setTooltip(touchMode ? "Tap to replace this part with your sample. Long-press to clear."
                                    : "Replace this part with your own sample. Right-click to clear.");

    sampleChip.setVisible(true);
    // Part lanes have no volume control, and clearing the flag stops setEstimatedMode() from
    // bringing the slider back.
    volumeShown = false;
    volumeSlider.setVisible(false);
    resized();
    showMixFx(false);
    resized();
    repaint();
}

// Reuses the four track chips for a vocal take: MIDI becomes record or stop, WAV exports, SAMPLE
// clears and M mutes. It does not go through setTrack(), and the take's length, offset and song
// length are not set here.
void TrackLane::setVocalLane(const juce::String& name, bool newHasTake, bool newRecording, bool newMuted,
                             const std::vector<float>& newPeaks)
{
    isVocal = true;
    allTracks = pitched = colourByPart = false;
    groupState = 0;
    hasTake = newHasTake;
    recording = newRecording;
    peaks = newPeaks;
    muted = newMuted;

    nameLabel.setText(name.isEmpty() ? juce::String("VOCALS") : name, juce::dontSendNotification);
    pattern.colour = vocalColour;
    // Notes left from an earlier track would otherwise stay in the pattern.
    pattern.notes.clear();
    const juce::Colour vocal(vocalColour);

    midiChip.setVisible(true);
    midiChip.text = recording ? "STOP" : "REC";
    midiChip.colour = recording ? juce::Colour(recordColour) : vocal;
    midiChip.filled = recording;
    midiChip.setTooltip(
        recording ? "Tap to stop recording."
                  : "Arm this lane, seek to a section, then press Play to record from your microphone.");
    midiChip.onClick = [this] { fireIfSet(onArm); };
    midiChip.onRightClick = nullptr;

    wavChip.setVisible(hasTake);
    wavChip.text = "WAV";
    wavChip.colour = theme::accent();
    wavChip.setTooltip("Tap to save this vocal take as a WAV.");
    wavChip.onClick = [this] { fireIfSet(onExport); };

    sampleChip.setVisible(hasTake);
    sampleChip.text = "CLEAR";
    sampleChip.colour = vocal;
    sampleChip.setTooltip("Clear this vocal recording.");
    sampleChip.onClick = [this] { fireIfSet(onClear); };
    // Both kinds of click clear the take, replacing the track binding in which a right click
    // resets the instrument.
    sampleChip.onRightClick = [this] { fireIfSet(onClear); };

    muteChip.setVisible(true);
    muteChip.filled = muted;
    muteChip.colour = muted ? theme::accent() : vocal;
    muteChip.setTooltip(muted ? "Unmute vocals." : "Mute vocals.");
    // Vocals are reported as TrackId::Mix with part -2, which keeps them apart from the -1 used
    // for a whole track.
    muteChip.onClick = [this] { fireIfSet(onMute, TrackId::Mix, -2); };

    showMixFx(false);
    repaint();
}

// Adapts the controls to notes that were transcribed from audio. Switching the mode off enables
// the lane again but leaves the tooltips alone; setupGroupLane() rewrites them.
void TrackLane::setEstimatedMode(bool newEstimated)
{
    muteChip.setVisible(!allTracks);
    resized();

    // In estimated mode, tracks from Perc onwards in index order lose the sample chip; Melody has
    // none in either mode.
    const bool laterThanHats = trackIndex(trackId) >= trackIndex(TrackId::Perc);
    sampleChip.setVisible(!allTracks && trackId != TrackId::Melody && !(newEstimated && laterThanHats));
    // An estimated track without notes has nothing for a replacement sample to play, so the chip
    // is disabled.
    sampleChip.setEnabled(!newEstimated || !pattern.notes.empty());

    wavChip.setVisible(true);
    wavChip.setEnabled(true);
    volumeSlider.setVisible(volumeShown && !allTracks);
    resized();
    // Passes the current state back in to refresh the chip's colour and tooltip and to apply the
    // allTracks rule again.
    showMixFx(fxShown);

    if (newEstimated)
    {
        midiChip.setTooltip("Drag estimated MIDI transcribed from this beat. Notes may need correction; "
                            "playback uses the separated audio mix.");
        setTooltip("Estimated transcription. Mute and volume adjust the separated audio; "
                   "source separation can contain bleed.");
        // Disabling the lane also disables its chips and slider, because JUCE treats children of a
        // disabled component as disabled.
        setEnabled(allTracks || !pattern.notes.empty());
    }
    else
    {
        setEnabled(true);
    }
    // Read by isInterestedInFileDrag(), which refuses dropped samples in this mode.
    estimated = newEstimated;
}

// Turns the sample chip into an instrument chooser. Call it after the setup functions and
// setUserSample(), since they rewrite the same chip's handlers, label or tooltip.
void TrackLane::showInstrumentChoice(bool enabled, const juce::String& soundName)
{
    sampleChip.setVisible(enabled);
    sampleChip.setEnabled(enabled);
    sampleChip.text = "SOUND";
    sampleChip.setTooltip(soundName.isNotEmpty()
                              ? "Current sound: " + soundName +
                                    ". Click to replace or return to original audio."
                              : juce::String("Replace this melody with a built-in or installed instrument."));
    // Left and right click both open the chooser here. Passing false hides the chip but keeps the
    // earlier handlers, which setTrackChipActions() can restore.
    if (enabled)
    {
        sampleChip.onClick = [this] { fireIfSet(onChooseInstrument, trackId, part); };
        sampleChip.onRightClick = [this] { fireIfSet(onChooseInstrument, trackId, part); };
    }
    resized();
}

void TrackLane::showMixFx(bool show)
{
    fxShown = show && !allTracks;
    fxChip.setVisible(fxShown);
    fxChip.colour = juce::Colour(pattern.colour);
    fxChip.setTooltip("Open Mix FX for " + nameLabel.getText() + ".");
    fxChip.onClick = [this] { fireIfSet(onShowFx, trackId); };
    resized();
}

// volumeShown remembers the request separately from the slider's visibility, so setEstimatedMode()
// can apply it again later.
void TrackLane::showVolume(bool show)
{
    volumeShown = show;
    volumeSlider.setVisible(show && !allTracks);
    resized();
}

// The solo button follows along, because resized() ties its visibility to the mute chip.
void TrackLane::showMute(bool show)
{
    muteChip.setVisible(show);
    resized();
}

// The slider limits the value to -24 to 12 dB and rounds it to whole steps, so -3.4 shows as -3.
void TrackLane::setGainDb(float dB)
{
    volumeSlider.setValue(dB, juce::dontSendNotification);
}

// Only displays the state: a click on the button fires onSolo, and the owner reports the outcome
// through this call.
void TrackLane::setSoloed(bool soloed)
{
    const juce::Colour colour(pattern.colour);
    soloButton.setToggleState(soloed, juce::dontSendNotification);
    soloButton.setColour(juce::TextButton::buttonColourId, theme::surface());
    soloButton.setColour(juce::TextButton::buttonOnColourId, colour);
    soloButton.setColour(juce::TextButton::textColourOffId, colour);
    soloButton.setColour(juce::TextButton::textColourOnId, theme::background());
    soloButton.setTooltip(soloed ? "Unsolo this track."
                                 : "Solo this track. Multiple solos combine; mute takes priority.");
    soloButton.repaint();
}

// Call it after a setup function, because setTrack() gives the mute chip the track colour without
// looking at muted.
void TrackLane::setMuted(bool newMuted)
{
    muted = newMuted;
    muteChip.filled = muted;
    muteChip.colour = muted ? theme::accent() : juce::Colour(pattern.colour);
    muteChip.setTooltip(muted ? "Unmute this sound." : "Mute this sound.");
    muteChip.repaint();
    repaint();
}

// An empty name means that no user sample is loaded. The setup functions overwrite this tooltip,
// so call this after them.
void TrackLane::setUserSample(const juce::String& sampleName)
{
    userSample = sampleName;
    sampleChip.text = sampleName.isNotEmpty() ? "USER" : "SAMPLE";
    if (sampleName.isNotEmpty())
        sampleChip.setTooltip(touchMode
                                  ? "Using " + sampleName + ". Tap to replace, long-press to clear."
                                  : "Using " + sampleName + ". Click to replace, right-click to clear.");
    else
        sampleChip.setTooltip(
            touchMode ? "Tap to load your own sample. Long-press to clear."
                      : "Load your own WAV for this stem. Right-click to clear. You can also drop "
                        "a file on this lane.");
    sampleChip.repaint();
    repaint();
}

//==============================================================================
void TrackLane::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // Settled before anything is placed, since the row below and computeNoteArea() both skip
    // hidden controls.
    soloButton.setVisible(muteChip.isVisible() && !allTracks);

    const int ih = juce::jmax(0, h - 16);
    const auto name = nameColumn();
    nameLabel.setBounds(name);
    int x = name.getRight();
    // x is the next free pixel and r the width left up to 10 px before the lane's edge. In an 800
    // px group lane with a 70 px name, x = 94 and r = 696, which ends at 790.
    int r = juce::jmax(0, w - 20) - (x - 10);

    const int ch = juce::jmax(0, ih - 12);
    struct RowItem
    {
        juce::Component* item;
        int width, top, height;
    };
    const RowItem row[] = {
        {&muteChip, 28, 14, ch},
        {&soloButton, 28, 14, ch},
        {&fxChip, 32, 14, ch},
        {&volumeSlider, 130, 12, juce::jmax(0, ih - 8)},
    };
    // Places the visible controls from left to right with 4 px gaps. Widths are capped by what is
    // left, so a narrow lane shrinks them to zero instead of overlapping. In the 800 px lane, mute
    // takes 98 to 126, solo 130 to 158 and, without FX, volume 162 to 292.
    for (const auto& item : row)
    {
        if (!item.item->isVisible())
            continue;
        const int gap = juce::jmin(4, r);
        x += gap;
        r -= gap;
        const int wi = juce::jmin(item.width, r);
        item.item->setBounds(x, item.top, wi, item.height);
        x += wi;
        r -= wi;
    }

    // The export chips are packed from the right edge. Slots are 52 px for WAV and MIDI and 64 px
    // for SAMPLE, 5 px apart, with chips 4 px narrower than their slots. With x = 292 and r = 498,
    // WAV starts at 740, MIDI at 683 and SAMPLE at 614.
    const int a = juce::jmin(52, r);
    wavChip.setBounds(x + r - a + 2, 14, juce::jmax(0, a - 4), ch);
    int g = r - a - juce::jmin(5, r - a);
    const int b = juce::jmin(52, g);
    midiChip.setBounds(x + g - b + 2, 14, juce::jmax(0, b - 4), ch);
    // SAMPLE is placed last, so hiding it moves neither of the other two; its space goes to the
    // note area.
    if (sampleChip.isVisible())
    {
        g -= b + juce::jmin(5, g - b);
        const int c = juce::jmin(64, g);
        sampleChip.setBounds(x + g - c + 2, 14, juce::jmax(0, c - 4), ch);
    }
    noteArea = computeNoteArea();
}

// Shared by resized() and computeNoteArea(), so the label and the note area agree on where the
// name ends.
juce::Rectangle<int> TrackLane::nameColumn() const
{
    // The lane's inner width runs from x = 10 to 10 px before its right edge; a group
    // marker takes its strip first.
    int r = juce::jmax(0, getWidth() - 20);
    int x = 10;
    if (groupState != 0)
    {
        const int m = juce::jmin(14, r);
        x += m;
        r -= m;
    }
    return {x, 8, juce::jmin(nameWidth, r), juce::jmax(0, getHeight() - 16)};
}

// Repeats the sums of resized() without moving anything, so the two must be changed together. The
// widths in the table are the control widths plus the 4 px gap.
juce::Rectangle<int> TrackLane::computeNoteArea() const
{
    int x = nameColumn().getRight();
    int r = juce::jmax(0, getWidth() - 20) - (x - 10);
    const std::pair<const juce::Component*, int> taken[] = {
        {&muteChip, 32}, {&soloButton, 32}, {&fxChip, 36}, {&volumeSlider, 134}};
    for (auto [item, width] : taken)
    {
        if (!item->isVisible())
            continue;
        const int t = juce::jmin(width, r);
        x += t;
        r -= t;
    }
    // Reserves the chip slots and their gaps plus 6 px: 52 + 5 + 52 + 6 = 115, or 184 with
    // SAMPLE's 5 + 64. The 800 px lane gets a note area from 292 to 606.
    r -= juce::jmin(sampleChip.isVisible() ? 184 : 115, r);
    return {x, 8, r, juce::jmax(0, getHeight() - 16)};
}

void TrackLane::paint(juce::Graphics& g)
{
    const auto w = (float)getWidth();
    const auto h = (float)getHeight();
    const juce::Colour colour(pattern.colour);

    g.setColour(muted ? juce::Colour(0xff15151a) : theme::surface());
    g.fillRoundedRectangle(4.0f, 3.0f, juce::jmax(0.0f, w - 8.0f), juce::jmax(0.0f, h - 6.0f), 10.0f);
    g.setColour(colour.withAlpha(muted ? 0.35f : 0.85f));
    g.fillRoundedRectangle(4.0f, 3.0f, 4.0f, juce::jmax(0.0f, h - 6.0f), 2.0f);

    // Worked out again because setTrack() can show chips without a resized(). The drawing routines
    // and the mouse handlers read the stored value.
    noteArea = computeNoteArea();
    g.setColour(theme::background().brighter(0.04f));
    g.fillRoundedRectangle(noteArea.toFloat(), 6.0f);

    // allTracks is tested before isVocal, so the overview wins if both are set. For a normal
    // track, velocity bars use a band from 12 % to 90 % of the height.
    if (allTracks)
        drawAllTracks(g);
    else if (isVocal)
        drawVocal(g);
    else
        drawNotes(g, pattern.notes, colour, 0.12f, 0.78f, pitched);

    const float barCount = (float)juce::jmax(1, bars);
    g.setColour(theme::outline().withAlpha(0.6f));
    // Up to 16 bars get a line per bar, longer songs one per 8 bars. Starting at step leaves the
    // left edge free: 32 bars give lines at 8, 16 and 24.
    const int step = bars > 16 ? 8 : 1;
    for (int b = step; b < bars; b += step)
    {
        const int x = (int)((float)b / barCount * (float)noteArea.getWidth() + (float)noteArea.getX());
        g.fillRect(x, noteArea.getY(), 1, noteArea.getHeight());
    }

    // Assumes four beats to a bar: in 8 bars, beat 16 falls halfway across the area.
    const auto px = (float)(playheadBeats / (barCount * 4.0) * noteArea.getWidth() + noteArea.getX());
    g.setColour(juce::Colour(0xccf4efe8));
    g.drawLine(px, (float)noteArea.getY(), px, (float)noteArea.getBottom(), 1.5f);

    drawGroupMarker(g);
}

// rowOffset and rowHeight are fractions of the note area and place the velocity bars; pitched
// notes ignore them and use the full height.
void TrackLane::drawNotes(juce::Graphics& g, const std::vector<Note>& notes, juce::Colour colour,
                          float rowOffset, float rowHeight, bool pitchedNotes) const
{
    // The lane's length in ticks, at least 1 to keep the divisions defined. With ppq 96 and 8 bars
    // it is 3072, so a note starting at 768 sits a quarter of the way in.
    const double totalTicks = juce::jmax(1, ppq * bars * 4);
    const auto area = noteArea.toFloat();
    const int partCount = partCountOfTrack();
    // The clamp keeps the index inside the array for an id without a track; partCount is 0 then,
    // so no element is read.
    const auto& trackParts = beat.parts[(size_t)juce::jlimit(0, numTracks - 1, trackIndex(trackId))];
    for (const auto& n : notes)
    {
        auto c = colour;
        // A note's ch is a part number counted from 1; values outside the parts keep the lane
        // colour.
        if (colourByPart && n.ch >= 1 && n.ch <= partCount)
            c = juce::Colour(trackParts[(size_t)(n.ch - 1)].colour);
        g.setColour(c.withAlpha(muted ? 0.28f : 0.92f));

        const auto x = (float)(n.start / totalTicks * area.getWidth() + area.getX());
        const auto width = juce::jmax(2.0f, (float)(n.dur / totalTicks * area.getWidth()));
        if (pitchedNotes)
        {
            // Pitches 48 to 96 span the height, and notes beyond them stick to the edge. In an
            // area 44 px high, pitch 72 gives p = 0.5 and a y 18.5 px below the top.
            const float p = juce::jlimit(0.0f, 1.0f, (float)(n.pitch - 48) / 48.0f);
            const float y =
                area.getY() + area.getHeight() - 3.0f - juce::jmax(area.getHeight() - 8.0f, 8.0f) * p - 4.5f;
            g.fillRoundedRectangle(x, y, width, 4.5f, 1.2f);
        }
        else
        {
            const float rh = area.getHeight() * rowHeight;
            // Bars grow up from the bottom of their row, with velocity 127 filling it; a 3 px
            // minimum keeps quiet notes visible.
            const float bh = juce::jmax(3.0f, (float)n.vel / 127.0f * rh);
            const float y = area.getHeight() * rowOffset + area.getY() + rh - bh;
            g.fillRoundedRectangle(x, y, width, bh, 1.5f);
        }
    }
}

void TrackLane::drawVocal(juce::Graphics& g) const
{
    // An existing take is drawn even while recording, so the recording text appears only when
    // there are no peaks to show.
    if (hasTake && !peaks.empty())
    {
        const auto area = noteArea.toFloat();
        const double song = juce::jmax(1.0, songSeconds);
        const auto n = (double)peaks.size();
        const double t = takeSeconds / song;
        const float cy = (float)(noteArea.getY() + noteArea.getHeight() / 2);
        const float amplitude = area.getHeight() * 0.42f;
        // A peak gets an equal share of the take's width less a 1 px gap. A 30 s take in a 60 s
        // song with 50 peaks across 400 px has 4 px steps and 3 px bars.
        const auto width = juce::jmax(1.5f, (float)(t * area.getWidth() / n - 1.0));
        g.setColour(juce::Colour(pattern.colour).withAlpha(muted ? 0.25f : 0.85f));
        for (size_t i = 0; i < peaks.size(); ++i)
        {
            const auto x = (float)(takeOffsetSeconds / song * area.getWidth() + area.getX() +
                                   ((double)i / n) * t * area.getWidth());
            // Mirrored about the centre line, so a peak of 1 covers 84 % of the height and silence
            // still leaves a 3 px trace.
            const float hh = juce::jmax(1.5f, amplitude * peaks[i]);
            g.fillRoundedRectangle(x, cy - hh, width, 2.0f * hh, 1.0f);
        }
    }
    else if (recording)
    {
        g.setFont(theme::font(12.0f, 1));
        g.setColour(juce::Colour(recordColour).withAlpha(0.7f));
        g.drawText("RECORDING...", noteArea, juce::Justification::centred);
    }
    else
    {
        g.setFont(theme::font(12.0f));
        g.setColour(theme::textDim());
        g.drawText("ARM, seek, then PLAY to record", noteArea, juce::Justification::centred);
    }
}

// Stacks the tracks that have notes or parts in equal bands, one below another; four such tracks
// get a quarter of the height each.
void TrackLane::drawAllTracks(juce::Graphics& g) const
{
    std::vector<const TrackPattern*> shown;
    // tracks and parts are read with the same index, so they must keep the same order, with parts
    // at least as long as tracks.
    for (size_t i = 0; i < beat.tracks.size(); ++i)
        if (!beat.tracks[i].notes.empty() || !beat.parts[i].empty())
            shown.push_back(&beat.tracks[i]);
    // Leaving here also avoids dividing by zero for the band height.
    if (shown.empty())
        return;
    const float band = 1.0f / (float)shown.size();
    for (size_t i = 0; i < shown.size(); ++i)
        drawNotes(g, shown[i]->notes, juce::Colour(shown[i]->colour), band * (float)i, band, false);
}

void TrackLane::drawGroupMarker(juce::Graphics& g) const
{
    if (groupState == 0)
        return;
    const float c = (float)juce::jmax(0, getHeight() - 6) / 2.0f + 3.0f;
    juce::Path triangle;
    // A closed group points right, an open one points down.
    if (groupState == 1)
        triangle.addTriangle(17.0f, c - 5.0f, 17.0f, c + 5.0f, 25.0f, c);
    else
        triangle.addTriangle(15.0f, c - 3.0f, 25.0f, c - 3.0f, 20.0f, c + 5.0f);
    g.setColour(theme::highlight());
    g.fillPath(triangle);
}

//==============================================================================
void TrackLane::mouseDown(const juce::MouseEvent& e)
{
    pressedInArea = isVocal && noteArea.contains(e.getPosition());
    // Remembered so that mouseDrag() works from the position at the press and adds up no rounding
    // errors.
    offsetAtPress = takeOffsetSeconds;
    // Requiring a click count of 1 stops the second press of a double-click from toggling the
    // parts straight back.
    if (groupState != 0 && e.getNumberOfClicks() == 1 && e.x < markerStripWidth)
        fireIfSet(onToggleParts);
}

void TrackLane::mouseDoubleClick(const juce::MouseEvent& e)
{
    // The marker strip is left out because the first press of the double-click has already toggled
    // there.
    if (e.x >= markerStripWidth)
        fireIfSet(onToggleParts);
}

void TrackLane::mouseDrag(const juce::MouseEvent& e)
{
    if (!pressedInArea || recording)
        return;
    const int dx = juce::roundToInt(e.position.x - e.mouseDownPosition.x);
    // Turns pixels into song time: 50 px in a 400 px area of a 60 s song moves the take by 7.5 s.
    const double t = dx * songSeconds / juce::jmax(1, noteArea.getWidth()) + offsetAtPress;
    // Keeps the take inside the song; one longer than the song stays at offset 0.
    takeOffsetSeconds = t < 0.0 ? 0.0 : juce::jmin(t, juce::jmax(0.0, songSeconds - takeSeconds));
    fireIfSet(onOffsetChanged, takeOffsetSeconds);
    repaint();
}

bool TrackLane::isInterestedInFileDrag(const juce::StringArray& files)
{
    // Just the first file counts. The path is tested before a juce::File is built from it, because
    // that class expects absolute paths.
    if (estimated || allTracks || files.isEmpty() || !juce::File::isAbsolutePath(files[0]))
        return false;
    return juce::File(files[0]).hasFileExtension("wav;aif;aiff;flac");
}

void TrackLane::filesDropped(const juce::StringArray& files, int, int)
{
    // Checked again at the drop, since the lane's mode may have changed during the drag.
    if (!isInterestedInFileDrag(files))
        return;
    const juce::File file(files[0]);
    // A folder can have a name ending in .wav, which the extension test alone would accept.
    if (!file.isDirectory())
        fireIfSet(onSampleDropped, trackId, part, file);
}
