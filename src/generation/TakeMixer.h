#pragma once

#include "core/SafeAudioFile.h"
#include "core/SongModel.h"
#include "mixfx/FxProcessor.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

// Audio that copies of a mixer share; never written once a mixer is published.
using SharedTakeAudio = std::shared_ptr<const juce::AudioBuffer<float>>;

struct TakeMixerPart
{
    int track = 0;  // lane 0..7
    int part = -1;  // index in the lane's part list; -1 stands for the whole lane
    juce::String name;
    juce::String sourceId; // key of the part in "instrument-mix.json"
    SharedTakeAudio audio; // the separated stem, or the replacement
    float db = 0.0f;
    float gain = 1.0f;     // current linear gain, smoothed toward the target
    bool mute = false;
    float groupDb = 0.0f;  // the lane's gain, carried by each of its parts
    bool groupMute = false;
    std::vector<Note> notes;
    SharedTakeAudio stemBackup; // the separated stem while a replacement plays
    juce::String replacement;
    juce::String instrument;
    juce::String pluginXml;
    juce::String pluginState;
    bool soloedOut = false;
};

// The per-part mixer of a generated take: parts that add up exactly to the take's own mix,
// each with its gain, mute, solo and replacement sound. A plain value; copies share audio.
class TakeMixer
{
public:
    static constexpr float minDb = -24.0f;
    static constexpr float maxDb = 12.0f;
    static constexpr int scratchSamples = 8192;
    static constexpr juce::int64 maxFileFrames = 172'800'000;
    // What a take, stem or replacement file may hold before it is read whole as stereo.
    static constexpr safe_audio::Limits fileLimits { 8, maxFileFrames * 2, 4000.0, 384000.0 };

    std::vector<TakeMixerPart> parts;
    SoloFlags soloState;
    SharedTakeAudio takeAudio;
    double sampleRate = 48000.0;
    int bpm = 120;
    int ticksPerQuarter = TicksPerQuarter;
    juce::AudioBuffer<float> partScratch, laneScratch;

    // Splits the take into its parts from the stems its record names. False (and no parts)
    // when the take has no residual part to carry what the stems miss, or fewer than two.
    bool buildFromTake(const juce::var& takeInfo, const juce::AudioBuffer<float>& take, double rate);

    void applyMuteSolo(const SoloFlags& solo);

    static float targetGain(const TakeMixerPart& part) noexcept;

    // partIndex >= 0: that part; -1 with track 0..7: that lane; -1 with track 8: the whole mix.
    float sampleAt(int channel, int sampleIndex, float fraction, bool useCurrentGain, int partIndex,
                   int track) const noexcept;

    // One block through the effect rack. start is the take position of the first output
    // sample, step the take samples per output sample; track filter 8 and part filter -1
    // render everything.
    void renderBlock(juce::AudioBuffer<float>& output, double start, double step, bool smooth,
                     FxProcessor& rack, int partFilter, int trackFilter) noexcept;

    // An empty file removes the part's replacement.
    bool setReplacement(int track, int part, const juce::File& audioFile, const juce::String& instrument,
                        const juce::String& pluginXml, const juce::String& pluginState);

    juce::var toVar() const;
    void fromVar(const juce::var& mix);

    bool writePartWav(const juce::File& file, int partIndex, int track) const;

    // Plays a one-shot sample at every note of a drum part and makes that its replacement.
    bool importReplacementSample(int track, int part, const juce::File& sampleFile,
                                 const juce::File& samplesFolder);
};
