#pragma once

#include "mixfx/MixFx.h"
#include "mixfx/StemFxParams.h"
#include "core/SongModel.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>
#include <limits>
#include <mutex>

// Hands every unit setting of a record to the chain it drives.
void pushIntoChain(MixFx& chain, const StemFxParams& params) noexcept;

// The notes of a beat's eight lanes per 160, clamped to 0..1: how busy the beat is.
float beatDensity(const Beat& beat) noexcept;

// The effect chains of the eight stems of a beat. Records are written on the message
// thread and reach the chains on the processing thread through `applyParams`, which
// never waits: records are copied under a short spin lock that the processing side
// only tries, and a miss leaves the change pending for the next block. Resets asked
// for from the message thread are handed over the same way, so the chains are only
// ever touched by the thread that processes them. A chain gets its delay and reverb lines
// on the writing side, when a record first switches those units on (or at prepare for the
// records already held), so the many chains a beat never uses hold none. Large and never
// copied.
class StemMixFx
{
public:
    using Records = std::array<StemFxParams, numTracks>;

    StemMixFx();
    ~StemMixFx();

    void prepare(double sampleRate, int blockSize);
    void applyParams() noexcept;
    void process(TrackId id, juce::AudioBuffer<float>& buffer) noexcept;
    // process for two chains (of this bank or of two), side by side where they can run so.
    static void processPair(StemMixFx& bankA, TrackId a, juce::AudioBuffer<float>& bufferA, StemMixFx& bankB,
                            TrackId b, juce::AudioBuffer<float>& bufferB) noexcept;
    // The same for three chains.
    static void processTrio(StemMixFx& bankA, TrackId a, juce::AudioBuffer<float>& bufferA, StemMixFx& bankB,
                            TrackId b, juce::AudioBuffer<float>& bufferB, StemMixFx& bankC, TrackId c,
                            juce::AudioBuffer<float>& bufferC) noexcept;
    bool tailHasDied(TrackId id, juce::int64 quietSamples) const noexcept;
    void rest(TrackId id, int numSamples) noexcept;
    // The chain's MixFx::pairingKind; 0 for a chain that does not run.
    int pairingKind(TrackId id) const noexcept;

    // The writing side: gives the chain the lines the record will need, ahead of the record.
    // setParams does this itself; a caller that writes under a lock the processing side
    // tries can call it first, outside that lock.
    void provideLines(TrackId id, const StemFxParams& params);
    size_t lineBytes() const noexcept;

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
    void provideLinesLocked(size_t index, const StemFxParams& params);
    void requestReset(int bits) noexcept;
    void runPendingResets() noexcept;

    // Serialises the writers' line provision with prepare; the processing side never takes it.
    std::mutex linesLock;
    bool linesSized = false;
    mutable juce::SpinLock recordLock;
    Records records;
    Records pushing; // the processing side's copy, read outside the spin lock
    std::array<MixFx, numTracks> chains;

    std::atomic<bool> prepared { false };
    std::atomic<bool> bypassed { false };
    std::atomic<bool> dirty { true };
    std::atomic<int> pendingResets { 0 };
    // The tempo last handed to every chain, on the processing side: none until the first.
    float chainTempo = std::numeric_limits<float>::quiet_NaN();
};
