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

// What passes over the ceiling is bent back under 2 % above it.
inline float softClipAbove(float s, float ceiling) noexcept
{
    const float magnitude = std::abs(s);
    if (!(magnitude > ceiling))
        return s;
    const float e = magnitude - ceiling;
    return std::copysign(std::min(1.02f * ceiling, ceiling + ceiling * e / (ceiling + e + 1.0e-12f)), s);
}

// Where the gain goes in one sample while the detector stays under the ceiling.
inline float towardUnity(float current, float release, float fastRelease, bool autoRelease) noexcept
{
    return followGain(current, 1.0f, release, fastRelease, autoRelease);
}

inline float reductionDbFor(float gain) noexcept
{
    return gain >= 1.0f ? 0.0f : -std::max(20.0f * std::log10(std::max(gain, 1.0e-8f)), -60.0f);
}

#if defined(__SSE2__)
// What a block passes through while its input stays under the ceiling and the gains rest.
struct UnderCeiling
{
    float* left;
    float* right;
    float* lineLeft;
    float* lineRight;
    int len;
    float distance, in, out, gainLeft, gainRight, safe, ceiling, activity;
    // How many of the line's newest samples were written under `safe`, counted up to its length.
    int& cleanWrites;
};

// What a pass carries from one run of samples to the next: the largest magnitudes it has met,
// in lanes, and where the meter's history stands.
struct UnderCeilingMeters
{
    __m128 inLeft, inRight, outLeft, outRight;
    std::array<fxmath::Relaxed<float>, meterHistorySize>* history;
    float heldReduction;
    int historyInterval;
    // Samples to go until the next history point, and where it goes.
    int toPoint, historyAt;

    // Every point in the next `samples` samples shows the same reduction. An interval under
    // four samples puts more than one point in four.
    [[gnu::always_inline]] void advance(int samples) noexcept
    {
        for (toPoint -= samples; toPoint <= 0; toPoint += historyInterval)
        {
            (*history)[(size_t) historyAt] = heldReduction;
            historyAt = (historyAt + 1) % meterHistorySize;
        }
    }
};

// The soft clip, value by value, on lanes that hold a sample over the ceiling.
template <size_t count>
[[gnu::always_inline]] inline void softClipLanes(float (&values)[count], float ceiling) noexcept
{
    for (float& value : values)
        value = softClipAbove(value, ceiling);
}

// The four-sample steps of the steady pass, with the same operations on each value as the
// sample loop. Lane constants are built once per run.
struct FourLanes
{
    __m128 safe, ceiling, in, out, gainLeft, gainRight, wet, dry;

    explicit FourLanes(const UnderCeiling& pass) noexcept
        : safe(_mm_set1_ps(pass.safe)), ceiling(_mm_set1_ps(pass.ceiling)), in(_mm_set1_ps(pass.in)),
          out(_mm_set1_ps(pass.out)), gainLeft(_mm_set1_ps(pass.gainLeft)), gainRight(_mm_set1_ps(pass.gainRight)),
          wet(_mm_set1_ps(pass.activity)), dry(_mm_set1_ps(1.0f - pass.activity))
    {
    }

    // Writes four samples of input into the lines, unless one of them does not stay under `safe`.
    [[gnu::always_inline]] bool write(const UnderCeiling& pass, int from, int at, bool wraps,
                                      UnderCeilingMeters& meters) const noexcept
    {
        const __m128 u = _mm_mul_ps(_mm_loadu_ps(pass.left + from), in);
        const __m128 v = _mm_mul_ps(_mm_loadu_ps(pass.right + from), in);
        const __m128 magnitudeU = fxmath::magnitudes(u), magnitudeV = fxmath::magnitudes(v);
        const __m128 under = _mm_and_ps(_mm_cmple_ps(magnitudeU, safe), _mm_cmple_ps(magnitudeV, safe));
        if (_mm_movemask_ps(under) != 0xf)
            return false;
        if (wraps)
        {
            fxmath::writeLine(pass.lineLeft, pass.len, at, u);
            fxmath::writeLine(pass.lineRight, pass.len, at, v);
        }
        else
        {
            _mm_storeu_ps(pass.lineLeft + at, u);
            _mm_storeu_ps(pass.lineRight + at, v);
        }
        meters.inLeft = _mm_max_ps(meters.inLeft, magnitudeU);
        meters.inRight = _mm_max_ps(meters.inRight, magnitudeV);
        return true;
    }

    // Four samples of output from their line reads yL, yR.
    [[gnu::always_inline]] void read(const UnderCeiling& pass, int from, __m128 yL, __m128 yR, bool mayGoOver,
                                     UnderCeilingMeters& meters) const noexcept
    {
        yL = _mm_mul_ps(_mm_mul_ps(yL, gainLeft), out);
        yR = _mm_mul_ps(_mm_mul_ps(yR, gainRight), out);
        if (mayGoOver
            && _mm_movemask_ps(_mm_or_ps(_mm_cmpgt_ps(fxmath::magnitudes(yL), ceiling),
                                         _mm_cmpgt_ps(fxmath::magnitudes(yR), ceiling)))
                   != 0)
        {
            alignas(16) float clipL[4], clipR[4];
            _mm_store_ps(clipL, yL);
            _mm_store_ps(clipR, yR);
            softClipLanes(clipL, pass.ceiling);
            softClipLanes(clipR, pass.ceiling);
            yL = _mm_load_ps(clipL);
            yR = _mm_load_ps(clipR);
        }
        const __m128 inL = _mm_loadu_ps(pass.left + from);
        const __m128 inR = _mm_loadu_ps(pass.right + from);
        const __m128 outL = fxmath::guardLanes(_mm_add_ps(_mm_mul_ps(yL, wet), _mm_mul_ps(inL, dry)));
        const __m128 outR = fxmath::guardLanes(_mm_add_ps(_mm_mul_ps(yR, wet), _mm_mul_ps(inR, dry)));
        _mm_storeu_ps(pass.left + from, outL);
        _mm_storeu_ps(pass.right + from, outR);
        meters.outLeft = _mm_max_ps(meters.outLeft, fxmath::magnitudes(outL));
        meters.outRight = _mm_max_ps(meters.outRight, fxmath::magnitudes(outR));
        meters.advance(4);
    }
};

// The runs of a stretch four samples at a time: the writes from `from` until one of four does not
// stay under `safe` (returning where they stopped), and the reads of what was written.
struct FourAtATime
{
    [[gnu::always_inline]] static int write(const UnderCeiling& pass, int from, int stretchEnd, int writeAt, bool wraps,
                                            UnderCeilingMeters& meters) noexcept
    {
        const FourLanes lanes(pass);
        for (; from < stretchEnd; from += 4, writeAt += 4)
            if (!lanes.write(pass, from, writeAt, wraps, meters))
                break;
        return from;
    }

    [[gnu::always_inline]] static void read(const UnderCeiling& pass, const fxmath::RowReads& rows, int from, int end,
                                           int writeAt, bool mayGoOver, UnderCeilingMeters& meters) noexcept
    {
        const FourLanes lanes(pass);
        fxmath::RowRun reads(rows);
        for (; from < end; from += 4, writeAt += 4)
        {
            __m128 yL, yR;
            reads.readBoth(pass.lineLeft, pass.lineRight, writeAt, yL, yR);
            lanes.read(pass, from, yL, yR, mayGoOver, meters);
        }
    }
};

// FourAtATime eight samples at a time in 256-bit lanes, the same operations on each value, with
// the last four of a run as FourAtATime takes them. The runs do not wrap (a stretch that does
// holds four samples), and the largest magnitudes are told whatever the order.
struct EightAtATime
{
    [[gnu::noinline]] ZARVIK_AVX2_TARGET static int write(const UnderCeiling& pass, int from, int stretchEnd,
                                                          int writeAt, bool wraps, UnderCeilingMeters& runMeters) noexcept
    {
        // A local copy, which the line writes cannot touch.
        UnderCeilingMeters meters = runMeters;
        const FourLanes lanes(pass);
        const float* const left = pass.left;
        const float* const right = pass.right;
        float* const lineLeft = pass.lineLeft;
        float* const lineRight = pass.lineRight;
        const __m256 safe = _mm256_set1_ps(pass.safe), in = _mm256_set1_ps(pass.in);
        __m256 peakL = _mm256_setzero_ps(), peakR = peakL;
        for (; from + 8 <= stretchEnd; from += 8, writeAt += 8)
        {
            const __m256 u = _mm256_mul_ps(_mm256_loadu_ps(left + from), in);
            const __m256 v = _mm256_mul_ps(_mm256_loadu_ps(right + from), in);
            const __m256 magnitudeU = fxmath::wideMagnitudes(u), magnitudeV = fxmath::wideMagnitudes(v);
            const __m256 under = _mm256_and_ps(_mm256_cmp_ps(magnitudeU, safe, _CMP_LE_OS),
                                               _mm256_cmp_ps(magnitudeV, safe, _CMP_LE_OS));
            if (_mm256_movemask_ps(under) != 0xff)
                break;
            _mm256_storeu_ps(lineLeft + writeAt, u);
            _mm256_storeu_ps(lineRight + writeAt, v);
            peakL = _mm256_max_ps(peakL, magnitudeU);
            peakR = _mm256_max_ps(peakR, magnitudeV);
        }
        meters.inLeft = _mm_max_ps(meters.inLeft,
                                   _mm_max_ps(_mm256_castps256_ps128(peakL), _mm256_extractf128_ps(peakL, 1)));
        meters.inRight = _mm_max_ps(meters.inRight,
                                    _mm_max_ps(_mm256_castps256_ps128(peakR), _mm256_extractf128_ps(peakR, 1)));
        // The last four of the run, or the first four of eight that stopped it, which may still stay under.
        if (from < stretchEnd && lanes.write(pass, from, writeAt, wraps, meters))
            from += 4;
        runMeters = meters;
        return from;
    }

    [[gnu::noinline]] ZARVIK_AVX2_TARGET static void read(const UnderCeiling& pass, const fxmath::RowReads& rows,
                                                          int from, int end, int writeAt, bool mayGoOver,
                                                          UnderCeilingMeters& runMeters) noexcept
    {
        // A local copy, which the output writes cannot touch.
        UnderCeilingMeters meters = runMeters;
        const FourLanes lanes(pass);
        float* const left = pass.left;
        float* const right = pass.right;
        const float* const lineLeft = pass.lineLeft;
        const float* const lineRight = pass.lineRight;
        const float ceilingValue = pass.ceiling;
        const __m256 ceiling = _mm256_set1_ps(ceilingValue), out = _mm256_set1_ps(pass.out);
        const __m256 gainLeft = _mm256_set1_ps(pass.gainLeft), gainRight = _mm256_set1_ps(pass.gainRight);
        const __m256 wet = _mm256_set1_ps(pass.activity), dry = _mm256_set1_ps(1.0f - pass.activity);
        __m256 peakL = _mm256_setzero_ps(), peakR = peakL;
        fxmath::WideRowRun reads(rows);
        for (; from + 8 <= end; from += 8, writeAt += 8)
        {
            __m256 yL, yR;
            reads.readEight(lineLeft, lineRight, writeAt, writeAt + 4, yL, yR);
            yL = _mm256_mul_ps(_mm256_mul_ps(yL, gainLeft), out);
            yR = _mm256_mul_ps(_mm256_mul_ps(yR, gainRight), out);
            if (mayGoOver
                && _mm256_movemask_ps(
                       _mm256_or_ps(_mm256_cmp_ps(fxmath::wideMagnitudes(yL), ceiling, _CMP_GT_OS),
                                    _mm256_cmp_ps(fxmath::wideMagnitudes(yR), ceiling, _CMP_GT_OS)))
                       != 0)
            {
                alignas(32) float clipL[8], clipR[8];
                _mm256_store_ps(clipL, yL);
                _mm256_store_ps(clipR, yR);
                softClipLanes(clipL, ceilingValue);
                softClipLanes(clipR, ceilingValue);
                yL = _mm256_load_ps(clipL);
                yR = _mm256_load_ps(clipR);
            }
            const __m256 inL = _mm256_loadu_ps(left + from);
            const __m256 inR = _mm256_loadu_ps(right + from);
            const __m256 outL = fxmath::wideGuardLanes(_mm256_add_ps(_mm256_mul_ps(yL, wet), _mm256_mul_ps(inL, dry)));
            const __m256 outR = fxmath::wideGuardLanes(_mm256_add_ps(_mm256_mul_ps(yR, wet), _mm256_mul_ps(inR, dry)));
            _mm256_storeu_ps(left + from, outL);
            _mm256_storeu_ps(right + from, outR);
            peakL = _mm256_max_ps(peakL, fxmath::wideMagnitudes(outL));
            peakR = _mm256_max_ps(peakR, fxmath::wideMagnitudes(outR));
            meters.advance(8);
        }
        meters.outLeft = _mm_max_ps(meters.outLeft,
                                    _mm_max_ps(_mm256_castps256_ps128(peakL), _mm256_extractf128_ps(peakL, 1)));
        meters.outRight = _mm_max_ps(meters.outRight,
                                     _mm_max_ps(_mm256_castps256_ps128(peakR), _mm256_extractf128_ps(peakR, 1)));
        if (from < end)
        {
            __m128 yL, yR;
            reads.readFour(lineLeft, lineRight, writeAt, yL, yR);
            lanes.read(pass, from, yL, yR, mayGoOver, meters);
        }
        runMeters = meters;
    }
};

// The steady pass of Limiter::process, with the same operations on each value; stops before the
// first four samples that do not stay under `safe` and returns how many it has done.
template <typename Runs>
int passUnderCeilingBy(const UnderCeiling& pass, int numSamples, int& writeIndex, int& sampleCounter,
                       UnderCeilingMeters& passMeters) noexcept
{
    // A local copy, which the output writes cannot touch.
    UnderCeilingMeters meters = passMeters;
    const int len = pass.len;
    const float distance = pass.distance;
    const fxmath::RowReads rows(len, distance);
    int writeAt = writeIndex;
    // Samples to go until the next history point; a count left from longer blocks ends at the next.
    meters.toPoint = std::max(meters.historyInterval - sampleCounter, 1);
    // The line takes a stretch of input before its reads give the output: no read of the
    // stretch lies where a later sample of it writes, so they read what they would one at a time.
    // A stretch ends at the line's end, where it wraps; one that would hold less than four
    // samples takes four across it.
    const int stretch = (len - static_cast<int>(distance) - 2) / 4 * 4;
    // With every sample in the line under `safe`, every read is under it but for rounding, so
    // with the gains at most one nothing can pass the ceiling.
    const bool neverOver = pass.safe * std::max(pass.out, 1.0f) * 1.00001f < pass.ceiling;
    int clean = pass.cleanWrites;
    int from = 0;
    while (stretch >= 4 && from + 4 <= numSamples)
    {
        const int count = std::max(std::min({ numSamples - from, stretch, len - writeAt }) / 4 * 4, 4);
        const int stretchEnd = from + count;
        const bool wraps = writeAt + count > len;
        const int end = Runs::write(pass, from, stretchEnd, writeAt, wraps, meters);
        clean = std::min(clean + (end - from), len);
        const bool mayGoOver = !(neverOver && clean >= len);
        Runs::read(pass, rows, from, end, writeAt, mayGoOver, meters);
        writeAt += end - from;
        from = end;
        if (writeAt >= len)
            writeAt -= len;
        if (end < stretchEnd)
            break;
    }
    pass.cleanWrites = clean;
    writeIndex = writeAt;
    if (from > 0)
        sampleCounter = meters.historyInterval - meters.toPoint;
    passMeters = meters;
    return from;
}

[[gnu::noinline]] int passUnderCeiling(const UnderCeiling& pass, int numSamples, int& writeIndex, int& sampleCounter,
                                       UnderCeilingMeters& meters) noexcept
{
    return passUnderCeilingBy<FourAtATime>(pass, numSamples, writeIndex, sampleCounter, meters);
}

[[gnu::noinline]] int passUnderCeilingWide(const UnderCeiling& pass, int numSamples, int& writeIndex,
                                           int& sampleCounter, UnderCeilingMeters& meters) noexcept
{
    return passUnderCeilingBy<EightAtATime>(pass, numSamples, writeIndex, sampleCounter, meters);
}
#endif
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
    linesWritten = false;
    cleanWrites = size;
    cleanBelow = 0.0f;
    writeIndex = 0;
    smoothing = fxmath::smoothingCoefficient(sampleRate, 0.005);
    restsStill = false;
    updateCoefficients();
}

void Limiter::set(LimiterParams p) noexcept
{
    p.sanitize();
    params = p;
    // The ceiling the meter shows may move.
    restsStill = false;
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

namespace
{
// A meter's follower: up at once to a higher peak, down by a share per block.
float followPeak(float follower, float peak) noexcept
{
    return peak > follower ? peak : peak + (follower - peak) * 0.92f;
}
} // namespace

void Limiter::rest(int numSamples) noexcept
{
    if (numSamples < 1)
        return;
    historyWritten = true;
    writeIndex = fxmath::movedOn(writeIndex, numSamples, lookaheadLineSamples());
    // The line keeps what it holds, at other places behind the write point.
    if (cleanWrites < lookaheadLineSamples())
        cleanWrites = 0;
    const int historyInterval = std::max(numSamples / 8, 1);
    const int points = std::min((sampleCounter + numSamples) / historyInterval, meterHistorySize);
    sampleCounter = (sampleCounter + numSamples) % historyInterval;
    // A chain rests for most of a song: once the meters stand still, each history point would
    // write the value already there and every meter would take the value it holds.
    if (restsStill)
    {
        historyIndex = (historyIndex + points) % meterHistorySize;
        return;
    }
    // The gain stays where it has come back to, so each history point and the block's
    // reduction are what processing the silence would show.
    const float reduction = reductionDbFor(linkedGain);
    // Up to the ring's end, then on from its start.
    int at = historyIndex;
    for (int count = points; count > 0;)
    {
        const int run = std::min(count, meterHistorySize - at);
        std::fill_n(history.begin() + at, run, reduction);
        at = (at + run) % meterHistorySize;
        count -= run;
    }
    historyIndex = at;
    const bool sameAsBefore = fxmath::sameBits(reduction, restReduction);
    restPoints = sameAsBefore ? std::min(restPoints + points, meterHistorySize) : points;
    restReduction = reduction;
    updateMeters({}, reduction, false, numSamples);
    // The held reduction falls to the block's, which stays above the fall of itself. A follower
    // falls on silence to zero, or without flushing to the smallest denormals, which the fall
    // leaves as they are: it stands still where the next fall gives its own bits.
    const auto still = [](float follower) { return fxmath::sameBits(followPeak(follower, 0.0f), follower); };
    restsStill = restPoints == meterHistorySize && fxmath::sameBits(heldReductionDb, reduction)
                 && overHold <= 0 && still(followInLeft) && still(followInRight) && still(followOutLeft)
                 && still(followOutRight);
}

void Limiter::letHeldReductionFall() noexcept
{
    restsStill = false;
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
    linesWritten = historyWritten = true;
    restPoints = 0;
    restsStill = false;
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
    // Samples the steady pass below has done; the sample loop goes on from there.
    int from = 0;
    // The detector and the link are chosen once per block, so the loop carries no test of them.
    const auto run = [&](auto truePeakTag, auto unlinkedTag) noexcept {
        constexpr bool truePeakOn = decltype(truePeakTag)::value;
        constexpr bool unlinked = decltype(unlinkedTag)::value;
        const auto followLocal = [=](float current, float target) noexcept {
            return followGain(current, target, slowRelease, quickRelease, autoRelease);
        };
        const auto softClip = [ceiling](float s) noexcept { return softClipAbove(s, ceiling); };

        for (int n = from; n < numSamples; ++n)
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
#if defined(__SSE2__)
    // While the input stays far enough under the ceiling and the gains, the activity and the
    // look-ahead rest where they are, every sample leaves them so: the detector, the link and
    // the release compute values that change nothing, the soft clip has nothing to bend and
    // each history point shows the same reduction. What remains per sample (the line, its
    // read, the gains, the mix with the input and the peaks) runs four samples at a time with
    // the same operations on each value. Under 0.999 of the ceiling the link's rounding stays
    // below it; the true-peak estimate between four samples reaches at most 1.25 times their
    // largest magnitude, so with it the input stays under 0.75 of the ceiling.
    const auto settled = [&](float gain) {
        return fxmath::sameBits(towardUnity(gain, slowRelease, quickRelease, autoRelease), gain);
    };
    const float safe = ceiling * (truePeak ? 0.75f : 0.999f);
    const auto stateIsSafe = [safe](const std::array<float, 4>& state) {
        return std::abs(state[1]) <= safe && std::abs(state[2]) <= safe && std::abs(state[3]) <= safe;
    };
    const float nextActivity = smoothActivity + (targetActivity - smoothActivity) * coefficient;
    const bool steady = right != nullptr && numSamples >= 4 && distance >= 5.0f
                        && distance <= static_cast<float>(len - 6) && linkAmount >= 0.0f && linkAmount <= 1.0f
                        && fxmath::sameBits(nextActivity, smoothActivity)
                        && (unlinked ? settled(leftGain) && settled(rightGain) : settled(bothGain))
                        && (!truePeak || (stateIsSafe(stateLeft) && stateIsSafe(stateRight)));
    if (steady)
    {
        const float gainL = unlinked ? leftGain : bothGain;
        const float gainR = unlinked ? rightGain : bothGain;
        const float heldGain = unlinked ? std::min(leftGain, rightGain) : bothGain;
        if (safe < cleanBelow)
            cleanWrites = 0;
        cleanBelow = safe;
        UnderCeiling pass { left, right, delayedLeft, delayedRight, len,     distance,       in,
                            out,  gainL, gainR,       safe,         ceiling, smoothActivity, cleanWrites };
        const bool wide = simd::useAvx2();
        UnderCeilingMeters meters { _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(),
                                    &history, reductionDbFor(heldGain), historyInterval, 0, historyAt };
        from = wide ? passUnderCeilingWide(pass, numSamples, writeAt, counter, meters)
                    : passUnderCeiling(pass, numSamples, writeAt, counter, meters);
        historyAt = meters.historyAt;
        if (from > 0)
        {
            peakInL = fxmath::largestLane(meters.inLeft);
            peakInR = fxmath::largestLane(meters.inRight);
            peakOutL = fxmath::largestLane(meters.outLeft);
            peakOutR = fxmath::largestLane(meters.outRight);
            // The true-peak detector holds the last four inputs; the plain one leaves them be.
            if (truePeak)
                for (int i = 0; i < 4; ++i)
                {
                    const int at = (writeAt + len - 4 + i) % len;
                    stateLeft[(size_t) i] = delayedLeft[at];
                    stateRight[(size_t) i] = delayedRight[at];
                }
            leftGain = gainL;
            rightGain = gainR;
            bothGain = heldGain;
            lowestGain = std::min(lowestGain, bothGain);
        }
    }
#endif
    // The sample loop leaves no count of what it writes.
    if (from < numSamples)
        cleanWrites = 0;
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
    // Chains are reset together at a start, most of them never played: their lines and
    // history are still zero, and leaving them so spares the start a sweep through memory.
    if (linesWritten)
    {
        std::fill(lineLeft.begin(), lineLeft.end(), 0.0f);
        std::fill(lineRight.begin(), lineRight.end(), 0.0f);
    }
    linesWritten = false;
    writeIndex = 0;
    cleanWrites = lookaheadLineSamples();
    cleanBelow = 0.0f;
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
    if (historyWritten)
        history.fill(0.0f);
    historyWritten = false;
    historyIndex = 0;
    restPoints = 0;
    restsStill = false;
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
