#pragma once

#include "generation/ProducerTag.h"
#include "generation/RenderLock.h"
#include "generation/TakeMixer.h"
#include "mixfx/PluginFxRack.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <memory>

class CloudGenerationClient;

#include <atomic>
#include <functional>

// Produces and holds generated takes. Every job (a local render, a reload of a saved take,
// later the cloud job, recovery and adjustment) runs on the engine's own thread, one at a
// time, and ends by publishing the take: the take state under the take lock, then the take
// info and status under the status lock, then a new generation count. The audio thread only
// ever tries the take lock. Jobs start only while the thread is idle.
class NeuralBeatEngine : public juce::Thread
{
public:
    // Time limits and the render lock's name; tests shorten the limits and give each test
    // process a lock of its own.
    struct Limits
    {
        int renderMs = 900000;
        int transcribeMs = 1800000;
        int adjustMs = 1800000;
        int killWaitMs = 5000;
        int pollMs = 150;
        int cloudPollMs = 1500;
        juce::String renderLockName = RenderLock::defaultName;
    };

    static constexpr juce::int64 maxReferenceBytes = 268435456;

    explicit NeuralBeatEngine(juce::File rendererFolder);
    ~NeuralBeatEngine() override;

    // Message thread, only while idle.
    void setLimits(const Limits& newLimits);
    bool generate(const juce::String& family, const juce::String& direction, int durationSeconds, bool planner,
                  const juce::String& key, const juce::String& authorizationHeader);
    bool loadSavedTake(const juce::File& takeFolder, const juce::var& savedInstrumentMix);
    // Brings back the editable tracks of a take without a new generation.
    bool recover(const juce::String& authorizationHeader);
    // Renders the loaded take at another tempo and/or key (keyIndex -1 keeps it) into a new
    // take folder and loads it; false when nothing would change or it cannot start.
    bool adjustBeat(int bpm, int keyIndex);
    juce::File getReferenceAudio(const juce::String& family) const;
    bool setReferenceAudio(const juce::String& family, const juce::File& file);

    // Status and results; any thread.
    juce::String getStatusText() const;
    void setStatusText(const juce::String& text);
    int getGenerationCount() const noexcept { return generationCount.load(); }
    juce::var getTakeInfo() const;
    juce::String getTakeAudioFile() const;
    juce::File getTakeFile(const juce::String& name) const;
    const juce::File& getRendererFolder() const noexcept { return rendererFolder; }
    juce::File getRequestFile() const { return requestFile; }

    // Take state; any thread but the audio thread, which uses renderTake only.
    bool isTakeLoaded() const noexcept { return takeLoaded.load(); }
    bool isTakePlaying() const noexcept { return takePlaying.load(); }
    double getPlayheadSeconds() const noexcept { return playheadSeconds.load(); }
    double getTakeLengthSeconds() const noexcept { return takeLengthSeconds.load(); }
    void stopTakePlayback() noexcept { takePlaying.store(false); }
    void unloadTake() noexcept;
    void startTakePlayback();
    void setTakePosition(double seconds);
    void setPartGainDb(int track, int part, float db);
    float getPartGainDb(int track, int part) const;
    TakeMixer copyTakeMixer() const;
    ProducerTag copyProducerTag() const;
    bool applyInstrumentChoices(const TakeMixer& edited, const juce::String& takeAudioPath);
    juce::var saveInstrumentMix() const;

    // The processor's mixer commands while a take is loaded.
    void applyMuteSolo(const SoloFlags& solo);
    bool isMuted(int track, int part) const;
    void toggleMute(int track, int part);
    float getTrackGainDb(int track) const;
    void setTrackGainDb(int track, float db);
    juce::String getPartSampleName(int track, int part) const;

    // Audio thread: false when no take is loaded; otherwise the block holds the take (or
    // silence when the take lock is busy or nothing plays). Never allocates or waits.
    bool renderTake(juce::AudioBuffer<float>& buffer, double outputSampleRate, float gain,
                    PluginFxRack* rack) noexcept;

    // The key name of index 0..11, and the index of a key text's root ("" or unknown: -1).
    static juce::String keyName(int index);
    static int keyRootIndex(const juce::String& keyText);
    // A shift from the origin take folded by whole octaves into -6..+6.
    static int foldSemitones(int semitones) noexcept;

private:
    void run() override;
    void runLocal();
    // The cloud service's job; its client comes with the cloud generation service.
    void runCloud();
    void runRecovery();
    // The cloud half of a recovery; it comes with the cloud generation service.
    bool recoverFromCloud(const juce::File& takeFolder);
    std::unique_ptr<CloudGenerationClient> makeCloudClient(const juce::String& baseUrl);
    // The first step of an adjustment job: false when the job ends there.
    bool runAdjustment(const juce::File& takeFolder);
    // Engine thread: turns a finished job's files into the loaded take and publishes it.
    void finishTake(const juce::File& takeFolder, const juce::var& result, const juce::var& transcription,
                    bool tracksOnly);

    struct ChildOutcome
    {
        bool started = false;
        bool cancelled = false;
        bool timedOut = false;
        int exitCode = 0;
    };
    // Runs a renderer script and polls it every pollMs; onPoll sees each pass. A cancelled
    // or timed-out child is killed with everything it started; one killed by a signal from
    // elsewhere has failed (exit code 128 + the signal).
    ChildOutcome runScript(const juce::StringArray& command, int limitMs,
                           const std::function<void()>& onPoll);
    void renderTakeDirect(juce::AudioBuffer<float>& buffer, double step, float a, float gain) noexcept;
    void addTagSample(juce::AudioBuffer<float>& buffer, int index, double takePosition, float gain) const noexcept;

    ProducerTag tag;
    mutable juce::CriticalSection statusLock;
    mutable juce::CriticalSection takeLock;
    TakeMixer takeMixer;
    juce::var heldInstrumentMix;
    juce::String statusText { "Generate a new beat using the audition renderer." };
    juce::String interpreterPath;
    juce::String generationBase;
    juce::String authorizationHeader;
    const juce::File rendererFolder;
    juce::File requestFile;
    juce::String takeAudioFile;
    juce::AudioBuffer<float> takeAudio;
    double takeSampleRate = 44100.0;
    double playPosition = 0.0;
    bool loadSavedRequest = false;
    bool adjustRequest = false;
    bool recoveryRequest = false;
    juce::var takeInfo;
    std::atomic<int> generationCount { 0 };
    std::atomic<double> playheadSeconds { 0.0 };
    std::atomic<double> takeLengthSeconds { 0.0 };
    std::atomic<bool> takeLoaded { false };
    std::atomic<bool> takePlaying { false };
    Limits limits;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NeuralBeatEngine)
};
