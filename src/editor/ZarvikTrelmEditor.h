#pragma once

#include "editor/AdBanner.h"
#include "editor/LoginOverlay.h"
#include "editor/SongTimeline.h"
#include "editor/TrackLane.h"
#include "core/ProcessRunner.h"
#include "mixfx/MixFxSettings.h"
#include "mixfx_ui/EffectCatalog.h"
#include "mixfx_ui/MasterMixFxPanel.h"
#include "mixfx_ui/PluginFxWindow.h"
#include "mixfx_ui/StemMixFxPanel.h"
#include "sound/InstrumentLibrary.h"
#include "ui/ThemeLook.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <functional>
#include <memory>

class ZarvikTrelmProcessor;

// The plug-in window: the one object through which the user drives a processor. It owns
// every component it shows; the controls and lanes live in a scrolling content component,
// the overlays cover the whole window. All of it runs on the message thread.
class ZarvikTrelmEditor : public juce::AudioProcessorEditor,
                          private juce::Timer,
                          private juce::TextEditor::Listener
{
public:
    static constexpr int defaultWidth = 1040;
    static constexpr int defaultHeight = 760;
    static constexpr int contentMinWidth = 1040;
    static constexpr int scrollBarThickness = 14;
    static constexpr int timerIntervalMs = 125;
    static constexpr int autoGenreId = 9001;
    static constexpr int takeBpmDelayMs = 700;

    // The component inside the viewport that carries every control; the editor paints
    // its bands and texts through onPaint.
    class ScrollContent : public juce::Component
    {
    public:
        std::function<void(juce::Graphics&)> onPaint;

        void paint(juce::Graphics& g) override
        {
            if (onPaint)
                onPaint(g);
        }
    };

    // What a test cannot run for real: message boxes and file choosers. The default shows
    // the platform's asynchronous ones.
    struct Seams
    {
        std::function<void(juce::MessageBoxIconType, const juce::String& title, const juce::String& message)>
            showMessage;
        // Opens `chooser` (held by the editor) with `flags`; `done` gets its results.
        std::function<void(juce::FileChooser& chooser, int flags, std::function<void(const juce::FileChooser&)> done)>
            launchChooser;
        // Shows `menu` where `options` place it; `done` gets the chosen id (0 when dismissed).
        std::function<void(juce::PopupMenu& menu, const juce::PopupMenu::Options& options, std::function<void(int)> done)>
            showMenu;
        // Asks a yes/no question; `done` gets true for yes.
        std::function<void(const juce::String& title, const juce::String& question, std::function<void(bool)> done)>
            askYesNo;
        // Shows a file or folder in the file manager.
        std::function<void(const juce::File&)> reveal;
    };
    static Seams& seams();

    explicit ZarvikTrelmEditor(ZarvikTrelmProcessor& processor);
    ~ZarvikTrelmEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

    void layoutContent();
    void paintContent(juce::Graphics& g);

    // The lanes and the controls that follow the processor's state.
    void refreshLanes();
    void updateLaneLayout();
    void toggleGroupExpanded(int track);
    void updateListenStrip();
    void updatePlayButton();
    void updateKeyDisplay();
    // What the KEY box shows for a generated take, from its take information.
    struct KeyDisplay
    {
        juce::String text, tooltip;
    };
    static KeyDisplay takeKeyDisplay(const juce::var& takeInfo);
    void updateHistoryButtons();

    // Window-level actions of the controls.
    void showLyricsNotepad();
    void showReferenceMenu();
    // What the reference menu's item does: 1 opens the chooser, 2 clears, 0 nothing.
    void onReferenceMenuResult(int result, const juce::String& genreId);
    // The reference chooser's answer for a genre (an empty file is a cancelled dialog).
    void onReferenceChosen(const juce::File& chosen, const juce::String& genreId);
    void addVocalLane();
    void addVocalLaneIfNone();
    void armVocalLane(int lane);
    void clearVocalTake(int lane);
    void exportVocalTake(int lane);
    void pickSample(TrackId track, int part);
    void loadUserSample(TrackId track, const juce::File& file, int part);
    void togglePlayback();
    void undo();
    void redo();
    void showMasterMixFx(MasterMixFxPanel::Slot slot);
    void showTrackMixFx(TrackId track);
    void showStemMixFx(TrackId track, int part);
    void showPluginsForMaster();
    void openPluginFxWindow(int track, int part, const juce::String& title, std::function<void(int)> onStockChoice);

    // GENERATE's click: starts the generation engine or, while it runs, cancels it.
    void generateOrCancel();
    // Tempo of the SONG / ARTIST text: the local cache first, then the online lookup.
    void requestOnlineBpm(bool thenGenerate, bool flag);
    // The local loop composition road; no control starts it.
    void doGenerate(bool flag);
    void generateLoop(bool flag);
    void finishGenerate(bool flag, int bpm);
    void setControlsEnabled(bool enabled);

    // Project folders and the export menu; the chooser answers come in through the
    // *Chosen functions (an empty file is a cancelled dialog).
    void openProject();
    void saveProject();
    void onOpenProjectChosen(const juce::File& chosen);
    void onSaveProjectChosen(const juce::File& chosen);
    // "Project_" + local date and time to the second, the save dialog's proposal.
    static juce::String proposedProjectName(const juce::Time& when);
    void showExportMenu();
    void onExportMenuResult(int id);
    void onExportDestinationChosen(int id, const juce::File& chosen);
    // The first of "ZARVIK Beat downloads", "...2", "...3" that does not exist in `folder`.
    static juce::File nextDownloadsFolder(const juce::File& folder);

    // Another sound for a MELODY part: the built-in instruments (menu id 100 + row), an
    // installed plug-in rendered by the instrument service, or the original sound.
    struct BuiltInInstrument
    {
        const char* name;
        int font;
    };
    static const std::array<BuiltInInstrument, 16>& builtInInstruments();
    void chooseInstrument(TrackId track, int part);
    void applyInstrumentChoice(int menuId);
    void startInstrumentJob(TrackId track, int part, int font, const juce::PluginDescription* plugin);
    void pollInstrumentService();
    bool isInstrumentJobRunning() const noexcept { return jobRunning; }
    bool arePluginScansRunning() const { return instrumentLibrary.isThreadRunning() || effectLibrary.isThreadRunning(); }
    juce::File getJobFolder() const { return jobFolder; }
    // A job that has not ended after this long is ended and reported.
    static int& renderJobTimeLimitMs();
    // The job's notes as a format 0 file: tempo and "<name> - estimated notes" at tick 0.
    static bool writeLayerMidi(const juce::File& file, int ticksPerQuarter, int bpm, const juce::String& partName,
                               TrackId track, const std::vector<Note>& notes);
    // "job.json": output, midi, rate, samples, bpm, font, pluginXml[, pluginState], "\r\n" lines.
    static bool writeJobFile(const juce::File& folder, double rate, juce::int64 samples, int bpm, int font,
                             const juce::String& pluginXml, const juce::String* pluginState);
    static juce::int64 loopJobSamples(int bars, int bpm);

    // The master bus edits that the master effects panel reports.
    void applyMasterEqEdit(const ParametricEqState& state);

    // The hidden developer strip's actions.
    void reuseLockSeed();
    void loadListenPreset();
    void pickPresetSeed();
    void copyLockSeed();
    void saveListenRating();

    // Read-only views for the tests and the snapshot tool.
    juce::Viewport& getViewport() noexcept { return viewport; }
    ScrollContent& getContent() noexcept { return content; }
    int getContentHeight() const noexcept { return contentHeight; }
    juce::ComboBox& getGenreBox() noexcept { return genreBox; }
    juce::ComboBox& getEmotionBox() noexcept { return emotionBox; }
    juce::ComboBox& getKeyBox() noexcept { return keyBox; }
    juce::TextEditor& getSongEditor() noexcept { return songEditor; }
    juce::Slider& getBpmSlider() noexcept { return bpmSlider; }
    juce::Label& getStatusLabel() noexcept { return statusLabel; }
    TrackLane& getGroupLane(int track) noexcept { return groupLanes[(size_t)track]; }
    TrackLane& getPartLane(int track, int part) noexcept { return partLanes[(size_t)track][(size_t)part]; }
    juce::Label& getPartHeader(int track) noexcept { return partHeaders[(size_t)track]; }
    juce::TextButton& getHistoryButton() noexcept { return historyButton; }
    juce::TextButton& getUndoButton() noexcept { return undoButton; }
    juce::TextButton& getRedoButton() noexcept { return redoButton; }
    juce::TextButton& getPlayButton() noexcept { return playButton; }
    TrackLane& getVocalLane(int lane) noexcept { return vocalLanes[(size_t)lane]; }
    SongTimeline& getTimeline() noexcept { return timeline; }
    AdBanner& getAdBanner() noexcept { return adBanner; }
    LoginOverlay& getLoginOverlay() noexcept { return loginOverlay; }
    MasterMixFxPanel& getMasterPanel() noexcept { return masterPanel; }
    StemMixFxPanel& getStemPanel() noexcept { return stemPanel; }
    PluginFxWindow* getPluginFxOverlay() noexcept { return pluginFxOverlay.get(); }
    juce::TextButton* findButton(const juce::String& caption);
    juce::TextEditor& getListenSeedBox() noexcept { return abSeedBox; }
    // Every component of the developer strip, in its declaration order.
    std::vector<juce::Component*> listenStripComponents();

    // The 125 ms heartbeat; GENERATE also calls it once when a run has started.
    void timerCallback() override;
    bool keyPressed(const juce::KeyPress& key) override;
    void mouseDoubleClick(const juce::MouseEvent& e) override;

private:
    void textEditorTextChanged(juce::TextEditor&) override;
    void textEditorReturnKeyPressed(juce::TextEditor&) override;
    void textEditorFocusLost(juce::TextEditor&) override;

    void setupSongControls();
    void setupMasterSection();
    void setupActionButtons();
    void setupListenAbStrip();
    void wireLanes();
    void wireLane(TrackLane& lane);
    void wireVocalLane(int lane);
    void wireStemPanel();
    void onLaneGain(TrackId track, int part, float db);
    void showLaneFx(TrackId track);
    void showPartFx(TrackId track, int part);
    void openStemPage(int track, int slot);
    void onVocalOffsetChanged(int lane, double seconds);
    void dragLaneFiles(TrackId track, bool audio, int part);
    void stopPlaybackForArm();
    void updateControlEnablement(bool generating, bool take);
    void updateReferenceButton();
    void writePlayhead();
    void styleActionButton(juce::TextButton& button, const juce::String& tooltip);
    void makeMasterSlotButton(juce::TextButton& button, const juce::String& tooltip, MasterMixFxPanel::Slot slot);
    void wireMasterPanel();
    void moveChildrenIntoContent();

    void onGenreChanged();
    // The genre box with the processor's vocabulary for `genreText`, then "Auto (reference)".
    void fillGenreBox(const juce::String& genreText);
    // The GENRE, EMOTION and SONG / ARTIST boxes take the processor's own texts: all of them
    // (`always`), or only those the processor changed since the boxes last took them, so a
    // refresh never overwrites what the user chose or typed and has not sent yet.
    void takeRequestTexts(bool always);
    void rememberRequestTexts();
    void onKeyChanged();
    void onBpmSliderChanged();
    void rescanPlugins();
    void recover();
    void setStatus(const juce::String& text);
    void startExport(int id, const juce::File& destination);
    void saveProjectInto(const juce::File& folder);
    juce::String takeCloudJob() const;
    void message(juce::MessageBoxIconType icon, const juce::String& title, const juce::String& text);

    // The generation engine and its loaded take.
    bool isTakeLoaded() const;
    bool isEngineRunning() const;
    bool isTakePlaying() const;
    void stopTakePlayback();
    void startTakePlayback();
    // The engine's status line, read under its lock.
    juce::String engineStatusText() const;
    // The tempo the SONG / ARTIST text names offline, if any, becomes the song's tempo.
    void applyReferenceTempo();
    // The engine's reference audio of a genre, read from its settings file only when the
    // genre changes or a reference was stored, so the timer reads no file.
    juce::File referenceAudioFor(const juce::String& genreId);
    bool storeReferenceAudio(const juce::String& genreId, const juce::File& file);

    // The installed effects: scanned in the background with the instruments, every 30 s,
    // and offered by the effect window through its catalog face.
    InstrumentLibrary effectLibrary{true};
    LibraryEffectCatalog effectCatalog{effectLibrary};
    std::unique_ptr<PluginFxWindow> pluginFxOverlay; // the one open effect plug-in window
    juce::TextButton pluginsButton{"PLUGINS"};
    juce::TextButton scanPluginsButton{"SCAN PLUGINS"};

    // Instrument render job (one at a time).
    std::unique_ptr<ProcessRunner> serviceProcess;
    juce::File jobFolder, jobTakeAudio;
    juce::String jobInstrumentName, jobPluginXml, jobLaneHash;
    int jobTrack = 6, jobPart = -1;
    bool jobRunning = false, jobForLoop = true;
    juce::uint32 jobStartedMs = 0;
    double nextPluginScanMs = 0;
    // What the instrument menu captured when it opened.
    struct InstrumentMenuContext
    {
        int part = -1;
        juce::Array<juce::PluginDescription> plugins;
        bool loopMode = true;
        juce::String laneHash;
        juce::String takeAudio;
    } instrumentMenu;
    // The loaded take's mix written back to its "instrument-mix.json".
    InstrumentLibrary instrumentLibrary{false};

    ZarvikTrelmProcessor& trelmProcessor;
    theme::Look look;
    juce::Viewport viewport;
    ScrollContent content;
    int contentHeight = 1000;
    bool layoutReady = false;

    juce::Label logoLabel, logoSubLabel, statusLabel;
    juce::Label genreLabel, emotionLabel, songLabel, bpmLabel, keyLabel, masterFxLabel;
    juce::ComboBox genreBox, emotionBox;
    juce::TextEditor songEditor;
    juce::TextButton generateButton{"GENERATE"}, playButton{"PLAY"}, exportButton{"EXPORT"},
        historyButton{"HISTORY"}, saveButton{"SAVE"}, lyricsButton{"LYRICS"}, recoverButton{"RECOVER"},
        openButton{"OPEN"}, undoButton{"UNDO"}, redoButton{"REDO"}, addRecButton{"ADD REC"}, fxToggle{"FX"},
        eqButton{"EQ"}, compButton{"COMP"}, delayButton{"DELAY"}, reverbButton{"REVERB"}, limitButton{"LIMIT"};
    // Signs the account out; sits in the free band above the genre row.
    juce::TextButton signOutButton{"SIGN OUT"};
    juce::ComboBox keyBox;
    juce::Slider bpmSlider;
    juce::TooltipWindow tooltipWindow{this, 3000};
    std::unique_ptr<juce::FileChooser> activeChooser;
    AdBanner adBanner;
    LoginOverlay loginOverlay;
    juce::TextButton learnAudioButton{"LEARN AUDIO"};

    // The developer listening strip, never shown.
    juce::Label abHeaderLabel, abSeedLabel, abTakeLabel, abRatingLabel;
    juce::TextButton abLegacyButton{"Legacy"}, abPerfButton{"Perf"}, abCurrentButton{"Current"},
        abPhaseAButton{"PhaseA"};
    juce::ComboBox abPresetBox, abSeedChoiceBox;
    juce::TextEditor abSeedBox;
    juce::TextButton abReuseButton{"Reuse"}, abCopyButton{"Copy"};
    juce::ComboBox abRatingBox;
    juce::TextEditor abTagsBox;
    juce::TextButton abRateButton{"Rate"};

    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> bpmAttachment;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> fxOnAttachment;
    int bpmRequestId = 0;
    bool statusHeld = false, generationRequested = false;
    int pendingTakeBpm = 0;
    juce::int64 pendingTakeBpmDueMs = 0;
    bool engineWasRunning = false;
    int lastRecordingLane = -1;
    juce::String lastPolledStatus; // what the timer last found, so it writes only changes
    juce::String takenGenre, takenEmotion, takenReference; // the processor's texts the boxes last took
    // The reference audio last read (`genreReference`) and the genre it belongs to.
    bool referenceRead = false;
    juce::String referenceGenre;
    juce::File genreReference;

    std::array<TrackLane, numTracks> groupLanes;
    std::array<std::array<TrackLane, numPartsPerTrack>, numTracks> partLanes;
    std::array<juce::Label, numTracks> partHeaders;
    std::array<bool, numTracks> groupExpanded{};
    std::array<TrackLane, 8> vocalLanes;
    SongTimeline timeline;
    StemMixFxPanel stemPanel;
    int stemPanelPart = -1;
    MasterMixFxPanel masterPanel;

    JUCE_DECLARE_WEAK_REFERENCEABLE(ZarvikTrelmEditor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ZarvikTrelmEditor)
};
