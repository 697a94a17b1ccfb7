#pragma once

#include "mixfx/MixFx.h"
#include "mixfx/StemFxParams.h"
#include "core/SongModel.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>

// Hands every unit setting of a record to the chain it drives.
void pushIntoChain(MixFx& chain, const StemFxParams& params) noexcept;

// The notes of a beat's eight lanes per 160, clamped to 0..1: how busy the beat is.
float beatDensity(const Beat& beat) noexcept;

// The effect chains of the eight stems of a beat. Records are written on the message
// thread and reach the chains on the processing thread through `applyParams`, which
// never waits: records are copied under a short spin lock that the processing side
// only tries, and a miss leaves the change pending for the next block. Resets asked
// for from the message thread are handed over the same way, so the chains are only
// ever touched by the thread that processes them. Large and never copied.
class StemMixFx
{
public:
    using Records = std::array<StemFxParams, numTracks>;

    StemMixFx();
    ~StemMixFx();

    void prepare(double sampleRate, int blockSize);
    void applyParams() noexcept;
    void process(TrackId id, juce::AudioBuffer<float>& buffer) noexcept;
    bool tailHasDied(TrackId id, juce::int64 quietSamples) const noexcept;
    void rest(TrackId id, int numSamples) noexcept;

    StemFxParams getParams(TrackId id) const;
    void setParams(TrackId id, const StemFxParams& params);
    void setAllParams(const Records& all);
    void setTempo(float bpm) noexcept;

    void reset() noexcept;
    void resetDelays() noexcept;
    void resetReverbs() noexcept;
    void resetLimiters() noexcept;

    CompMeterSnapshot getCompMeter(TrackId id) const noexcept;
    DelayMeterSnapshot getDelayMeter(TrackId id) const noexcept;
    ReverbMeterSnapshot getReverbMeter(TrackId id) const noexcept;
    LimiterMeterSnapshot getLimiterMeter(TrackId id) const noexcept;

    juce::ValueTree saveState() const;
    void loadState(const juce::ValueTree& tree);

    void applyGenreDefaults(const juce::String& genre, const juce::String& mood, const Beat& beat);

    bool isPrepared() const noexcept { return prepared.load(); }
    bool isBypassed() const noexcept { return bypassed.load(); }
    bool isDirty() const noexcept { return dirty.load(); }

    StemMixFx(const StemMixFx&) = delete;
    StemMixFx& operator=(const StemMixFx&) = delete;

private:
    static bool inRange(TrackId id) noexcept { return trackIndex(id) >= 0 && trackIndex(id) < numTracks; }
    void pushRecords() noexcept;
    void requestReset(int bits) noexcept;
    void runPendingResets() noexcept;

    mutable juce::SpinLock recordLock;
    Records records;
    Records pushing; // the processing side's copy, read outside the spin lock
    std::array<MixFx, numTracks> chains;

    std::atomic<bool> prepared { false };
    std::atomic<bool> bypassed { false };
    std::atomic<bool> dirty { true };
    std::atomic<int> pendingResets { 0 };
};
