#include "mixfx/Compressor.h"

#include "mixfx/FxMath.h"

namespace
{
bool near(float a, float b) noexcept { return std::abs(a - b) <= 1.0e-5f; }
} // namespace

void Compressor::prepare(double rate) noexcept
{
    sampleRate = rate > 0.0 ? rate : 44100.0;
    smoothing = fxmath::smoothingCoefficient(sampleRate, 0.005);
    updateCoefficients();
}

void Compressor::set(CompressorParams p) noexcept
{
    p.sanitize();
    if (near(p.thresholdDb, params.thresholdDb) && near(p.ratio, params.ratio) && near(p.attackMs, params.attackMs)
        && near(p.releaseMs, params.releaseMs) && near(p.makeupDb, params.makeupDb) && near(p.kneeDb, params.kneeDb)
        && near(p.mix, params.mix) && p.bypass == params.bypass)
        return;
    params = p;
    compAmount = (juce::jlimit(0.0f, 1.0f, (p.ratio - 1.0f) / 7.0f)
                  + juce::jlimit(0.0f, 1.0f, (-6.0f - p.thresholdDb) / 18.0f))
                 / 2.0f;
    updateCoefficients();
}

void Compressor::updateCoefficients() noexcept
{
    const double fs = sampleRate;
    attack = static_cast<float>(1.0 - std::exp(-1.0 / std::max(std::max(params.attackMs, 0.05f) * fs / 1000.0, 1.0)));
    release = static_cast<float>(std::exp(-1.0 / std::max(std::max(params.releaseMs, 1.0f) * fs / 1000.0, 1.0)));
    makeupTarget = std::pow(10.0f, params.makeupDb / 20.0f);
    const float knee = std::max(params.kneeDb, 0.0f);
    // A little under the knee's lower edge, so that rounding never skips a reduction.
    kneeFloor = std::pow(10.0f, (params.thresholdDb - (knee < 0.05f ? 0.0f : knee / 2.0f) - 0.01f) / 20.0f);
    activityTarget = switchedOff() ? 0.0f : 1.0f;
}

bool Compressor::switchedOff() const noexcept
{
    return params.bypass || params.mix <= 0.001f || (compAmount <= 0.01f && params.ratio <= 1.01f);
}

bool Compressor::isIdle() const noexcept
{
    return switchedOff() && activity <= 0.001f && std::abs(activity - activityTarget) <= 1.0e-4f;
}

bool Compressor::hasSettled(float level) const noexcept { return envelope <= std::min(level, kneeFloor); }

void Compressor::letHeldReductionFall() noexcept
{
    heldReductionDb *= 0.9f;
    meterReductionDb = heldReductionDb;
}

float Compressor::gainReductionDb(float levelDb, float thresholdDb, float ratio, float kneeDb) noexcept
{
    const float r = std::max(ratio, 1.0f);
    if (r <= 1.001f)
        return 0.0f;
    const float over = levelDb - thresholdDb;
    const float slope = 1.0f - 1.0f / r;
    const float width = std::max(kneeDb, 0.0f);
    if (width < 0.05f)
        return over > 0.0f ? slope * over : 0.0f;
    if (over <= -width / 2.0f)
        return 0.0f;
    if (over >= width / 2.0f)
        return slope * over;
    const float into = over + width / 2.0f;
    return slope * into * into / (2.0f * width);
}

void Compressor::process(float* left, float* right, int numSamples) noexcept
{
    float blockIn = inputPeak * 0.92f;
    float blockOut = outputPeak * 0.92f;
    float blockReduction = 0.0f;
    const int historyInterval = std::max(static_cast<int>(sampleRate / 400.0), 1);
    const float k = smoothing > 0.0f ? smoothing : 1.0f;
    const float mixSetting = juce::jlimit(0.0f, 1.0f, params.mix);

    // The running values live in locals: the compiler cannot tell that the output writes
    // leave the members alone, and would reload every one of them after each write.
    const float attackK = attack, releaseK = release, kneeStart = kneeFloor, threshold = params.thresholdDb,
                ratio = params.ratio, knee = params.kneeDb, targetMakeup = makeupTarget,
                targetActivity = activityTarget;
    float level = envelope, smoothMakeup = makeup, smoothActivity = activity, mixNow = smoothedMix;
    int counter = sampleCounter, historyAt = historyIndex;
    for (int n = 0; n < numSamples; ++n)
    {
        const float inL = left[n];
        const float inR = right != nullptr ? right[n] : inL;
        const float peak = std::max(std::abs(inL), std::abs(inR));
        blockIn = std::max(blockIn, peak);

        level = level < peak ? level + (peak - level) * attackK : peak + (level - peak) * releaseK;
        // Below the knee nothing is reduced, and the logarithm is not needed.
        const float reduction = level <= kneeStart ? 0.0f
                                                      : gainReductionDb(fxmath::gainToDb(level), threshold,
                                                                        ratio, knee);
        const float gain = reduction > 0.0f ? std::pow(10.0f, -reduction / 20.0f) : 1.0f;

        smoothMakeup += (targetMakeup - smoothMakeup) * k;
        smoothActivity += (targetActivity - smoothActivity) * k;
        mixNow += (mixSetting - mixNow) * k;

        const float w = mixNow * smoothActivity;
        const float wet = gain * smoothMakeup * w;
        const float outL = fxmath::guard(inL * wet + inL * (1.0f - w));
        left[n] = outL;
        float outR = outL;
        if (right != nullptr)
        {
            outR = fxmath::guard(inR * wet + inR * (1.0f - w));
            right[n] = outR;
        }

        blockOut = std::max(blockOut, std::max(std::abs(outL), std::abs(outR)));
        if (++counter >= historyInterval)
        {
            counter = 0;
            history[(size_t) historyAt] = reduction;
            historyAt = (historyAt + 1) % meterHistorySize;
        }
        blockReduction = std::max(blockReduction, reduction);
    }

    envelope = level;
    makeup = smoothMakeup;
    activity = smoothActivity;
    smoothedMix = mixNow;
    sampleCounter = counter;
    historyIndex = historyAt;

    updateMeters(blockIn, blockOut, blockReduction);
}

void Compressor::updateMeters(float blockIn, float blockOut, float blockReduction) noexcept
{
    heldReductionDb = std::max(heldReductionDb * 0.85f, blockReduction);
    inputPeak = blockIn;
    outputPeak = blockOut;
    meterReductionDb = heldReductionDb;
    meterInputDb = fxmath::gainToDb(inputPeak);
    meterOutputDb = fxmath::gainToDb(outputPeak);
}

void Compressor::rest(int numSamples) noexcept
{
    if (numSamples < 1)
        return;
    // The detector falls on as on silence, so that the next sound meets it where it would.
    envelope *= std::pow(release, static_cast<float>(numSamples));
    // A settled detector sits far under the knee: every history point of the silence is 0 dB.
    const int historyInterval = std::max(static_cast<int>(sampleRate / 400.0), 1);
    const int points = (sampleCounter + numSamples) / historyInterval;
    sampleCounter = (sampleCounter + numSamples) % historyInterval;
    for (int i = 0; i < std::min(points, meterHistorySize); ++i)
    {
        history[(size_t) historyIndex] = 0.0f;
        historyIndex = (historyIndex + 1) % meterHistorySize;
    }
    updateMeters(inputPeak * 0.92f, outputPeak * 0.92f, 0.0f);
}

void Compressor::reset() noexcept
{
    envelope = 0.0f;
    makeup = makeupTarget;
    activity = activityTarget;
    smoothedMix = juce::jlimit(0.0f, 1.0f, params.mix);
    heldReductionDb = 0.0f;
    inputPeak = 0.0f;
    outputPeak = 0.0f;
    sampleCounter = 0;
    meterReductionDb = 0.0f;
    meterInputDb = -100.0f;
    meterOutputDb = -100.0f;
    history.fill(0.0f);
    historyIndex = 0;
}

CompMeterSnapshot Compressor::meter() const noexcept
{
    CompMeterSnapshot snapshot;
    snapshot.gainReductionDb = meterReductionDb;
    snapshot.inputDb = meterInputDb;
    snapshot.outputDb = meterOutputDb;
    fxmath::copyOldestFirst(history, historyIndex, snapshot.history);
    snapshot.historyCount = meterHistorySize;
    return snapshot;
}
