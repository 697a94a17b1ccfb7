#pragma once

#include "mixfx/FxMath.h"
#include "mixfx/MixFxSettings.h"

#include <vector>

// A two-line stereo delay, free or tempo-synced, with filtered (optionally ping-pong)
// feedback, mid/side width and an equal-power mix. Larger time changes crossfade between
// read positions instead of sweeping through the line, which would pitch the echoes.
class Delay
{
public:
    // Sizes the lines for the rate; withLines false leaves the storage to provideLines.
    void prepare(double sampleRate, bool withLines = true);
    // From a thread other than the processing one, before settings that switch the delay on
    // reach it. Without its lines the delay passes its input through.
    void provideLines() { storage.provide(2 * static_cast<size_t>(lineLength)); }
    size_t lineBytes() const noexcept { return storage.bytes(); }
    // Whether settings (sanitized) make the delay sound.
    static bool switchesOn(const DelayParams& params) noexcept { return !params.bypass && params.mix > 0.0005f; }
    void set(DelayParams params) noexcept;
    const DelayParams& settings() const noexcept { return params; }
    void setTempo(float bpm) noexcept;

    float timeMs() const noexcept;
    bool shouldRun() const noexcept;
    void letTailFade() noexcept;
    // An echo is heard within one line's length of being written.
    int lineSamples() const noexcept { return lineLength; }
    bool tailCleared() const noexcept { return followers.cleared; }
    // Skips numSamples of silence once the tail has died: the line moves on as playing the
    // silence would move it, so that later echoes are read at the same fractions.
    void rest(int numSamples) noexcept { writeIndex = fxmath::movedOn(writeIndex, numSamples, lineSamples()); }
    void process(float* left, float* right, int numSamples) noexcept;
    // process for two delays over blocks of the same length, their steady passes side by side
    // where they can be: the same samples as processing each alone.
    static void processPair(Delay& first, float* firstLeft, float* firstRight, Delay& second, float* secondLeft,
                            float* secondRight, int numSamples) noexcept;
    void reset() noexcept;
    DelayMeterSnapshot meter() const noexcept;

private:
    // process, handing its steady pass, where it has one, to steadyPass, which returns the
    // samples done.
    template <typename SteadyPassRun>
    void processWith(float* left, float* right, int numSamples, SteadyPassRun&& steadyPass) noexcept;
    void updateTime() noexcept;
    void updateFilters() noexcept;

    DelayParams params;
    float tempo = 140.0f;
    double sampleRate = 44100.0;
    // Both lines, left then right, each lineLength long.
    fxmath::LineStorage storage;
    bool linesWritten = false;
    int lineLength = 0;
    int writeIndex = 0;
    float distance = 1.0f;
    float targetDistance = 1.0f;
    float oldDistance = 1.0f;
    float fade = 1.0f;
    float fadeStep = 1.0f;
    float smoothing = 0.0f;
    float mix = 0.0f, feedback = 0.0f, width = 1.0f, outputGain = 1.0f, activity = 0.0f;
    float activityTarget = 1.0f;
    float lowA = 0.0f, lowB = 0.0f, highA = 0.0f, highB = 0.0f;
    fxmath::CutFilters cuts;
    fxmath::TailFollowers followers;
    fxmath::EqualPowerMix equalPower;
    // What the meter shows, read from the message thread while this one writes.
    void publishShown() noexcept;
    fxmath::Relaxed<float> shownMs = 375.0f, shownTempo = 140.0f, shownFeedback = 0.26f;
    fxmath::Relaxed<bool> shownSync = false, shownPingPong = false;
    fxmath::Relaxed<int> shownDivision = 3;
    fxmath::Relaxed<float> meterLeft = 0.0f, meterRight = 0.0f;
};
