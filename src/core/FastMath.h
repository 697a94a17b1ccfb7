#pragma once

#include "core/SimdDispatch.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <immintrin.h>

namespace fastmath
{
namespace detail
{
[[gnu::always_inline]] inline __m128 select(__m128 mask, __m128 ifSet, __m128 ifClear) noexcept
{
    return _mm_or_ps(_mm_and_ps(mask, ifSet), _mm_andnot_ps(mask, ifClear));
}

[[gnu::always_inline]] inline __m128 maskOf(__m128i mask) noexcept { return _mm_castsi128_ps(mask); }

// tanh of four floats below one in size, worked out step for step as the C library's tanhf
// does (expm1f of -2|x| through the same reduction, series and rounding of each operation),
// so every lane is the float tanhf returns. Without anyReduced no lane may be above
// ln2 / 4 in size, where expm1f's argument needs no reduction.
template <bool anyReduced>
[[gnu::always_inline]] inline __m128 tanhBelowOne(__m128 x) noexcept
{
    const __m128i magnitudeBits = _mm_and_si128(_mm_castps_si128(x), _mm_set1_epi32(0x7fffffff));
    const __m128 one = _mm_set1_ps(1.0f);

    // expm1f(a) for a = -2|x| in (-2, 0].
    const __m128 a = _mm_mul_ps(_mm_castsi128_ps(magnitudeBits), _mm_set1_ps(-2.0f));
    const __m128i aBits = _mm_and_si128(_mm_castps_si128(a), _mm_set1_epi32(0x7fffffff));
    // Above half ln 2 the argument is reduced by k ln 2: k = -1 up to 1.5 ln 2, else rounded.
    __m128 reduced {}, r = a, c {};
    __m128i k {};
    if constexpr (anyReduced)
    {
        reduced = maskOf(_mm_cmpgt_epi32(aBits, _mm_set1_epi32(0x3eb17218)));
        const __m128 rounds = maskOf(_mm_cmpgt_epi32(aBits, _mm_set1_epi32(0x3f851591)));
        const __m128i roundedK =
            _mm_cvttps_epi32(_mm_add_ps(_mm_set1_ps(-0.5f), _mm_mul_ps(_mm_set1_ps(1.4426950216293335f), a)));
        const __m128 roundedKf = _mm_cvtepi32_ps(roundedK);
        const __m128 ln2Hi = _mm_set1_ps(0.6931381225585938f);
        const __m128 hi = select(rounds, _mm_sub_ps(a, _mm_mul_ps(ln2Hi, roundedKf)), _mm_add_ps(a, ln2Hi));
        const __m128 lo = select(rounds, _mm_mul_ps(roundedKf, _mm_set1_ps(9.05800061445916e-06f)),
                                 _mm_set1_ps(-9.05800061445916e-06f));
        k = _mm_and_si128(_mm_castps_si128(reduced),
                          _mm_castps_si128(select(rounds, _mm_castsi128_ps(roundedK),
                                                  _mm_castsi128_ps(_mm_set1_epi32(-1)))));
        const __m128 hiMinusLo = _mm_sub_ps(hi, lo);
        r = select(reduced, hiMinusLo, a);
        c = _mm_sub_ps(_mm_sub_ps(hi, hiMinusLo), lo);
    }

    const __m128 hfx = _mm_mul_ps(r, _mm_set1_ps(0.5f));
    const __m128 hxs = _mm_mul_ps(r, hfx);
    __m128 r1 = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(-2.0109921194944036e-07f), hxs), _mm_set1_ps(4.00821772927884e-06f));
    r1 = _mm_sub_ps(_mm_mul_ps(r1, hxs), _mm_set1_ps(7.936507608974352e-05f));
    r1 = _mm_add_ps(_mm_mul_ps(r1, hxs), _mm_set1_ps(0.0015873016091063619f));
    r1 = _mm_sub_ps(_mm_mul_ps(r1, hxs), _mm_set1_ps(0.03333333507180214f));
    r1 = _mm_add_ps(_mm_mul_ps(r1, hxs), one);
    const __m128 t = _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(hfx, r1));
    const __m128 e = _mm_mul_ps(_mm_div_ps(_mm_sub_ps(r1, t), _mm_sub_ps(_mm_set1_ps(6.0f), _mm_mul_ps(t, r))), hxs);

    // k = 0: r - (r e - hxs); below 2^-25 the argument itself.
    const __m128 tiny = maskOf(_mm_cmplt_epi32(aBits, _mm_set1_epi32(0x33000000)));
    __m128 expm1 = select(tiny, a, _mm_sub_ps(r, _mm_sub_ps(_mm_mul_ps(e, r), hxs)));
    if constexpr (anyReduced)
    {
        // k != 0: the correction carried through the reduction's tail, then k = -1 directly and
        // k <= -2 as (1 - (e2 - r)) 2^k - 1, the power of two added to the exponent field.
        const __m128 e2 = _mm_sub_ps(_mm_sub_ps(_mm_mul_ps(_mm_sub_ps(e, c), r), c), hxs);
        const __m128 minusOne = _mm_sub_ps(_mm_mul_ps(_mm_sub_ps(r, e2), _mm_set1_ps(0.5f)), _mm_set1_ps(0.5f));
        const __m128 scaledBase = _mm_sub_ps(one, _mm_sub_ps(e2, r));
        const __m128 scaled = _mm_sub_ps(
            _mm_castsi128_ps(_mm_add_epi32(_mm_castps_si128(scaledBase), _mm_slli_epi32(k, 23))), one);
        const __m128 isMinusOne = maskOf(_mm_cmpeq_epi32(k, _mm_set1_epi32(-1)));
        expm1 = select(reduced, select(isMinusOne, minusOne, scaled), expm1);
    }

    // tanh |x| = -expm1 / (expm1 + 2), given x's sign; below 2^-55 it is x (1 + x).
    const __m128 signBit = _mm_castsi128_ps(_mm_set1_epi32((int) 0x80000000u));
    const __m128 z = _mm_div_ps(_mm_xor_ps(expm1, signBit), _mm_add_ps(expm1, _mm_set1_ps(2.0f)));
    const __m128 least = maskOf(_mm_cmplt_epi32(magnitudeBits, _mm_set1_epi32(0x24000000)));
    return select(least, _mm_mul_ps(x, _mm_add_ps(one, x)), _mm_xor_ps(z, _mm_and_ps(x, signBit)));
}

// Added to a value below 2^51 in size, leaves it rounded to a whole number in the low bits.
inline constexpr double roundingShift = 0x1.8p52;

// 1/n! for the odd and the even powers from the third and the second on.
inline constexpr double sineTerms[] = { -1.0 / 6.0,        1.0 / 120.0,        -1.0 / 5040.0,         1.0 / 362880.0,
                                        -1.0 / 39916800.0, 1.0 / 6227020800.0, -1.0 / 1307674368000.0 };
inline constexpr double cosineTerms[] = { -1.0 / 2.0,           1.0 / 24.0,       -1.0 / 720.0,
                                          1.0 / 40320.0,        -1.0 / 3628800.0, 1.0 / 479001600.0,
                                          -1.0 / 87178291200.0, 1.0 / 20922789888000.0 };

// A series in r2 summed from its highest term down, unrolled so that each term is a constant
// operand rather than a table read. This series and those below start at their highest term:
// a first step from zero, that term plus a finite x times zero, would give the term itself.
template <size_t count>
double seriesIn(double r2, const double (&terms)[count]) noexcept
{
    double sum = terms[count - 1];
#pragma GCC unroll 8
    for (size_t k = 2; k <= count; ++k)
        sum = terms[count - k] + r2 * sum;
    return sum;
}
// Keeps the steps of several chains in the order they are written. The compiler otherwise
// emits each chain of single-use steps as one run, and the processor then finds too little
// independent work in its window to hide their latency.
template <size_t fours>
[[gnu::always_inline]] ZARVIK_AVX2_TARGET inline void inTurn(__m256d (&chains)[fours]) noexcept
{
#pragma GCC unroll 4
    for (size_t i = 0; i < fours; ++i)
        asm volatile("" : "+x"(chains[i]));
}

// Fours of series in x side by side from their highest term down, sum = term + x sum, each
// step taken by every four in turn so that their chains overlap. The terms stand highest first,
// or with fromLast lowest first. The first step from zero would give the highest term: the sums
// start there.
template <bool fromLast, size_t fours, size_t count>
[[gnu::always_inline]] ZARVIK_AVX2_TARGET inline void seriesOfFours(__m256d (&sum)[fours], const __m256d (&x)[fours],
                                                                    const double (&terms)[count]) noexcept
{
    const auto term = [&terms](size_t n) noexcept { return terms[fromLast ? count - 1 - n : n]; };
#pragma GCC unroll 4
    for (size_t i = 0; i < fours; ++i)
        sum[i] = _mm256_set1_pd(term(0));
#pragma GCC unroll 16
    for (size_t n = 1; n < count; ++n)
    {
#pragma GCC unroll 4
        for (size_t i = 0; i < fours; ++i)
            sum[i] = _mm256_add_pd(_mm256_set1_pd(term(n)), _mm256_mul_pd(x[i], sum[i]));
        inTurn(sum);
    }
}

} // namespace detail

// Quarter turns against pi/2 split into a 33-bit head, whose multiples stay exact for phases
// below about 1.6e6 (a sounding note reaches that only after minutes), and a tail; on +-pi/4
// the Taylor series of sine to the 15th power and of cosine to the 16th err below 1e-16.
[[gnu::always_inline]] inline double sine(double x) noexcept
{
    constexpr double twoOverPi = 0.63661977236758134308;
    constexpr double halfPiHead = 1.57079632673412561417;
    constexpr double halfPiTail = 6.07710050650619224932e-11;
    // The nearest quarter turn, floor(y) worked out by truncation: y is never -0, so the
    // truncated count, one lower for a negative y with a fraction, is floor's value and count.
    const double y = x * twoOverPi + 0.5;
    double q = y;
    long long turns = 0;
    if (std::abs(y) < 0x1p52)
    {
        turns = static_cast<long long>(y);
        q = static_cast<double>(turns);
        if (q > y)
        {
            q -= 1.0;
            --turns;
        }
    }
    else if (std::abs(y) < 0x1p63)
        turns = static_cast<long long>(y); // already whole
    else
        turns = std::numeric_limits<long long>::min(); // no count fits: quarter 0, as x86 truncation gives
    const double r = (x - q * halfPiHead) - q * halfPiTail;
    const double r2 = r * r;
    const auto quarter = turns & 3;
    // Odd quarters read the cosine of the remainder, even ones its sine: only that series is summed.
    const double value = (quarter & 1) != 0 ? 1.0 + r2 * detail::seriesIn(r2, detail::cosineTerms)
                                            : r + r * r2 * detail::seriesIn(r2, detail::sineTerms);
    return (quarter & 2) != 0 ? -value : value;
}

namespace detail
{
// The nearest quarter turn q of each x, its remainder r against q pi/2, r's square, and the
// quarter's parity and half-turn sign as the tops of their lanes, each the same as sine()
// works out: q is the floor of y = 2x/pi + 1/2, the truncation for y >= 0 and one lower for a
// negative y with a fraction; q's low bits, added as the whole number it is to the rounding
// shift, are the count's.
struct QuarterTurns
{
    __m256d r, r2, odd, negative;

    QuarterTurns() = default;

    [[gnu::always_inline]] ZARVIK_AVX2_TARGET QuarterTurns(__m256d x, __m256d y, bool noneNegative) noexcept
    {
        const __m256d truncated = _mm256_round_pd(y, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        __m256d q = truncated;
        if (!noneNegative)
            q = _mm256_blendv_pd(truncated, _mm256_sub_pd(truncated, _mm256_set1_pd(1.0)),
                                 _mm256_cmp_pd(truncated, y, _CMP_GT_OQ));
        const __m256i count = _mm256_castpd_si256(_mm256_add_pd(q, _mm256_set1_pd(roundingShift)));
        odd = _mm256_castsi256_pd(_mm256_slli_epi64(count, 63));
        negative = _mm256_and_pd(_mm256_castsi256_pd(_mm256_slli_epi64(count, 62)), _mm256_set1_pd(-0.0));
        r = _mm256_sub_pd(_mm256_sub_pd(x, _mm256_mul_pd(q, _mm256_set1_pd(1.57079632673412561417))),
                          _mm256_mul_pd(q, _mm256_set1_pd(6.07710050650619224932e-11)));
        r2 = _mm256_mul_pd(r, r);
    }

    // Each lane of fours sums only its own series, the terms chosen lane by lane, each step
    // taken by every four in turn: the cosine's from its highest (the highest term plus r2 times
    // 0 is that term), the sine's, one term shorter, from a zero a step behind, which its first
    // step turns into its highest term.
    template <size_t fours>
    [[gnu::always_inline]] ZARVIK_AVX2_TARGET static void eachLanesSeries(const QuarterTurns (&turns)[fours],
                                                                          __m256d (&out)[fours]) noexcept
    {
        eachLanesSeries(turns, out, sineTerms, cosineTerms);
    }

    // The same where every lane's quarter is odd, the cosine's series alone, or where every
    // lane's is even, the sine's.
    template <bool odd, size_t fours>
    [[gnu::always_inline]] ZARVIK_AVX2_TARGET static void oneSeries(const QuarterTurns (&turns)[fours],
                                                                    __m256d (&out)[fours]) noexcept
    {
        __m256d r2[fours], sum[fours];
#pragma GCC unroll 4
        for (size_t i = 0; i < fours; ++i)
            r2[i] = turns[i].r2;
        if constexpr (odd)
            seriesOfFours<true>(sum, r2, cosineTerms);
        else
            seriesOfFours<true>(sum, r2, sineTerms);
#pragma GCC unroll 4
        for (size_t i = 0; i < fours; ++i)
        {
            const QuarterTurns& t = turns[i];
            out[i] = odd ? _mm256_xor_pd(_mm256_add_pd(_mm256_set1_pd(1.0), _mm256_mul_pd(t.r2, sum[i])), t.negative)
                         : _mm256_xor_pd(_mm256_add_pd(t.r, _mm256_mul_pd(_mm256_mul_pd(t.r, t.r2), sum[i])), t.negative);
        }
    }

private:
    template <size_t fours, size_t terms>
    [[gnu::always_inline]] ZARVIK_AVX2_TARGET static void eachLanesSeries(const QuarterTurns (&turns)[fours],
                                                                          __m256d (&out)[fours],
                                                                          const double (&sines)[terms],
                                                                          const double (&cosines)[terms + 1]) noexcept
    {
        __m256d sum[fours];
#pragma GCC unroll 4
        for (size_t i = 0; i < fours; ++i)
            sum[i] = _mm256_blendv_pd(_mm256_setzero_pd(), _mm256_set1_pd(cosines[terms]), turns[i].odd);
#pragma GCC unroll 8
        for (size_t k = 1; k <= terms; ++k)
        {
#pragma GCC unroll 4
            for (size_t i = 0; i < fours; ++i)
                sum[i] = _mm256_add_pd(_mm256_blendv_pd(_mm256_set1_pd(sines[terms - k]), _mm256_set1_pd(cosines[terms - k]),
                                                        turns[i].odd),
                                       _mm256_mul_pd(turns[i].r2, sum[i]));
            inTurn(sum);
        }
        // 1 + r2 sum for the cosine, r + (r r2) sum for the sine.
#pragma GCC unroll 4
        for (size_t i = 0; i < fours; ++i)
        {
            const QuarterTurns& t = turns[i];
            const __m256d value = _mm256_add_pd(_mm256_blendv_pd(t.r, _mm256_set1_pd(1.0), t.odd),
                                                _mm256_mul_pd(_mm256_blendv_pd(_mm256_mul_pd(t.r, t.r2), t.r2, t.odd), sum[i]));
            out[i] = _mm256_xor_pd(value, t.negative);
        }
    }
};

[[gnu::always_inline]] ZARVIK_AVX2_TARGET inline __m256d quarterTurnsOf(__m256d x) noexcept
{
    return _mm256_add_pd(_mm256_mul_pd(x, _mm256_set1_pd(0.63661977236758134308)), _mm256_set1_pd(0.5));
}

// sine() of each lane, one by one.
[[gnu::always_inline]] ZARVIK_AVX2_TARGET inline __m256d sineLaneByLane(__m256d x) noexcept
{
    alignas(32) double lanes[4];
    _mm256_store_pd(lanes, x);
    for (double& lane : lanes)
        lane = sine(lane);
    return _mm256_load_pd(lanes);
}
} // namespace detail

// sine() of four values side by side on a processor with 256-bit vectors, each lane the same
// double that sine() returns: the same operations in the same order, each lane summing its own
// series. Four values whose quarter-turn counts do not all fit 31 bits (or that are not all
// numbers) go through sine() one by one.
[[gnu::always_inline]] ZARVIK_AVX2_TARGET inline __m256d sineOfFour(__m256d x) noexcept
{
    const __m256d y = detail::quarterTurnsOf(x);
    const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), y);
    if (_mm256_movemask_pd(_mm256_cmp_pd(magnitude, _mm256_set1_pd(0x1p31), _CMP_LT_OQ)) != 0xf)
        return detail::sineLaneByLane(x);
    const detail::QuarterTurns turns[1] = { detail::QuarterTurns(x, y, false) };
    __m256d out[1];
    detail::QuarterTurns::eachLanesSeries(turns, out);
    return out[0];
}

namespace detail
{
// Whether each of four counts of quarter turns lies in [0, 2^31), where the truncation is the
// floor and the count fits the fast lanes.
[[gnu::always_inline]] ZARVIK_AVX2_TARGET inline __m256d countsFit(__m256d y) noexcept
{
    return _mm256_and_pd(_mm256_cmp_pd(y, _mm256_setzero_pd(), _CMP_GE_OQ), _mm256_cmp_pd(y, _mm256_set1_pd(0x1p31), _CMP_LT_OQ));
}
} // namespace detail

namespace detail
{
// sinesInFours() of fours of values side by side from x on.
template <size_t fours>
[[gnu::always_inline]] ZARVIK_AVX2_TARGET inline void sinesOfFours(const double* x, double* sines, bool allFit) noexcept
{
    __m256d in[fours], y[fours];
    __m256d fit = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
#pragma GCC unroll 4
    for (size_t i = 0; i < fours; ++i)
    {
        in[i] = _mm256_loadu_pd(x + 4 * i);
        y[i] = quarterTurnsOf(in[i]);
        fit = _mm256_and_pd(fit, countsFit(y[i]));
    }
    if (!allFit && _mm256_movemask_pd(fit) != 0xf)
    {
#pragma GCC unroll 4
        for (size_t i = 0; i < fours; ++i)
            _mm256_storeu_pd(sines + 4 * i, sineOfFour(in[i]));
        return;
    }
    QuarterTurns turns[fours];
    int odd = 0;
#pragma GCC unroll 4
    for (size_t i = 0; i < fours; ++i)
    {
        turns[i] = QuarterTurns(in[i], y[i], true);
        odd |= _mm256_movemask_pd(turns[i].odd) << (4 * i);
    }
    __m256d out[fours];
    if (odd == 0)
        QuarterTurns::oneSeries<false>(turns, out);
    else if (odd == (1 << (4 * fours)) - 1)
        QuarterTurns::oneSeries<true>(turns, out);
    else
        QuarterTurns::eachLanesSeries(turns, out);
#pragma GCC unroll 4
    for (size_t i = 0; i < fours; ++i)
        _mm256_storeu_pd(sines + 4 * i, out[i]);
}
} // namespace detail

// sines[k] = sine(x[k]) for a run of values, none of them negative as a rule (a rising phase),
// on a processor with 256-bit vectors, up to the last whole four; returns how many it worked
// out. Four fours at a time, so that their chains of steps interleave: fours whose quarters are
// all even or all odd sum only that series; any others, or fours with a value outside
// [-pi/4, 2^31 pi/2), go as sineOfFour() does. Where the caller knows that the values never
// fall (rising), the first and the last alone tell whether every value lies inside.
ZARVIK_AVX2_TARGET inline int sinesInFours(const double* x, double* sines, int count, bool rising = false) noexcept
{
    const auto fits = [](double value) noexcept
    {
        const double y = value * 0.63661977236758134308 + 0.5;
        return y >= 0.0 && y < 0x1p31;
    };
    const bool allFit = rising && count > 0 && fits(x[0]) && fits(x[count - 1]);
    int k = 0;
    for (; k + 16 <= count; k += 16)
        detail::sinesOfFours<4>(x + k, sines + k, allFit);
    if (k + 8 <= count)
    {
        detail::sinesOfFours<2>(x + k, sines + k, allFit);
        k += 8;
    }
    if (k + 4 <= count)
    {
        _mm256_storeu_pd(sines + k, sineOfFour(_mm256_loadu_pd(x + k)));
        k += 4;
    }
    _mm256_zeroupper();
    return k;
}

namespace detail
{
// 1/n! from n = 13 down to 0: e^r on |r| <= ln 2 / 2 to within an ulp or two.
inline constexpr double exponentTerms[] = { 1.0 / 6227020800.0, 1.0 / 479001600.0, 1.0 / 39916800.0,
                                            1.0 / 3628800.0,    1.0 / 362880.0,    1.0 / 40320.0,
                                            1.0 / 5040.0,       1.0 / 720.0,       1.0 / 120.0,
                                            1.0 / 24.0,         1.0 / 6.0,         0.5,
                                            1.0,                1.0 };
inline constexpr double inverseLn2 = 1.4426950408889634;
// ln 2 split so that a whole multiple of the head below 2^20 is exact.
inline constexpr double ln2Head = 6.93147180369123816490e-01;
inline constexpr double ln2Tail = 1.90821492927058770002e-10;
inline constexpr double exponentFloor = -708.0, exponentCeiling = 709.0;
} // namespace detail

// e^x from the program's own additions and multiplications alone, the same double on every
// machine and C library, within two ulps of the exact value: x = k ln 2 + r, e^r by its
// series, 2^k put into the exponent field. From -708 down it is 0 (the exact value is below
// 1e-307), above 709 infinity; a NaN stays one.
inline double exponent(double x) noexcept
{
    if (!(x > detail::exponentFloor))
        return x != x ? x : 0.0;
    if (x > detail::exponentCeiling)
        return std::numeric_limits<double>::infinity();
    const double shifted = x * detail::inverseLn2 + detail::roundingShift;
    const double k = shifted - detail::roundingShift;
    const double r = (x - k * detail::ln2Head) - k * detail::ln2Tail;
    double sum = detail::exponentTerms[0];
#pragma GCC unroll 13
    for (size_t term = 1; term < std::size(detail::exponentTerms); ++term)
        sum = detail::exponentTerms[term] + r * sum;
    int64_t shiftedBits, shiftBits;
    std::memcpy(&shiftedBits, &shifted, sizeof shiftedBits);
    std::memcpy(&shiftBits, &detail::roundingShift, sizeof shiftBits);
    const int64_t scaleBits = (shiftedBits - shiftBits + 1023) << 52;
    double scale;
    std::memcpy(&scale, &scaleBits, sizeof scale);
    return sum * scale;
}

namespace detail
{
// 2 / (2n + 1) from n = 11 down to 0: ln m = s (2 + 2/3 s^2 + 2/5 s^4 + ...) with
// s = (m - 1) / (m + 1), below 1e-19 short of its sum for m within a factor sqrt 2 of 1.
inline constexpr double logarithmTerms[] = { 2.0 / 23.0, 2.0 / 21.0, 2.0 / 19.0, 2.0 / 17.0, 2.0 / 15.0, 2.0 / 13.0,
                                             2.0 / 11.0, 2.0 / 9.0,  2.0 / 7.0,  2.0 / 5.0,  2.0 / 3.0,  2.0 };
inline constexpr double sqrt2 = 1.4142135623730951;
inline constexpr double smallestNormal = 2.2250738585072014e-308;
} // namespace detail

// ln x for a positive finite x from the program's own operations alone, the same double on
// every machine, within a few ulps: x = 2^e m with m within a factor sqrt 2 of 1, ln m by the
// series of 2 atanh s, and e ln 2 in the two parts of ln 2.
inline double logarithm(double x) noexcept
{
    int scale = 0;
    if (x < detail::smallestNormal)
    {
        x *= 0x1p54;
        scale = -54;
    }
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    int e = static_cast<int>((bits >> 52) & 0x7ff) - 1023 + scale;
    bits = (bits & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL;
    double m;
    std::memcpy(&m, &bits, sizeof m);
    if (m > detail::sqrt2)
    {
        m *= 0.5;
        ++e;
    }
    const double s = (m - 1.0) / (m + 1.0);
    const double s2 = s * s;
    double sum = detail::logarithmTerms[0];
#pragma GCC unroll 11
    for (size_t term = 1; term < std::size(detail::logarithmTerms); ++term)
        sum = detail::logarithmTerms[term] + s2 * sum;
    const double k = e;
    return k * detail::ln2Head + (s * sum + k * detail::ln2Tail);
}

// x^y for a positive finite x as e^(y ln x) through exponent() and logarithm(): within about
// 1e-15 of its value relative to it wherever |y ln x| stays below a few tens.
inline double power(double x, double y) noexcept
{
    return exponent(y * logarithm(x));
}

// tanh x as (1 - e^-2|x|) / (1 + e^-2|x|) with x's sign, through exponent(): within a few
// 1e-16 of the exact value everywhere (near zero that is an absolute, not a relative, bound).
inline double hyperbolicTangent(double x) noexcept
{
    const double e = exponent(-2.0 * std::abs(x));
    return std::copysign((1.0 - e) / (1.0 + e), x);
}

namespace detail
{
// exponent() of fours of values in (exponentFloor, exponentCeiling], in place: the series and
// the power of two alone. The fours take each step in turn, so that their long chains of the
// series' steps overlap.
template <size_t fours>
[[gnu::always_inline]] ZARVIK_AVX2_TARGET inline void exponentsInRangeOfFours(__m256d (&x)[fours]) noexcept
{
    const __m256d shift = _mm256_set1_pd(roundingShift);
    __m256d shifted[fours], r[fours], sum[fours];
#pragma GCC unroll 4
    for (size_t i = 0; i < fours; ++i)
    {
        shifted[i] = _mm256_add_pd(_mm256_mul_pd(x[i], _mm256_set1_pd(inverseLn2)), shift);
        const __m256d k = _mm256_sub_pd(shifted[i], shift);
        r[i] = _mm256_sub_pd(_mm256_sub_pd(x[i], _mm256_mul_pd(k, _mm256_set1_pd(ln2Head))),
                             _mm256_mul_pd(k, _mm256_set1_pd(ln2Tail)));
    }
    seriesOfFours<false>(sum, r, exponentTerms);
#pragma GCC unroll 4
    for (size_t i = 0; i < fours; ++i)
    {
        const __m256i scaleBits = _mm256_slli_epi64(
            _mm256_add_epi64(_mm256_sub_epi64(_mm256_castpd_si256(shifted[i]), _mm256_castpd_si256(shift)),
                             _mm256_set1_epi64x(1023)),
            52);
        x[i] = _mm256_mul_pd(sum[i], _mm256_castsi256_pd(scaleBits));
    }
}

// The same of one four.
ZARVIK_AVX2_TARGET inline __m256d exponentInRangeOfFour(__m256d x) noexcept
{
    __m256d four[1] = { x };
    exponentsInRangeOfFours(four);
    return four[0];
}

// exponentsInRangeOfFours() of the fours in values[0, count), count a multiple of four, in place.
[[gnu::always_inline]] ZARVIK_AVX2_TARGET inline void exponentsInRange(double* values, int count) noexcept
{
    int k = 0;
    for (; k + 16 <= count; k += 16)
    {
        __m256d fours[4];
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i)
            fours[i] = _mm256_loadu_pd(values + k + 4 * i);
        exponentsInRangeOfFours(fours);
#pragma GCC unroll 4
        for (int i = 0; i < 4; ++i)
            _mm256_storeu_pd(values + k + 4 * i, fours[i]);
    }
    for (; k < count; k += 4)
        _mm256_storeu_pd(values + k, exponentInRangeOfFour(_mm256_loadu_pd(values + k)));
}

// Whether each of four values lies in (exponentFloor, exponentCeiling], a NaN not.
ZARVIK_AVX2_TARGET inline __m256d exponentInRange(__m256d x) noexcept
{
    return _mm256_and_pd(_mm256_cmp_pd(x, _mm256_set1_pd(exponentFloor), _CMP_GT_OQ),
                         _mm256_cmp_pd(x, _mm256_set1_pd(exponentCeiling), _CMP_LE_OQ));
}
} // namespace detail

// exponent() of four values side by side on a processor with 256-bit vectors: the same
// operations in the same order, each lane the same double.
ZARVIK_AVX2_TARGET inline __m256d exponentOfFour(__m256d x) noexcept
{
    const __m256d value = detail::exponentInRangeOfFour(x);
    // The lanes outside the series' range: 0 below, infinity above, a NaN as it came.
    const __m256d below = _mm256_cmp_pd(x, _mm256_set1_pd(detail::exponentFloor), _CMP_NGT_UQ);
    const __m256d above = _mm256_cmp_pd(x, _mm256_set1_pd(detail::exponentCeiling), _CMP_GT_OQ);
    const __m256d notNumber = _mm256_cmp_pd(x, x, _CMP_UNORD_Q);
    __m256d out = _mm256_blendv_pd(value, _mm256_setzero_pd(), below);
    out = _mm256_blendv_pd(out, _mm256_set1_pd(std::numeric_limits<double>::infinity()), above);
    return _mm256_blendv_pd(out, x, notNumber);
}

// logarithm() of four positive finite values side by side, each lane the same double: the
// exponent field's count worked out in whole numbers and turned exact into a double by adding
// it into the low bits of the rounding shift.
ZARVIK_AVX2_TARGET inline __m256d logarithmOfFour(__m256d x) noexcept
{
    const __m256d tiny = _mm256_cmp_pd(x, _mm256_set1_pd(detail::smallestNormal), _CMP_LT_OQ);
    x = _mm256_blendv_pd(x, _mm256_mul_pd(x, _mm256_set1_pd(0x1p54)), tiny);
    const __m256i bits = _mm256_castpd_si256(x);
    __m256i e = _mm256_sub_epi64(_mm256_srli_epi64(bits, 52), _mm256_set1_epi64x(1023));
    e = _mm256_sub_epi64(e, _mm256_and_si256(_mm256_castpd_si256(tiny), _mm256_set1_epi64x(54)));
    __m256d m = _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi64x(0x000fffffffffffffLL)),
                                                    _mm256_set1_epi64x(0x3ff0000000000000LL)));
    const __m256d folds = _mm256_cmp_pd(m, _mm256_set1_pd(detail::sqrt2), _CMP_GT_OQ);
    m = _mm256_blendv_pd(m, _mm256_mul_pd(m, _mm256_set1_pd(0.5)), folds);
    e = _mm256_sub_epi64(e, _mm256_castpd_si256(folds)); // a fold's mask is -1
    const __m256d shift = _mm256_set1_pd(detail::roundingShift);
    const __m256d k = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(_mm256_castpd_si256(shift), e)), shift);
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d s = _mm256_div_pd(_mm256_sub_pd(m, one), _mm256_add_pd(m, one));
    const __m256d s2 = _mm256_mul_pd(s, s);
    __m256d sum = _mm256_set1_pd(detail::logarithmTerms[0]);
#pragma GCC unroll 11
    for (size_t term = 1; term < std::size(detail::logarithmTerms); ++term)
        sum = _mm256_add_pd(_mm256_set1_pd(detail::logarithmTerms[term]), _mm256_mul_pd(s2, sum));
    return _mm256_add_pd(_mm256_mul_pd(k, _mm256_set1_pd(detail::ln2Head)),
                         _mm256_add_pd(_mm256_mul_pd(s, sum), _mm256_mul_pd(k, _mm256_set1_pd(detail::ln2Tail))));
}

// power() of four positive finite values side by side to one power y, each lane the same double.
ZARVIK_AVX2_TARGET inline __m256d powerOfFour(__m256d x, double y) noexcept
{
    return exponentOfFour(_mm256_mul_pd(_mm256_set1_pd(y), logarithmOfFour(x)));
}

// hyperbolicTangent() of four values side by side, each lane the same double.
ZARVIK_AVX2_TARGET inline __m256d tanhOfFour(__m256d x) noexcept
{
    const __m256d signBit = _mm256_set1_pd(-0.0);
    const __m256d e = exponentOfFour(_mm256_mul_pd(_mm256_set1_pd(-2.0), _mm256_andnot_pd(signBit, x)));
    const __m256d one = _mm256_set1_pd(1.0);
    const __m256d magnitude = _mm256_div_pd(_mm256_sub_pd(one, e), _mm256_add_pd(one, e));
    return _mm256_or_pd(_mm256_andnot_pd(signBit, magnitude), _mm256_and_pd(signBit, x));
}

namespace detail
{
inline constexpr double inversePi = 0.31830988618379067154;
// sin(pi f) = f (pi - pi^3/3! f^2 + ...) to the 13th power, each factor the float nearest it:
// on |f| <= 1/2 the series itself errs below 1e-9, far under a float's rounding.
inline constexpr float halfTurnSineTerms[] = { 3.14159274f,   -5.16771269f,    2.55016398f,   -0.599264503f,
                                               0.0821458846f, -0.00737043098f, 0.000466302794f };
// 1/n! from n = 7 down to 0: e^r on |r| <= ln 2 / 2 within 2e-9 before the float rounding.
inline constexpr float floatExponentTerms[] = { 0.000198412701f, 0.00138888892f, 0.00833333377f, 0.0416666679f,
                                                0.166666672f,    0.5f,           1.0f,           1.0f };
inline constexpr float floatInverseLn2 = 1.44269502f;
// ln 2 split so that a whole multiple of the head up to 2^15 is exact in a float.
inline constexpr float floatLn2Head = 0.693359375f, floatLn2Tail = -0.000212194442f;
inline constexpr float floatRoundingShift = 0x1.8p23f;
// Between these e^x is a normal float; past them the argument is taken as the edge.
inline constexpr float floatExponentFloor = -87.0f, floatExponentCeiling = 88.0f;
} // namespace detail

// The float waveform functions: where a voice's output is a float anyway, the sine, e^x and
// tanh below come within a few float roundings (a few 1e-7) of the exact value at a fraction of
// the doubles' cost. Each has a scalar form and a wide one doing the same float and double
// operations in the same order, so every lane is the float the scalar form returns, on every
// machine.

// A phase as half turns, x / pi, cut to the float remainder f in [-1/2, 1/2] whose sin(pi f)
// is sin x: the whole half turns are taken off in double and an odd count flips the sign.
// Exact up to the float rounding of f for |halfTurns| below 2^51.
inline float halfTurnRemainder(double halfTurns) noexcept
{
    const double shifted = halfTurns + detail::roundingShift;
    const double whole = shifted - detail::roundingShift;
    const double remainder = halfTurns - whole;
    uint64_t shiftedBits, remainderBits;
    std::memcpy(&shiftedBits, &shifted, sizeof shiftedBits);
    std::memcpy(&remainderBits, &remainder, sizeof remainderBits);
    remainderBits ^= shiftedBits << 63; // the count's parity sits in the lowest bit
    double flipped;
    std::memcpy(&flipped, &remainderBits, sizeof flipped);
    return static_cast<float>(flipped);
}

// sin(pi f) for |f| <= 1/2, within 3e-7 of the exact value.
inline float sineOfHalfTurns(float f) noexcept
{
    const float f2 = f * f;
    constexpr size_t count = std::size(detail::halfTurnSineTerms);
    float sum = detail::halfTurnSineTerms[count - 1];
#pragma GCC unroll 7
    for (size_t k = 2; k <= count; ++k)
        sum = detail::halfTurnSineTerms[count - k] + f2 * sum;
    return f * sum;
}

// sin(halfTurns pi) as a float, within 3e-7 for |halfTurns| below 2^51.
inline float floatSineOfHalfTurns(double halfTurns) noexcept
{
    return sineOfHalfTurns(halfTurnRemainder(halfTurns));
}

// e^x as a float within 3e-7 of its value for x in [-87, 88]; below that e^-87 (1.6e-38),
// above it e^88 (and a NaN as e^-87).
inline float floatExponent(float x) noexcept
{
    x = x > detail::floatExponentFloor ? x : detail::floatExponentFloor;
    x = x < detail::floatExponentCeiling ? x : detail::floatExponentCeiling;
    const float shifted = x * detail::floatInverseLn2 + detail::floatRoundingShift;
    const float k = shifted - detail::floatRoundingShift;
    const float r = (x - k * detail::floatLn2Head) - k * detail::floatLn2Tail;
    float sum = detail::floatExponentTerms[0];
#pragma GCC unroll 7
    for (size_t term = 1; term < std::size(detail::floatExponentTerms); ++term)
        sum = detail::floatExponentTerms[term] + r * sum;
    int32_t shiftedBits, shiftBits;
    std::memcpy(&shiftedBits, &shifted, sizeof shiftedBits);
    std::memcpy(&shiftBits, &detail::floatRoundingShift, sizeof shiftBits);
    const int32_t scaleBits = (shiftedBits - shiftBits + 127) << 23;
    float scale;
    std::memcpy(&scale, &scaleBits, sizeof scale);
    return sum * scale;
}

// tanh x as (1 - e^-2|x|) / (1 + e^-2|x|) with x's sign, through floatExponent(): within 2e-7
// of the exact value everywhere (an absolute bound near zero).
inline float floatTanh(float x) noexcept
{
    const float e = floatExponent(-2.0f * std::abs(x));
    return std::copysign((1.0f - e) / (1.0f + e), x);
}

// halfTurnRemainder() of four doubles side by side.
[[gnu::always_inline]] ZARVIK_AVX2_TARGET inline __m128 halfTurnRemainderOfFour(__m256d halfTurns) noexcept
{
    const __m256d shift = _mm256_set1_pd(detail::roundingShift);
    const __m256d shifted = _mm256_add_pd(halfTurns, shift);
    const __m256d remainder = _mm256_sub_pd(halfTurns, _mm256_sub_pd(shifted, shift));
    const __m256d parity = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_castpd_si256(shifted), 63));
    return _mm256_cvtpd_ps(_mm256_xor_pd(remainder, parity));
}

// halfTurnRemainder() of eight doubles, the lower four in the lower half.
[[gnu::always_inline]] ZARVIK_AVX2_TARGET inline __m256 halfTurnRemainderOfEight(__m256d lower, __m256d upper) noexcept
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(halfTurnRemainderOfFour(lower)), halfTurnRemainderOfFour(upper), 1);
}

// sineOfHalfTurns() of eight floats side by side.
[[gnu::always_inline]] ZARVIK_AVX2_TARGET inline __m256 sineOfHalfTurnsOfEight(__m256 f) noexcept
{
    const __m256 f2 = _mm256_mul_ps(f, f);
    constexpr size_t count = std::size(detail::halfTurnSineTerms);
    __m256 sum = _mm256_set1_ps(detail::halfTurnSineTerms[count - 1]);
#pragma GCC unroll 7
    for (size_t k = 2; k <= count; ++k)
        sum = _mm256_add_ps(_mm256_set1_ps(detail::halfTurnSineTerms[count - k]), _mm256_mul_ps(f2, sum));
    return _mm256_mul_ps(f, sum);
}

namespace detail
{
// floatExponent() of eight floats side by side that lie between its floor and its ceiling.
[[gnu::always_inline]] ZARVIK_AVX2_TARGET inline __m256 floatExponentInRangeOfEight(__m256 x) noexcept
{
    const __m256 shift = _mm256_set1_ps(detail::floatRoundingShift);
    const __m256 shifted = _mm256_add_ps(_mm256_mul_ps(x, _mm256_set1_ps(detail::floatInverseLn2)), shift);
    const __m256 k = _mm256_sub_ps(shifted, shift);
    const __m256 r = _mm256_sub_ps(_mm256_sub_ps(x, _mm256_mul_ps(k, _mm256_set1_ps(detail::floatLn2Head))),
                                   _mm256_mul_ps(k, _mm256_set1_ps(detail::floatLn2Tail)));
    __m256 sum = _mm256_set1_ps(detail::floatExponentTerms[0]);
#pragma GCC unroll 7
    for (size_t term = 1; term < std::size(detail::floatExponentTerms); ++term)
        sum = _mm256_add_ps(_mm256_set1_ps(detail::floatExponentTerms[term]), _mm256_mul_ps(r, sum));
    const __m256i scaleBits = _mm256_slli_epi32(
        _mm256_add_epi32(_mm256_sub_epi32(_mm256_castps_si256(shifted), _mm256_castps_si256(shift)), _mm256_set1_epi32(127)),
        23);
    return _mm256_mul_ps(sum, _mm256_castsi256_ps(scaleBits));
}
} // namespace detail

// floatExponent() of eight floats side by side.
[[gnu::always_inline]] ZARVIK_AVX2_TARGET inline __m256 floatExponentOfEight(__m256 x) noexcept
{
    x = _mm256_max_ps(x, _mm256_set1_ps(detail::floatExponentFloor));
    x = _mm256_min_ps(x, _mm256_set1_ps(detail::floatExponentCeiling));
    return detail::floatExponentInRangeOfEight(x);
}

// floatTanh() of eight floats side by side. Its exponent -2|x| is never above the ceiling (a
// NaN is taken to the floor first), so e lies in [0, 1] and (1 - e) / (1 + e) is never negative,
// not even -0: x's sign goes on as it is.
[[gnu::always_inline]] ZARVIK_AVX2_TARGET inline __m256 floatTanhOfEight(__m256 x) noexcept
{
    const __m256 signBit = _mm256_set1_ps(-0.0f), one = _mm256_set1_ps(1.0f);
    // The exponent's ceiling clamp would change nothing.
    const __m256 e = detail::floatExponentInRangeOfEight(_mm256_max_ps(
        _mm256_mul_ps(_mm256_set1_ps(-2.0f), _mm256_andnot_ps(signBit, x)), _mm256_set1_ps(detail::floatExponentFloor)));
    const __m256 magnitude = _mm256_div_ps(_mm256_sub_ps(one, e), _mm256_add_ps(one, e));
    return _mm256_or_ps(magnitude, _mm256_and_ps(signBit, x));
}

namespace detail
{
[[gnu::always_inline]] ZARVIK_AVX2_TARGET inline __m256 selectEight(__m256 mask, __m256 ifSet, __m256 ifClear) noexcept
{
    return _mm256_or_ps(_mm256_and_ps(mask, ifSet), _mm256_andnot_ps(mask, ifClear));
}

[[gnu::always_inline]] ZARVIK_AVX2_TARGET inline __m256 maskOfEight(__m256i mask) noexcept
{
    return _mm256_castsi256_ps(mask);
}

// tanhBelowOne() of eight floats side by side: the same operations in the same order.
template <bool anyReduced>
[[gnu::always_inline]] ZARVIK_AVX2_TARGET inline __m256 tanhBelowOneOfEight(__m256 x) noexcept
{
    const __m256i magnitudeBits = _mm256_and_si256(_mm256_castps_si256(x), _mm256_set1_epi32(0x7fffffff));
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256 a = _mm256_mul_ps(_mm256_castsi256_ps(magnitudeBits), _mm256_set1_ps(-2.0f));
    const __m256i aBits = _mm256_and_si256(_mm256_castps_si256(a), _mm256_set1_epi32(0x7fffffff));
    __m256 reduced {}, r = a, c {};
    __m256i k {};
    if constexpr (anyReduced)
    {
        reduced = maskOfEight(_mm256_cmpgt_epi32(aBits, _mm256_set1_epi32(0x3eb17218)));
        const __m256 rounds = maskOfEight(_mm256_cmpgt_epi32(aBits, _mm256_set1_epi32(0x3f851591)));
        const __m256i roundedK = _mm256_cvttps_epi32(
            _mm256_add_ps(_mm256_set1_ps(-0.5f), _mm256_mul_ps(_mm256_set1_ps(1.4426950216293335f), a)));
        const __m256 roundedKf = _mm256_cvtepi32_ps(roundedK);
        const __m256 ln2Hi = _mm256_set1_ps(0.6931381225585938f);
        const __m256 hi = selectEight(rounds, _mm256_sub_ps(a, _mm256_mul_ps(ln2Hi, roundedKf)), _mm256_add_ps(a, ln2Hi));
        const __m256 lo = selectEight(rounds, _mm256_mul_ps(roundedKf, _mm256_set1_ps(9.05800061445916e-06f)),
                                      _mm256_set1_ps(-9.05800061445916e-06f));
        k = _mm256_and_si256(_mm256_castps_si256(reduced),
                             _mm256_castps_si256(selectEight(rounds, _mm256_castsi256_ps(roundedK),
                                                             _mm256_castsi256_ps(_mm256_set1_epi32(-1)))));
        const __m256 hiMinusLo = _mm256_sub_ps(hi, lo);
        r = selectEight(reduced, hiMinusLo, a);
        c = _mm256_sub_ps(_mm256_sub_ps(hi, hiMinusLo), lo);
    }

    const __m256 hfx = _mm256_mul_ps(r, _mm256_set1_ps(0.5f));
    const __m256 hxs = _mm256_mul_ps(r, hfx);
    __m256 r1 = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(-2.0109921194944036e-07f), hxs),
                              _mm256_set1_ps(4.00821772927884e-06f));
    r1 = _mm256_sub_ps(_mm256_mul_ps(r1, hxs), _mm256_set1_ps(7.936507608974352e-05f));
    r1 = _mm256_add_ps(_mm256_mul_ps(r1, hxs), _mm256_set1_ps(0.0015873016091063619f));
    r1 = _mm256_sub_ps(_mm256_mul_ps(r1, hxs), _mm256_set1_ps(0.03333333507180214f));
    r1 = _mm256_add_ps(_mm256_mul_ps(r1, hxs), one);
    const __m256 t = _mm256_sub_ps(_mm256_set1_ps(3.0f), _mm256_mul_ps(hfx, r1));
    const __m256 e = _mm256_mul_ps(
        _mm256_div_ps(_mm256_sub_ps(r1, t), _mm256_sub_ps(_mm256_set1_ps(6.0f), _mm256_mul_ps(t, r))), hxs);

    const __m256 tiny = maskOfEight(_mm256_cmpgt_epi32(_mm256_set1_epi32(0x33000000), aBits));
    __m256 expm1 = selectEight(tiny, a, _mm256_sub_ps(r, _mm256_sub_ps(_mm256_mul_ps(e, r), hxs)));
    if constexpr (anyReduced)
    {
        const __m256 e2 = _mm256_sub_ps(_mm256_sub_ps(_mm256_mul_ps(_mm256_sub_ps(e, c), r), c), hxs);
        const __m256 minusOne =
            _mm256_sub_ps(_mm256_mul_ps(_mm256_sub_ps(r, e2), _mm256_set1_ps(0.5f)), _mm256_set1_ps(0.5f));
        const __m256 scaledBase = _mm256_sub_ps(one, _mm256_sub_ps(e2, r));
        const __m256 scaled = _mm256_sub_ps(
            _mm256_castsi256_ps(_mm256_add_epi32(_mm256_castps_si256(scaledBase), _mm256_slli_epi32(k, 23))), one);
        const __m256 isMinusOne = maskOfEight(_mm256_cmpeq_epi32(k, _mm256_set1_epi32(-1)));
        expm1 = selectEight(reduced, selectEight(isMinusOne, minusOne, scaled), expm1);
    }

    const __m256 signBit = _mm256_castsi256_ps(_mm256_set1_epi32((int) 0x80000000u));
    const __m256 z = _mm256_div_ps(_mm256_xor_ps(expm1, signBit), _mm256_add_ps(expm1, _mm256_set1_ps(2.0f)));
    const __m256 least = maskOfEight(_mm256_cmpgt_epi32(_mm256_set1_epi32(0x24000000), magnitudeBits));
    return selectEight(least, _mm256_mul_ps(x, _mm256_add_ps(one, x)), _mm256_xor_ps(z, _mm256_and_ps(x, signBit)));
}

// softClip() eight at a time, on a processor with 256-bit vectors, up to the last whole
// eight; returns how many it clipped. Each value is the float the four-wide kernel gives.
ZARVIK_AVX2_TARGET inline int softClipEightAtATime(float* data, int count) noexcept
{
    const __m256 half = _mm256_set1_ps(0.5f), two = _mm256_set1_ps(2.0f);
    const __m256i oneBits = _mm256_set1_epi32(0x3f800000), quarterLn2Bits = _mm256_set1_epi32(0x3e317219);
    int k = 0;
    for (; k + 8 <= count; k += 8)
    {
        const __m256 in = _mm256_loadu_ps(data + k);
        const __m256i doubled = _mm256_add_epi32(_mm256_castps_si256(in), _mm256_castps_si256(in));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(doubled, _mm256_setzero_si256())) == -1)
            continue;
        const __m256 x = _mm256_mul_ps(in, half);
        const __m256i magnitudeBits = _mm256_and_si256(_mm256_castps_si256(x), _mm256_set1_epi32(0x7fffffff));
        if (_mm256_movemask_epi8(_mm256_cmpgt_epi32(quarterLn2Bits, magnitudeBits)) == -1)
            _mm256_storeu_ps(data + k, _mm256_mul_ps(two, tanhBelowOneOfEight<false>(x)));
        else if (_mm256_movemask_epi8(_mm256_cmpgt_epi32(oneBits, magnitudeBits)) == -1)
            _mm256_storeu_ps(data + k, _mm256_mul_ps(two, tanhBelowOneOfEight<true>(x)));
        else
            for (int j = k; j < k + 8; ++j)
                data[j] = 2.0f * std::tanh(data[j] * 0.5f);
    }
    // The rest and the caller run baseline code: leave the wide registers clean for them.
    _mm256_zeroupper();
    return k;
}
} // namespace detail

// data[k] = 2 tanh(data[k] / 2) in place, every value the same float as 2.0f * std::tanh(data[k] * 0.5f).
inline void softClip(float* data, int count) noexcept
{
    if (simd::useAvx2())
    {
        const int clipped = detail::softClipEightAtATime(data, count);
        data += clipped;
        count -= clipped;
    }
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 two = _mm_set1_ps(2.0f);
    const __m128i oneBits = _mm_set1_epi32(0x3f800000);
    // Below this size of x, -2|x| lies within half ln 2 (0x3eb17218), the unreduced range.
    const __m128i quarterLn2Bits = _mm_set1_epi32(0x3e317219);
    int k = 0;
    for (; k + 4 <= count; k += 4)
    {
        const __m128 in = _mm_loadu_ps(data + k);
        // Silence stays as it is: tanhf keeps zeros and their signs.
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_add_epi32(_mm_castps_si128(in), _mm_castps_si128(in)),
                                              _mm_setzero_si128()))
            == 0xffff)
            continue;
        const __m128 x = _mm_mul_ps(in, half);
        const __m128i magnitudeBits = _mm_and_si128(_mm_castps_si128(x), _mm_set1_epi32(0x7fffffff));
        if (_mm_movemask_epi8(_mm_cmplt_epi32(magnitudeBits, quarterLn2Bits)) == 0xffff)
            _mm_storeu_ps(data + k, _mm_mul_ps(two, detail::tanhBelowOne<false>(x)));
        else if (_mm_movemask_epi8(_mm_cmplt_epi32(magnitudeBits, oneBits)) == 0xffff)
            _mm_storeu_ps(data + k, _mm_mul_ps(two, detail::tanhBelowOne<true>(x)));
        else
            for (int j = k; j < k + 4; ++j)
                data[j] = 2.0f * std::tanh(data[j] * 0.5f);
    }
    for (; k < count; ++k)
        data[k] = 2.0f * std::tanh(data[k] * 0.5f);
}
} // namespace fastmath
