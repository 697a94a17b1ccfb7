#include "core/FastMath.h"
#include "support/BaselineKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace
{
float floatOf(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

uint32_t bitsOf(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Clips the inputs in place and expects each value bit for bit as the library's tanhf gives it.
void expectClipMatchesTanh(std::vector<float> in, const char* what)
{
    std::vector<float> expected(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        expected[i] = 2.0f * std::tanh(in[i] * 0.5f);
    fastmath::softClip(in.data(), (int) in.size());
    size_t wrong = 0;
    for (size_t i = 0; i < in.size(); ++i)
        if (bitsOf(in[i]) != bitsOf(expected[i]) && wrong++ < 5)
            ADD_FAILURE() << what << ": value " << i << " gives " << in[i] << ", tanhf " << expected[i];
    EXPECT_EQ(wrong, 0u) << what;
}
} // namespace

// The eight-wide kernel where the processor has one, and the four-wide baseline.
TEST(FastMath, softClipGivesTanhfsFloatOverEveryRange)
{
    for (const bool baselineOnly : { false, true })
    {
        SCOPED_TRACE(baselineOnly ? "baseline" : "wide");
        const zarvik::test::BaselineKernels kernels(baselineOnly);
        // A stride through every bit pattern: every exponent of both signs, inf and NaN.
        std::vector<float> strided;
        for (uint64_t bits = 0; bits < (1ull << 32); bits += 4093)
            strided.push_back(floatOf((uint32_t) bits));
        expectClipMatchesTanh(strided, "stride");

        // Every float around each edge of tanhf's and expm1f's cases, both signs, so that the
        // wide paths meet each edge on every lane.
        const float edges[] = { 0.0f, 0x1p-54f, 0x1p-25f, 0.34657359f, 1.03972077f, 2.0f, 4.0f, 44.0f };
        for (const float edge : edges)
            for (const float sign : { 1.0f, -1.0f })
            {
                std::vector<float> around;
                const auto middle = (int64_t) bitsOf(edge);
                for (int64_t b = std::max<int64_t>(0, middle - 20000); b < middle + 20000; ++b)
                    around.push_back(sign * floatOf((uint32_t) b));
                expectClipMatchesTanh(around, "edge");
                // The same beside a loud value in each run of four.
                for (size_t i = 0; i < around.size(); i += 4)
                    around[i] = 3.8f * sign;
                expectClipMatchesTanh(around, "edge beside a loud value");
            }

        // The signal's own range in fine steps, the silence in it and odd block lengths.
        std::vector<float> music;
        for (float x = -3.0f; x < 3.0f; x += 0.0000713f)
            music.push_back(x);
        music.insert(music.begin() + 5, 64, 0.0f);
        music.push_back(std::numeric_limits<float>::denorm_min());
        expectClipMatchesTanh(music, "music");
        for (int length = 0; length < 17; ++length)
            expectClipMatchesTanh(std::vector<float>(music.begin(), music.begin() + length), "short");
    }
}

namespace
{
ZARVIK_AVX2_TARGET void sineOfFourInto(const double* x, double* out) noexcept
{
    _mm256_storeu_pd(out, fastmath::sineOfFour(_mm256_loadu_pd(x)));
}

uint64_t bitsOf(double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}
} // namespace

// Four sines side by side, and a run of them, must be the scalar sine's doubles, on every kind
// of phase a voice reaches and past it, NaNs, infinities and counts too large for the fast
// lanes included.
TEST(FastMath, fourSinesSideBySideGiveTheSineOfEachToTheBit)
{
    if (!simd::cpuHasAvx2())
        GTEST_SKIP() << "no AVX2 here";
    std::vector<double> x;
    constexpr double quarter = 1.5707963267948966;
    for (int i = -4000; i <= 4000; ++i)
        for (const double d : { -1e-16, 0.0, 1e-16, 0.5 })
            x.push_back(i * quarter + d * (1 + std::abs(i)));
    for (int i = 0; i < 200000; ++i)
        x.push_back(std::ldexp(((uint32_t) i * 2654435761u % 1000003) / 1000003.0 - 0.5, i % 34));
    // Rising phases of low and high notes: runs of four within one quarter and across two.
    for (const double step : { 0.0713, 0.0037, 0.41, 1.3, 2.9 })
        for (double phase = -0.6; phase < 20000.0 * step; phase += step)
            x.push_back(phase);
    const double edges[] = { 0.0, -0.0, 1e-300, -5e-324, 0x1p31 * quarter, -0x1p31 * quarter, 0x1p52, 1e300,
                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(), 3.0 };
    for (const double e : edges)
        for (int lane = 0; lane < 4; ++lane)
            for (int k = 0; k < 4; ++k)
                x.push_back(k == lane ? e : 0.25 * k);
    x.resize(x.size() / 4 * 4);
    std::vector<double> four(x.size()), run(x.size());
    for (size_t i = 0; i < x.size(); i += 4)
        sineOfFourInto(x.data() + i, four.data() + i);
    // The run kernel takes pieces of a voice's run lengths, each ending in a tail of its own.
    for (size_t i = 0; i < x.size(); i += 64)
    {
        const int count = (int) std::min<size_t>(x.size() - i, 61);
        const int done = fastmath::sinesInFours(x.data() + i, run.data() + i, count);
        ASSERT_EQ(done, count / 4 * 4);
        for (size_t j = i + (size_t) done; j < std::min(x.size(), i + 64); ++j)
            run[j] = fastmath::sine(x[j]);
    }
    // Runs handed over as never falling: from below zero into the first quarters, and across
    // the top of the quarter-turn counts that fit the fast lanes.
    for (const auto& [start, step] : { std::pair { -0.6, 0.0713 }, std::pair { -3.1, 0.41 }, std::pair { -1e-3, 1e-4 },
                                       std::pair { 0x1p31 * quarter - 20.0, 0.77 } })
    {
        double values[61], sines[61];
        for (int k = 0; k < 61; ++k)
            values[k] = start + k * step;
        ASSERT_EQ(fastmath::sinesInFours(values, sines, 61, true), 60);
        for (int k = 0; k < 60; ++k)
            EXPECT_EQ(bitsOf(sines[k]), bitsOf(fastmath::sine(values[k]))) << "a rising run from " << start << ", value " << k;
    }
    size_t wrong = 0;
    for (size_t i = 0; i < x.size(); ++i)
        for (const auto& [value, how] : { std::pair { four[i], "four side by side" }, std::pair { run[i], "in a run" } })
            if (bitsOf(value) != bitsOf(fastmath::sine(x[i])) && wrong++ < 5)
                ADD_FAILURE() << "sine of " << x[i] << ": " << value << " " << how << ", " << fastmath::sine(x[i])
                              << " alone";
    EXPECT_EQ(wrong, 0u);
}

namespace
{
// Values over the ranges the voices reach and past them: a fine sweep, scattered magnitudes
// of both signs, and the edges of each case with every lane of four taking them in turn.
std::vector<double> exponentArguments()
{
    std::vector<double> x;
    for (double v = -40.0; v < 40.0; v += 0.000731)
        x.push_back(v);
    for (int i = 0; i < 100000; ++i)
        x.push_back(std::ldexp(((uint32_t) i * 2654435761u % 1000003) / 1000003.0 - 0.5, i % 11 - 30 + i % 41));
    const double edges[] = { 0.0, -0.0, 5e-324, -708.0, -708.0000001, -707.9999, 709.0, 709.0000001, -745.2,
                             0.34657359027997264, -0.34657359027997264, 1e300, -1e300,
                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN() };
    for (const double e : edges)
        for (int lane = 0; lane < 4; ++lane)
            for (int k = 0; k < 4; ++k)
                x.push_back(k == lane ? e : 0.25 * k - 0.3);
    x.resize(x.size() / 4 * 4);
    return x;
}

ZARVIK_AVX2_TARGET void exponentOfFourInto(const double* x, double* out) noexcept
{
    _mm256_storeu_pd(out, fastmath::exponentOfFour(_mm256_loadu_pd(x)));
}

ZARVIK_AVX2_TARGET void exponentsInRangeInto(double* values, int count) noexcept
{
    fastmath::detail::exponentsInRange(values, count);
}

ZARVIK_AVX2_TARGET void tanhOfFourInto(const double* x, double* out) noexcept
{
    _mm256_storeu_pd(out, fastmath::tanhOfFour(_mm256_loadu_pd(x)));
}

bool sameDouble(double a, double b) { return bitsOf(a) == bitsOf(b) || (a != a && b != b); }
} // namespace

// The program's own e^x and tanh stand in for the C library's in the voices: each stays
// within its bound of the library's value (two ulps for e^x where the result is a normal
// number, 4e-16 absolute for tanh; e^x is 0 below -708 and infinite above 709), and
// never depends on the machine: four side by side give the scalar doubles to the bit.
TEST(FastMath, ownExponentAndTanhStayBesideTheLibrarysAndRunTheSameBitsFourWide)
{
    const auto x = exponentArguments();
    size_t wrong = 0;
    for (const double v : x)
    {
        const double e = fastmath::exponent(v), libraryE = std::exp(v);
        const bool normal = v > -708.0 && v <= 709.0;
        const bool expOk = normal ? std::abs(e - libraryE) <= 2.0 * std::ldexp(1.0, std::ilogb(libraryE) - 52)
                           : v != v ? e != e
                           : v > 709.0 ? e == std::numeric_limits<double>::infinity()
                                       : e == 0.0 && libraryE < 1e-307;
        const double t = fastmath::hyperbolicTangent(v), libraryT = std::tanh(v);
        const bool tanhOk = v != v ? t != t : std::abs(t - libraryT) <= 4e-16 && std::signbit(t) == std::signbit(libraryT);
        if ((!expOk || !tanhOk) && wrong++ < 5)
            ADD_FAILURE() << "at " << v << ": e^x " << e << " against " << libraryE << ", tanh " << t << " against "
                          << libraryT;
    }
    EXPECT_EQ(wrong, 0u);

    if (!simd::cpuHasAvx2())
        GTEST_SKIP() << "no AVX2 here";
    wrong = 0;
    std::vector<double> exponents(x.size()), tanhs(x.size());
    for (size_t i = 0; i < x.size(); i += 4)
    {
        exponentOfFourInto(x.data() + i, exponents.data() + i);
        tanhOfFourInto(x.data() + i, tanhs.data() + i);
    }
    for (size_t i = 0; i < x.size(); ++i)
        if ((!sameDouble(exponents[i], fastmath::exponent(x[i])) || !sameDouble(tanhs[i], fastmath::hyperbolicTangent(x[i])))
            && wrong++ < 5)
            ADD_FAILURE() << "at " << x[i] << ": four wide e^x " << exponents[i] << ", tanh " << tanhs[i];
    EXPECT_EQ(wrong, 0u);

    // The envelopes' runs of exponents inside the range, sixteen and four at a time in place.
    std::vector<double> inRange;
    for (const double v : x)
        if (v > -708.0 && v <= 709.0)
            inRange.push_back(v);
    inRange.resize(inRange.size() / 4 * 4);
    std::vector<double> runs = inRange;
    for (size_t i = 0; i < runs.size(); i += 60)
        exponentsInRangeInto(runs.data() + i, (int) std::min<size_t>(runs.size() - i, 60));
    wrong = 0;
    for (size_t i = 0; i < runs.size(); ++i)
        if (!sameDouble(runs[i], fastmath::exponent(inRange[i])) && wrong++ < 5)
            ADD_FAILURE() << "at " << inRange[i] << ": e^x in a run " << runs[i];
    EXPECT_EQ(wrong, 0u);
}

namespace
{
ZARVIK_AVX2_TARGET void logarithmAndPowerOfFourInto(const double* x, double y, double* logarithms,
                                                    double* powers) noexcept
{
    _mm256_storeu_pd(logarithms, fastmath::logarithmOfFour(_mm256_loadu_pd(x)));
    _mm256_storeu_pd(powers, fastmath::powerOfFour(_mm256_loadu_pd(x), y));
}
} // namespace

// The envelopes' curved attacks read x^y for x in (0, 1): the program's own logarithm stays
// within a few ulps of the library's over every magnitude (subnormals too) and either side of
// the fold at sqrt 2, and the power within a few 1e-15 of its value for the curves a patch has;
// four side by side give the scalar doubles to the bit.
TEST(FastMath, ownLogarithmAndPowerStayBesideTheLibrarysAndRunTheSameBitsFourWide)
{
    std::vector<double> x = { 4.9e-324, 1e-310, 2.2250738585072014e-308, 1e-300, 1e-20, 1e-6, 0.001, 0.1, 0.5,
                              0.7071067811865475, 0.7071067811865476, 0.9, 0.999999, 1.0, 1.0000001, 1.4142135623730951,
                              1.4142135623730954, 2.0, 3.0, 1e10, 1e300 };
    for (int i = 1; i < 4000; ++i)
        x.push_back(i / 4000.0);
    size_t wrong = 0;
    for (const double v : x)
    {
        const double ln = fastmath::logarithm(v), libraryLn = std::log(v);
        const double ulp = libraryLn == 0.0 ? 0.0 : std::ldexp(1.0, std::ilogb(libraryLn) - 52);
        if (std::abs(ln - libraryLn) > 4.0 * ulp && wrong++ < 5)
            ADD_FAILURE() << "ln " << v << ": " << ln << " against " << libraryLn;
        if (v <= 0.0 || v > 1.0 || v < 1e-6)
            continue;
        for (const double y : { 0.25, 0.5, 1.0, 1.7, 2.5, 4.0 })
        {
            const double p = fastmath::power(v, y), libraryP = std::pow(v, y);
            if (std::abs(p - libraryP) > 4e-15 * libraryP && wrong++ < 5)
                ADD_FAILURE() << v << "^" << y << ": " << p << " against " << libraryP;
        }
    }
    EXPECT_EQ(wrong, 0u);

    if (!simd::cpuHasAvx2())
        GTEST_SKIP() << "no AVX2 here";
    wrong = 0;
    x.resize(x.size() / 4 * 4);
    std::vector<double> logarithms(x.size()), powers(x.size());
    for (const double y : { 0.25, 0.5, 1.7, 2.5, 4.0 })
    {
        for (size_t i = 0; i < x.size(); i += 4)
            logarithmAndPowerOfFourInto(x.data() + i, y, logarithms.data() + i, powers.data() + i);
        for (size_t i = 0; i < x.size(); ++i)
            if ((!sameDouble(logarithms[i], fastmath::logarithm(x[i])) || !sameDouble(powers[i], fastmath::power(x[i], y)))
                && wrong++ < 5)
                ADD_FAILURE() << "at " << x[i] << "^" << y << ": four wide ln " << logarithms[i] << ", power " << powers[i];
    }
    EXPECT_EQ(wrong, 0u);
}

namespace
{
ZARVIK_AVX2_TARGET void floatFunctionsOfEightInto(const double* halfTurns, const float* x, float* sines, float* exponents,
                                                  float* tanhs) noexcept
{
    const __m256 f = fastmath::halfTurnRemainderOfEight(_mm256_loadu_pd(halfTurns), _mm256_loadu_pd(halfTurns + 4));
    _mm256_storeu_ps(sines, fastmath::sineOfHalfTurnsOfEight(f));
    _mm256_storeu_ps(exponents, fastmath::floatExponentOfEight(_mm256_loadu_ps(x)));
    _mm256_storeu_ps(tanhs, fastmath::floatTanhOfEight(_mm256_loadu_ps(x)));
    _mm256_zeroupper();
}

// sin(pi u) in double from the exact remainder of u's nearest whole number.
double sineOfHalfTurnsInDouble(double u)
{
    const double whole = std::nearbyint(u);
    const double value = std::sin(3.141592653589793 * (u - whole));
    return std::fmod(whole, 2.0) != 0.0 ? -value : value;
}
} // namespace

// The float sine, e^x and tanh the waveforms read stay within 3e-7 (e^x 3e-7 of its value) of
// the exact one over their whole range: a fine sweep, scattered magnitudes of both signs up to
// the phases' 2^50 and the edges where e^x is held. Eight side by side give the scalar floats
// to the bit.
TEST(FastMath, floatSineExponentAndTanhStayWithinAFewRoundingsAndRunTheSameBitsEightWide)
{
    std::vector<double> halfTurns;
    std::vector<float> x;
    for (double u = -8.0; u < 8.0; u += 0.0000371)
        halfTurns.push_back(u);
    for (int i = 0; i < 200000; ++i)
        halfTurns.push_back(std::ldexp(((uint32_t) i * 2654435761u % 1000003) / 1000003.0 - 0.5, i % 51));
    for (float v = -100.0f; v < 100.0f; v += 0.000537f)
        x.push_back(v);
    for (int i = 0; i < 100000; ++i)
        x.push_back(std::ldexp(((uint32_t) i * 2654435761u % 1000003) / 1000003.0f - 0.5f, i % 41 - 30));
    for (const float edge : { 0.0f, -0.0f, -87.0f, -87.0001f, 88.0f, 88.0001f, 43.5f, -43.5f, 1e30f, -1e30f })
        for (int lane = 0; lane < 8; ++lane)
            for (int k = 0; k < 8; ++k)
                x.push_back(k == lane ? edge : 0.25f * (float) k - 0.3f);
    halfTurns.resize(std::max(halfTurns.size(), x.size()) / 8 * 8, 0.5);
    x.resize(halfTurns.size(), 1.0f);

    size_t wrong = 0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double u = halfTurns[i], v = x[i];
        const double sine = fastmath::floatSineOfHalfTurns(u);
        const double clamped = std::clamp(v, -87.0, 88.0);
        const double e = fastmath::floatExponent(x[i]), exact = std::exp(clamped);
        const double t = fastmath::floatTanh(x[i]);
        const bool ok = std::abs(sine - sineOfHalfTurnsInDouble(u)) <= 3e-7 && std::abs(e - exact) <= 3e-7 * exact
                        && std::abs(t - std::tanh(v)) <= 2e-7 && std::signbit(t) == std::signbit(v);
        if (!ok && wrong++ < 5)
            ADD_FAILURE() << "sine of " << u << " half turns " << sine << " against " << sineOfHalfTurnsInDouble(u)
                          << "; at " << v << " e^x " << e << " against " << exact << ", tanh " << t << " against "
                          << std::tanh(v);
    }
    EXPECT_EQ(wrong, 0u);

    if (!simd::cpuHasAvx2())
        GTEST_SKIP() << "no AVX2 here";
    wrong = 0;
    std::vector<float> sines(x.size()), exponents(x.size()), tanhs(x.size());
    for (size_t i = 0; i < x.size(); i += 8)
        floatFunctionsOfEightInto(halfTurns.data() + i, x.data() + i, sines.data() + i, exponents.data() + i,
                                  tanhs.data() + i);
    for (size_t i = 0; i < x.size(); ++i)
        if ((bitsOf(sines[i]) != bitsOf(fastmath::floatSineOfHalfTurns(halfTurns[i]))
             || bitsOf(exponents[i]) != bitsOf(fastmath::floatExponent(x[i]))
             || bitsOf(tanhs[i]) != bitsOf(fastmath::floatTanh(x[i])))
            && wrong++ < 5)
            ADD_FAILURE() << "eight wide at " << halfTurns[i] << " half turns, " << x[i] << ": sine " << sines[i]
                          << ", e^x " << exponents[i] << ", tanh " << tanhs[i];
    EXPECT_EQ(wrong, 0u);
}
