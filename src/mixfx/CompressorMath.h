#pragma once

#include <cstdint>

#if defined(__SSE2__) && (defined(__GNUC__) || defined(__clang__))
 #include <immintrin.h>
 #define ZARVIK_COMPRESSOR_LANES 1
 #define ZARVIK_FMA_TARGET __attribute__((target("avx2,fma")))
#endif

// The compressor's gain computer takes a float log10 of each detector level and raises ten to
// each reduction, one C library call per sample. On processors with 256-bit registers and fused
// multiply-adds the library (GNU libc 2.36, as Debian 12 ships it) runs its own build of logf
// and powf for such processors, and its log10f over that logf. The functions below do those
// builds' operations, in the same order and with the same constants and tables, eight floats
// at a time, so they give the library's bits; each lane the library would send down a
// special path (a level not a normal number, an exponent far out of range) is flagged for the
// caller to hand to the library itself. They are for processors that have both units only;
// elsewhere the library's other builds run and the caller keeps calling it.
namespace compressormath
{
// True when this processor runs 256-bit AVX2 code with fused multiply-adds. Worked out once.
bool cpuHasFusedLanes() noexcept;

#if defined(ZARVIK_COMPRESSOR_LANES)
namespace detail
{
// The natural logarithm's table: 1/c and ln c for the 16 intervals of [0.7, 1.4) it splits
// the mantissa into.
alignas(64) inline constexpr double logTable[16][2] = {
    { 0x1.661ec79f8f3bep+0, -0x1.57bf7808caadep-2 }, { 0x1.571ed4aaf883dp+0, -0x1.2bef0a7c06ddbp-2 },
    { 0x1.49539f0f010bp+0, -0x1.01eae7f513a67p-2 },  { 0x1.3c995b0b80385p+0, -0x1.b31d8a68224e9p-3 },
    { 0x1.30d190c8864a5p+0, -0x1.6574f0ac07758p-3 }, { 0x1.25e227b0b8eap+0, -0x1.1aa2bc79c81p-3 },
    { 0x1.1bb4a4a1a343fp+0, -0x1.a4e76ce8c0e5ep-4 }, { 0x1.12358f08ae5bap+0, -0x1.1973c5a611cccp-4 },
    { 0x1.0953f419900a7p+0, -0x1.252f438e10c1ep-5 }, { 0x1p+0, 0x0p+0 },
    { 0x1.e608cfd9a47acp-1, 0x1.aa5aa5df25984p-5 },  { 0x1.ca4b31f026aap-1, 0x1.c5e53aa362eb4p-4 },
    { 0x1.b2036576afce6p-1, 0x1.526e57720db08p-3 },  { 0x1.9c2d163a1aa2dp-1, 0x1.bc2860d22477p-3 },
    { 0x1.886e6037841edp-1, 0x1.1058bc8a07ee1p-2 },  { 0x1.767dcf5534862p-1, 0x1.4043057b6ee09p-2 },
};
// 2^(i/32) as bits, less i/32 in the exponent field, for the power's last step.
alignas(64) inline constexpr uint64_t exp2Table[32] = {
    0x3ff0000000000000, 0x3fefd9b0d3158574, 0x3fefb5586cf9890f, 0x3fef9301d0125b51, 0x3fef72b83c7d517b,
    0x3fef54873168b9aa, 0x3fef387a6e756238, 0x3fef1e9df51fdee1, 0x3fef06fe0a31b715, 0x3feef1a7373aa9cb,
    0x3feedea64c123422, 0x3feece086061892d, 0x3feebfdad5362a27, 0x3feeb42b569d4f82, 0x3feeab07dd485429,
    0x3feea47eb03a5585, 0x3feea09e667f3bcd, 0x3fee9f75e8ec5f74, 0x3feea11473eb0187, 0x3feea589994cce13,
    0x3feeace5422aa0db, 0x3feeb737b0cdc5e5, 0x3feec49182a3f090, 0x3feed503b23e255d, 0x3feee89f995ad3ad,
    0x3feeff76f2fb5e47, 0x3fef199bdd85529c, 0x3fef3720dcef9069, 0x3fef5818dcfba487, 0x3fef7c97337b9b5f,
    0x3fefa4afa2a490da, 0x3fefd0765b6e4540,
};

// log2(10) as powf's log2 step works it out for its base 10 (1.25 * 2^3, interval 13).
ZARVIK_FMA_TARGET inline double log2OfTen() noexcept
{
    const __m128d r = _mm_fmadd_sd(_mm_set_sd(1.25), _mm_set_sd(0x1.9c2d163a1aa2dp-1), _mm_set_sd(-1.0));
    const __m128d y0 = _mm_add_sd(_mm_set_sd(3.0), _mm_set_sd(0x1.40645f0c6651cp-2));
    const __m128d y = _mm_fmadd_sd(r, _mm_set_sd(0x1.27616c9496e0bp-2), _mm_set_sd(-0x1.71969a075c67ap-2));
    const __m128d p = _mm_fmadd_sd(r, _mm_set_sd(0x1.ec70a6ca7baddp-2), _mm_set_sd(-0x1.7154748bef6c8p-1));
    const __m128d r2 = _mm_mul_sd(r, r);
    __m128d q = _mm_fmadd_sd(r, _mm_set_sd(0x1.71547652ab82bp+0), y0);
    const __m128d r4 = _mm_mul_sd(r2, r2);
    q = _mm_fmadd_sd(r2, p, q);
    return _mm_cvtsd_f64(_mm_fmadd_sd(y, r4, q));
}

// logf of four floats in [0.5, 2) given as bits.
ZARVIK_FMA_TARGET inline __m128 logOfMantissas(__m128i ix) noexcept
{
    const __m128i tmp = _mm_sub_epi32(ix, _mm_set1_epi32(0x3f330000));
    const __m128i i = _mm_and_si128(_mm_srli_epi32(tmp, 19), _mm_set1_epi32(15));
    const __m128i k = _mm_srai_epi32(tmp, 23);
    const __m128i iz = _mm_sub_epi32(ix, _mm_and_si128(tmp, _mm_set1_epi32((int) 0xff800000u)));
    const __m128i at = _mm_add_epi32(i, i);
    // The masked gathers, with every lane taken: the plain ones leave the compiler warning of
    // an unset source.
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    const __m256d invc = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), &logTable[0][0], at, all, 8);
    const __m256d logc = _mm256_mask_i32gather_pd(_mm256_setzero_pd(), &logTable[0][1], at, all, 8);
    const __m256d z = _mm256_cvtps_pd(_mm_castsi128_ps(iz));
    const __m256d r = _mm256_fmadd_pd(z, invc, _mm256_set1_pd(-1.0));
    const __m256d y0 = _mm256_fmadd_pd(_mm256_cvtepi32_pd(k), _mm256_set1_pd(0x1.62e42fefa39efp-1), logc);
    __m256d y = _mm256_fmadd_pd(r, _mm256_set1_pd(0x1.5575b0be00b6ap-2), _mm256_set1_pd(-0x1.ffffef20a4123p-2));
    const __m256d r2 = _mm256_mul_pd(r, r);
    const __m256d t = _mm256_add_pd(r, y0);
    y = _mm256_fmadd_pd(r2, _mm256_set1_pd(-0x1.00ea348b88334p-2), y);
    const __m128 result = _mm256_cvtpd_ps(_mm256_fmadd_pd(r2, y, t));
    // logf gives 0 for 1 itself.
    return _mm_andnot_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(ix, _mm_set1_epi32(0x3f800000))), result);
}

// ten to four floats' powers, before the conversion to float.
ZARVIK_FMA_TARGET inline __m256d powerOfTen(__m128 y, double log2Ten, __m256i& special) noexcept
{
    const __m256d ylogx = _mm256_mul_pd(_mm256_cvtps_pd(y), _mm256_set1_pd(log2Ten));
    // The library leaves this path for a result near the float range's ends.
    const __m256i top = _mm256_and_si256(_mm256_srli_epi64(_mm256_castpd_si256(ylogx), 47), _mm256_set1_epi64x(0xffff));
    special = _mm256_cmpgt_epi64(top, _mm256_set1_epi64x(0x80be));
    const __m256d shift = _mm256_set1_pd(0x1.8p+47);
    const __m256d kdShifted = _mm256_add_pd(ylogx, shift);
    const __m256i ki = _mm256_castpd_si256(kdShifted);
    const __m256d r = _mm256_sub_pd(ylogx, _mm256_sub_pd(kdShifted, shift));
    const __m256i entry =
        _mm256_mask_i64gather_epi64(_mm256_setzero_si256(), reinterpret_cast<const long long*>(exp2Table),
                                    _mm256_and_si256(ki, _mm256_set1_epi64x(31)), _mm256_set1_epi64x(-1), 8);
    const __m256d s = _mm256_castsi256_pd(_mm256_add_epi64(entry, _mm256_slli_epi64(ki, 47)));
    const __m256d z = _mm256_fmadd_pd(r, _mm256_set1_pd(0x1.c6af84b912394p-5), _mm256_set1_pd(0x1.ebfce50fac4f3p-3));
    const __m256d r2 = _mm256_mul_pd(r, r);
    const __m256d y1 = _mm256_fmadd_pd(r, _mm256_set1_pd(0x1.62e42ff0c52d6p-1), _mm256_set1_pd(1.0));
    return _mm256_mul_pd(_mm256_fmadd_pd(z, r2, y1), s);
}
} // namespace detail

// log10f of eight floats; bit i of the result is set where lane i is not a positive normal
// number (zero, a denormal, infinite, NaN or negative), whose value here is not the library's.
ZARVIK_FMA_TARGET inline int log10Lanes(const float* in, float* out) noexcept
{
    const __m256i hx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    // Positive normal numbers are the bit patterns 0x00800000 to 0x7f7fffff.
    const __m256i normal = _mm256_and_si256(_mm256_cmpgt_epi32(hx, _mm256_set1_epi32(0x007fffff)),
                                            _mm256_cmpgt_epi32(_mm256_set1_epi32(0x7f800000), hx));
    const __m256i k = _mm256_sub_epi32(_mm256_srli_epi32(hx, 23), _mm256_set1_epi32(127));
    const __m256i below = _mm256_srli_epi32(k, 31);
    const __m256i mantissa = _mm256_or_si256(_mm256_and_si256(hx, _mm256_set1_epi32(0x007fffff)),
                                             _mm256_slli_epi32(_mm256_sub_epi32(_mm256_set1_epi32(0x7f), below), 23));
    const __m256 y = _mm256_cvtepi32_ps(_mm256_add_epi32(k, below));
    const __m256 logs = _mm256_setr_m128(detail::logOfMantissas(_mm256_castsi256_si128(mantissa)),
                                         detail::logOfMantissas(_mm256_extracti128_si256(mantissa, 1)));
    const __m256 z = _mm256_add_ps(_mm256_mul_ps(logs, _mm256_set1_ps(0x1.bcb7b2p-2f)),
                                   _mm256_mul_ps(y, _mm256_set1_ps(0x1.a84fb6p-21f)));
    _mm256_storeu_ps(out, _mm256_add_ps(z, _mm256_mul_ps(y, _mm256_set1_ps(0x1.344100p-2f))));
    return ~_mm256_movemask_ps(_mm256_castsi256_ps(normal)) & 0xff;
}

// powf(10, y) of eight floats; bit i of the result is set where the library takes another
// path for lane i (y zero, infinite or NaN, or ten to y near or past the float range's ends).
ZARVIK_FMA_TARGET inline int powersOfTenLanes(const float* in, float* out) noexcept
{
    static const double log2Ten = detail::log2OfTen();
    const __m256 y = _mm256_loadu_ps(in);
    __m256i specialLow, specialHigh;
    const __m256d low = detail::powerOfTen(_mm256_castps256_ps128(y), log2Ten, specialLow);
    const __m256d high = detail::powerOfTen(_mm256_extractf128_ps(y, 1), log2Ten, specialHigh);
    _mm256_storeu_ps(out, _mm256_setr_m128(_mm256_cvtpd_ps(low), _mm256_cvtpd_ps(high)));
    // 2y - 1 past 0xfefffffe (unsigned) for +-0, infinities and NaNs.
    const __m256i twice = _mm256_sub_epi32(_mm256_add_epi32(_mm256_castps_si256(y), _mm256_castps_si256(y)),
                                           _mm256_set1_epi32(1));
    const __m256i offRange = _mm256_cmpeq_epi32(_mm256_max_epu32(twice, _mm256_set1_epi32((int) 0xfeffffffu)), twice);
    return _mm256_movemask_ps(_mm256_castsi256_ps(offRange)) | _mm256_movemask_pd(_mm256_castsi256_pd(specialLow))
           | _mm256_movemask_pd(_mm256_castsi256_pd(specialHigh)) << 4;
}
#endif
} // namespace compressormath
