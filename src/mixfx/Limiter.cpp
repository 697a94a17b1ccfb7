#include "mixfx/Limiter.h"

#include "mixfx/FxMath.h"

namespace
{
// The largest magnitude among the newest two samples and three points a quarter, half and
// three quarters of the way between the middle two, on the cubic through all four.
inline float peakBetween(float y0, float y1, float y2, float y3) noexcept
{
    const auto onCurve = [=](float t) {
        return std::abs(0.5f
                        * (2.0f * y1 + (y2 - y0) * t + (2.0f * y0 - 5.0f * y1 + 4.0f * y2 - y3) * t * t
                           + (3.0f * y1 - y0 - 3.0f * y2 + y3) * t * t * t));
    };
    float peak = std::max(std::abs(y2), std::abs(y3));
    peak = std::max(peak, onCurve(0.25f));
    peak = std::max(peak, onCurve(0.5f));
    return std::max(peak, onCurve(0.75f));
}

inline float pushAndEstimate(float sample, std::array<float, 4>& state) noexcept
{
    state[0] = state[1];
    state[1] = state[2];
    state[2] = state[3];
    state[3] = sample;
    return peakBetween(state[0], state[1], state[2], state[3]);
}

// The gain moving toward its target: down at once, up at the release rate, which with
// auto release speeds up the deeper the target reduction.
inline float followGain(float current, float target, float release, float fastRelease, bool autoRelease) noexcept
{
    float k = release;
    if (autoRelease)
        k += (fastRelease - k) * juce::jlimit(0.0f, 1.0f, 1.0f - target);
    const float next = target < current ? target : target + (current - target) * k;
    return fxmath::flush(next);
}

inline float reductionDbFor(float gain) noexcept
{
    return gain >= 1.0f ? 0.0f : -std::max(20.0f * std::log10(std::max(gain, 1.0e-8f)), -60.0f);
}
} // namespace

float truePeakEstimate(float sample, std::array<float, 4>& state) noexcept
{
    return pushAndEstimate(sample, state);
}

void Limiter::prepare(double rate)
{
    sampleRate = rate > 0.0 ? rate : 44100.0;
    const int size = fxmath::lineSize(sampleRate, 0.012, 16, 64);
    fxmath::resizeZeroed(lineLeft, size);
    fxmath::resizeZeroed(lineRight, size);
    writeIndex = 0;
    smoothing = fxmath::smoothingCoefficient(sampleRate, 0.005);
    updateCoefficients();
}

void Limiter::set(LimiterParams p) noexcept
{
    p.sanitize();
    params = p;
    updateCoefficients();
    // Gains and look-ahead apply at once: gliding them would let peaks through the ceiling.
    inputGain = std::pow(10.0f, p.inputDb / 20.0f);
    outputGain = std::pow(10.0f, p.outputDb / 20.0f);
    ceilingGain = std::pow(10.0f, p.ceilingDb / 20.0f);
    link = p.stereoLink;
    lookahead = lookaheadTarget;
}

void Limiter::updateCoefficients() noexcept
{
    const double fs = sampleRate;
    release = static_cast<float>(std::exp(-1.0 / std::max(std::max(params.releaseMs, 20.0f) * fs / 1000.0, 1.0)));
    fastRelease = static_cast<float>(std::exp(-1.0 / std::max(0.035 * fs, 1.0)));
    const auto len = static_cast<int>(lineLeft.size());
    const float limit = len < 5 ? 0.0f : static_cast<float>(len - 4);
    lookaheadTarget = juce::jlimit(0.0f, limit, params.lookaheadMs * static_cast<float>(fs) / 1000.0f);
    activityTarget = params.bypass ? 0.0f : 1.0f;
    shownCeilingDb = params.ceilingDb;
}

bool Limiter::isIdle() const noexcept
{
    return params.bypass && activity <= 0.001f && std::abs(activity - activityTarget) <= 1.0e-4f;
}

bool Limiter::hasSettled() const noexcept
{
    // Rounding stops the gain a hair under unity; once there, silence leaves it be.
    const auto still = [this](float gain) { return follow(gain, 1.0f) == gain; };
    return still(gainLeft) && still(gainRight) && still(linkedGain);
}

void Limiter::rest(int numSamples) noexcept
{
    if (numSamples < 1)
        return;
    writeIndex = fxmath::movedOn(writeIndex, numSamples, lookaheadLineSamples());
    // The gain stays where it has come back to, so each history point and the block's
    // reduction are what processing the silence would show.
    const float reduction = reductionDbFor(linkedGain);
    const int historyInterval = std::max(numSamples / 8, 1);
    const int points = (sampleCounter + numSamples) / historyInterval;
    sampleCounter = (sampleCounter + numSamples) % historyInterval;
    for (int i = 0; i < std::min(points, meterHistorySize); ++i)
    {
        history[(size_t) historyIndex] = reduction;
        historyIndex = (historyIndex + 1) % meterHistorySize;
    }
    updateMeters({}, reduction, false, numSamples);
}

void Limiter::letHeldReductionFall() noexcept
{
    heldReductionDb *= 0.9f;
    shownReductionDb = heldReductionDb;
}

float Limiter::follow(float current, float target) const noexcept
{
    return followGain(current, target, release, fastRelease, params.autoRelease);
}

void Limiter::process(float* left, float* right, int numSamples) noexcept
{
    const auto len = static_cast<int>(lineLeft.size());
    if (numSamples < 1 || len < 2)
        return;
    const int historyInterval = std::max(numSamples / 8, 1);
    float peakInL = 0.0f, peakInR = 0.0f, peakOutL = 0.0f, peakOutR = 0.0f, blockReduction = 0.0f;
    const float overThreshold = ceilingGain * std::pow(10.0f, 0.1f / 20.0f);
    const float coefficient = smoothing > 0.0f ? smoothing : 0.05f;
    const float ceiling = std::max(ceilingGain, 1.0e-8f);
    const float distance = juce::jlimit(0.0f, static_cast<float>(len - 2), lookahead);

    // Local copies: the compiler cannot tell that writing the output leaves them alone.
    auto stateLeft = peakStateLeft;
    auto stateRight = peakStateRight;
    const bool truePeak = params.truePeak;
    float lowestGain = 1.0f;
    float* const delayedLeft = lineLeft.data();
    float* const delayedRight = lineRight.data();
    const float targetActivity = activityTarget, in = inputGain, out = outputGain, linkAmount = link;
    const float slowRelease = release, quickRelease = fastRelease;
    const bool autoRelease = params.autoRelease;
    float smoothActivity = activity, leftGain = gainLeft, rightGain = gainRight, bothGain = linkedGain;
    int writeAt = writeIndex, counter = sampleCounter, historyAt = historyIndex;
    // The detector and the link are chosen once per block, so the loop carries no test of them.
    const auto run = [&](auto truePeakTag, auto unlinkedTag) noexcept {
        constexpr bool truePeakOn = decltype(truePeakTag)::value;
        constexpr bool unlinked = decltype(unlinkedTag)::value;
        const auto followLocal = [=](float current, float target) noexcept {
            return followGain(current, target, slowRelease, quickRelease, autoRelease);
        };
        const auto softClip = [ceiling](float s) noexcept {
            const float magnitude = std::abs(s);
            if (!(magnitude > ceiling))
                return s;
            const float e = magnitude - ceiling;
            return std::copysign(std::min(1.02f * ceiling, ceiling + ceiling * e / (ceiling + e + 1.0e-12f)), s);
        };

        for (int n = 0; n < numSamples; ++n)
        {
            smoothActivity += (targetActivity - smoothActivity) * coefficient;
            const float inL = left[n];
            const float inR = right != nullptr ? right[n] : inL;
            const float u = inL * in;
            const float v = inR * in;
            delayedLeft[writeAt] = u;
            delayedRight[writeAt] = v;

            const float dL = truePeakOn ? pushAndEstimate(u, stateLeft) : std::abs(u);
            const float dR = truePeakOn ? pushAndEstimate(v, stateRight) : std::abs(v);
            const float m = std::max(dL, dR);
            const float eL = dL + (m - dL) * linkAmount;
            const float eR = dR + (m - dR) * linkAmount;
            const float tL = eL <= ceiling ? 1.0f : ceiling / std::max(eL, 1.0e-12f);
            const float tR = eR <= ceiling ? 1.0f : ceiling / std::max(eR, 1.0e-12f);
            if constexpr (unlinked)
            {
                leftGain = followLocal(leftGain, tL);
                rightGain = followLocal(rightGain, tR);
                bothGain = std::min(leftGain, rightGain);
            }
            else
            {
                bothGain = followLocal(bothGain, std::min(tL, tR));
                leftGain = rightGain = bothGain;
            }

            const float yL = softClip(fxmath::readBehind(delayedLeft, len, writeAt, distance) * leftGain * out);
            const float yR = softClip(fxmath::readBehind(delayedRight, len, writeAt, distance) * rightGain * out);

            const float outL = fxmath::guard(yL * smoothActivity + inL * (1.0f - smoothActivity));
            const float outR = fxmath::guard(yR * smoothActivity + inR * (1.0f - smoothActivity));
            left[n] = outL;
            if (right != nullptr)
                right[n] = outR;
            if (++writeAt >= len)
                writeAt = 0;

            peakInL = std::max(peakInL, std::abs(u));
            peakInR = std::max(peakInR, std::abs(v));
            peakOutL = std::max(peakOutL, std::abs(outL));
            peakOutR = std::max(peakOutR, std::abs(outR));
            // The reduction falls as the gain rises, so the block's largest comes from its lowest
            // gain; the logarithm is taken only for that and for the history points.
            lowestGain = std::min(lowestGain, bothGain);
            if (++counter >= historyInterval)
            {
                counter = 0;
                history[(size_t) historyAt] = reductionDbFor(bothGain);
                historyAt = (historyAt + 1) % meterHistorySize;
            }
        }
    };
    const bool unlinked = linkAmount <= 0.5f;
    if (truePeak)
    {
        if (unlinked)
            run(std::true_type {}, std::true_type {});
        else
            run(std::true_type {}, std::false_type {});
    }
    else if (unlinked)
        run(std::false_type {}, std::true_type {});
    else
        run(std::false_type {}, std::false_type {});
    activity = smoothActivity;
    gainLeft = leftGain;
    gainRight = rightGain;
    linkedGain = bothGain;
    writeIndex = writeAt;
    sampleCounter = counter;
    historyIndex = historyAt;
    peakStateLeft = stateLeft;
    peakStateRight = stateRight;
    // A sample went over exactly when the block's output peak did.
    const bool blockOver = peakOutL > overThreshold || peakOutR > overThreshold;
    blockReduction = std::max(blockReduction, reductionDbFor(lowestGain));
    updateMeters({ peakInL, peakInR, peakOutL, peakOutR }, blockReduction, blockOver, numSamples);
}

void Limiter::updateMeters(std::array<float, 4> peaks, float blockReduction, bool blockOver, int numSamples) noexcept
{
    const auto followPeak = [](float follower, float peak) {
        return peak > follower ? peak : peak + (follower - peak) * 0.92f;
    };
    followInLeft = followPeak(followInLeft, peaks[0]);
    followInRight = followPeak(followInRight, peaks[1]);
    followOutLeft = followPeak(followOutLeft, peaks[2]);
    followOutRight = followPeak(followOutRight, peaks[3]);
    heldReductionDb = std::max(heldReductionDb * 0.88f, blockReduction);
    if (blockOver)
        overHold = static_cast<int>(sampleRate * 0.25);
    else if (overHold > 0)
        overHold -= numSamples;
    shownReductionDb = heldReductionDb;
    shownInLeft = fxmath::gainToDb(followInLeft);
    shownInRight = fxmath::gainToDb(followInRight);
    shownOutLeft = fxmath::gainToDb(followOutLeft);
    shownOutRight = fxmath::gainToDb(followOutRight);
    shownOver = overHold > 0;
    shownCeilingDb = params.ceilingDb;
}

void Limiter::reset() noexcept
{
    std::fill(lineLeft.begin(), lineLeft.end(), 0.0f);
    std::fill(lineRight.begin(), lineRight.end(), 0.0f);
    writeIndex = 0;
    gainLeft = gainRight = linkedGain = 1.0f;
    peakStateLeft.fill(0.0f);
    peakStateRight.fill(0.0f);
    inputGain = std::pow(10.0f, params.inputDb / 20.0f);
    outputGain = std::pow(10.0f, params.outputDb / 20.0f);
    ceilingGain = std::pow(10.0f, params.ceilingDb / 20.0f);
    link = params.stereoLink;
    lookahead = lookaheadTarget;
    activity = activityTarget;
    heldReductionDb = 0.0f;
    followInLeft = followInRight = followOutLeft = followOutRight = 0.0f;
    sampleCounter = 0;
    overHold = 0;
    shownReductionDb = 0.0f;
    shownInLeft = shownInRight = shownOutLeft = shownOutRight = -100.0f;
    shownOver = false;
    shownCeilingDb = params.ceilingDb;
    history.fill(0.0f);
    historyIndex = 0;
}

LimiterMeterSnapshot Limiter::meter() const noexcept
{
    LimiterMeterSnapshot snapshot;
    snapshot.gainReductionDb = shownReductionDb;
    snapshot.inputLeftDb = shownInLeft;
    snapshot.inputRightDb = shownInRight;
    snapshot.outputLeftDb = shownOutLeft;
    snapshot.outputRightDb = shownOutRight;
    snapshot.over = shownOver;
    snapshot.ceilingDb = shownCeilingDb;
    fxmath::copyOldestFirst(history, historyIndex, snapshot.history);
    snapshot.historyCount = meterHistorySize;
    return snapshot;
}
