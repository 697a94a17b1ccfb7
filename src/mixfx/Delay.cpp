#include "mixfx/Delay.h"

#include "mixfx/FxMath.h"

void Delay::prepare(double rate)
{
    sampleRate = rate > 0.0 ? rate : 44100.0;
    const int size = fxmath::lineSize(sampleRate, 2.05, 8, 64);
    fxmath::resizeZeroed(lineA, size);
    fxmath::resizeZeroed(lineB, size);
    writeIndex = 0;
    smoothing = fxmath::smoothingCoefficient(sampleRate, 0.005);
    fadeStep = 1.0f / static_cast<float>(std::max(0.008 * sampleRate, 1.0));
    updateTime();
    updateFilters();
}

void Delay::set(DelayParams p) noexcept
{
    p.sanitize();
    const bool timeChanged = std::abs(p.timeMs - params.timeMs) > 1.0e-5f || p.sync != params.sync
                             || p.division != params.division;
    const bool filtersChanged = std::abs(p.lowCutHz - params.lowCutHz) > 1.0e-5f
                                || std::abs(p.highCutHz - params.highCutHz) > 1.0e-5f;
    params = p;
    activityTarget = (p.bypass || p.mix <= 0.0005f) ? 0.0f : 1.0f;
    if (activityTarget == 0.0f)
    {
        // Switching off stops the echoes on the next sample; a fade would smear the tail.
        activity = 0.0f;
        mix = 0.0f;
    }
    if (timeChanged)
        updateTime();
    if (filtersChanged)
        updateFilters();
}

void Delay::setTempo(float bpm) noexcept
{
    tempo = bpm;
    if (params.sync)
        updateTime();
}

float Delay::timeMs() const noexcept
{
    return params.sync ? static_cast<float>(delayMsFor(tempo, params.division)) : params.timeMs;
}

void Delay::updateTime() noexcept
{
    const auto len = static_cast<int>(lineA.size());
    float d = timeMs() * static_cast<float>(sampleRate) / 1000.0f;
    d = d < 1.0f ? 1.0f : std::min(d, static_cast<float>(std::max(len - 4, 1)));
    if (std::abs(d - targetDistance) > 0.005f * static_cast<float>(sampleRate) || fade < 0.999f)
    {
        oldDistance = distance;
        fade = 0.0f;
    }
    targetDistance = d;
    distance = d;
    shownMs = timeMs();
}

void Delay::updateFilters() noexcept
{
    cuts.update(params.lowCutHz, params.highCutHz, sampleRate);
}

bool Delay::shouldRun() const noexcept
{
    return (!params.bypass && params.mix > 0.0005f) || activity > 0.001f
           || std::abs(activity - activityTarget) > 1.0e-4f || mix > 0.001f;
}

void Delay::letTailFade() noexcept
{
    if (followers.fadeWhileIdle(1.0e-7f, 1.0e-8f))
        reset();
}

void Delay::process(float* left, float* right, int numSamples) noexcept
{
    followers.cleared = false;
    const auto len = static_cast<int>(lineA.size());
    if (len < 2)
        return;
    const float outputTarget = std::pow(10.0f, params.outputDb / 20.0f);
    for (int n = 0; n < numSamples; ++n)
    {
        if (fade < 1.0f)
            fade = std::min(fade + fadeStep, 1.0f);
        mix += (params.mix - mix) * smoothing;
        feedback += (params.feedback - feedback) * smoothing;
        width += (params.width - width) * smoothing;
        outputGain += (outputTarget - outputGain) * smoothing;
        activity += (activityTarget - activity) * smoothing;

        float a = fxmath::readBehind(lineA, writeIndex, distance);
        float b = fxmath::readBehind(lineB, writeIndex, distance);
        if (fade < 0.999f)
        {
            const float t = fade * fxmath::halfPi;
            a = fxmath::readBehind(lineA, writeIndex, oldDistance) * std::cos(t) + a * std::sin(t);
            b = fxmath::readBehind(lineB, writeIndex, oldDistance) * std::cos(t) + b * std::sin(t);
        }
        if (cuts.lowOn)
        {
            lowA += (a - lowA) * cuts.lowCoefficient;
            a -= lowA;
            lowB += (b - lowB) * cuts.lowCoefficient;
            b -= lowB;
        }
        if (cuts.highOn)
        {
            highA += (a - highA) * cuts.highCoefficient;
            a = highA;
            highB += (b - highB) * cuts.highCoefficient;
            b = highB;
        }

        const float inL = left[n];
        const float inR = right != nullptr ? right[n] : inL;
        const float f = juce::jlimit(0.0f, 0.95f, feedback);
        lineA[(size_t) writeIndex] = fxmath::guard(inL + f * (params.pingPong ? b : a));
        lineB[(size_t) writeIndex] = fxmath::guard(inR + f * (params.pingPong ? a : b));
        if (++writeIndex >= len)
            writeIndex = 0;

        equalPower.setAngle(juce::jlimit(0.0f, 1.0f, mix) * activity * fxmath::halfPi);
        const float wetGain = equalPower.wet;
        const float dryGain = equalPower.dry;
        const float mid = (a + b) * 0.5f;
        const float side = (a - b) * 0.5f * width;
        const float wetLeft = (mid + side) * outputGain;
        const float wetRight = (mid - side) * outputGain;
        left[n] = fxmath::guard(wetGain * wetLeft + dryGain * inL);
        if (right != nullptr)
            right[n] = fxmath::guard(wetGain * wetRight + dryGain * inR);

        followers.left = std::max(followers.left * 0.995f, std::abs(wetLeft) * wetGain);
        followers.right = std::max(followers.right * 0.995f, std::abs(wetRight) * wetGain);
    }
    followers.left = fxmath::flush(followers.left);
    followers.right = fxmath::flush(followers.right);
    meterLeft = juce::jlimit(0.0f, 1.0f, followers.left);
    meterRight = juce::jlimit(0.0f, 1.0f, followers.right);
    shownMs = timeMs();
}

void Delay::reset() noexcept
{
    std::fill(lineA.begin(), lineA.end(), 0.0f);
    std::fill(lineB.begin(), lineB.end(), 0.0f);
    writeIndex = 0;
    lowA = lowB = highA = highB = 0.0f;
    followers.left = followers.right = meterLeft = meterRight = 0.0f;
    mix = params.mix;
    feedback = params.feedback;
    width = params.width;
    outputGain = std::pow(10.0f, params.outputDb / 20.0f);
    activity = activityTarget;
    fade = 1.0f;
}

DelayMeterSnapshot Delay::meter() const noexcept
{
    return { shownMs, params.sync, params.division, tempo, params.feedback, params.pingPong, meterLeft, meterRight };
}
