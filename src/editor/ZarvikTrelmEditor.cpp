/*
 * Builds the plugin's main window, lays it out and turns clicks and typing into calls on the
 * processor. The constructor sets up the controls group by group, wires the processor's callbacks,
 * and then moves most children into a scrolled content component. From then on resized() and
 * layoutContent() place everything by fixed coordinates, and paintContent() draws panels that
 * match them. State flows back through onStateChanged, which refreshes the lanes, key, history
 * buttons and developer strip from the processor. Menus, choosers and dialogs finish later, so
 * their handlers hold a SafePointer or values copied when they were opened.
 */
#include "editor/ZarvikTrelmEditor.h"

#include "core/ComposerSwitches.h"
#include "core/LinkOpener.h"
#include "core/TakeLogs.h"
#include "processor/ListenPresets.h"
#include "processor/ZarvikTrelmProcessor.h"
#include "sound/DrumKitLibrary.h"
#include "style/GenreCatalogue.h"
#include "style/GenreFolders.h"
#include "ui/VocabularyBoxes.h"

#include <limits>

namespace
{
// The two ids must differ and must not be zero, which JUCE takes as no group. With a shared id,
// choosing an engine would switch off the Phase A choice as well.
constexpr int legacyPerfRadioGroup = 1279873876;
constexpr int currentPhaseARadioGroup = 1346912577;
// The first lane starts here in content coordinates. The timeline above it ends at 502 + 50 = 552,
// which leaves a gap of four pixels.
constexpr int laneTop = 556;

// Fills a row from the left: each control and gap takes what is left of its nominal width.
struct RowPlacer
{
    // place() and gap() move x and remaining by the same amount, so x + remaining stays at the
    // right end of the row.
    int x, remaining, y, height;

    void place(juce::Component& c, int nominal) { place(c, nominal, y, height); }
    // Takes its own top and height for a control that is lower than its row and has to be centred
    // in it.
    void place(juce::Component& c, int nominal, int top, int h)
    {
        // The inner minimum cuts the control that crosses the row's end and the outer maximum
        // keeps a negative width out. With 50 pixels left, a nominal 64 gets 50 and whatever
        // follows gets 0, so a narrow row loses its last controls instead of overlapping.
        const int w = juce::jmax(0, juce::jmin(remaining, nominal));
        c.setBounds(x, top, w, h);
        x += w;
        remaining -= w;
    }
    void gap(int g)
    {
        const int w = juce::jmax(0, juce::jmin(remaining, g));
        x += w;
        remaining -= w;
    }
};

// A minimum horizontal scale of 1 stops the label from squeezing its text to fit, so captions keep
// one letter width and are cut short when space runs out.
void styleCaption(juce::Label& label, const juce::String& text)
{
    label.setText(text, juce::dontSendNotification);
    label.setJustificationType(juce::Justification::centredLeft);
    label.setColour(juce::Label::textColourId, theme::textDim());
    label.setMinimumHorizontalScale(1.0f);
}

// Sets only the colours of the off state; buttons that toggle set their on colours themselves.
void styleSurfaceButton(juce::TextButton& button)
{
    button.setColour(juce::TextButton::buttonColourId, theme::surface());
    button.setColour(juce::TextButton::textColourOffId, theme::text());
}

// The part of a path after its last separator, as the user knows the file.
juce::String displayFileName(const juce::String& path)
{
    // The two cuts handle either separator or a mix, because a string without the separator passes
    // through whole: "C:\a/b.wav" becomes "a/b.wav" and then "b.wav".
    return path.fromLastOccurrenceOf("\\", false, false).fromLastOccurrenceOf("/", false, false);
}
} // namespace

// Holds the functions that open message boxes, menus, file choosers and confirmations or reveal a
// file. The result is a reference to one static object, so replacing an entry changes it for every
// editor in the process.
ZarvikTrelmEditor::Seams& ZarvikTrelmEditor::seams()
{
    // The lambdas are matched to the members of Seams by position, so reordering either side would
    // pair them wrongly.
    static Seams s{
        [](juce::MessageBoxIconType icon, const juce::String& title, const juce::String& text)
        { juce::AlertWindow::showMessageBoxAsync(icon, title, text); },
        [](juce::FileChooser& chooser, int flags, std::function<void(const juce::FileChooser&)> done)
        { chooser.launchAsync(flags, std::move(done)); },
        [](juce::PopupMenu& menu, const juce::PopupMenu::Options& options, std::function<void(int)> done)
        { menu.showMenuAsync(options, std::move(done)); },
        [](const juce::String& title, const juce::String& question, std::function<void(bool)> done)
        {
            // With a callback given, the box returns at once and the answer arrives later. Cancel
            // yields 0, which done receives as false.
            juce::AlertWindow::showOkCancelBox(juce::MessageBoxIconType::QuestionIcon, title, question, "Replace",
                                               "Cancel", nullptr,
                                               juce::ModalCallbackFunction::create([done](int r) { done(r != 0); }));
        },
        [](const juce::File& file) { link_opener::revealInFileManager(file); }};
    // Callers get the table itself and not a copy, so an entry may have been replaced or emptied;
    // message() tests its entry before calling it.
    return s;
}

// The order matters here: controls are created as children of the editor, given their first
// contents, moved into the scrolled content, and only then laid out and ticked by the timer.
ZarvikTrelmEditor::ZarvikTrelmEditor(ZarvikTrelmProcessor& p)
    : juce::AudioProcessorEditor(p), trelmProcessor(p), loginOverlay(p.getAccountManager(), p.getThreadPool()),
      masterPanel(p.getParameterTree())
{
    setLookAndFeel(&look);
    tooltipWindow.setLookAndFeel(&look);
    tooltipWindow.setMillisecondsBeforeTipAppears(3000);
    // This already triggers resized(), long before the lanes and panels are set up. layoutReady is
    // raised only near the end of the constructor, and until then resized() goes no further than
    // the viewport's bounds.
    setSize(defaultWidth, defaultHeight);

    addAndMakeVisible(timeline);
    timeline.onSeek = [this](double beats) { trelmProcessor.seekToBeat(beats); };
    setWantsKeyboardFocus(true);

    for (auto* logo : {&logoLabel, &logoSubLabel})
    {
        logo->setJustificationType(juce::Justification::centredLeft);
        logo->setInterceptsMouseClicks(false, false);
        addAndMakeVisible(*logo);
    }
    logoLabel.setText("ZARVIK", juce::dontSendNotification);
    logoSubLabel.setText("TRELM", juce::dontSendNotification);

    setupSongControls();
    setupMasterSection();
    setupActionButtons();
    setupListenAbStrip();

    // The listener is added after setupSongControls() has filled the box, and the one lookup
    // needed for that first text is made by hand on the next line. It sets bpmSlider, so the
    // slider must be ready by now.
    songEditor.addListener(this);
    applyReferenceTempo();

    statusLabel.setJustificationType(juce::Justification::centredLeft);
    statusLabel.setColour(juce::Label::textColourId, theme::textDim());
    statusLabel.setMinimumHorizontalScale(1.0f);
    addAndMakeVisible(statusLabel);

    addAndMakeVisible(adBanner);
    addAndMakeVisible(loginOverlay);
    loginOverlay.updateVisibility();

    // Headers start hidden. layoutContent() takes a hidden header as a collapsed track and gives
    // its part lanes no room.
    for (auto& header : partHeaders)
    {
        header.setJustificationType(juce::Justification::centredLeft);
        header.setColour(juce::Label::textColourId, theme::highlight());
        header.setMinimumHorizontalScale(1.0f);
        header.setInterceptsMouseClicks(true, false);
        header.setTooltip("Double-click the lane to hide these parts.");
        addAndMakeVisible(header);
        header.setVisible(false);
    }
    wireLanes();

    // Both panels are added hidden and stay children of the editor, so they cover the window and
    // do not scroll with the content.
    addChildComponent(stemPanel);
    addChildComponent(masterPanel);
    wireMasterPanel();
    wireStemPanel();

    // These callbacks capture this while the processor outlives the window, so the destructor has
    // to clear each of them.
    trelmProcessor.onStateChanged = [this]
    {
        updateKeyDisplay();
        updateHistoryButtons();
        refreshLanes();
        updateListenStrip();
    };
    trelmProcessor.onAdsUpdated = [this](bool) { adBanner.reloadAds(); };
    trelmProcessor.onAccountChanged = [this]
    {
        loginOverlay.updateVisibility();
        signOutButton.setEnabled(trelmProcessor.getAccountManager().isSignedIn());
    };

    // A first opening gets one vocal lane. When the window is reopened, the processor still counts
    // the lanes it has and no further one is added.
    if (trelmProcessor.getVocalLaneCount() < 1)
        addVocalLane();

    // The callbacks above report later changes only, so the first display is filled by hand.
    refreshLanes();
    updateListenStrip();
    updatePlayButton();
    updateKeyDisplay();
    updateHistoryButtons();

    // Moves the children added so far. The plugin effects window is created later and stays
    // directly on the editor.
    moveChildrenIntoContent();
    content.onPaint = [this](juce::Graphics& g) { paintContent(g); };
    // The second argument keeps ownership here: content is a member, and a viewport that owned it
    // would delete it a second time.
    viewport.setViewedComponent(&content, false);
    viewport.setScrollBarsShown(true, true);
    viewport.setScrollBarThickness(scrollBarThickness);
    viewport.setScrollOnDragMode(juce::Viewport::ScrollOnDragMode::never);
    addAndMakeVisible(viewport);

    setResizable(true, true);
    setResizeLimits(720, 480, 1800, 1400);

    // The flag has to be up before the call, or resized() would return early and the controls
    // would have no bounds until the user resized the window. The timer starts last, so no tick
    // meets a half-built editor.
    layoutReady = true;
    resized();
    startTimer(timerIntervalMs);

    // The window can be closed within these 80 ms, so the callback holds a SafePointer, which
    // turns null when the editor is deleted.
    juce::Component::SafePointer<ZarvikTrelmEditor> safe(this);
    juce::Timer::callAfterDelay(80,
                                [safe]
                                {
                                    // JUCE expects a component to be on screen when it asks for
                                    // the keyboard focus, and a host may not have shown the window
                                    // yet.
                                    if (safe != nullptr && safe->isShowing())
                                        safe->grabKeyboardFocus();
                                });
}

// Undoes the constructor's links to objects that outlive the editor or that its members still
// point to, before member destruction begins.
ZarvikTrelmEditor::~ZarvikTrelmEditor()
{
    // Comes first, so that no tick runs while the rest is taken apart.
    stopTimer();
    // A process that is still running is ended here, while the object that tracks it still exists.
    if (serviceProcess != nullptr && serviceProcess->isRunning())
        serviceProcess->kill();
    // Detaches content, so the viewport is not left pointing at a member that may be destroyed
    // before it.
    viewport.setViewedComponent(nullptr, false);
    ++bpmRequestId;
    for (auto& header : partHeaders)
        header.removeMouseListener(this);
    songEditor.removeListener(this);
    trelmProcessor.onStateChanged = nullptr;
    trelmProcessor.onAdsUpdated = nullptr;
    trelmProcessor.onAccountChanged = nullptr;
    // A LookAndFeel must have no users left when it is destroyed, so the tooltip window and the
    // editor both let go of look here, whatever the order of the members.
    tooltipWindow.setLookAndFeel(nullptr);
    setLookAndFeel(nullptr);
}

// Defined beside the window it opens, so that the processor never includes the editor.
juce::AudioProcessorEditor* ZarvikTrelmProcessor::createEditor() { return new ZarvikTrelmEditor(*this); }

//==============================================================================
void ZarvikTrelmEditor::setupSongControls()
{
    styleCaption(genreLabel, "GENRE");
    addAndMakeVisible(genreLabel);
    genreBox.setTooltip("Choose Auto (reference) to follow the song/artist direction, or choose a genre to keep "
                        "its groove. Kits load from Documents/ZARVIK Trelm/Genres/<Genre>/Kits.");
    genreBox.onChange = [this] { onGenreChanged(); };
    addAndMakeVisible(genreBox);

    styleCaption(emotionLabel, "EMOTION");
    addAndMakeVisible(emotionLabel);
    emotionBox.setTooltip("Pick a mood (or type a custom one): dark, hype, heartbreak, euphoric. This picks the "
                          "scale and chord color.");
    addAndMakeVisible(emotionBox);

    styleCaption(songLabel, "SONG / ARTIST");
    addAndMakeVisible(songLabel);
    songEditor.setMultiLine(false);
    songEditor.setFont(theme::font(16.0f));
    songEditor.setIndents(12, 8);
    songEditor.setTextToShowWhenEmpty("enter reference song/artist", theme::textDim());
    songEditor.setTooltip("Type a song, artist, album, or direction: Late Night Drive, Nova Reyes, The Static "
                          "Hours, Mara Quell, or Chart Pop. Supported references select an original "
                          "hook-writing style and matching instruments. Local references guide tempo and texture.");
    // Passes true because nothing has been taken from the processor yet. It fills the genre,
    // emotion and song boxes at once, so all three must be set up before this line.
    takeRequestTexts(true);
    addAndMakeVisible(songEditor);

    generateButton.setColour(juce::TextButton::buttonColourId, theme::accent());
    // The same button starts and cancels, so generateOrCancel() decides by the current state and
    // not by which control was used.
    generateButton.onClick = [this] { generateOrCancel(); };
    generateButton.setTooltip("Generate a three-minute beat and transcribe its notes into estimated MIDI, directly "
                              "here. Click again to cancel.");
    addAndMakeVisible(generateButton);

    styleSurfaceButton(playButton);
    playButton.setTooltip("Play the entire arrangement. Space bar also plays and stops, unless you are typing in "
                          "a box.");
    playButton.onClick = [this] { togglePlayback(); };
    addAndMakeVisible(playButton);

    styleSurfaceButton(exportButton);
    exportButton.setTooltip("Export a full arrangement (about 3 minutes) or the current loop as WAV, MP3, or MIDI.");
    exportButton.onClick = [this] { showExportMenu(); };
    addAndMakeVisible(exportButton);

    scanPluginsButton.setTooltip("Automatically checks for installed AU/VST3 instruments. Click to rescan, "
                                 "including previously unavailable plugins.");
    scanPluginsButton.onClick = [this] { rescanPlugins(); };
    addAndMakeVisible(scanPluginsButton);

    styleCaption(bpmLabel, "BPM");
    bpmLabel.setTooltip("Beats per minute. The speed of the loop.");
    addAndMakeVisible(bpmLabel);
    bpmSlider.setSliderStyle(juce::Slider::IncDecButtons);
    bpmSlider.setTextBoxStyle(juce::Slider::TextBoxLeft, false, 52, 28);
    bpmSlider.setRange(ZarvikTrelmProcessor::minTempo, ZarvikTrelmProcessor::maxTempo, 1.0);
    bpmSlider.setWantsKeyboardFocus(true);
    bpmSlider.setColour(juce::Slider::textBoxTextColourId, theme::text());
    bpmSlider.setColour(juce::Slider::textBoxBackgroundColourId, theme::field());
    bpmSlider.setColour(juce::Slider::textBoxOutlineColourId, theme::outline());
    bpmSlider.setTooltip("Tempo of the loop. A song / artist fills this from Tunebat, SongBPM, or BPM Database. "
                         "Type a number or use + / -. Range 60-200.");
    // The attachment needs an existing parameter, so it is made only when the tree has one.
    // Otherwise the range set above still holds and the slider works unattached.
    if (trelmProcessor.getParameterTree().getParameter("bpm") != nullptr)
        bpmAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment>(
            trelmProcessor.getParameterTree(), "bpm", bpmSlider);
    // Assigned after the attachment, which sets the slider to the parameter's value as it is
    // created. Assigned earlier, the handler would take that first update for a change by the
    // user.
    bpmSlider.onValueChange = [this] { onBpmSliderChanged(); };
    addAndMakeVisible(bpmSlider);

    styleCaption(keyLabel, "KEY");
    addAndMakeVisible(keyLabel);
    // Combo box ids start at 1 because JUCE keeps 0 for no selection. Root 9 gets id 10, and
    // onKeyChanged() subtracts the 1 again.
    for (int root = 0; root < 12; ++root)
        keyBox.addItem(ZarvikTrelmProcessor::keyName(root), root + 1);
    keyBox.setTooltip("Change the song key. Drums stay put; bass, 808s, and melody transpose.");
    keyBox.onChange = [this] { onKeyChanged(); };
    addAndMakeVisible(keyBox);

    learnAudioButton.setTooltip("Choose local audio to guide the next beat's sound for this genre.");
    learnAudioButton.onClick = [this] { showReferenceMenu(); };
    addAndMakeVisible(learnAudioButton);

    styleSurfaceButton(historyButton);
    historyButton.setTooltip("Undo the last Generate / key / open.");
    historyButton.onClick = [this] { undo(); };
    addAndMakeVisible(historyButton);
}

// Sets up the master row: the plugin button, the bypass toggle tied to a parameter, and one button
// for each stock effect, all of which go through showMasterMixFx().
void ZarvikTrelmEditor::setupMasterSection()
{
    masterFxLabel.setText("MASTER MIX FX", juce::dontSendNotification);
    masterFxLabel.setJustificationType(juce::Justification::centredLeft);
    masterFxLabel.setColour(juce::Label::textColourId, theme::highlight());
    addAndMakeVisible(masterFxLabel);

    pluginsButton.setTooltip("Master effects: up to four installed AU/VST3 plugins.");
    pluginsButton.onClick = [this] { showPluginsForMaster(); };
    addAndMakeVisible(pluginsButton);

    fxToggle.setClickingTogglesState(true);
    fxToggle.setColour(juce::TextButton::buttonColourId, theme::surface());
    fxToggle.setColour(juce::TextButton::buttonOnColourId, theme::accent());
    fxToggle.setColour(juce::TextButton::textColourOffId, theme::text());
    fxToggle.setColour(juce::TextButton::textColourOnId, juce::Colours::black);
    fxToggle.setTooltip("Enable or bypass the master Mix FX chain.");
    // As with the tempo, the toggle is bound only if the parameter exists. The attachment then
    // keeps button and parameter equal in both directions.
    if (trelmProcessor.getParameterTree().getParameter("fxOn") != nullptr)
        fxOnAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment>(
            trelmProcessor.getParameterTree(), "fxOn", fxToggle);
    addAndMakeVisible(fxToggle);

    using Slot = MasterMixFxPanel::Slot;
    makeMasterSlotButton(eqButton, "Master parametric EQ - graph + multi-band filters.", Slot::Eq);
    makeMasterSlotButton(compButton, "Master compressor - threshold, ratio, attack, release, makeup, knee, mix.",
                         Slot::Compressor);
    makeMasterSlotButton(delayButton, "Master delay - time, sync, feedback, mix, width, ping-pong, filters.",
                         Slot::Delay);
    makeMasterSlotButton(reverbButton, "Master reverb - type, decay, size, damping, mix.", Slot::Reverb);
    makeMasterSlotButton(limitButton, "Master limiter - input, ceiling, release, lookahead, true peak.", Slot::Limiter);
}

// Edits and resets travel from the panel to the processor through callbacks. Meter readings go the
// other way as functions the panel calls when it wants a value, so the processor does not need to
// know whether the panel is open.
void ZarvikTrelmEditor::wireMasterPanel()
{
    masterPanel.onMasterEqChanged = [this](const ParametricEqState& state) { applyMasterEqEdit(state); };
    masterPanel.onCompressorReset = [this] { trelmProcessor.resetMasterCompressorParameters(); };
    masterPanel.onDelayReset = [this] { trelmProcessor.resetMasterDelayParameters(); };
    masterPanel.onReverbReset = [this] { trelmProcessor.resetMasterReverbParameters(); };
    masterPanel.onLimiterReset = [this] { trelmProcessor.resetMasterLimiterParameters(); };
    masterPanel.setCompMeterProvider([this] { return trelmProcessor.getMasterCompMeter(); });
    masterPanel.setDelayMeterProvider([this] { return trelmProcessor.getMasterDelayMeter(); });
    masterPanel.setReverbMeterProvider([this] { return trelmProcessor.getMasterReverbMeter(); });
    masterPanel.setLimiterMeterProvider([this] { return trelmProcessor.getMasterLimiterMeter(); });
}

// The slot is captured by value, since the parameter is gone by the time the button is clicked.
void ZarvikTrelmEditor::makeMasterSlotButton(juce::TextButton& button, const juce::String& tooltip,
                                             MasterMixFxPanel::Slot slot)
{
    button.setColour(juce::TextButton::buttonColourId, theme::surface());
    button.setColour(juce::TextButton::buttonOnColourId, theme::accent());
    button.setColour(juce::TextButton::textColourOffId, theme::text());
    button.setColour(juce::TextButton::textColourOnId, juce::Colours::black);
    button.setTooltip(tooltip);
    button.onClick = [this, slot] { showMasterMixFx(slot); };
    addAndMakeVisible(button);
}

void ZarvikTrelmEditor::styleActionButton(juce::TextButton& button, const juce::String& tooltip)
{
    styleSurfaceButton(button);
    button.setTooltip(tooltip);
    addAndMakeVisible(button);
}

// The initial state of each button must be right here or in the constructor's refresh calls,
// because the processor's callbacks report only what changes afterwards.
void ZarvikTrelmEditor::setupActionButtons()
{
    styleActionButton(saveButton, "Save this project (arrangement + vocals) to a folder.");
    saveButton.onClick = [this] { saveProject(); };
    styleActionButton(recoverButton, "Retry stems and MIDI for this beat. No new generation or charge.");
    recoverButton.onClick = [this] { recover(); };
    styleActionButton(lyricsButton,
                      "Write lyrics for this beat. Close the notepad and use SAVE to save beat and lyrics together.");
    lyricsButton.onClick = [this] { showLyricsNotepad(); };
    styleActionButton(openButton, "Open a saved ZARVIK Trelm project folder.");
    openButton.onClick = [this] { openProject(); };
    styleActionButton(undoButton, "Undo to the previous generate / key / open.");
    undoButton.onClick = [this] { undo(); };
    styleActionButton(redoButton, "Redo the next history step.");
    redoButton.onClick = [this] { redo(); };
    styleActionButton(addRecButton, "Add a REC channel and record from your mic with the loop.");
    addRecButton.onClick = [this] { addVocalLane(); };

    styleActionButton(signOutButton, "Sign out of your ZARVIK account.");
    // Read once for the start; onAccountChanged keeps it current after that.
    signOutButton.setEnabled(trelmProcessor.getAccountManager().isSignedIn());
    signOutButton.onClick = [this] { trelmProcessor.getAccountManager().signOut(); };
}

// Builds the developer strip for comparing composer settings by ear. Two radio pairs choose the
// engine and Phase A, the preset and seed boxes feed reuseLockSeed(), and the rating controls feed
// saveListenRating(). The whole strip is added hidden.
void ZarvikTrelmEditor::setupListenAbStrip()
{
    for (auto* label : {&abHeaderLabel, &abSeedLabel, &abTakeLabel, &abRatingLabel})
    {
        label->setJustificationType(juce::Justification::centredLeft);
        label->setFont(theme::font(11.0f, 1));
        label->setColour(juce::Label::textColourId, theme::highlight());
        label->setMinimumHorizontalScale(1.0f);
    }
    // Text with bytes beyond ASCII has to go through fromUTF8, as the plain juce::String
    // constructor expects ASCII only.
    abHeaderLabel.setText(juce::String::fromUTF8("DEV \xc2\xb7 PERF"), juce::dontSendNotification);
    abSeedLabel.setText("SEED", juce::dontSendNotification);
    abTakeLabel.setText("Take -", juce::dontSendNotification);
    abRatingLabel.setText("1-5", juce::dontSendNotification);
    abTakeLabel.setColour(juce::Label::textColourId, theme::textDim());
    abTakeLabel.setFont(theme::font(11.0f));
    abTakeLabel.setTooltip(juce::String::fromUTF8("Take ID maps heard loop \xe2\x86\x92 seed + CompositionTrace "
                                                  "under Documents/ZARVIK Trelm/Logs/takes/"));

    const std::pair<juce::TextButton*, const char*> buttons[] = {
        {&abLegacyButton, "A: Force Legacy (PE OFF). Country path unchanged. Re-composes with locked seed."},
        {&abPerfButton, "B: Force Perf (PE ON) - HH/Trap/UKDrill LOCKED; R&B Harmony-First; BoomBap Chop/Groove. "
                        "Country still Legacy."},
        {&abCurrentButton, "CURRENT: Hip-Hop Phase A OFF - pre-restore instrument/soup/motif path. Same "
                           "seed/BPM/PE."},
        {&abPhaseAButton, "PHASE A: Hip-Hop selective restore ON - keys/EP identity, role soup fix, motif budget. "
                          "Same seed/BPM/PE."},
        {&abReuseButton, "Regenerate with the seed above under the current Legacy/Perf engine."},
        {&abCopyButton, "Copy lock seed to clipboard."},
        {&abRateButton, "Append rating to Documents/ZARVIK Trelm/Logs/listen-ratings.jsonl"}};
    for (const auto& [button, tip] : buttons)
    {
        button->setColour(juce::TextButton::buttonColourId, theme::panel());
        button->setColour(juce::TextButton::buttonOnColourId, theme::accent());
        button->setColour(juce::TextButton::textColourOffId, theme::text());
        button->setColour(juce::TextButton::textColourOnId, juce::Colours::black);
        button->setTooltip(tip);
    }
    // Each button flips itself on a click and the radio group switches its partner off. JUCE looks
    // for partners among the children of the same parent, so both buttons of a pair must stay in
    // one component.
    for (auto* b : {&abLegacyButton, &abPerfButton, &abCurrentButton, &abPhaseAButton})
        b->setClickingTogglesState(true);
    abLegacyButton.setRadioGroupId(legacyPerfRadioGroup);
    abPerfButton.setRadioGroupId(legacyPerfRadioGroup);
    abCurrentButton.setRadioGroupId(currentPhaseARadioGroup);
    abPhaseAButton.setRadioGroupId(currentPhaseARadioGroup);

    // Id 1 is the placeholder and the presets count up from 2. The handlers look a preset up by
    // its text and not by its id, so the names in the list must stay those that findListenPreset()
    // knows.
    abPresetBox.addItem("Preset...", 1);
    int id = 2;
    for (const auto& preset : listenPresets())
        abPresetBox.addItem(preset.displayName, id++);
    abPresetBox.setTooltip("Load a listen-test genre/emotion fixture (dev only).");
    abPresetBox.setSelectedId(1, juce::dontSendNotification);
    // Ids 1 to 5 stand for indices 0 to 4 of a preset's seeds, so readers subtract 1.
    for (int s = 1; s <= 5; ++s)
        abSeedChoiceBox.addItem("S" + juce::String(s), s);
    abSeedChoiceBox.setTooltip("Pick one of 5 locked seeds for the selected preset (Legacy A / Perf B).");
    abSeedChoiceBox.setSelectedId(1, juce::dontSendNotification);
    // Ten digits are enough for the largest int, 2147483647, but also admit larger numbers such as
    // 9999999999, which reuseLockSeed() brings back into range.
    abSeedBox.setInputRestrictions(10, "0123456789");
    abSeedBox.setFont(theme::font(13.0f));
    abSeedBox.setTextToShowWhenEmpty("42", theme::textDim());
    abSeedBox.setTooltip("Active composition lock seed (variation entropy). Enter + Reuse to regenerate.");
    // The dash has id 1 and rating r has id r + 1, so id - 1 gives the rating and 0 means none was
    // chosen.
    abRatingBox.addItem("-", 1);
    for (int r = 1; r <= 5; ++r)
        abRatingBox.addItem(juce::String(r), r + 1);
    // The literal is split before the 5 because a hex escape takes every hex digit that follows
    // it; joined, the compiler would read one escape that includes the 5.
    abRatingBox.setTooltip(juce::String::fromUTF8("Optional 1\xe2\x80\x93" "5 listen rating (local JSON only - no "
                                                  "auto-tuning)."));
    abRatingBox.setSelectedId(1, juce::dontSendNotification);
    abTagsBox.setFont(theme::font(12.0f));
    abTagsBox.setTextToShowWhenEmpty(juce::String::fromUTF8("tags: sparse, hook\xe2\x80\xa6"), theme::textDim());
    abTagsBox.setTooltip("Optional tags for the rating line.");

    // Makes the click handler for the four comparison buttons. With a locked seed a click composes
    // again at once; without one it only changes the shared switches for the next composition.
    const auto engineButton = [this](juce::TextButton& button, std::function<void()> whenLocked,
                                     std::function<void(ComposerSwitches&)> otherwise)
    {
        // The two functions are captured by value, because they are parameters that end with the
        // setup while the handler lives as long as the button.
        button.onClick = [this, whenLocked, otherwise]
        {
            // Both conditions are needed, since a lock with seed 0 gives nothing to compose from.
            if (ZarvikTrelmProcessor::isListenLocked() && ZarvikTrelmProcessor::getLockedSeed() != 0)
                whenLocked();
            else
                otherwise(composerSwitches());
            // Runs after either branch, so the buttons and the status line show the switches as
            // they now are and not merely what was clicked.
            updateListenStrip();
            refreshLanes();
        };
    };
    engineButton(abLegacyButton, [this] { trelmProcessor.devAbGenerate(0); },
                 [](ComposerSwitches& s)
                 {
                     // Mode 1 is shown as Legacy and mode 2 as Perf. updateListenStrip() also
                     // accepts 0 for Legacy and 3 for Perf, so any new mode has to be added there
                     // too.
                     s.engineMode = 1;
                     s.variantB = false;
                     s.traceEnabled = true;
                 });
    engineButton(abPerfButton, [this] { trelmProcessor.devAbGenerate(1); },
                 [](ComposerSwitches& s)
                 {
                     s.engineMode = 2;
                     s.variantB = true;
                     s.traceEnabled = true;
                 });
    // The Phase A pair leaves engineMode and variantB alone, so either engine can be compared with
    // Phase A on or off.
    engineButton(abCurrentButton, [this] { trelmProcessor.devPhaseAGenerate(false); },
                 [](ComposerSwitches& s)
                 {
                     s.traceEnabled = true;
                     s.phaseAEnabled = false;
                 });
    engineButton(abPhaseAButton, [this] { trelmProcessor.devPhaseAGenerate(true); },
                 [](ComposerSwitches& s)
                 {
                     s.traceEnabled = true;
                     s.phaseAEnabled = true;
                 });
    abPresetBox.onChange = [this] { loadListenPreset(); };
    abSeedChoiceBox.onChange = [this] { pickPresetSeed(); };
    abSeedBox.onReturnKey = [this] { reuseLockSeed(); };
    abReuseButton.onClick = [this] { reuseLockSeed(); };
    abCopyButton.onClick = [this] { copyLockSeed(); };
    abRateButton.onClick = [this] { saveListenRating(); };

    // Applies the editor's switches first. The toggle states below are only a start, as the
    // constructor's call to updateListenStrip() sets them again from the switches.
    applyEditorComposerSwitches();
    abLegacyButton.setToggleState(false, juce::dontSendNotification);
    abPerfButton.setToggleState(true, juce::dontSendNotification);
    abCurrentButton.setToggleState(false, juce::dontSendNotification);
    abPhaseAButton.setToggleState(true, juce::dontSendNotification);

    // addChildComponent leaves visibility alone, unlike addAndMakeVisible, and
    // moveChildrenIntoContent() carries the hidden state along.
    for (auto* c : listenStripComponents())
        addChildComponent(*c);
}

// Lists the strip's controls for adding them as children. Their positions are set separately in
// layoutContent(), so a new control needs an entry in both places.
std::vector<juce::Component*> ZarvikTrelmEditor::listenStripComponents()
{
    return {&abHeaderLabel,   &abSeedLabel,   &abTakeLabel,   &abRatingLabel, &abLegacyButton, &abPerfButton,
            &abCurrentButton, &abPhaseAButton, &abPresetBox,  &abSeedChoiceBox, &abSeedBox,    &abReuseButton,
            &abCopyButton,    &abRatingBox,   &abTagsBox,     &abRateButton};
}

void ZarvikTrelmEditor::moveChildrenIntoContent()
{
    // Loops over a copy, because removing a child changes the editor's own list and the loop would
    // skip every second component.
    for (auto* child : juce::Array<juce::Component*>(getChildren()))
    {
        // The login overlay and the two panels must cover the window wherever the content is
        // scrolled to, and the viewport cannot move into the component it shows.
        if (child == &loginOverlay || child == &stemPanel || child == &masterPanel || child == &viewport)
            continue;
        // Visibility is read before the move and set again after it, so hidden headers, lanes and
        // strip controls stay hidden.
        const bool visible = child->isVisible();
        removeChildComponent(child);
        content.addChildComponent(child);
        child->setVisible(visible);
    }
}

//==============================================================================
void ZarvikTrelmEditor::paint(juce::Graphics& g) { g.fillAll(theme::background()); }

void ZarvikTrelmEditor::resized()
{
    viewport.setBounds(getLocalBounds());
    if (!layoutReady)
        return;
    // Content never shrinks below its minimum size; the viewport scrolls instead. Leaving out the
    // scroll bar's thickness on each axis means that a window large enough for the content needs
    // no bars.
    content.setSize(juce::jmax(getWidth() - scrollBarThickness, contentMinWidth),
                    juce::jmax(getHeight() - scrollBarThickness, contentHeight));
    layoutContent();
    content.repaint();
}

// Places everything in content coordinates from the top down. It reads the visibility of lanes and
// headers, so that has to be settled before a call, and a change in visibility needs a new layout.
void ZarvikTrelmEditor::layoutContent()
{
    const int W = content.getWidth();
    // Takes off a margin of 28 pixels on each side. At a content width of 1000 this leaves 944,
    // split into columns of 314, 314 and 316, so the song column takes the pixels lost in the
    // division.
    const int usable = W - 56;
    // The labels get no area because paintContent() draws the name itself.
    logoLabel.setBounds(0, 0, 0, 0);
    logoSubLabel.setBounds(0, 0, 0, 0);
    signOutButton.setBounds(W - 28 - 96, 100, 96, 28);

    const int c1 = usable / 3;
    const int c2 = juce::jmin(usable - c1, c1);
    const int c3 = usable - c1 - c2;
    genreLabel.setBounds(28, 148, c1, 18);
    emotionLabel.setBounds(28 + c1, 148, c2, 18);
    songLabel.setBounds(28 + c1 + c2, 148, c3, 18);
    // Ten pixels of the column serve as the gap to the next one. A column of ten pixels or less
    // gives width 0, never a negative one.
    genreBox.setBounds(28, 170, c1 < 11 ? 0 : c1 - 10, 36);
    emotionBox.setBounds(28 + c1, 170, c2 < 11 ? 0 : c2 - 10, 36);
    songEditor.setBounds(28 + c1 + c2, 170, juce::jmax(0, c3), 36);

    RowPlacer main{28, usable, 216, 36};
    main.place(generateButton, 120);
    main.gap(6);
    main.place(playButton, 64);
    main.gap(6);
    main.place(exportButton, 84);
    main.gap(6);
    main.place(bpmLabel, 46);
    // At 32 pixels high in a row of 36, the slider sits two pixels lower than its neighbours to be
    // centred.
    main.place(bpmSlider, 108, 218, 32);
    main.gap(8);
    // The status text takes whatever is left. The items before it add up to 448, so a usable width
    // of 944 leaves it 496.
    main.place(statusLabel, main.remaining);
    // The slider's text box and buttons lie over it and receive the mouse themselves, so each
    // needs its own copy of the tooltip. Repeating this at each layout also covers children the
    // slider has created anew.
    for (auto* child : bpmSlider.getChildren())
        if (auto* tip = dynamic_cast<juce::SettableTooltipClient*>(child))
            tip->setTooltip(bpmSlider.getTooltip());

    RowPlacer actions{28, usable, 294, 30};
    // A null component stands for a gap of the given width, so one table holds both the order and
    // the spacing.
    const std::pair<juce::Component*, int> actionRow[] = {
        {&saveButton, 64},     {nullptr, 6},   {&openButton, 64},         {nullptr, 6},
        {&undoButton, 64},     {nullptr, 6},   {&redoButton, 64},         {nullptr, 6},
        {&historyButton, 78},  {nullptr, 6},   {&addRecButton, 78},       {nullptr, 10},
        {&keyLabel, 38},       {&keyBox, 156}, {nullptr, 10},             {&learnAudioButton, 118},
        {nullptr, 6},          {&lyricsButton, 84}, {nullptr, 6},         {&recoverButton, 88}};
    for (const auto& [c, w] : actionRow)
    {
        if (c == nullptr)
            actions.gap(w);
        else if (c == &keyBox)
            actions.place(*c, w, 296, 26);
        else
            actions.place(*c, w);
    }

    // The scan button takes its width at the right edge before the others are placed, so a narrow
    // window shortens the rest of the row first. With 944 usable it starts at 28 + 944 - 135 =
    // 837.
    RowPlacer master{28, usable, 330, 28};
    const int scanWidth = juce::jmin(master.remaining, 135);
    scanPluginsButton.setBounds(28 + usable - scanWidth, 330, scanWidth, 28);
    // Reduces the width without moving x, so the row now ends where the scan button begins.
    master.remaining -= scanWidth;
    const std::pair<juce::Component*, int> masterRow[] = {
        {&masterFxLabel, 108}, {&fxToggle, 40},   {nullptr, 10},     {&eqButton, 52},    {nullptr, 6},
        {&compButton, 56},     {nullptr, 6},      {&delayButton, 60}, {nullptr, 6},      {&reverbButton, 68},
        {nullptr, 6},          {&limitButton, 56}, {nullptr, 6},      {&pluginsButton, 80}};
    for (const auto& [c, w] : masterRow)
    {
        if (c == nullptr)
            master.gap(w);
        else
            master.place(*c, w);
    }

    // The developer strip keeps its two rows even though nothing shows it.
    RowPlacer strip{28, usable, 372, 28};
    // The casts give the braces one element type, as the controls are of different classes and the
    // loop's list cannot deduce a common one.
    for (auto* c : {(juce::Component*)&abHeaderLabel, (juce::Component*)&abPresetBox, (juce::Component*)&abSeedLabel,
                    (juce::Component*)&abSeedChoiceBox, (juce::Component*)&abSeedBox})
    {
        strip.place(*c, c == &abPresetBox ? 180 : 90);
        strip.gap(6);
    }
    RowPlacer strip2{28, usable, 404, 28};
    for (auto* c : {(juce::Component*)&abLegacyButton, (juce::Component*)&abPerfButton,
                    (juce::Component*)&abCurrentButton, (juce::Component*)&abPhaseAButton,
                    (juce::Component*)&abReuseButton, (juce::Component*)&abCopyButton,
                    (juce::Component*)&abRatingLabel, (juce::Component*)&abRatingBox, (juce::Component*)&abTagsBox,
                    (juce::Component*)&abRateButton, (juce::Component*)&abTakeLabel})
    {
        // The take label comes last so that it can use all the remaining width.
        strip2.place(*c, c == &abTakeLabel ? strip2.remaining : 70);
        strip2.gap(6);
    }

    // The banner covers 372 to 492, the same band as the developer strip's two rows. Anyone who
    // makes the strip visible has to move one of them.
    adBanner.setBounds(16, 372, W - 32, 120);
    timeline.setBounds(16, 502, W - 32, 50);

    // y is the running top of the next lane, and only visible lanes advance it. For an expanded
    // track with two parts, the group is at 556, the header at 603, the parts at 621 and 661, and
    // the next group at 705.
    int y = laneTop;
    for (int t = 0; t < numTracks; ++t)
    {
        auto& group = groupLanes[(size_t)t];
        // A hidden group skips its header and parts as well, so parts never appear without their
        // track.
        if (!group.isVisible())
            continue;
        group.setBounds(16, y, W - 32, 44);
        y += 47;
        auto& header = partHeaders[(size_t)t];
        // With its header hidden the track is collapsed, and the loop moves on without looking at
        // the part lanes.
        if (!header.isVisible())
            continue;
        header.setBounds(40, y, W - 64, 16);
        y += 18;
        for (auto& lane : partLanes[(size_t)t])
            if (lane.isVisible())
            {
                // Part lanes are indented by 12 pixels on the left and end at the same right edge
                // as their group, W - 16.
                lane.setBounds(28, y, W - 44, 38);
                y += 40;
            }
        y += 4;
    }
    // Vocal lanes continue from the same y, so they move down as tracks are expanded.
    for (auto& lane : vocalLanes)
        if (lane.isVisible())
        {
            lane.setBounds(16, y, W - 32, 46);
            y += 49;
        }

    // The overlays use the editor's own bounds, not the content's, because they cover the window.
    // Passing false to toFront raises them without taking the keyboard focus.
    loginOverlay.setBounds(getLocalBounds());
    loginOverlay.toFront(false);
    // The plugin window exists only after it has been opened, hence the null test. Visible
    // overlays are raised in list order, which leaves the last one on top.
    for (auto* overlay : {(juce::Component*)&stemPanel, (juce::Component*)&masterPanel, (juce::Component*)pluginFxOverlay.get()})
        if (overlay != nullptr)
        {
            overlay->setBounds(getLocalBounds());
            if (overlay->isVisible())
                overlay->toFront(false);
        }
}

// Draws what lies behind the controls. The panels at 140 to 272 and 288 to 360 frame the rows
// placed by layoutContent(), so numbers in the two methods have to change together.
void ZarvikTrelmEditor::paintContent(juce::Graphics& g)
{
    const int W = content.getWidth(), H = content.getHeight();
    g.fillAll(theme::background());
    g.setColour(theme::panel());
    g.fillRoundedRectangle(16.0f, 14.0f, (float)(W - 32), 72.0f, 14.0f);
    g.setColour(theme::accent());
    g.fillRoundedRectangle(16.0f, 14.0f, 8.0f, 72.0f, 4.0f);
    g.setColour(theme::text());
    g.setFont(theme::font(34.0f, 1));
    g.drawText("ZARVIK", 36, 18, 220, 40, juce::Justification::centredLeft, true);
    g.setColour(theme::accent());
    g.setFont(theme::font(18.0f, 1));
    g.drawText("TRELM", 178, 30, 120, 24, juce::Justification::centredLeft, false);

    g.setColour(theme::panel());
    g.fillRoundedRectangle(16.0f, 140.0f, (float)(W - 32), 132.0f, 14.0f);
    g.fillRoundedRectangle(16.0f, 288.0f, (float)(W - 32), 72.0f, 12.0f);
    g.fillRoundedRectangle(16.0f, (float)(H - 58), (float)(W - 32), 42.0f, 12.0f);

    g.setColour(theme::textDim());
    g.setFont(theme::font(12.0f));
    // The hint depends on whether a take is loaded, so the content needs a repaint when that
    // changes.
    const juce::String hint =
        isTakeLoaded()
            ? "Original mix playback. MIDI is estimated; drag/export it to edit in your DAW. Space plays/stops."
            : "REC records with the loop. Channel FX + MIX FX shape the mix. Space plays. Cmd/Ctrl+Z undoes.";
    g.drawText(hint, 30, H - 58, juce::jmax(0, W - 60), 42, juce::Justification::centredLeft, true);
}

//==============================================================================
void ZarvikTrelmEditor::updateListenStrip()
{
    // Shows the switches without changing them: every update is sent without notification, so no
    // handler runs and nothing composes again.
    const auto& s = composerSwitches();
    abLegacyButton.setToggleState(s.engineMode == 0 || s.engineMode == 1, juce::dontSendNotification);
    abPerfButton.setToggleState(s.engineMode == 2 || s.engineMode == 3, juce::dontSendNotification);
    abCurrentButton.setToggleState(!s.phaseAEnabled, juce::dontSendNotification);
    abPhaseAButton.setToggleState(s.phaseAEnabled, juce::dontSendNotification);
    const int locked = ZarvikTrelmProcessor::getLockedSeed();
    // The locked seed is written into the box only while the user is not typing there; a refresh
    // would otherwise wipe out a half-entered number.
    if (ZarvikTrelmProcessor::isListenLocked() && !abSeedBox.hasKeyboardFocus(false))
        abSeedBox.setText(juce::String(locked), false);
    const auto take = ZarvikTrelmProcessor::getListenTakeId();
    juce::String line;
    line << "Take " << (take.isEmpty() ? juce::String("-") : take) << "  |  lock " << locked << "  |  arr "
         << trelmProcessor.getListenSeed() << (s.engineMode >= 2 ? "  |  PERF" : "  |  LEGACY")
         << (s.phaseAEnabled ? "  |  PHASEA" : "  |  CURRENT");
    abTakeLabel.setText(line, juce::dontSendNotification);
    abTakeLabel.setTooltip(ZarvikTrelmProcessor::listenLogPaths());
}

// Returns the first button whose present caption matches exactly, or null. A button that changes
// its caption is found only under the new one, and the developer strip's buttons are not searched.
juce::TextButton* ZarvikTrelmEditor::findButton(const juce::String& caption)
{
    for (auto* b : {&generateButton, &playButton,  &exportButton,    &historyButton, &saveButton,   &lyricsButton,
                    &recoverButton,  &openButton,  &undoButton,      &redoButton,    &addRecButton, &fxToggle,
                    &eqButton,       &compButton,  &delayButton,     &reverbButton,  &limitButton,  &pluginsButton,
                    &scanPluginsButton, &learnAudioButton, &signOutButton})
        if (b->getButtonText() == caption)
            return b;
    return nullptr;
}

//==============================================================================
void ZarvikTrelmEditor::onGenreChanged()
{
    const auto text = genreBox.getText();
    // The Auto entry is a direction and not a genre, so it gets no folder.
    if (text == "Auto (reference)")
        return;
    // The folder is ensured before the kit library checks its roots, so that a new one is already
    // there when it looks.
    ensureGenreFolder(genreFolderLock(), text);
    DrumKitLibrary::instance().rescanIfRootsChanged();
}

// Adds the Auto entry after each fill. onGenreChanged() recognises it by its exact text, so the
// two strings must stay the same.
void ZarvikTrelmEditor::fillGenreBox(const juce::String& genreText)
{
    fillGenreComboBox(genreBox, genreText);
    genreBox.addItem("Auto (reference)", autoGenreId);
}

// Compares the processor's texts with those last taken from it, not with what the boxes hold. If
// only the genre changed there, the genre box is refilled while a song name still being typed
// stays untouched.
void ZarvikTrelmEditor::takeRequestTexts(bool always)
{
    const auto genre = trelmProcessor.getGenre();
    const auto emotion = trelmProcessor.getEmotion();
    const auto reference = trelmProcessor.getReference();
    if (always || genre != takenGenre)
        fillGenreBox(genre);
    if (always || emotion != takenEmotion)
        fillMoodComboBox(emotionBox, emotion);
    if (always || reference != takenReference)
        songEditor.setText(reference, false);
    // Remembers all three even if only one was copied, so the next call reacts only to changes
    // made from now on.
    rememberRequestTexts();
}

void ZarvikTrelmEditor::rememberRequestTexts()
{
    takenGenre = trelmProcessor.getGenre();
    takenEmotion = trelmProcessor.getEmotion();
    takenReference = trelmProcessor.getReference();
}

// Matters only for a loaded take, where a tempo change means rendering again, so the value is kept
// with a due time and not applied at once. Without a take, the parameter attachment carries the
// change.
void ZarvikTrelmEditor::onBpmSliderChanged()
{
    if (!isTakeLoaded() || isEngineRunning())
        return;
    // Rounds to the nearest whole tempo, as a plain cast would turn 139.999 into 139.
    const int bpm = (int)std::nearbyint(bpmSlider.getValue());
    if (bpm == trelmProcessor.getTempo())
        return;
    // Each further change replaces the value and moves the due time on, so dragging through many
    // tempos leaves one request. A pending tempo of 0 means that none is waiting.
    pendingTakeBpm = bpm;
    pendingTakeBpmDueMs = (juce::int64)juce::Time::getMillisecondCounterHiRes() + takeBpmDelayMs;
}

void ZarvikTrelmEditor::onKeyChanged()
{
    // Zero is the combo box's id for no selection, which would otherwise become root -1.
    const int id = keyBox.getSelectedId();
    if (id <= 0)
        return;
    if (isTakeLoaded())
    {
        // The take renders again in the new key, with a tempo change still waiting if any.
        const int tempo = pendingTakeBpm != 0 ? pendingTakeBpm : trelmProcessor.getTempo();
        // The waiting tempo goes into this render, so it is cleared to avoid a second one for the
        // same change.
        pendingTakeBpm = 0;
        // If the engine refuses, the box already shows the new key, so the display is put back to
        // the one in use.
        if (!trelmProcessor.getNeuralEngine().adjustBeat(tempo, id - 1))
            updateKeyDisplay();
        return;
    }
    trelmProcessor.setKey(id - 1);
    updateHistoryButtons();
}

// Each keystroke looks only at tempos already cached; the online request waits for the Return key.
void ZarvikTrelmEditor::textEditorTextChanged(juce::TextEditor&) { applyReferenceTempo(); }

void ZarvikTrelmEditor::textEditorReturnKeyPressed(juce::TextEditor&)
{
    applyReferenceTempo();
    requestOnlineBpm(false, false);
}

void ZarvikTrelmEditor::textEditorFocusLost(juce::TextEditor&) { applyReferenceTempo(); }

// The two libraries are tested separately, so one can start again while the other is still busy.
void ZarvikTrelmEditor::rescanPlugins()
{
    // A library whose discovery thread already runs is left to finish its scan.
    for (auto* library : {&instrumentLibrary, &effectLibrary})
        if (!library->isThreadRunning())
            library->scanInBackground(true);
}

void ZarvikTrelmEditor::recover()
{
    // The engine decides what can be recovered and says so in its status line.
    auto& engine = trelmProcessor.getNeuralEngine();
    engine.recover(trelmProcessor.getAccountManager().authorizationHeader());
    setStatus(engine.getStatusText());
}

// A result below 1 means no tempo is cached for the text, and the current one stays.
void ZarvikTrelmEditor::applyReferenceTempo()
{
    const int tempo = trelmProcessor.cachedSongBpm(songEditor.getText());
    if (tempo < 1)
        return;
    // The processor gets the tempo before the slider does, because the slider notifies
    // synchronously and onBpmSliderChanged() compares its value with the processor's tempo.
    trelmProcessor.setTempoAndParameter(tempo);
    bpmSlider.setValue(tempo, juce::sendNotificationSync);
}

// Keeps the answer for the last genre asked, so repeated calls do not go back to the engine.
// referenceRead is a separate flag because an empty file is a valid answer, meaning that the genre
// has no reference.
juce::File ZarvikTrelmEditor::referenceAudioFor(const juce::String& genreId)
{
    if (!referenceRead || genreId != referenceGenre)
    {
        genreReference = trelmProcessor.getNeuralEngine().getReferenceAudio(genreId);
        referenceGenre = genreId;
        referenceRead = true;
    }
    return genreReference;
}

// An empty file clears the genre's reference. The cached answer is dropped whether or not the
// engine accepted the change, so the next read shows what it really holds.
bool ZarvikTrelmEditor::storeReferenceAudio(const juce::String& genreId, const juce::File& file)
{
    const bool stored = trelmProcessor.getNeuralEngine().setReferenceAudio(genreId, file);
    referenceRead = false;
    updateReferenceButton();
    return stored;
}

void ZarvikTrelmEditor::setStatus(const juce::String& text) { statusLabel.setText(text, juce::dontSendNotification); }

void ZarvikTrelmEditor::message(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& text)
{
    // Calling an empty std::function throws, so an entry that has been emptied simply shows no
    // message.
    if (seams().showMessage)
        seams().showMessage(icon, title, text);
}

//==============================================================================
void ZarvikTrelmEditor::showLyricsNotepad()
{
    auto notepad = std::make_unique<juce::TextEditor>();
    notepad->setMultiLine(true, true);
    notepad->setReturnKeyStartsNewLine(true);
    // Filled before onTextChange is assigned, so opening the notepad does not write the lyrics
    // back to the processor.
    notepad->setText(trelmProcessor.getLyrics(), false);
    notepad->setSize(620, 360);
    notepad->setTextToShowWhenEmpty("Write your lyrics here...", theme::textDim());
    // Escape goes on to the dialog, which closes on it.
    notepad->setEscapeAndReturnKeysConsumed(false);
    // The dialog can outlive the editor, so each change checks that the editor still exists. The
    // raw notepad pointer needs no such check, because the handler belongs to that same notepad.
    juce::Component::SafePointer<ZarvikTrelmEditor> safe(this);
    auto* editorPtr = notepad.get();
    notepad->onTextChange = [safe, editorPtr]
    {
        if (safe != nullptr)
            safe->trelmProcessor.setLyrics(editorPtr->getText(), true);
    };

    juce::DialogWindow::LaunchOptions options;
    options.dialogTitle = juce::String::fromUTF8("Lyrics notepad \xe2\x80\x94 close, then SAVE beat & lyrics");
    options.dialogBackgroundColour = theme::surface();
    // Hands ownership to the dialog, which deletes the notepad when it closes.
    options.content.setOwned(notepad.release());
    options.componentToCentreAround = this;
    options.escapeKeyTriggersCloseButton = true;
    options.useNativeTitleBar = true;
    options.resizable = true;
    options.useBottomRightCornerResizer = false;
    options.launchAsync();
}

// References are kept for each genre, so the menu opens only when the box names one. An empty
// canonical id ends the call with a message.
void ZarvikTrelmEditor::showReferenceMenu()
{
    const auto genreId = canonicalGenreId(genreBox.getText());
    if (genreId.isEmpty())
    {
        message(juce::MessageBoxIconType::InfoIcon, "Choose a genre", "Choose a genre before selecting reference audio.");
        return;
    }
    const auto reference = referenceAudioFor(genreId);
    const bool hasReference = reference != juce::File();
    juce::PopupMenu menu;
    if (hasReference)
        menu.addSectionHeader("Reference: " + displayFileName(reference.getFullPathName()));
    menu.addItem(1, "Choose reference audio...");
    menu.addItem(2, "Clear reference", hasReference);
    juce::Component::SafePointer<ZarvikTrelmEditor> safe(this);
    // The menu answers later, so the genre id is copied into the callback. Changing the genre box
    // in the meantime does not redirect the choice to another genre.
    seams().showMenu(menu, juce::PopupMenu::Options().withTargetComponent(&learnAudioButton),
                     [safe, genreId](int result)
                     {
                         if (safe != nullptr)
                             safe->onReferenceMenuResult(result, genreId);
                     });
}

// The numbers are the item ids given in showReferenceMenu(). Dismissing the menu gives 0, which
// falls through both tests and does nothing.
void ZarvikTrelmEditor::onReferenceMenuResult(int result, const juce::String& genreId)
{
    if (result == 2)
    {
        if (!storeReferenceAudio(genreId, {}))
            message(juce::MessageBoxIconType::WarningIcon, "Reference audio", "Could not clear the reference setting.");
        return;
    }
    if (result != 1)
        return;
    // Held in a member because the chooser must stay alive until its callback has run; a local one
    // would be destroyed as this method returns.
    activeChooser = std::make_unique<juce::FileChooser>("Choose audio to guide the next beat (up to 256 MB)",
                                                        juce::File(), "*.wav;*.aiff;*.aif;*.flac;*.mp3;*.ogg", true);
    juce::Component::SafePointer<ZarvikTrelmEditor> safe(this);
    seams().launchChooser(*activeChooser, juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                          [safe, genreId](const juce::FileChooser& chooser)
                          {
                              if (safe != nullptr)
                                  safe->onReferenceChosen(chooser.getResult(), genreId);
                          });
}

// A cancelled chooser returns an empty file, which must not go any further: storeReferenceAudio()
// would take it as a request to clear the reference.
void ZarvikTrelmEditor::onReferenceChosen(const juce::File& file, const juce::String& genreId)
{
    if (file == juce::File() || file.isDirectory())
        return;
    if (storeReferenceAudio(genreId, file))
        message(juce::MessageBoxIconType::InfoIcon, "Reference ready",
                displayFileName(file.getFullPathName()) +
                    " will guide the next generated beat for this genre. Audio stays on this computer. Use Learn "
                    "Audio to replace or clear it.");
    else
        message(juce::MessageBoxIconType::WarningIcon, "Reference audio",
                "Could not select reference. Choose a readable audio file up to 256 MB.");
}

//==============================================================================
void ZarvikTrelmEditor::applyMasterEqEdit(const ParametricEqState& state)
{
    // The sync takes no argument and works from what the processor holds, so the new state has to
    // be stored first.
    trelmProcessor.setMasterEqState(state);
    trelmProcessor.syncMasterEqParameters();
}

// With a take loaded, the effect opens inside the plugin window; otherwise the master panel shows
// it. Master and stem panels replace each other, so an open stem panel is dismissed first.
void ZarvikTrelmEditor::showMasterMixFx(MasterMixFxPanel::Slot slot)
{
    if (isTakeLoaded())
    {
        openPluginFxWindow(-1, -1, "MASTER", {});
        // The pointer is valid here because openPluginFxWindow() creates a new window on each
        // call.
        pluginFxOverlay->openStock((int)slot, "MASTER");
        return;
    }
    // isAnimating() is tested too, so a panel that is still moving is dismissed as well.
    if (stemPanel.isOpen() || stemPanel.isAnimating())
        stemPanel.dismiss();
    if (slot == MasterMixFxPanel::Slot::Eq)
    {
        // Works on a copy, so limiting the band count to 0..maxEqBands for the panel leaves the
        // processor's state as it is.
        auto state = trelmProcessor.getMasterEqState();
        state.numBands = juce::jlimit(0, maxEqBands, state.numBands);
        masterPanel.setEqState(state);
    }
    masterPanel.setBounds(getLocalBounds());
    masterPanel.showSlot(slot);
    masterPanel.toFront(false);
}

void ZarvikTrelmEditor::showTrackMixFx(TrackId track)
{
    const int t = trackIndex(track);
    if (t < 0 || t >= numTracks)
        return;
    if (masterPanel.isOpen() || masterPanel.isAnimating())
        masterPanel.dismiss();
    // A value of -1 stands for the whole track, as in TrackLane, and replaces the part left over
    // from an earlier stem.
    stemPanelPart = -1;
    stemPanel.setBounds(getLocalBounds());
    stemPanel.setStem(t, trackName(track), trelmProcessor.getStemFxParams(t), trelmProcessor.getTrackGainDb(t));
    stemPanel.toFront(false);
}

// Takes one copy of the beat, so the part that passes the range check is the same one whose name
// is read below. A lane's part index can be out of date once the beat has changed, and the call
// then does nothing.
void ZarvikTrelmEditor::showStemMixFx(TrackId track, int part)
{
    const int t = trackIndex(track);
    const Beat beat = trelmProcessor.getBeat();
    if (t < 0 || t >= numTracks || part < 0 || part >= (int)beat.trackParts(track).size())
        return;
    stemPanelPart = part;
    const auto name = trackName(track) + " / " + beat.trackParts(track)[(size_t)part].name;
    stemPanel.setBounds(getLocalBounds());
    stemPanel.setStem(t, name, trelmProcessor.getPartFxParams(t, part), trelmProcessor.getPartGainDb(t, part));
    stemPanel.toFront(false);
}

// Without a take, choosing a stock effect leads to the master panel. With one, showMasterMixFx()
// would replace the very window that made the call, so the callback is left empty.
void ZarvikTrelmEditor::showPluginsForMaster()
{
    std::function<void(int)> onStock;
    if (!isTakeLoaded())
        onStock = [this](int slot) { showMasterMixFx((MasterMixFxPanel::Slot)slot); };
    openPluginFxWindow(-1, -1, "MASTER", std::move(onStock));
}

void ZarvikTrelmEditor::openPluginFxWindow(int track, int part, const juce::String& title,
                                           std::function<void(int)> onStockChoice)
{
    // The old window is destroyed before the new one is built. Assignment alone would build the
    // new one first, and both would exist for a moment.
    pluginFxOverlay.reset();
    pluginFxOverlay = std::make_unique<PluginFxWindow>(trelmProcessor.getEffectRack(), effectCatalog, track, part, title,
                                                       std::move(onStockChoice));
    // Added to the editor and given its bounds here, since the last layout ran before it existed.
    // Later layouts resize it along with the panels.
    addAndMakeVisible(*pluginFxOverlay);
    pluginFxOverlay->setBounds(getLocalBounds());
    pluginFxOverlay->toFront(true);
}

//==============================================================================
void ZarvikTrelmEditor::reuseLockSeed()
{
    const auto text = abSeedBox.getText().trim();
    if (text.isEmpty())
        return;
    // At most ten digits: read wide and keep within the seed's range.
    const auto seed = (int)juce::jlimit<juce::int64>(1, std::numeric_limits<int>::max(), text.getLargeIntValue());
    composerSwitches().traceEnabled = true;
    // Passes the current beat's tempo, so composing again with another seed does not also change
    // the speed.
    trelmProcessor.generate(genreBox.getText(), emotionBox.getText(), songEditor.getText(), seed, false,
                       trelmProcessor.getBeat().bpm, false);
    updateListenStrip();
}

// Fills the request boxes from the preset, takes the seed for the current choice and composes at
// once. Any text that names no preset, such as the placeholder, changes nothing.
void ZarvikTrelmEditor::loadListenPreset()
{
    const auto* preset = findListenPreset(abPresetBox.getText());
    if (preset == nullptr)
        return;
    fillGenreBox(preset->genre);
    ensureGenreFolder(genreFolderLock(), preset->genre);
    fillMoodComboBox(emotionBox, preset->emotion);
    songEditor.setText(preset->reference, false);
    // With no seed chosen the id is 0 and the index would be -1, so it is limited to 0..4.
    const int choice = juce::jlimit(0, 4, abSeedChoiceBox.getSelectedId() - 1);
    abSeedBox.setText(juce::String(preset->seeds[(size_t)choice]), false);
    reuseLockSeed();
    // reuseLockSeed() composes at the old beat's tempo, so the preset's own tempo has to follow
    // it. A value under 60 leaves the tempo alone.
    if (preset->bpm >= 60)
        trelmProcessor.setTempoAndParameter(preset->bpm);
    updateListenStrip();
}

// Swaps only the seed and keeps the genre, emotion and song boxes as they are, so the user's edits
// to a preset survive.
void ZarvikTrelmEditor::pickPresetSeed()
{
    const auto* preset = findListenPreset(abPresetBox.getText());
    const int choice = abSeedChoiceBox.getSelectedId();
    if (preset == nullptr || choice < 1 || choice > 5)
        return;
    abSeedBox.setText(juce::String(preset->seeds[(size_t)(choice - 1)]), false);
    reuseLockSeed();
}

void ZarvikTrelmEditor::copyLockSeed()
{
    // An empty box falls back to the locked seed, so the seed in force can be copied even after
    // the text was deleted.
    auto text = abSeedBox.getText().trim();
    if (text.isEmpty() && ZarvikTrelmProcessor::isListenLocked())
        text = juce::String(ZarvikTrelmProcessor::getLockedSeed());
    juce::SystemClipboard::copyTextToClipboard(text);
    setStatus("Copied lock seed.");
}

void ZarvikTrelmEditor::saveListenRating()
{
    // Undoes the offset of the ids: the dash gives 0 and an empty selection gives -1, and both are
    // turned away below.
    const int rating = abRatingBox.getSelectedId() - 1;
    if (rating < 1)
    {
        setStatus(juce::String::fromUTF8("Pick a 1\xe2\x80\x93" "5 rating first."));
        return;
    }
    if (trelmProcessor.recordListenRating(rating, abTagsBox.getText()))
        setStatus(juce::String::fromUTF8("Saved listen rating \xe2\x86\x92 ") + listenRatingsFile().getFullPathName());
    else
        setStatus("Could not write listen rating.");
}
