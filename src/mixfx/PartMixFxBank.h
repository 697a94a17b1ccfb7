#pragma once

#include "beat/SoundPreset.h"
#include "mixfx/StemMixFx.h"

#include <functional>
#include <memory>

// The mix chains of every part (layer) of every lane: part p of lane t runs through chain
// t of bank p, then takes its part gain. The lock guards the records and gains between the
// message thread and the processing side; the processing side only ever tries it.
class PartMixFxBank
{
public:
    // Turns a layer's sound id into its sound row (the sound tables' lookup).
    using SoundLookup = std::function<SoundPreset(const juce::String& soundId)>;

    static constexpr float minPartGainDb = -24.0f;
    static constexpr float maxPartGainDb = 12.0f;

    PartMixFxBank();
    ~PartMixFxBank();

    void resetToDefaults();
    void prepare(double sampleRate, int blockSize);
    void reset() noexcept;

    void setParams(TrackId track, int part, const StemFxParams& params);
    StemFxParams getParams(TrackId track, int part) const;
    void setPartGainDb(int track, int part, float db);
    float getPartGainDb(int track, int part) const noexcept;

    void applyLayerDefaults(const Beat& beat, const SoundLookup& findSound);
    // What the chains' delay and reverb lines hold; lines are made when a chain first needs them.
    size_t lineBytes() const noexcept;

    juce::ValueTree saveState() const;
    void loadState(const juce::ValueTree& tree);

    // The processing side, once per block: tempo, then pending records, then every part.
    void setTempo(float bpm) noexcept;
    void applyParams() noexcept;
    void process(TrackId track, int part, juce::AudioBuffer<float>& buffer) noexcept;
    // process for two parts, their chains side by side where they can run so.
    void processPair(TrackId trackA, int partA, juce::AudioBuffer<float>& bufferA, TrackId trackB, int partB,
                     juce::AudioBuffer<float>& bufferB) noexcept;
    // The same for three parts.
    void processTrio(TrackId trackA, int partA, juce::AudioBuffer<float>& bufferA, TrackId trackB, int partB,
                     juce::AudioBuffer<float>& bufferB, TrackId trackC, int partC,
                     juce::AudioBuffer<float>& bufferC) noexcept;
    bool tailHasDied(TrackId track, int part, juce::int64 quietSamples) const noexcept;
    void rest(TrackId track, int part, int numSamples) noexcept;
    int pairingKind(TrackId track, int part) const noexcept;

    juce::CriticalSection& getLock() noexcept { return lock; }

private:
    void applyPartGain(int track, int part, juce::AudioBuffer<float>& buffer) noexcept;
    static int clampPart(int part) noexcept { return juce::jlimit(0, numPartsPerTrack - 1, part); }
    static int clampTrack(int track) noexcept { return juce::jlimit(0, numTracks - 1, track); }

    juce::CriticalSection lock;
    std::array<StemMixFx, numPartsPerTrack> banks;
    // [part][track]; atomic so that the processing side reads a gain without the lock.
    std::array<std::array<std::atomic<float>, numTracks>, numPartsPerTrack> partGainDb;
};

struct PartMixFxBankDeleter
{
    void operator()(PartMixFxBank* bank) const noexcept;
};

using PartMixFxBankPtr = std::unique_ptr<PartMixFxBank, PartMixFxBankDeleter>;

PartMixFxBankPtr makePartMixFxBank();
void destroyPartMixFxBank(PartMixFxBank* bank) noexcept;
