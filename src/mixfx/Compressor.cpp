#include "mixfx/Compressor.h"

#include "core/FastMath.h"
#include "core/SimdDispatch.h"
#include "mixfx/FxMath.h"

#include <cstring>
#include <limits>

#if defined(__SSE2__)
 #include <immintrin.h>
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

namespace
{
// The static curve's constants, worked out once for a run of samples.
struct Curve
{
    float threshold, slope, width, halfWidth, doubleWidth;
    bool flat;

    Curve(float thresholdDb, float ratio, float kneeDb) noexcept
        : threshold(thresholdDb), slope(1.0f - 1.0f / std::max(ratio, 1.0f)), width(std::max(kneeDb, 0.0f)),
          halfWidth(width / 2.0f), doubleWidth(2.0f * width), flat(std::max(ratio, 1.0f) <= 1.001f)
    {
    }

    float reductionDb(float levelDb) const noexcept
    {
        if (flat)
            return 0.0f;
        const float over = levelDb - threshold;
        if (width < 0.05f)
            return over > 0.0f ? slope * over : 0.0f;
        if (over <= -halfWidth)
            return 0.0f;
        if (over >= halfWidth)
            return slope * over;
        const float into = over + halfWidth;
        return slope * into * into / doubleWidth;
    }
};
} // namespace

float Compressor::gainReductionDb(float levelDb, float thresholdDb, float ratio, float kneeDb) noexcept
{
    return Curve(thresholdDb, ratio, kneeDb).reductionDb(levelDb);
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

// std::max(a, b) without a branch: maxss(b, a) picks (b > a) ? b : a, just as std::max picks
// (a < b) ? b : a, a NaN included. Which channel is the louder changes all the time, and a
// branch on it would be mispredicted half the time.
inline float larger(float a, float b) noexcept
{
#if defined(__SSE2__)
    return _mm_cvtss_f32(_mm_max_ss(_mm_set_ss(b), _mm_set_ss(a)));
#else
    return std::max(a, b);
#endif
}


#if defined(__SSE2__)
// Curve::reductionDb in every lane of a four- or eight-lane register, with its operations on
// every value and its choices made by masks: a NaN level takes the knee's formula, as it does
// there. The registers come and go by reference: by value, an eight-lane one would be passed
// to a function built for the baseline processor.
template <typename Lanes>
[[gnu::always_inline]] inline void reductionDbLanes(const Curve& curve, const Lanes& levelDb, Lanes& reduction) noexcept
{
    using Mask = decltype(levelDb > levelDb);
    if (curve.flat)
    {
        reduction = Lanes {};
        return;
    }
    const Lanes over = levelDb - curve.threshold;
    const Lanes above = curve.slope * over;
    if (curve.width < 0.05f)
    {
        reduction = (Lanes) ((over > Lanes {}) & (Mask) above);
        return;
    }
    const Lanes into = over + curve.halfWidth;
    const Lanes inKnee = curve.slope * into * into / curve.doubleWidth;
    const Mask high = over >= curve.halfWidth;
    const Mask low = over <= -curve.halfWidth;
    reduction = (Lanes) (~low & ((high & (Mask) above) | (~high & (Mask) inKnee)));
}

// Lanes whose bit is set in the four low bits of `bits`, as masks.
__m128 laneMasks(int bits) noexcept
{
    const __m128i each = _mm_setr_epi32(1, 2, 4, 8);
    return _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(_mm_set1_epi32(bits), each), each));
}

// work(i) for each lane i of eight whose bit is set. Mostly the whole run lies over the
// floor, or reduces: then no lane is tested; otherwise only the lanes set are visited.
template <typename Work>
[[gnu::always_inline]] inline void forLanes(int bits, Work&& work) noexcept
{
    if (bits == 0xff)
        for (int i = 0; i < 8; ++i)
            work(i);
    else
        for (auto left = (unsigned) bits; left != 0; left &= left - 1)
            work(__builtin_ctz(left));
}

// The gain computer up to its powers on the samples of a run whose detector lies over the
// knee floor (bits of `over`); the others reduce nothing. Gives back the bits of the samples
// that reduce, whose gains are 10^powers[i]; the logarithms go lane by lane.
[[gnu::always_inline]] inline int reduceToPowers(const Curve& curve, const float* levels, int over, float* reductions,
                                                 float* powers, float& blockReduction) noexcept
{
    alignas(16) float logs[8] {};
    forLanes(over, [&](int i) noexcept { logs[i] = std::log10(std::max(levels[i], 1.0e-8f)); });
    int reduces = 0;
    __m128 largest = _mm_setzero_ps();
#pragma GCC unroll 2
    for (int h = 0; h < 8; h += 4)
    {
        // fxmath::gainToDb after its logarithm: maxps(-100, x) picks as std::max(x, -100) does.
        const __m128 levelDb = _mm_max_ps(_mm_set1_ps(-100.0f), _mm_mul_ps(_mm_set1_ps(20.0f), _mm_load_ps(logs + h)));
        __m128 curveReduction;
        reductionDbLanes(curve, levelDb, curveReduction);
        const __m128 reduction = _mm_and_ps(laneMasks(over >> h), curveReduction);
        _mm_store_ps(reductions + h, reduction);
        _mm_store_ps(powers + h, _mm_div_ps(_mm_xor_ps(reduction, _mm_set1_ps(-0.0f)), _mm_set1_ps(20.0f)));
        reduces |= _mm_movemask_ps(_mm_cmpgt_ps(reduction, _mm_setzero_ps())) << h;
        largest = _mm_max_ps(reduction, largest); // a NaN reduction never counts
    }
    // The reductions are +0 or more, so their largest is the same in any order.
    blockReduction = larger(blockReduction, fxmath::largestLane(largest));
    return reduces;
}

// The whole gain computer on a run (see reduceToPowers), its powers lane by lane. Out of line:
// the C library's calls would otherwise make the run's loop save and restore its registers
// around them.
[[gnu::noinline]] float reduceOverKnee(const Curve& curve, const float* levels, int over, float* reductions,
                                       float* gains, float blockReduction) noexcept
{
    alignas(16) float powers[8];
    const int reduces = reduceToPowers(curve, levels, over, reductions, powers, blockReduction);
    _mm_storeu_ps(gains, _mm_set1_ps(1.0f));
    _mm_storeu_ps(gains + 4, _mm_set1_ps(1.0f));
    forLanes(reduces, [&](int i) noexcept { gains[i] = std::pow(10.0f, powers[i]); });
    return blockReduction;
}

// The C library's 10^p (std::pow(10.0f, p)) for the gains of reductions (p < 0), eight at a
// time. e^(f ln 2) 2^k for p log2 10 = k + f, k its nearest integer, worked out in doubles,
// lies within a relative 2e-14 of the true power, and the library's float within 0.502 units
// in its last place. So where the double lies closer than 0.497 units to its nearest float,
// that float is the library's: this was checked against the library on every float p from
// the negative one nearest 0 down to -38. The rest, a few in a thousand, and the gains under
// the smallest normal float or on a power of two, which the check left out, are asked of the
// library, so that the gains are the library's to the bit.
namespace tenToThe
{
constexpr double log2Of10 = 3.32192809488736234787;
constexpr double ln2 = 0.69314718055994530942;
// Adding it to a double of magnitude under 2^51 rounds that to an integer, which then sits in
// the sum's low bits.
using fastmath::detail::roundingShift;
// The series e^u = 1 + u + u^2 / 2 + ... to u^11 / 11!, under 1e-14 for |u| <= ln 2 / 2: its
// k-th term's factor 1/k!, from the program's own e^x.
constexpr int terms = 12;
constexpr double series(int k)
{
    using fastmath::detail::exponentTerms;
    return exponentTerms[std::size(exponentTerms) - 1 - (size_t) k];
}
constexpr double agreeingUnits = 0.497;

// 10^p for four floats of p >= -38, in doubles.
ZARVIK_AVX2_TARGET inline __m256d powers(__m128 p) noexcept
{
    const __m256d t = _mm256_max_pd(_mm256_mul_pd(_mm256_cvtps_pd(p), _mm256_set1_pd(log2Of10)), _mm256_set1_pd(-200.0));
    const __m256d shifted = _mm256_add_pd(t, _mm256_set1_pd(roundingShift));
    const __m256d u = _mm256_mul_pd(_mm256_sub_pd(t, _mm256_sub_pd(shifted, _mm256_set1_pd(roundingShift))),
                                    _mm256_set1_pd(ln2));
    // The series by pairs of terms, then pairs of those, ... (Estrin's scheme): a few
    // dependent steps instead of one for each term.
    static_assert(terms == 12, "the scheme below sums twelve terms");
    const auto pairOf = [u](int k) ZARVIK_AVX2_TARGET __attribute__((always_inline))
    {
        return _mm256_add_pd(_mm256_set1_pd(series(k)), _mm256_mul_pd(_mm256_set1_pd(series(k + 1)), u));
    };
    const __m256d u2 = _mm256_mul_pd(u, u), u4 = _mm256_mul_pd(u2, u2), u8 = _mm256_mul_pd(u4, u4);
    const __m256d to3 = _mm256_add_pd(pairOf(0), _mm256_mul_pd(pairOf(2), u2));
    const __m256d to7 = _mm256_add_pd(pairOf(4), _mm256_mul_pd(pairOf(6), u2));
    const __m256d to11 = _mm256_add_pd(pairOf(8), _mm256_mul_pd(pairOf(10), u2));
    const __m256d sum = _mm256_add_pd(_mm256_add_pd(to3, _mm256_mul_pd(to7, u4)), _mm256_mul_pd(to11, u8));
    // 2^k from k in the shifted sum's low bits.
    const __m256i scale =
        _mm256_slli_epi64(_mm256_add_epi64(_mm256_castpd_si256(shifted), _mm256_set1_epi64x(1023)), 52);
    return _mm256_mul_pd(sum, _mm256_castsi256_pd(scale));
}

// Bits of the four floats `rounded` of `exact` that lie closer than agreeingUnits to it and
// are normal floats other than powers of two.
ZARVIK_AVX2_TARGET inline int agreeing(__m256d exact, __m128 rounded) noexcept
{
    const __m128i bits = _mm_castps_si128(rounded);
    const __m128i exponent = _mm_and_si128(bits, _mm_set1_epi32(0x7f800000));
    const __m128i significand = _mm_and_si128(bits, _mm_set1_epi32(0x007fffff));
    const __m128i zero = _mm_setzero_si128();
    const __m128i plain = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi32(exponent, zero), _mm_cmpeq_epi32(significand, zero)),
                                           _mm_set1_epi32(-1));
    // One unit in the last place of a float is its power of two over 2^23.
    const __m256d unit = _mm256_mul_pd(_mm256_cvtps_pd(_mm_castsi128_ps(exponent)), _mm256_set1_pd(0x1p-23));
    const __m256d away = _mm256_andnot_pd(_mm256_set1_pd(-0.0), _mm256_sub_pd(exact, _mm256_cvtps_pd(rounded)));
    const __m256d close = _mm256_cmp_pd(away, _mm256_mul_pd(unit, _mm256_set1_pd(agreeingUnits)), _CMP_LT_OQ);
    return _mm256_movemask_pd(close) & _mm_movemask_ps(_mm_castsi128_ps(plain));
}
} // namespace tenToThe

// Lanes whose bit is set in `bits`, as masks.
ZARVIK_AVX2_TARGET inline __m256 wideLaneMasks(int bits) noexcept
{
    const __m256i each = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
    return _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_and_si256(_mm256_set1_epi32(bits), each), each));
}

// reduceToPowers with the run's eight lanes in one register instead of two halves. The
// largest reduction is taken over the lanes in another order: they are +0 or more once a NaN
// has been passed over (maxps gives its second operand then), so it is the same value.
[[gnu::always_inline]] ZARVIK_AVX2_TARGET inline int wideReduceToPowers(const Curve& curve, const float* levels,
                                                                        int over, float* reductions, float* powers,
                                                                        float& blockReduction) noexcept
{
    alignas(32) float logs[8] {};
    forLanes(over, [&](int i) noexcept { logs[i] = std::log10(std::max(levels[i], 1.0e-8f)); });
    const __m256 levelDb =
        _mm256_max_ps(_mm256_set1_ps(-100.0f), _mm256_mul_ps(_mm256_set1_ps(20.0f), _mm256_load_ps(logs)));
    __m256 curveReduction;
    reductionDbLanes(curve, levelDb, curveReduction);
    const __m256 reduction = _mm256_and_ps(wideLaneMasks(over), curveReduction);
    _mm256_store_ps(reductions, reduction);
    _mm256_store_ps(powers, _mm256_div_ps(_mm256_xor_ps(reduction, _mm256_set1_ps(-0.0f)), _mm256_set1_ps(20.0f)));
    const __m256 largest = _mm256_max_ps(reduction, _mm256_setzero_ps());
    blockReduction = larger(blockReduction, fxmath::largestLane(_mm_max_ps(_mm256_extractf128_ps(largest, 1),
                                                                           _mm256_castps256_ps128(largest))));
    return _mm256_movemask_ps(_mm256_cmp_ps(reduction, _mm256_setzero_ps(), _CMP_GT_OS));
}

// reduceOverKnee with the powers worked out eight at a time where they are sure to give the
// library's.
[[gnu::noinline]] ZARVIK_AVX2_TARGET float reduceOverKneeWide(const Curve& curve, const float* levels, int over,
                                                              float* reductions, float* gains,
                                                              float blockReduction) noexcept
{
    alignas(32) float powers[8];
    const int reduces = wideReduceToPowers(curve, levels, over, reductions, powers, blockReduction);
    if (reduces == 0)
    {
        _mm256_storeu_ps(gains, _mm256_set1_ps(1.0f));
        return blockReduction;
    }
    const __m256 p = _mm256_load_ps(powers);
    // Lanes under -38 (or not a number) take the library's power; the others' are worked out.
    const int inRange = _mm256_movemask_ps(_mm256_cmp_ps(p, _mm256_set1_ps(-38.0f), _CMP_GE_OQ));
    const __m256 bounded = _mm256_max_ps(p, _mm256_set1_ps(-38.0f));
    const __m256d low = tenToThe::powers(_mm256_castps256_ps128(bounded));
    const __m256d high = tenToThe::powers(_mm256_extractf128_ps(bounded, 1));
    const __m128 roundedLow = _mm256_cvtpd_ps(low), roundedHigh = _mm256_cvtpd_ps(high);
    const int sure = (tenToThe::agreeing(low, roundedLow) | tenToThe::agreeing(high, roundedHigh) << 4) & inRange;
    const __m256 worked = _mm256_set_m128(roundedHigh, roundedLow);
    _mm256_storeu_ps(gains, _mm256_blendv_ps(_mm256_set1_ps(1.0f), worked, wideLaneMasks(reduces)));
    forLanes(reduces & ~sure, [&](int i) noexcept { gains[i] = std::pow(10.0f, powers[i]); });
    return blockReduction;
}
#endif
} // namespace

#if defined(__SSE2__)
namespace
{
// A run of eight samples of both channels in four-lane registers. The loudest input and output
// of the runs are kept lane by lane: a NaN peak never counts and outputs are finite, so the
// maximum is the same in any order and in any number of lanes. They stay in memory: held in
// registers they would be saved and restored around every call of the step-by-step path's
// logarithm and power.
struct NarrowLanes
{
    static constexpr auto reduce = reduceOverKnee;

    __m128 inL0, inL1, inR0, inR1;
    alignas(16) float loudestIn[4] {}, loudestOut[4] {};

    // Peaks are taken as std::max(|l|, |r|): maxps(b, a) picks as std::max(a, b) does, a NaN included.
    [[gnu::always_inline]] void load(const float* l, const float* r, float* peaks) noexcept
    {
        inL0 = _mm_loadu_ps(l);
        inL1 = _mm_loadu_ps(l + 4);
        inR0 = r != nullptr ? _mm_loadu_ps(r) : inL0;
        inR1 = r != nullptr ? _mm_loadu_ps(r + 4) : inL1;
        const __m128 peak0 = _mm_max_ps(fxmath::magnitudes(inR0), fxmath::magnitudes(inL0));
        const __m128 peak1 = _mm_max_ps(fxmath::magnitudes(inR1), fxmath::magnitudes(inL1));
        _mm_store_ps(loudestIn, _mm_max_ps(peak1, _mm_max_ps(peak0, _mm_load_ps(loudestIn))));
        _mm_store_ps(peaks, peak0);
        _mm_store_ps(peaks + 4, peak1);
    }

    // Bit i set where levels[i] is over `floor` or NaN.
    [[gnu::always_inline]] static int overFloor(const float* levels, float floor) noexcept
    {
        const __m128 lanes = _mm_set1_ps(floor);
        return _mm_movemask_ps(_mm_cmpnle_ps(_mm_load_ps(levels), lanes))
               | _mm_movemask_ps(_mm_cmpnle_ps(_mm_load_ps(levels + 4), lanes)) << 4;
    }

    [[gnu::always_inline]] void mixLanes(__m128 in, __m128 wet, float* out) noexcept
    {
        const __m128 mixed = fxmath::guardLanes(_mm_add_ps(_mm_mul_ps(in, wet), _mm_mul_ps(in, dry)));
        _mm_storeu_ps(out, mixed);
        _mm_store_ps(loudestOut, _mm_max_ps(_mm_load_ps(loudestOut), fxmath::magnitudes(mixed)));
    }

    // The makeup and mix factors, held while the smoothers rest.
    __m128 makeup, weight, unreducedWet, dry;

    [[gnu::always_inline]] void holdFactors(float makeupNow, float w) noexcept
    {
        makeup = _mm_set1_ps(makeupNow);
        weight = _mm_set1_ps(w);
        unreducedWet = _mm_set1_ps(1.0f * makeupNow * w);
        dry = _mm_set1_ps(1.0f - w);
    }

    [[gnu::always_inline]] void mix(float* l, float* r, __m128 wet0, __m128 wet1) noexcept
    {
        mixLanes(inL0, wet0, l);
        mixLanes(inL1, wet1, l + 4);
        if (r != nullptr)
        {
            mixLanes(inR0, wet0, r);
            mixLanes(inR1, wet1, r + 4);
        }
    }

    // Every sample's gain is 1.
    [[gnu::always_inline]] void mixUnreduced(float* l, float* r) noexcept { mix(l, r, unreducedWet, unreducedWet); }

    // Sample i's wet factor is gains[i] * makeup * w.
    [[gnu::always_inline]] void mix(float* l, float* r, const float* gains) noexcept
    {
        mix(l, r, _mm_mul_ps(_mm_mul_ps(_mm_load_ps(gains), makeup), weight),
            _mm_mul_ps(_mm_mul_ps(_mm_load_ps(gains + 4), makeup), weight));
    }

    void finish(float& blockIn, float& blockOut) const noexcept
    {
        for (int i = 0; i < 4; ++i)
        {
            blockIn = larger(blockIn, loudestIn[i]);
            blockOut = larger(blockOut, loudestOut[i]);
        }
    }
};

// The same run in eight-lane registers, with the same operation on every value.
struct WideLanes
{
    static constexpr auto reduce = reduceOverKneeWide;

    __m256 inL, inR, loudestIn, loudestOut;

    ZARVIK_AVX2_TARGET WideLanes() noexcept
        : inL(_mm256_setzero_ps()), inR(inL), loudestIn(inL), loudestOut(inL), makeup(inL), weight(inL),
          unreducedWet(inL), dry(inL)
    {
    }

    ZARVIK_AVX2_TARGET void load(const float* l, const float* r, float* peaks) noexcept
    {
        inL = _mm256_loadu_ps(l);
        inR = r != nullptr ? _mm256_loadu_ps(r) : inL;
        const __m256 peak = _mm256_max_ps(fxmath::wideMagnitudes(inR), fxmath::wideMagnitudes(inL));
        loudestIn = _mm256_max_ps(peak, loudestIn);
        _mm256_store_ps(peaks, peak);
    }

    ZARVIK_AVX2_TARGET static int overFloor(const float* levels, float floor) noexcept
    {
        return _mm256_movemask_ps(_mm256_cmp_ps(_mm256_load_ps(levels), _mm256_set1_ps(floor), _CMP_NLE_UQ));
    }

    ZARVIK_AVX2_TARGET void mixLanes(__m256 in, __m256 wet, float* out) noexcept
    {
        const __m256 mixed =
            fxmath::wideGuardLanes(_mm256_add_ps(_mm256_mul_ps(in, wet), _mm256_mul_ps(in, dry)));
        _mm256_storeu_ps(out, mixed);
        loudestOut = _mm256_max_ps(loudestOut, fxmath::wideMagnitudes(mixed));
    }

    __m256 makeup, weight, unreducedWet, dry;

    ZARVIK_AVX2_TARGET void holdFactors(float makeupNow, float w) noexcept
    {
        makeup = _mm256_set1_ps(makeupNow);
        weight = _mm256_set1_ps(w);
        unreducedWet = _mm256_set1_ps(1.0f * makeupNow * w);
        dry = _mm256_set1_ps(1.0f - w);
    }

    ZARVIK_AVX2_TARGET void mix(float* l, float* r, __m256 wet) noexcept
    {
        mixLanes(inL, wet, l);
        if (r != nullptr)
            mixLanes(inR, wet, r);
    }

    ZARVIK_AVX2_TARGET void mixUnreduced(float* l, float* r) noexcept { mix(l, r, unreducedWet); }

    ZARVIK_AVX2_TARGET void mix(float* l, float* r, const float* gains) noexcept
    {
        mix(l, r, _mm256_mul_ps(_mm256_mul_ps(_mm256_load_ps(gains), makeup), weight));
    }

    ZARVIK_AVX2_TARGET void finish(float& blockIn, float& blockOut) const noexcept
    {
        alignas(32) float in[8], out[8];
        _mm256_store_ps(in, loudestIn);
        _mm256_store_ps(out, loudestOut);
        for (int i = 0; i < 8; ++i)
        {
            blockIn = larger(blockIn, in[i]);
            blockOut = larger(blockOut, out[i]);
        }
    }
};
} // namespace
#endif

// One block's pass, its running values in locals: the compiler cannot tell that the output
// writes leave the members alone, and would reload every one of them after each write. Runs
// of eight samples take their peaks in lanes. Once the smoothers are at rest they stay so,
// their targets holding through the block, and every sample has the same makeup and mix
// factors: then each run's envelope is followed first, its gains are worked out (1 wherever
// the envelope stays under the knee floor) and the run is mixed in lanes.
template <typename Lanes, bool Stereo>
struct Compressor::Pass
{
    static constexpr int run = 8;

    Compressor& unit;
    float* const left;
    float* const right;
    const int numSamples;
    float blockIn, blockOut, blockReduction = 0.0f;
    const int historyInterval;
    const float k, mixSetting, attackK, releaseK, kneeStart, targetMakeup, targetActivity;
    const Curve curve;
    float level, smoothMakeup, smoothActivity, mixNow;
    int counter, historyAt;
    int n = 0;
#if defined(__SSE2__)
    Lanes lanes;
#endif

    [[gnu::always_inline]] Pass(Compressor& c, float* l, float* r, int count) noexcept
        : unit(c), left(l), right(r), numSamples(count), blockIn(c.inputPeak * 0.92f), blockOut(c.outputPeak * 0.92f),
          historyInterval(std::max(static_cast<int>(c.sampleRate / 400.0), 1)),
          k(c.smoothing > 0.0f ? c.smoothing : 1.0f), mixSetting(juce::jlimit(0.0f, 1.0f, c.params.mix)),
          attackK(c.attack), releaseK(c.release), kneeStart(c.kneeFloor), targetMakeup(c.makeupTarget),
          targetActivity(c.activityTarget), curve(c.params.thresholdDb, c.params.ratio, c.params.kneeDb),
          level(c.envelope), smoothMakeup(c.makeup), smoothActivity(c.activity), mixNow(c.smoothedMix),
          counter(c.sampleCounter), historyAt(c.historyIndex)
    {
    }

    [[gnu::always_inline]] void writeHistory(float reduction) noexcept
    {
        if (++counter >= historyInterval)
        {
            counter = 0;
            unit.history[(size_t) historyAt] = reduction;
            historyAt = (historyAt + 1) % meterHistorySize;
        }
    }

    // One sample of the gain computer, the smoothers and the mix, at detector level `at`.
    [[gnu::always_inline]] void step(float* l, float* r, float at) noexcept
    {
        const float inL = *l;
        const float inR = r != nullptr ? *r : inL;
        // Below the knee nothing is reduced, and the logarithm is not needed.
        const float reduction = at <= kneeStart ? 0.0f : curve.reductionDb(fxmath::gainToDb(at));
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

        blockOut = larger(blockOut, larger(std::abs(outL), std::abs(outR)));
        writeHistory(reduction);
        blockReduction = larger(blockReduction, reduction);
    }

    // The envelope follower: the one recursion from sample to sample.
    [[gnu::always_inline]] float follow(float peak) noexcept
    {
        level = level < peak ? level + (peak - level) * attackK : peak + (level - peak) * releaseK;
        return level;
    }

    float* rightAt(int at) const noexcept
    {
        if constexpr (Stereo)
        {
            if (right == nullptr)
                __builtin_unreachable();
            return right + at;
        }
        return right != nullptr ? right + at : nullptr;
    }

    // Runs while the smoothers glide, sample by sample; then the held factors for the runs after.
    [[gnu::always_inline]] void glide() noexcept
    {
#if defined(__SSE2__)
        alignas(32) float peaks[run];
        for (; n + run <= numSamples; n += run)
        {
            if (smootherAtRest(smoothMakeup, targetMakeup, k) && smootherAtRest(smoothActivity, targetActivity, k)
                && smootherAtRest(mixNow, mixSetting, k))
                break;
            float* r = rightAt(n);
            lanes.load(left + n, r, peaks);
            for (int i = 0; i < run; ++i)
                step(left + n + i, r != nullptr ? r + i : nullptr, follow(peaks[i]));
        }
        if (n + run <= numSamples)
            lanes.holdFactors(smoothMakeup, mixNow * smoothActivity);
#endif
    }

    bool holdsRun() const noexcept { return n + run <= numSamples; }

#if defined(__SSE2__)
    [[gnu::always_inline]] void load(float* peaks) noexcept { lanes.load(left + n, rightAt(n), peaks); }

    // The held run at n once its levels are followed.
    [[gnu::always_inline]] void mixRun(const float* levels) noexcept
    {
        float* l = left + n;
        float* r = rightAt(n);
        n += run;
        // The curve is needed only where the detector is over the knee floor (or NaN).
        const int overKnee = Lanes::overFloor(levels, kneeStart);
        if (overKnee == 0)
        {
            lanes.mixUnreduced(l, r);
            writeRunHistory(nullptr);
            return;
        }
        alignas(32) float reductions[run], gains[run];
        blockReduction = Lanes::reduce(curve, levels, overKnee, reductions, gains, blockReduction);
        lanes.mix(l, r, gains);
        writeRunHistory(reductions);
    }

    // The history points of a run's reductions (null: all 0 dB).
    [[gnu::always_inline]] void writeRunHistory(const float* reductions) noexcept
    {
        if (counter >= 0 && counter + run < historyInterval)
            counter += run; // no history point falls in this run
        else
            for (int i = 0; i < run; ++i)
                writeHistory(reductions != nullptr ? reductions[i] : 0.0f);
    }

    [[gnu::always_inline]] void heldRun() noexcept
    {
        alignas(32) float peaks[run], levels[run];
        load(peaks);
#pragma GCC unroll 8
        for (int i = 0; i < run; ++i)
            levels[i] = follow(peaks[i]);
        mixRun(levels);
    }

    [[gnu::always_inline]] void heldRuns() noexcept
    {
        while (holdsRun())
            heldRun();
    }

    // A held run in steps, for passes that follow their envelopes side by side.
    alignas(32) float runPeaks[run], runLevels[run];
    [[gnu::always_inline]] void loadRun() noexcept { load(runPeaks); }
    [[gnu::always_inline]] void followRun(int i) noexcept { runLevels[i] = follow(runPeaks[i]); }
    [[gnu::always_inline]] void mixRun() noexcept { mixRun(runLevels); }
#endif

    // The samples after the last run, and the block's values kept.
    [[gnu::always_inline]] void finish() noexcept
    {
        for (; n < numSamples; ++n)
        {
            float* const r = rightAt(n);
            const float inL = left[n];
            const float inR = r != nullptr ? *r : inL;
            const float peak = larger(std::abs(inL), std::abs(inR));
            blockIn = larger(blockIn, peak);
            step(left + n, r, follow(peak));
        }
#if defined(__SSE2__)
        lanes.finish(blockIn, blockOut);
#endif
        unit.envelope = level;
        unit.makeup = smoothMakeup;
        unit.activity = smoothActivity;
        unit.smoothedMix = mixNow;
        unit.sampleCounter = counter;
        unit.historyIndex = historyAt;
        unit.updateMeters(blockIn, blockOut, blockReduction);
    }
};

template <typename Lanes, bool Stereo>
[[gnu::always_inline]] inline void Compressor::processRuns(float* left, float* right, int numSamples) noexcept
{
    Pass<Lanes, Stereo> pass(*this, left, right, numSamples);
    pass.glide();
#if defined(__SSE2__)
    while (pass.holdsRun())
        pass.heldRun();
#endif
    pass.finish();
}

void Compressor::process(float* left, float* right, int numSamples) noexcept
{
    // A compressor switched off fades out and goes idle on the sample where its fade ends,
    // not at the end of the block that holds it.
    if (switchedOff())
    {
        const float k = smoothing > 0.0f ? smoothing : 1.0f;
        float fading = activity;
        int running = 0;
        while (running < numSamples && !(fading <= 0.001f && std::abs(fading - activityTarget) <= 1.0e-4f))
        {
            fading += (activityTarget - fading) * k;
            ++running;
        }
        numSamples = running;
        if (numSamples == 0)
            return;
    }
#if defined(__SSE2__)
    if (simd::useAvx2())
        processWide(left, right, numSamples);
    else
        processRuns<NarrowLanes>(left, right, numSamples);
#else
    processRuns<void>(left, right, numSamples);
#endif
}

#if defined(__SSE2__)
ZARVIK_AVX2_TARGET void Compressor::processWide(float* left, float* right, int numSamples) noexcept
{
    if (right != nullptr)
        processRuns<WideLanes, true>(left, right, numSamples);
    else
        processRuns<WideLanes>(left, right, numSamples);
}

// Passes whose held runs follow their envelopes side by side: each follower is one chain of
// dependent steps, and the others' fill its waits. Once one has no run left, the others go on
// alone.
template <typename... Passes>
[[gnu::always_inline]] inline void followSideBySide(Passes&... passes) noexcept
{
    (passes.glide(), ...);
    while ((passes.holdsRun() && ...))
    {
        (passes.loadRun(), ...);
#pragma GCC unroll 8
        for (int i = 0; i < 8; ++i)
            (passes.followRun(i), ...);
        (passes.mixRun(), ...);
    }
    (passes.heldRuns(), ...);
    (passes.finish(), ...);
}

ZARVIK_AVX2_TARGET void Compressor::processPairWide(Compressor& a, float* leftA, float* rightA, Compressor& b,
                                                    float* leftB, float* rightB, int numSamples) noexcept
{
    if (rightA != nullptr && rightB != nullptr)
    {
        Pass<WideLanes, true> passA(a, leftA, rightA, numSamples), passB(b, leftB, rightB, numSamples);
        followSideBySide(passA, passB);
        return;
    }
    Pass<WideLanes> passA(a, leftA, rightA, numSamples), passB(b, leftB, rightB, numSamples);
    followSideBySide(passA, passB);
}

ZARVIK_AVX2_TARGET void Compressor::processTrioWide(Compressor& a, float* leftA, float* rightA, Compressor& b,
                                                    float* leftB, float* rightB, Compressor& c, float* leftC,
                                                    float* rightC, int numSamples) noexcept
{
    if (rightA != nullptr && rightB != nullptr && rightC != nullptr)
    {
        Pass<WideLanes, true> passA(a, leftA, rightA, numSamples), passB(b, leftB, rightB, numSamples),
            passC(c, leftC, rightC, numSamples);
        followSideBySide(passA, passB, passC);
        return;
    }
    Pass<WideLanes> passA(a, leftA, rightA, numSamples), passB(b, leftB, rightB, numSamples),
        passC(c, leftC, rightC, numSamples);
    followSideBySide(passA, passB, passC);
}
#endif

void Compressor::processPair(Compressor& a, float* leftA, float* rightA, Compressor& b, float* leftB, float* rightB,
                             int numSamples) noexcept
{
#if defined(__SSE2__)
    // Side by side only where neither fades out, which would shorten its run.
    if (simd::useAvx2() && !a.switchedOff() && !b.switchedOff())
    {
        processPairWide(a, leftA, rightA, b, leftB, rightB, numSamples);
        return;
    }
#endif
    a.process(leftA, rightA, numSamples);
    b.process(leftB, rightB, numSamples);
}

void Compressor::processTrio(Compressor& a, float* leftA, float* rightA, Compressor& b, float* leftB, float* rightB,
                             Compressor& c, float* leftC, float* rightC, int numSamples) noexcept
{
#if defined(__SSE2__)
    if (simd::useAvx2() && !a.switchedOff() && !b.switchedOff() && !c.switchedOff())
    {
        processTrioWide(a, leftA, rightA, b, leftB, rightB, c, leftC, rightC, numSamples);
        return;
    }
#endif
    processPair(a, leftA, rightA, b, leftB, rightB, numSamples);
    c.process(leftC, rightC, numSamples);
}

void Compressor::updateMeters(float blockIn, float blockOut, float blockReduction) noexcept
{
    heldReductionDb = std::max(heldReductionDb * 0.85f, blockReduction);
    inputPeak = blockIn;
    outputPeak = blockOut;
    meterReductionDb = heldReductionDb;
    meterInputPeak = inputPeak;
    meterOutputPeak = outputPeak;
}

void Compressor::rest(int numSamples) noexcept
{
    if (numSamples < 1)
        return;
    // The detector falls on as on silence, so that the next sound meets it where it would.
    // It falls one sample at a time, as the follower steps on silence: a power taken once for
    // the block rounds otherwise, and would make the detector depend on the host's block size.
    for (int i = 0; i < numSamples && envelope != 0.0f; ++i)
        envelope = 0.0f + (envelope - 0.0f) * release;
    // A settled detector sits far under the knee: every history point of the silence is 0 dB.
    const int historyInterval = std::max(static_cast<int>(sampleRate / 400.0), 1);
    const int points = (sampleCounter + numSamples) / historyInterval;
    sampleCounter = (sampleCounter + numSamples) % historyInterval;
    int at = historyIndex;
    for (int i = 0; i < std::min(points, meterHistorySize); ++i)
    {
        history[(size_t) at] = 0.0f;
        at = at + 1 < meterHistorySize ? at + 1 : 0;
    }
    historyIndex = at;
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
    meterInputPeak = 0.0f;
    meterOutputPeak = 0.0f;
    history.fill(0.0f);
    historyIndex = 0;
}

CompMeterSnapshot Compressor::meter() const noexcept
{
    CompMeterSnapshot snapshot;
    snapshot.gainReductionDb = meterReductionDb;
    snapshot.inputDb = fxmath::gainToDb(meterInputPeak);
    snapshot.outputDb = fxmath::gainToDb(meterOutputPeak);
    fxmath::copyOldestFirst(history, historyIndex, snapshot.history);
    snapshot.historyCount = meterHistorySize;
    return snapshot;
}
