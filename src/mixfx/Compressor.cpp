#include "mixfx/Compressor.h"

#include "mixfx/FxMath.h"

#include <cstring>
#include <limits>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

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

namespace
{
// A one-pole smoother whose step leaves it to the bit as it is stays there for as long as its
// target does; it usually stops a few steps short of the target, where the step rounds away.
bool smootherAtRest(float value, float target, float k) noexcept
{
    const float next = value + (target - value) * k;
    return std::memcmp(&next, &value, sizeof(float)) == 0;
}

#if defined(__SSE2__)
// fxmath::guard on four lanes: the clamp for finite values, +0 for the rest.
inline __m128 guardLanes(__m128 x) noexcept
{
    const __m128 magnitude = _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff)));
    const __m128 finite = _mm_cmple_ps(magnitude, _mm_set1_ps(std::numeric_limits<float>::max()));
    const __m128 clamped = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-4.0f)), _mm_set1_ps(4.0f));
    return _mm_and_ps(clamped, finite);
}
#endif
} // namespace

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

    const auto writeHistory = [&](float reduction) noexcept
    {
        if (++counter >= historyInterval)
        {
            counter = 0;
            history[(size_t) historyAt] = reduction;
            historyAt = (historyAt + 1) % meterHistorySize;
        }
    };

    // One sample of the gain computer, the smoothers and the mix, at detector level `at`.
    const auto step = [&](float* l, float* r, float at) noexcept
    {
        const float inL = *l;
        const float inR = r != nullptr ? *r : inL;
        // Below the knee nothing is reduced, and the logarithm is not needed.
        const float reduction = at <= kneeStart ? 0.0f
                                                : gainReductionDb(fxmath::gainToDb(at), threshold, ratio, knee);
        const float gain = reduction > 0.0f ? std::pow(10.0f, -reduction / 20.0f) : 1.0f;

        smoothMakeup += (targetMakeup - smoothMakeup) * k;
        smoothActivity += (targetActivity - smoothActivity) * k;
        mixNow += (mixSetting - mixNow) * k;

        const float w = mixNow * smoothActivity;
        const float wet = gain * smoothMakeup * w;
        const float outL = fxmath::guard(inL * wet + inL * (1.0f - w));
        *l = outL;
        float outR = outL;
        if (r != nullptr)
        {
            outR = fxmath::guard(inR * wet + inR * (1.0f - w));
            *r = outR;
        }

        blockOut = std::max(blockOut, std::max(std::abs(outL), std::abs(outR)));
        writeHistory(reduction);
        blockReduction = std::max(blockReduction, reduction);
    };

#if defined(__SSE2__)
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    // The loudest output of the quiet runs below, lane by lane: all are finite and not
    // negative, so taking the maximum in another order gives the same value.
    __m128 quietOutMax = _mm_setzero_ps();
#endif
    constexpr int span = 256, run = 8;
    float levels[span];
    for (int start = 0; start < numSamples; start += span)
    {
        const int count = std::min(span, numSamples - start);
        float* l = left + start;
        float* r = right != nullptr ? right + start : nullptr;

        // The detector is a recursion from sample to sample; everything after it is not. The
        // peaks come first, four at a time: maxps(b, a) picks as std::max(a, b) does, a NaN
        // included, and the loudest peak of the block is the same in any order since NaN
        // peaks never count.
        int n = 0;
#if defined(__SSE2__)
        __m128 loudest = _mm_set1_ps(blockIn);
        for (; n + 4 <= count; n += 4)
        {
            const __m128 inL = _mm_and_ps(_mm_loadu_ps(l + n), magnitude);
            const __m128 peak = r != nullptr ? _mm_max_ps(_mm_and_ps(_mm_loadu_ps(r + n), magnitude), inL) : inL;
            loudest = _mm_max_ps(peak, loudest);
            _mm_storeu_ps(levels + n, peak);
        }
        alignas(16) float loudestLanes[4];
        _mm_store_ps(loudestLanes, loudest);
        for (const float lane : loudestLanes)
            blockIn = std::max(blockIn, lane);
#endif
        for (; n < count; ++n)
        {
            const float inL = l[n];
            const float inR = r != nullptr ? r[n] : inL;
            const float peak = std::max(std::abs(inL), std::abs(inR));
            blockIn = std::max(blockIn, peak);
            levels[n] = peak;
        }
        for (n = 0; n < count; ++n)
        {
            const float peak = levels[n];
            level = level < peak ? level + (peak - level) * attackK : peak + (level - peak) * releaseK;
            levels[n] = level;
        }

        for (n = 0; n < count;)
        {
            const int end = std::min(n + run, count);
#if defined(__SSE2__)
            const __m128 kneeLanes = _mm_set1_ps(kneeStart);
            const bool quiet = end - n == run && smootherAtRest(smoothMakeup, targetMakeup, k)
                               && smootherAtRest(smoothActivity, targetActivity, k)
                               && smootherAtRest(mixNow, mixSetting, k)
                               && _mm_movemask_ps(_mm_and_ps(_mm_cmple_ps(_mm_loadu_ps(levels + n), kneeLanes),
                                                             _mm_cmple_ps(_mm_loadu_ps(levels + n + 4), kneeLanes)))
                                      == 0xf;
            if (quiet)
            {
                // A run below the knee with the smoothers at rest: the gain is 1 and every
                // factor stays as it is, so each sample takes the same two products and sum.
                const float w = mixNow * smoothActivity;
                const __m128 wet = _mm_set1_ps(1.0f * smoothMakeup * w);
                const __m128 dry = _mm_set1_ps(1.0f - w);
                for (int i = n; i < end; i += 4)
                {
                    const __m128 inL = _mm_loadu_ps(l + i);
                    const __m128 outL = guardLanes(_mm_add_ps(_mm_mul_ps(inL, wet), _mm_mul_ps(inL, dry)));
                    _mm_storeu_ps(l + i, outL);
                    quietOutMax = _mm_max_ps(quietOutMax, _mm_and_ps(outL, magnitude));
                    if (r != nullptr)
                    {
                        const __m128 inR = _mm_loadu_ps(r + i);
                        const __m128 outR = guardLanes(_mm_add_ps(_mm_mul_ps(inR, wet), _mm_mul_ps(inR, dry)));
                        _mm_storeu_ps(r + i, outR);
                        quietOutMax = _mm_max_ps(quietOutMax, _mm_and_ps(outR, magnitude));
                    }
                }
                if (counter >= 0 && counter + run < historyInterval)
                    counter += run; // no history point falls in this run
                else
                    for (int i = n; i < end; ++i)
                        writeHistory(0.0f);
                n = end;
                continue;
            }
#endif
            for (; n < end; ++n)
                step(l + n, r != nullptr ? r + n : nullptr, levels[n]);
        }
    }
#if defined(__SSE2__)
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, quietOutMax);
    for (const float lane : lanes)
        blockOut = std::max(blockOut, lane);
#endif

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
