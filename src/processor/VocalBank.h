#pragma once

#include "mixfx/FxProcessor.h"
#include "core/SongModel.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

// One vocal lane's recording.
struct VocalTake
{
    juce::AudioBuffer<float> audio; // one channel
    std::atomic<bool> recorded { false };
    std::atomic<bool> muted { false };
    juce::String name;
    double offsetSeconds = 0.0;
    double sampleRate = 44100.0;
};

// Where a recording's audio comes from. The bank opens its own input, apart from whatever
// device plays the output, so a plug-in can record while the host owns the speakers.
class VocalInput
{
public:
    virtual ~VocalInput() = default;
    // The input's sample rate once it is open with an active channel; nothing when the
    // microphone cannot be had.
    virtual std::optional<double> open() = 0;
    virtual void startCallbacks(juce::AudioIODeviceCallback& callback) = 0;
    virtual void close(juce::AudioIODeviceCallback& callback) = 0;
};

// The system's default input device through the framework's device manager.
std::unique_ptr<VocalInput> makeDeviceVocalInput();

// Up to eight vocal lanes, each a mono take placed at an offset in song time. Three threads
// meet here: the message thread (commands, files), the input device's callback and the
// audio thread, which only ever tries the lock and leaves the vocals out of a block that
// would have to wait.
class VocalBank final : public juce::AudioIODeviceCallback
{
public:
    static constexpr int maxLanes = numVocalLanes;
    static constexpr double maxOffsetSeconds = 600.0;
    static constexpr int waveformPoints = 64;
    static constexpr int rackChannelBase = 100;
    static constexpr const char* microphoneUnavailable =
        "Microphone unavailable. Check microphone permission and input settings.";

    struct ExportedTake
    {
        int lane = 0;
        double offsetSeconds = 0.0;
        double sampleRate = 44100.0;
        juce::AudioBuffer<float> audio;
    };

    explicit VocalBank(std::unique_ptr<VocalInput> input = makeDeviceVocalInput());
    ~VocalBank() override;

    // Changes where recordings come from (tests feed their own input); stops any recording.
    void useInput(std::unique_ptr<VocalInput> source);

    int addLane();
    void clearAll();
    void clearLane(int lane);
    int getLaneCount() const noexcept { return laneCount.load(); }
    bool isValidLane(int lane) const noexcept { return lane >= 0 && lane < laneCount.load(); }
    juce::String getLaneName(int lane) const;
    double getTakeOffset(int lane) const;
    void setTakeOffset(int lane, double seconds);
    bool isLaneMuted(int lane) const noexcept;
    void toggleLaneMute(int lane) noexcept;
    bool hasAudio(int lane) const;
    double takeLengthSeconds(int lane) const;
    std::array<float, waveformPoints> getTakeWaveform(int lane) const;

    void startRecording(int lane, int loopSamples, double startSeconds);
    void stopRecording();
    int getRecordingLane() const noexcept { return recordingLane.load(); }
    juce::String getLastError() const;

    void audioDeviceIOCallbackWithContext(const float* const* inputChannelData, int numInputChannels,
                                          float* const* outputChannelData, int numOutputChannels, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart(juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}
    void captureInput(const juce::AudioBuffer<float>& input);

    // Audio thread: adds the audible lanes at the song position; each lane passes through
    // its rack channel first.
    void mixInto(juce::AudioBuffer<float>& output, double positionBeats, double tempo, double rate,
                 const SoloFlags& solo, FxProcessor* rack) noexcept;
    std::vector<ExportedTake> collectTakesForExport(const SoloFlags& solo) const;

    bool loadTake(int lane, const juce::File& file);
    juce::String saveTake(int lane, const juce::File& file) const;
    // One lane's take whole, as a project saves it: audio only when the lane holds some.
    std::optional<ExportedTake> copyTake(int lane) const;
    // Replaces one lane's audio as a whole, as an opened project hands it over.
    void setTake(int lane, juce::AudioBuffer<float> audio, double sampleRate, double offsetSeconds);

    void prepareInputBuffer(double sampleRate, int blockSize);

private:
    bool isAudible(int lane, const SoloFlags& solo) const noexcept;
    bool hasAudioLocked(int lane) const noexcept;
    ExportedTake copyTakeLocked(int lane) const;
    void installTakeLocked(int lane, juce::AudioBuffer<float>& audio, double sampleRate);
    void emptyTakeLocked(int lane, juce::AudioBuffer<float>& released);
    void finishCaptureLocked(int lane, int samples);
    void mixLaneLocked(int lane, juce::AudioBuffer<float>& output, double songSeconds, double rate, FxProcessor* rack) noexcept;

    std::unique_ptr<VocalInput> input;
    mutable juce::CriticalSection lock;
    std::array<VocalTake, maxLanes> takes;
    std::atomic<int> laneCount { 0 };
    std::atomic<int> recordingLane { -1 };
    juce::AudioBuffer<float> captureBuffer; // lock
    int captureTarget = 0;                  // lock
    int capturedSamples = 0;                // lock
    double hostSampleRate = 44100.0;
    double inputSampleRate = 44100.0;
    juce::AudioBuffer<float> mixScratch; // audio thread
    juce::String lastError;              // lock
};
