#pragma once

#include "mixfx/FxMath.h"
#include "mixfx/MixFxSettings.h"


// An algorithmic stereo reverb: a pre-delay with early-reflection taps, then per channel
// four series all-passes and eight parallel damped combs, cut filters, width and an
// equal-power mix. The six types are voicings of the same network.
class Reverb
{
public:
    // Sizes the lines for the rate; withLines false leaves the storage to provideLines.
    void prepare(double sampleRate, bool withLines = true);
    // From a thread other than the processing one, before settings that switch the reverb on
    // reach it. Without its lines the reverb passes its input through.
    void provideLines() { storage.provide(static_cast<size_t>(storageFloats())); }
    size_t lineBytes() const noexcept { return storage.bytes(); }
    // Whether settings (sanitized) make the reverb sound.
    static bool switchesOn(const ReverbParams& params) noexcept { return !params.bypass && params.wet > 0.0005f; }
    void set(ReverbParams params) noexcept;
    const ReverbParams& settings() const noexcept { return params; }
    void setTempo(float bpm) noexcept;

    float preDelayMs() const noexcept;
    bool shouldRun() const noexcept;
    void letTailFade() noexcept;
    // The longest way through the pre-delay, the all-passes and a comb.
    int lineSamples() const noexcept;
    bool tailCleared() const noexcept { return followers.cleared; }
    // Skips numSamples of silence once the tail has died: the lines move on as playing the
    // silence would move them, so that the pre-delay is read at the same fractions.
    void rest(int numSamples) noexcept;
    void process(float* left, float* right, int numSamples) noexcept;
    void reset() noexcept;
    ReverbMeterSnapshot meter() const noexcept;

    // For tests of the voicing.
    int combLength(int channel, int comb) const noexcept { return combs[(size_t) channel][(size_t) comb].length; }
    float combFeedback(int comb) const noexcept { return combGains[(size_t) comb]; }
    int earlyTapCount() const noexcept { return numTaps; }
    // For tests: every comb's damping state and every all-pass output flushed after each
    // sample, as the reference for flushing them less often.
    void flushEachSample(bool each) noexcept { flushEverySample = each; }

private:
    struct Line
    {
        int length = 0;
        int position = 0;
        float state = 0.0f;
    };
    struct Tap
    {
        float timeMs, gainLeft, gainRight;
    };

    void updateVoicing() noexcept;
    void updateFilters() noexcept;
    void updatePreDelayTarget() noexcept;
    // Whether the reverb is at rest, with nothing but zeros written since its lines were zeroed
    // and every state zero, and this block feeds it silence: processing then leaves the lines,
    // the states and the input as they are.
    bool fedSilenceAtRest(const float* left, const float* right, int numSamples) const noexcept;
    // Whether every smoother of the levels has come to rest; outputTarget: the output level the
    // settings ask for.
    bool levelsSettled(float outputTarget) const noexcept;
    // dampingLanes: each sample's damping amount, then one minus it, four times each; with
    // steadyDamping only the first sample's, which every sample uses. wide: the 256-bit kernels.
    void runCombs(float* lines, size_t channel, const float* input, const float* dampingAmounts,
                  const float* dampingLanes, bool steadyDamping, bool wide, float* sum, int count) noexcept;
    // runCombs for both channels at once, on the 256-bit kernels with all sixteen combs there;
    // returns false, having done nothing, where it cannot.
    bool runCombPair(float* lines, const float* const* inputs, const float* dampingAmounts, const float* dampingLanes,
                     bool steadyDamping, float* const* sums, int count) noexcept;
    // The storage holds the pre-delay, then the combs of both channels, then their all-passes.
    int storageFloats() const noexcept { return preDelaySize + 16 * combSize + 8 * allPassSize; }
    float* combLine(float* lines, size_t channel, size_t comb) const noexcept
    {
        return lines + preDelaySize + (channel * 8 + comb) * static_cast<size_t>(combSize);
    }
    float* allPassLine(float* lines, size_t channel, size_t allPass) const noexcept
    {
        return lines + preDelaySize + 16 * static_cast<size_t>(combSize)
               + (channel * 4 + allPass) * static_cast<size_t>(allPassSize);
    }

    ReverbParams params;
    float tempo = 140.0f;
    double sampleRate = 44100.0;
    fxmath::LineStorage storage;
    int preDelaySize = 0, combSize = 0, allPassSize = 0;
    int preDelayWrite = 0;
    float preDelayTarget = 0.0f, preDelay = 0.0f;

    float earlyGain = 0.0f, lateGain = 0.0f, allPassGain = 0.5f, dampingOffset = 0.0f;
    std::array<Tap, 8> taps {};
    int numTaps = 0;
    std::array<std::array<Line, 8>, 2> combs;
    std::array<float, 8> combGains {};
    std::array<std::array<Line, 4>, 2> allPasses;

    float slowSmoothing = 0.0f, fastSmoothing = 0.0f;
    float wet = 0.0f, width = 1.0f, outputGain = 1.0f, damping = 0.45f, early = 0.55f, activity = 0.0f;
    float activityTarget = 1.0f;
    std::array<float, 2> lowState {}, highState {};
    fxmath::CutFilters cuts;
    fxmath::TailFollowers followers;
    fxmath::EqualPowerMix equalPower;
    // What the meter shows, read from the message thread while this one writes.
    void publishShown() noexcept;
    fxmath::Relaxed<int> shownType = 0;
    fxmath::Relaxed<float> shownPreDelayMs = 12.0f, shownDecaySec = 1.6f, shownSize = 0.45f, shownDamping = 0.45f,
                           shownEarly = 0.55f;
    fxmath::Relaxed<float> meterLeft = 0.0f, meterRight = 0.0f;
    bool voiced = false;
    // Whether processing may have written anything but zeros to the lines since they were last
    // zeroed.
    bool linesWritten = false;
    bool flushEverySample = false;
};
