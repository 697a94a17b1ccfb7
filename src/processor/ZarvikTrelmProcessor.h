#pragma once

#include "beat/BeatComposer.h"
#include "mixfx/MixFx.h"
#include "mixfx/NoteWindow.h"
#include "mixfx/PartMixFxBank.h"
#include "mixfx/PluginFxRack.h"
#include "mixfx/StemMixFx.h"
#include "online/AccountManager.h"
#include "online/AdSync.h"
#include "core/ChartEntry.h"
#include "generation/CloudExportAgreement.h"
#include "generation/NeuralBeatEngine.h"
#include "generation/TakeFiles.h"
#include "online/TempoLookup.h"
#include "online/ReferenceSong.h"
#include "processor/CallbackParameters.h"
#include "processor/HostClock.h"
#include "processor/HostEditAnnouncer.h"
#include "core/ComposerSwitches.h"
#include "processor/BlockNoteStarts.h"
#include "processor/PendingNoteOffs.h"
#include "core/SongModel.h"
#include "processor/VocalBank.h"
#include "project/ExportRenderer.h"
#include "project/ProjectFolder.h"
#include "project/SongExport.h"
#include "project/UndoHistory.h"
#include "mixfx/BeatRenderer.h"
#include "sound/RenderedInstrument.h"
#include "sound/SampleBank.h"
#include "style/UserPrefsStore.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

// The plug-in's audio processor: one per plug-in instance or standalone window.
// It owns the parameters, the current beat, the transport and every engine; the
// editor only refers to it.
class ZarvikTrelmProcessor : public juce::AudioProcessor,
                             public juce::AudioProcessorValueTreeState::Listener,
                             public juce::Timer,
                             public juce::VST3ClientExtensions
{
public:
    static constexpr int numParameters = 65;
    static constexpr double tailSeconds = 0.4;
    static constexpr int minTempo = 60;
    static constexpr int maxTempo = 200;
    static constexpr float minGainDb = -24.0f;
    static constexpr float maxGainDb = 12.0f;

    // Shared with every background job and completion, which do nothing once the
    // processor is gone or a newer request has started.
    struct LookupState
    {
        std::atomic<bool> alive { true };
        std::atomic<bool> busy { false };
        juce::CriticalSection lock;
        juce::String message;
        std::atomic<uint32_t> generation { 0 };
    };

    ZarvikTrelmProcessor();
    ~ZarvikTrelmProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    const juce::String getName() const override { return "ZARVIK Trelm"; }

    void prepareToPlay(double rate, int maximumBlockSize) override;
    void releaseResources() override;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;
    using juce::AudioProcessor::processBlock;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;

    double getTailLengthSeconds() const override { return tailSeconds; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override { return "Default"; }
    void changeProgramName(int, const juce::String&) override {}

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    juce::AudioProcessorValueTreeState& getParameterTree() noexcept { return parameters; }
    float parameterValueOr(const juce::String& id, float fallback) const;

    // Transport position in beats; any thread.
    double getPlayheadBeats() const noexcept;
    // Asks the audio callback to jump to a position at its next block.
    void seekToBeat(double beats) noexcept;
    double getPendingSeekBeats() const noexcept { return pendingSeekBeats.load(); }
    bool isPlaying() const noexcept { return playing.load(); }

    // The song as the audio thread sees it: an immutable copy published whenever the song
    // changes. Taking it copies one pointer under the main lock and never allocates; a
    // replaced copy stays alive here until no block holds it, so the audio thread never
    // frees a song.
    std::shared_ptr<const Beat> getBeatSnapshot() const;

    juce::String getLyrics() const;
    void setLyrics(const juce::String& text, bool storeInHistory);

    juce::String getGenre() const { return genre; }
    juce::String getEmotion() const { return emotion; }
    juce::String getReference() const { return reference; }
    // The texts a generated take was asked for; message thread.
    void setRequestTexts(const juce::String& genreText, const juce::String& emotionText,
                         const juce::String& referenceText)
    {
        genre = genreText;
        emotion = emotionText;
        reference = referenceText;
    }
    bool isBeatReady() const;
    int getVariation() const noexcept { return variationCounter.load(); }
    void setProjectName(const juce::String& name);

    // Commands of the editor and the project code; message thread.
    juce::String getStatusText() const;
    juce::String buildStatusLine() const; // caller holds the main lock
    Beat getBeat() const;
    int getTempo() const;
    void setTempo(int bpm);
    void setTempoAndParameter(int bpm);
    void setPlaying(bool play);
    bool isMuted(int track, int part) const;
    void toggleMute(int track, int part);
    bool isSoloed(int track, int part) const;
    void toggleSolo(int track, int part);
    bool isVocalLaneSoloed(int lane) const;
    void toggleVocalLaneSolo(int lane);
    float getTrackGainDb(int track) const;
    void setTrackGainDb(int track, float db);
    float getPartGainDb(int track, int part) const;
    void setPartGainDb(int track, int part, float db);
    StemFxParams getPartFxParams(int track, int part) const;
    void setPartFxParams(int track, int part, const StemFxParams& params);
    StemFxParams getStemFxParams(int track) const;
    void setStemFxParams(int track, const StemFxParams& params);
    int getRootNote() const;
    void setKey(int root);
    juce::String getPartSampleName(int track, int part) const;
    // A user's sample file for a track (part -1) or one of its parts; false when it cannot be read.
    bool loadUserSample(int track, const juce::File& file, int part);
    // Returns the part (or the track) to its original sound.
    void resetInstrument(int track, int part);
    // Puts an edited copy of the loaded take's mixer in place and saves it to the take's mix
    // file; a file that cannot be written puts the original back, and false is returned.
    bool applyTakeMix(const TakeMixer& edited, const TakeMixer& original);
    // The cloud job of the loaded take; "" for a local take.
    juce::String takeCloudJob() const;
    // Attaches a rendered sound to a MELODY part while the part's notes still match the hash
    // the render was made from; a stale render lands nowhere and false is returned.
    bool setMelodySound(int partIndex, std::shared_ptr<RenderedInstrument> instrument, const juce::String& laneHash);

    CompMeterSnapshot getMasterCompMeter() const noexcept { return masterFx.getCompMeter(); }
    DelayMeterSnapshot getMasterDelayMeter() const noexcept { return masterFx.getDelayMeter(); }
    ReverbMeterSnapshot getMasterReverbMeter() const noexcept { return masterFx.getReverbMeter(); }
    LimiterMeterSnapshot getMasterLimiterMeter() const noexcept { return masterFx.getLimiterMeter(); }
    CompMeterSnapshot getStemCompMeter(int stem) const noexcept;
    DelayMeterSnapshot getStemDelayMeter(int stem) const noexcept;
    ReverbMeterSnapshot getStemReverbMeter(int stem) const noexcept;
    LimiterMeterSnapshot getStemLimiterMeter(int stem) const noexcept;

    // The key name of a root note, any integer taken modulo 12.
    static juce::String keyName(int root);

    // Master effect: the EQ band list and the macro/detail parameter coupling.
    void initMasterEqFromParameters();
    ParametricEqState getMasterEqState() const;
    void setMasterEqState(const ParametricEqState& state);
    void syncMasterEqParameters();
    void resetMasterCompressorParameters();
    void resetMasterDelayParameters();
    void resetMasterReverbParameters();
    void resetMasterLimiterParameters();
    void parameterChanged(const juce::String& parameterID, float newValue) override;
    void setIComponentHandler(Steinberg::FUnknown* handler) override { hostEdits.setHandler(handler); }
    const MixFx& getMasterFx() const noexcept { return masterFx; }

    // The song tree: the current song and the effect rack in and out of an "Arrangement".
    juce::ValueTree writeBeatTree() const;
    bool readBeatTree(const juce::ValueTree& tree);

    // Project folders: true when the folder holds the saved project, or when the opened
    // project has become the current state; a failed open changes nothing. Message thread.
    bool saveProjectFolder(const juce::File& folder);
    bool loadProjectFolder(const juce::File& folder);

    // The recorded vocal lanes, lane 0 first, as projects save and open them.
    std::vector<ProjectVocalLane> getVocalLanes() const;
    void setVocalLanes(std::vector<ProjectVocalLane> lanes);

    // Vocal lane commands of the editor; message thread.
    int getVocalLaneCount() const noexcept { return vocalBank.getLaneCount(); }
    int addVocalLane();
    juce::String getVocalLaneName(int lane) const { return vocalBank.getLaneName(lane); }
    bool isVocalLaneMuted(int lane) const noexcept { return vocalBank.isLaneMuted(lane); }
    void toggleVocalLaneMute(int lane);
    bool vocalLaneHasAudio(int lane) const { return vocalBank.hasAudio(lane); }
    std::array<float, VocalBank::waveformPoints> getVocalTakeWaveform(int lane) const;
    void clearVocalTake(int lane);
    int getRecordingLane() const noexcept { return vocalBank.getRecordingLane(); }
    bool isRecording() const noexcept { return getRecordingLane() >= 0; }
    void stopRecording();
    void toggleRecording(int lane);
    VocalBank& getVocalBank() noexcept { return vocalBank; }
    // The lane that the next PLAY records into; -1 for none.
    int getArmedVocalLane() const noexcept { return armedVocalLane.load(); }
    void setArmedVocalLane(int lane) noexcept { armedVocalLane.store(lane); }

    // Undo and redo of song states.
    void pushHistory(const juce::String& label);
    bool undo();
    bool redo();
    bool canUndo() const noexcept { return history.canUndo(); }
    bool canRedo() const noexcept { return history.canRedo(); }
    int historySize() const noexcept { return history.size(); }
    juce::String historyPositionText() const { return history.positionText(); }
    void applyHistoryEntry(const HistoryEntry& entry);

    // Export: one job at a time on the pool; the completion gets an empty text on success,
    // else the message to show, on the message thread. Message thread only.
    enum ExportOption
    {
        exportComposedBeat = 1,
        exportOriginalWavMp3 = 7,
        exportOriginalStemsMidi = 8,
        exportEditedMix = 9,
    };
    using ExportCompletion = std::function<void(juce::String)>;
    void exportSong(const juce::File& destination, int option, bool flag, ExportCompletion completion, juce::var extra);
    bool isExportRunning() const noexcept { return exportRunning.load(); }
    // Everything the composed-beat render needs, copied now; nothing with the rack's error
    // text when the effect rack cannot be copied.
    std::shared_ptr<SongExportSnapshot> makeSongExportSnapshot(juce::String& error);
    float readParameterOr(const juce::String& id, float fallback) const { return parameterValueOr(id, fallback); }
    // The edited mix of the loaded take as a job that writes it to the destination, copied
    // now; nothing with the rack's error text when the effect rack cannot be copied.
    std::function<juce::String()> makeTakeMixExport(const juce::File& destination, juce::String& error);
    // Opens the publishing page of a beat whose agreement is not signed; empty opens the
    // user's browser.
    PageOpener openAgreementPage;

    // Lane drag-out: files of one lane (0..7), part (-1 the whole lane) or the whole beat
    // (8), rendered now; only files that exist and hold something are listed.
    juce::StringArray laneDragFiles(int track, bool asWav, int part);
    juce::StringArray renderLaneFiles(int track, bool asWav, int part);
    juce::File exportVocalTakeWav(int lane);
    ExportRenderer& getExportRenderer();

    PluginFxRack& getEffectRack() noexcept { return effectRack; }
    SampleBank& getSampleBank() noexcept { return sampleBank; }
    juce::ThreadPool& getThreadPool() noexcept { return pool; }
    std::shared_ptr<LookupState> getLookupState() const { return lookupState; }

    // The composition road; message thread. A requestedBpm in 60..200 asks for that tempo,
    // seed 0 draws a fresh seed.
    void generate(const juce::String& genreText, const juce::String& emotionText, const juce::String& referenceText,
                  int seed, bool useComposedTempo, int requestedBpm, bool learn);
    void generateFromSettings(const juce::String& genreText, const juce::String& emotionText,
                              const juce::String& referenceText, bool useComposedTempo, int requestedBpm);
    // Prepares the request and composes when its plan arrives; a plan that arrives after a
    // newer composition has started, or after the processor is gone, is dropped.
    void generateWithAiOnline(const juce::String& genreText, const juce::String& emotionText,
                              const juce::String& referenceText, bool useComposedTempo, int requestedBpm,
                              std::function<void()> onDone);
    AccountManager& getAccountManager() noexcept { return accountManager; }

    // The generation engine and its takes. applyNeuralResult makes a newly published take the
    // current song (once per published take); the editor's timer polls it. Message thread.
    NeuralBeatEngine& getNeuralEngine() noexcept { return neuralEngine; }
    void applyNeuralResult();

    // The default beat annotated with the chart song and the taste it was seeded from, and a
    // tempo for it looked up in the background.
    void seedDefaultBeatFromPrefsAndBillboard(const ChartTopSong& topSong, const juce::String& topGenre);
    void applyDefaultSeedSummary(const ChartTopSong& topSong, const juce::String& topGenre);
    void runDefaultSeedTempoJob(const std::shared_ptr<LookupState>& state, const juce::String& songText,
                                uint32_t generation);
    void finishDefaultSeed(uint32_t generation, int tempo);

    // Background jobs: each runs on the pool and reports back on the message thread, and
    // none reports once the processor is gone or a newer request has started.
    using BpmCallback = std::function<void(int bpm, juce::String source)>;
    static constexpr juce::int64 maxLearningAudioBytes = 67108864;
    static constexpr juce::int64 adsSyncSpacingMs = 3600000;
    void ensureAdsSync(bool force);
    juce::String getAdsStatus() const;
    void lookupSongBpmOnline(const juce::String& songText, BpmCallback callback);
    int cachedSongBpm(const juce::String& songText) const;
    void ensureCharts(std::function<void()> onDone);
    void importLearningAudio(const juce::File& audioFile, const juce::String& genreText);
    juce::String getLearningMessage() const;
    void setStudyCharts(bool study) noexcept { studyCharts = study; }

    std::function<void(bool)> onAdsUpdated;
    std::function<void()> onAccountChanged;
    std::function<void()> onStateChanged;

    // Composer switches and listening state.
    static juce::String getListenTakeId();
    static int getLockedSeed();
    static bool isListenLocked();
    static bool isPhaseAEnabled();
    static void setPhaseAEnabled(bool enabled);
    static bool isPerfEngineSelected();
    static int selectEngine(int choice);
    static void disableLineEngine();

    // A/B listening: the locked prompt and seed regenerated under other switches, and rated.
    int getListenSeed() const;
    void devPhaseAGenerate(bool phaseA);
    void devAbGenerate(int choice);
    bool recordListenRating(int score, const juce::String& tags);
    static juce::String listenLogPaths();

private:
    // The same two commands on the loaded take's mixer, saved to the take's mix file.
    bool loadTakeSample(int track, const juce::File& file, int part);
    void resetTakeInstrument(int track, int part);
    // A composed beat's MELODY part drops its rendered instrument and plays its patch again.
    void resetMelodyInstrument(int track, int part);
    static BusesProperties makeBuses();

    void timerCallback() override;
    void startLearningScan();
    static void runLearningScanJob(const std::shared_ptr<LookupState>& state);
    void onAdsSyncResult(const AdSync::Result& result);
    static void runBpmLookupJob(const std::shared_ptr<LookupState>& state, const juce::String& songText,
                                const BpmCallback& callback, uint32_t generation);
    static void finishBpmLookup(const std::shared_ptr<LookupState>& state, const BpmCallback& callback,
                                uint32_t generation, const TempoLookupResult& result);
    static void runChartsRefreshJob(const std::shared_ptr<LookupState>& state, const std::function<void()>& onDone,
                                    uint32_t generation);
    static void finishChartsRefresh(const std::shared_ptr<LookupState>& state, const std::function<void()>& onDone,
                                    uint32_t generation);
    static void runImportLearningAudioJob(const std::shared_ptr<LookupState>& state, const juce::File& audioFile,
                                          const juce::String& genreText);
    void addParameterListeners();
    void composeDefaultBeat();
    void queueExportJob(std::function<juce::String()> job, ExportCompletion completion);
    void exportTakeMix(const juce::File& destination, ExportCompletion completion);
    void exportDownloads(const juce::File& destination, int option, ExportCompletion completion);
    juce::StringArray renderTakeLaneFiles(int track, bool asWav, int part, const Beat& beat);
    static void exportJobCompletion(ZarvikTrelmProcessor* processor, const std::shared_ptr<LookupState>& state,
                                    const ExportCompletion& completion, const juce::String& message);
    void applyMasterChainSettings(MixFx& chain, int tempo) const;
    void setStatusMessage(const juce::String& message);

    // What the road carries from its preparation to the composer and the apply step.
    struct RoadRequest
    {
        juce::String genre, emotion, composeReference, referenceText;
        ReferenceSong resolved;
        ChartClimate climate;
        UserTaste taste;
        int seed = 0;
        int seedArgument = 0;
        bool useComposedTempo = false;
        int requestedBpm = 0;
        bool learn = true;
        bool keepLyrics = false;
        int composition = 0; // variationCounter value this request started as
    };
    RoadRequest prepareRoad(const juce::String& genreText, const juce::String& emotionText,
                            const juce::String& referenceText);
    void lockListenPrompt(const RoadRequest& request) const;
    int drawFreshSeed(int composition) const;
    void composeAndApply(const RoadRequest& request, const AiPlan& plan);
    // The post-compose sequence of every composition, in road order.
    void runPostComposePasses(Beat& beat, const juce::String& genreText, const juce::String& emotionText,
                              const juce::String& referenceText, const AiPlan& plan, bool learn);
    void composeFromAiPlan(const RoadRequest& request, const AiPlan& plan, const std::function<void()>& onDone);
    void regenerateListenPrompt();
    // False, with the strip's hint in the status line, while no prompt is locked.
    bool listenPromptIsLocked(const juce::String& strip);
    static juce::String referenceSuffix(const ReferenceSong& resolved, const juce::String& status);
    void removeParameterListeners();

    // The song as the audio thread plays it, with where its lanes' notes lie in order of their
    // starts: both are made together, off the audio thread, and never change.
    struct PlayedBeat
    {
        explicit PlayedBeat(Beat song) : beat(std::move(song)), order(LaneNoteOrder::of(beat)) {}
        PlayedBeat(const PlayedBeat&) = delete;
        PlayedBeat& operator=(const PlayedBeat&) = delete;

        const Beat beat;
        const LaneNoteOrder order; // names beat
    };

    // The audio thread's copy of the song follows currentBeat: the copy is made outside every
    // lock and only the pointer swap happens under the snapshot lock.
    void publishBeat(std::shared_ptr<const PlayedBeat> snapshot);
    std::shared_ptr<const PlayedBeat> getPlayedSnapshot() const;
    void publishCurrentBeat();
    void releaseRetiredBeats();
    // Makes the beat the song. A change of sound alone keeps the status line as it reads,
    // with its reference; any other change rebuilds it from the new song.
    void installBeat(Beat beat, bool soundOnly = false);
    // The beat's kit samples, published for this instance's own renderer.
    void assignKitSamplesFor(const Beat& beat);

    // Macro/detail coupling: writes whose parameter is missing are skipped.
    void writeParameter(const juce::String& id, float value);
    void writeParameterIfChanged(const juce::String& id, float value);
    void applyHostTempo();

    // Chain resets asked for off the audio thread run at the start of the next block, so the
    // master chain and the renderer are only ever touched by the thread that processes them.
    void requestMasterReset(int bits) noexcept { pendingMasterResets.fetch_or(bits); }
    void requestRendererReset() noexcept { pendingRendererReset.store(true); }
    void runPendingMasterResets() noexcept;

    // The audio callback's steps; audio thread only.
    struct BlockTransport
    {
        double bpm = 140.0;
        double position = 0.0;
        bool playingNow = false;
        bool hostPlaying = false;
        bool hostPositioned = false; // the host gave a position the block plays from
        bool seeked = false;
        double advanceBpm = 140.0; // the tempo the transport moves at: the host's when it has one
    };
    struct MidiWindow
    {
        double position = 0.0, beatsPerSample = 0.0, blockEnd = 0.0, loopLength = 32.0, ppq = TicksPerQuarter;
        int samples = 0;
        bool wraps = true;
    };
    BlockTransport startBlock(const Beat& beat) noexcept;
    void renderBeatBlock(juce::AudioBuffer<float>& buffer, const PlayedBeat& played, const BlockTransport& block,
                         const TrackMutes& trackMutes, const PartMutes& partMutes,
                         const std::array<float, numTracks>& gainsDb) noexcept;
    void writeMidiOutput(juce::MidiBuffer& midi, const PlayedBeat& played, const BlockTransport& block, int n,
                         const TrackMutes& trackMutes, const PartMutes& partMutes, bool recording) noexcept;
    void emitTrackMidi(juce::MidiBuffer& midi, const PlayedBeat& played, size_t lane,
                       const std::array<bool, numPartsPerTrack>& partMutes, const MidiWindow& window) noexcept;
    void addNoteOff(juce::MidiBuffer& midi, int channel, int pitch, int at, int samples) noexcept;
    void runMasterBus(juce::AudioBuffer<float>& buffer, double bpm) noexcept;
    void applyMasterParameters(double bpm) noexcept;
    void applyToneRule() noexcept;
    void advanceTransport(juce::MidiBuffer& midi, const Beat& beat, const BlockTransport& block, int n,
                          bool recording) noexcept;
    // Nothing sounds on from before: every voice and chain tail goes, owed note-offs go out.
    void silenceRenderer(juce::MidiBuffer& midi) noexcept;
    void resetRendererAndTails() noexcept;
    // A block that renders after a stop or away from where the last one ended starts clean.
    void startCleanAfterJump(juce::MidiBuffer& midi, const BlockTransport& block, int n) noexcept;
    void copyMixerForBlock() noexcept;
    // The block of a loaded take: true when the take (or its silence) filled the block.
    bool renderTakeBlock(juce::AudioBuffer<float>& buffer, const Beat* beat) noexcept;
    double snapshotTempo() const noexcept;

    void saveMixerFlags(juce::ValueTree& state) const;
    void restoreMixerFlags(const juce::ValueTree& state);
    void restoreUserSamples(const juce::ValueTree& state);
    // The master EQ, stem mix and part mix trees, taken together under the main lock.
    struct MixTrees
    {
        juce::ValueTree masterEq, stemMix, partMix;
    };
    MixTrees collectMixTrees() const;
    // Host state re-derives a missing master EQ from the parameters; a project keeps it.
    void restoreMixTrees(const juce::ValueTree& state, bool masterEqFollowsParametersWhenAbsent);
    juce::ValueTree makeProjectTree() const;
    // The folder of the loaded take, "" when none is loaded.
    juce::String loadedTakeFolder() const;
    bool startLoadingSavedTake(const juce::String& folderPath, const juce::String& mixText);
    void applyProject(const ProjectDocument& project, const juce::File& folder);

    juce::String genre { "trap" };
    juce::String emotion { "dark, confident" };
    juce::String reference;
    bool studyCharts = true;
    std::array<bool, numTracks> trackMute {};
    SoloFlags solo; // track, part and vocal-lane solos as one block of 80 flags
    PluginFxRack effectRack;
    PartMutes partMute {};
    std::array<float, numTracks> trackGainDb {};
    juce::AudioProcessorValueTreeState parameters;
    CallbackParameters rawParameters;
    BeatComposer composer;
    UserPrefsStore tasteStore;
    AccountManager accountManager;
    MixFx masterFx;
    StemMixFx stemFx;
    PartMixFxBankPtr partFx;
    ParametricEqState masterEq = defaultMasterEqState();
    std::atomic<bool> masterEqInitialised { false };
    SampleBank sampleBank;
    Beat currentBeat;
    mutable juce::CriticalSection mainLock;
    // The published song: the audio thread copies the pointer under this lock, which is only
    // ever held for a pointer swap.
    mutable juce::SpinLock snapshotLock;
    std::shared_ptr<const PlayedBeat> publishedBeat;              // snapshot lock
    std::vector<std::shared_ptr<const PlayedBeat>> retiredBeats; // snapshot lock
    std::atomic<bool> playing { false };
    std::atomic<int> variationCounter { 1 };
    juce::ThreadPool pool { juce::SystemStats::getNumCpus() };
    std::shared_ptr<LookupState> lookupState = std::make_shared<LookupState>();
    std::atomic<bool> exportRunning { false };
    std::unique_ptr<ExportRenderer> exportRenderer;
    double positionBeats = 0.0; // audio thread
    BeatRenderer renderer;          // audio thread once prepared
    std::atomic<bool> preparedToPlay { false };
    PendingNoteOffs pendingNoteOffs; // audio thread
    TimeOrderedMidi midiEvents;      // audio thread: one block's MIDI output, put in time order
    BlockNoteStarts blockNoteStarts; // audio thread: the block's note-ons by key
    std::atomic<bool> pendingRendererReset { false };
    // Where the last rendered block ended; a block that starts elsewhere is a jump.
    bool lastBlockRendered = false;    // audio thread
    double nextBlockPosition = 0.0;    // audio thread
    HostClock hostClock;               // audio thread
    // The mixer as the last block saw it: a block that finds the main lock busy keeps it.
    TrackMutes blockTrackMute {};      // audio thread
    PartMutes blockPartMute {};        // audio thread
    SoloFlags blockSolo;               // audio thread
    std::array<float, numTracks> blockGainDb {}; // audio thread
    std::atomic<double> publishedPositionBeats { 0.0 };
    std::atomic<double> pendingSeekBeats { -1.0 };
    double sampleRate = 44100.0;
    juce::String statusText { "Type a genre, an emotion, or a song - then Generate." };
    juce::String projectName, lyrics, adsStatus;
    juce::int64 lastAdsSyncMs = 0;
    std::atomic<bool> adsSyncRunning { false };
    std::atomic<bool> beatReady { false };
    UndoHistory history;
    // Vocal lanes keep their own lock, never taken while the main lock is held.
    VocalBank vocalBank;
    std::atomic<int> armedVocalLane { -1 };
    uint32_t appliedResultCount = 0;

    // The macro/detail coupling never runs on the audio thread: a change that arrives there
    // (a host's automation) is only noted, without allocating or locking, and coupled on the
    // message thread, where the parameters it moves reach the host. One thread at a time
    // couples; a change that finds another thread coupling is noted the same way.
    std::atomic<bool> macroGuard { false };
    // True on every thread that has run a block: host automation there is only noted.
    static thread_local bool threadRunsAudio;
    std::atomic<uint32_t> pendingCouplings { 0 };     // a bit per coupling trigger
    std::atomic<uint32_t> pendingAnnouncements { 0 }; // triggers whose writes the host may have missed
    std::atomic<bool> pendingHostTempo { false };
    // Set while a saved state replaces the parameters: no coupling runs then.
    std::atomic<bool> restoringState { false };
    std::atomic<int> pendingMasterResets { 0 };

    // False, with nothing written, while another thread couples.
    bool coupleParameters(int trigger, float value);
    void runPendingParameterWork();
    void announceCoupledWrites(uint32_t triggers);
    void announceCoupledWritesToHost(int trigger);
    HostEditAnnouncer hostEdits;
    void restoreEveryParameter(const juce::ValueTree& state);

    // Brings noted changes to the message thread: polled for what the audio thread notes,
    // posted at once for what the message thread itself noted.
    struct ParameterPump final : juce::Timer, juce::AsyncUpdater
    {
        explicit ParameterPump(ZarvikTrelmProcessor& p) : owner(p) {}
        void timerCallback() override { owner.runPendingParameterWork(); }
        void handleAsyncUpdate() override { owner.runPendingParameterWork(); }
        ZarvikTrelmProcessor& owner;
    };
    ParameterPump parameterPump { *this };

    // Last, so that its thread is stopped before anything it publishes into goes.
    NeuralBeatEngine neuralEngine { take_files::defaultRendererFolder() };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ZarvikTrelmProcessor)
};
