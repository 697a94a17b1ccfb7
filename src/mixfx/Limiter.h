#pragma once

#include "mixfx/FxMath.h"
#include "mixfx/MixFxSettings.h"

#include <vector>

// The true-peak detector: the largest of the two newest samples and three points
// interpolated between the middle pair. `state` holds the last four inputs, newest last.
float truePeakEstimate(float sample, std::array<float, 4>& state) noexcept;

// A look-ahead peak limiter with input drive, ceiling, (auto) release, stereo link,
// optional true-peak detection, a soft clip above the ceiling and output gain.
class Limiter
{
public:
    void prepare(double sampleRate);
    void set(LimiterParams params) noexcept;
    const LimiterParams& settings() const noexcept { return params; }

    bool isIdle() const noexcept;
    // True once the gain has come back as far as silence takes it.
    bool hasSettled() const noexcept;
    int lookaheadLineSamples() const noexcept { return static_cast<int>(lineLeft.size()); }
    // How far behind its input the output runs: the look-ahead, none when bypassed (the
    // bypass fades to the input itself).
    float latencySamples() const noexcept { return params.bypass ? 0.0f : lookaheadTarget; }
    // Skips numSamples of silence once settled: the line moves on and the meters fall as
    // processing the silence would move them.
    void rest(int numSamples) noexcept;
    void letHeldReductionFall() noexcept;
    // Whether the rests have found every meter where silence leaves it, so that they only move
    // the positions on.
    bool restsWithMetersStill() const noexcept { return restsStill; }
    void process(float* left, float* right, int numSamples) noexcept;
    void reset() noexcept;
    LimiterMeterSnapshot meter() const noexcept;

private:
    void updateCoefficients() noexcept;
    float follow(float current, float target) const noexcept;
    // Peaks in: left, right; out: left, right.
    void updateMeters(std::array<float, 4> peaks, float blockReduction, bool blockOver, int numSamples) noexcept;

    LimiterParams params;
    double sampleRate = 44100.0;
    float release = 0.0f, fastRelease = 0.0f;
    float lookaheadTarget = 0.0f;
    float activityTarget = 1.0f;
    float inputGain = 1.0f, outputGain = 1.0f, ceilingGain = 0.891f, link = 1.0f, lookahead = 0.0f;
    float activity = 1.0f;
    float smoothing = 0.0f;
    float gainLeft = 1.0f, gainRight = 1.0f, linkedGain = 1.0f;
    std::vector<float> lineLeft, lineRight;
    // Whether anything wrote the lines since they were zeroed, or the meter history since a
    // reset; a reset leaves what nothing wrote as it is.
    bool linesWritten = false, historyWritten = false;
    int writeIndex = 0;
    // How many of the line's newest samples the steady pass wrote at most cleanBelow in size.
    int cleanWrites = 0;
    float cleanBelow = 0.0f;
    std::array<float, 4> peakStateLeft {}, peakStateRight {};
    float heldReductionDb = 0.0f;
    float followInLeft = 0.0f, followInRight = 0.0f, followOutLeft = 0.0f, followOutRight = 0.0f;
    int sampleCounter = 0;
    int overHold = 0;
    // How many history points in a row the rests wrote with the bits of restReduction, up to the
    // ring's size; and whether a rest has found every meter where silence leaves it (the followers
    // standing still, the held reduction and the whole ring at restReduction, no over held), so
    // that the rests after it need move only the positions and counters on.
    int restPoints = 0;
    float restReduction = 0.0f;
    bool restsStill = false;
    // What the meter shows, read from the message thread while this one writes.
    std::array<fxmath::Relaxed<float>, meterHistorySize> history {};
    fxmath::Relaxed<int> historyIndex = 0;
    fxmath::Relaxed<float> shownReductionDb = 0.0f;
    fxmath::Relaxed<float> shownInLeft = -100.0f, shownInRight = -100.0f, shownOutLeft = -100.0f, shownOutRight = -100.0f;
    fxmath::Relaxed<bool> shownOver = false;
    fxmath::Relaxed<float> shownCeilingDb = -1.0f;
};
