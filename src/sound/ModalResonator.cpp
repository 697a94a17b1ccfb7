#include "sound/ModalResonator.h"

#include "core/SimdDispatch.h"
#include "core/WideTranspose.h"

#include <algorithm>
#include <cmath>

#include <immintrin.h>

namespace
{
constexpr float pi = 3.14159265358979323846f;

// The trapezoidal state-variable filter's band-pass for one input; f is the cutoff as a
// fraction of the rate, its tangent approximated by a polynomial that holds up to 0.499.
struct SvfCoefficients
{
    float g, k;

    float kPlusG() const noexcept { return k + g; }
    float denominator() const noexcept { return g * k + 1.0f + g * g; }
};

SvfCoefficients svf(float f, float q) noexcept
{
    f = std::min(f, 0.499f);
    const float f2 = f * f;
    return { f * (pi + f2 * (10.108047f + 55.7874f * f2)), 1.0f / q };
}

float clamp01(float x) noexcept { return std::clamp(x, 0.0f, 1.0f); }
} // namespace

void ModalBank::init(int requestedModes, float rate) noexcept
{
    modeCount = std::min(requestedModes, maxModes);
    sampleRate = rate;
    frequency = 440.0f / rate;
    brightness = 0.5f;
    structure = 0.5f;
    damping = 0.5f;
    // Struck just off the end, so that every mode speaks at nearly the same level.
    modeGain.fill(0.25f * std::cos(2.0f * pi * 0.015f));
    s1.fill(0.0f);
    s2.fill(0.0f);
    // Lanes past the last mode keep a filter that stays at rest.
    modeG.fill(0.0f);
    modeKPlusG.fill(0.0f);
    modeDenominator.fill(1.0f);
    modeOut.fill(0.0f);
    tunedTo.fill(-1.0f);
}

void ModalBank::updateModes() noexcept
{
    tunedTo = { frequency, brightness, structure, damping };
    const float a = structure;
    float stiffness;
    if (a < 0.25f)
        stiffness = -(0.25f - a) * 0.25f;
    else if (a < 0.3f)
        stiffness = 0.0f;
    else if (a < 0.9f)
        stiffness = (a - 0.3f) * 1.6666666f;
    else
    {
        const float w = (a - 0.9f) * 10.0f;
        stiffness = 1.5f - 0.5f * std::cos(w * w * pi);
    }
    const float shrink = stiffness < 0.0f ? 0.93f : 0.98f;
    const float harmonic = frequency / (1.0f + stiffness + shrink * stiffness);
    const float ring = std::pow(2.0f, damping * 79.7f / 12.0f);
    float q = 500.0f * ring * ring;
    const float y = (1.0f - 0.3f * a) * brightness * (1.0f - 0.3f * damping);
    const float loss = (2.0f - y) * y * 0.85f + 0.15f;

    float stretch = 1.0f;
    float h = harmonic;
    float b = stiffness;
    for (size_t j = 0; j < (size_t) modeCount; ++j)
    {
        const float f = std::min(0.499f, stretch * h);
        const auto c = svf(f, f * q + 1.0f);
        modeG[j] = c.g;
        modeKPlusG[j] = c.kPlusG();
        modeDenominator[j] = c.denominator();
        modeOut[j] = (1.0f - 2.0f * f) * modeGain[j];
        q *= loss;
        stretch += b;
        b *= b < 0.0f ? 0.93f : 0.98f;
        h += harmonic;
    }
}

void ModalBank::updateModesIfMoved() noexcept
{
    if (tunedTo != std::array<float, 4> { frequency, brightness, structure, damping })
        updateModes();
}

namespace
{
// Four modes' filters side by side, each lane with the operations of one mode's filter; a and
// b are the lanes' filter states, and the result their weighted band-pass outputs.
inline __m128 stepFourModes(__m128 x, __m128 g, __m128 kPlusG, __m128 denominator, __m128 gain, __m128& a,
                            __m128& b) noexcept
{
    const __m128 v
        = _mm_div_ps(_mm_mul_ps(_mm_sub_ps(_mm_sub_ps(x, _mm_mul_ps(kPlusG, a)), b), g), denominator);
    const __m128 band = _mm_add_ps(a, v);
    const __m128 low = _mm_add_ps(b, _mm_mul_ps(g, band));
    a = _mm_add_ps(band, v);
    b = _mm_add_ps(low, _mm_mul_ps(g, band));
    return _mm_mul_ps(gain, band);
}
} // namespace

void ModalBank::stepModes(float input, float* bands) noexcept
{
    // The modes ring apart, so their filters step four to a register.
    const __m128 x = _mm_set1_ps(input);
    for (size_t j = 0; j < (size_t) modeCount; j += 4)
    {
        __m128 a = _mm_load_ps(&s1[j]), b = _mm_load_ps(&s2[j]);
        const __m128 g = _mm_load_ps(&modeG[j]), kPlusG = _mm_load_ps(&modeKPlusG[j]);
        const __m128 denominator = _mm_load_ps(&modeDenominator[j]), gain = _mm_load_ps(&modeOut[j]);
        _mm_store_ps(bands + j, stepFourModes(x, g, kPlusG, denominator, gain, a, b));
        _mm_store_ps(&s1[j], a);
        _mm_store_ps(&s2[j], b);
    }
}

float ModalBank::sumInModeOrder(const float* bands) const noexcept
{
    float out = 0.0f;
    for (size_t j = 0; j < (size_t) modeCount; ++j)
        out += bands[j];
    return out;
}

float ModalBank::process(float input) noexcept
{
    updateModesIfMoved();
    alignas(16) std::array<float, maxModes> bands;
    stepModes(input, bands.data());
    return sumInModeOrder(bands.data());
}

namespace
{
// Eight modes' filters side by side, each lane with the operations of stepFourModes.
ZARVIK_AVX2_TARGET inline __m256 stepEightModes(__m256 x, __m256 g, __m256 kPlusG, __m256 denominator, __m256 gain,
                                                __m256& a, __m256& b) noexcept
{
    const __m256 v = _mm256_div_ps(
        _mm256_mul_ps(_mm256_sub_ps(_mm256_sub_ps(x, _mm256_mul_ps(kPlusG, a)), b), g), denominator);
    const __m256 band = _mm256_add_ps(a, v);
    const __m256 low = _mm256_add_ps(b, _mm256_mul_ps(g, band));
    a = _mm256_add_ps(band, v);
    b = _mm256_add_ps(low, _mm256_mul_ps(g, band));
    return _mm256_mul_ps(gain, band);
}
} // namespace

// Eight samples at a time through eight modes to a register; turned a quarter, each register
// holds one mode of the eight samples, so the eight sums run in lanes, each adding its
// sample's modes in mode order from zero, as the four-sample loop does. Returns the samples done.
ZARVIK_AVX2_TARGET int ModalBank::processEightAtATime(const float* input, float* output, int count) noexcept
{
    int i = 0;
    for (; i + 8 <= count; i += 8)
    {
        __m256 sum = _mm256_setzero_ps();
        for (size_t j = 0; j < (size_t) modeCount; j += 8)
        {
            const __m256 g = _mm256_loadu_ps(&modeG[j]), kPlusG = _mm256_loadu_ps(&modeKPlusG[j]);
            const __m256 denominator = _mm256_loadu_ps(&modeDenominator[j]), gain = _mm256_loadu_ps(&modeOut[j]);
            __m256 a = _mm256_loadu_ps(&s1[j]), b = _mm256_loadu_ps(&s2[j]);
            __m256 m[8];
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k)
                m[k] = stepEightModes(_mm256_set1_ps(input[i + k]), g, kPlusG, denominator, gain, a, b);
            _mm256_storeu_ps(&s1[j], a);
            _mm256_storeu_ps(&s2[j], b);
            // Each register now holds one sample's eight modes, summed in mode order below.
            simd::transposeEight(m);
            const size_t left = std::min<size_t>((size_t) modeCount - j, 8);
            if (left == 8)
            {
#pragma GCC unroll 8
                for (size_t k = 0; k < 8; ++k)
                    sum = _mm256_add_ps(sum, m[k]);
            }
            else
                for (size_t k = 0; k < left; ++k)
                    sum = _mm256_add_ps(sum, m[k]);
        }
        _mm256_storeu_ps(output + i, sum);
    }
    return i;
}

void ModalBank::process(const float* input, float* output, int count) noexcept
{
    updateModesIfMoved();
    int i = 0;
    if (count >= 8 && simd::useAvx2())
        i = processEightAtATime(input, output, count);
    for (; i + 4 <= count; i += 4)
    {
        const __m128 x0 = _mm_set1_ps(input[i]), x1 = _mm_set1_ps(input[i + 1]);
        const __m128 x2 = _mm_set1_ps(input[i + 2]), x3 = _mm_set1_ps(input[i + 3]);
        __m128 sum = _mm_setzero_ps();
        for (size_t j = 0; j < (size_t) modeCount; j += 4)
        {
            // Four modes ring through the four samples in turn...
            const __m128 g = _mm_load_ps(&modeG[j]), kPlusG = _mm_load_ps(&modeKPlusG[j]);
            const __m128 denominator = _mm_load_ps(&modeDenominator[j]), gain = _mm_load_ps(&modeOut[j]);
            __m128 a = _mm_load_ps(&s1[j]), b = _mm_load_ps(&s2[j]);
            __m128 m0 = stepFourModes(x0, g, kPlusG, denominator, gain, a, b);
            __m128 m1 = stepFourModes(x1, g, kPlusG, denominator, gain, a, b);
            __m128 m2 = stepFourModes(x2, g, kPlusG, denominator, gain, a, b);
            __m128 m3 = stepFourModes(x3, g, kPlusG, denominator, gain, a, b);
            _mm_store_ps(&s1[j], a);
            _mm_store_ps(&s2[j], b);
            // ...then, turned a quarter, each register holds one mode of the four samples, so the
            // four sums run in lanes, each adding its sample's modes in mode order.
            _MM_TRANSPOSE4_PS(m0, m1, m2, m3);
            const size_t left = (size_t) modeCount - j;
            sum = _mm_add_ps(sum, m0);
            if (left > 1)
                sum = _mm_add_ps(sum, m1);
            if (left > 2)
                sum = _mm_add_ps(sum, m2);
            if (left > 3)
                sum = _mm_add_ps(sum, m3);
        }
        _mm_storeu_ps(output + i, sum);
    }
    for (; i < count; ++i)
    {
        alignas(16) std::array<float, maxModes> bands;
        stepModes(input[i], bands.data());
        output[i] = sumInModeOrder(bands.data());
    }
}

void ModalResonator::reset(float rate) noexcept
{
    sampleRate = rate;
    output = 0.0f;
    strikePending = false;
    s1 = s2 = 0.0f;
    bank.init(ModalBank::maxModes, rate);
    bank.frequency = 440.0f / rate;
    frequency = std::min(440.0f / rate, 0.25f);
    accent = 0.3f;
    bank.structure = 0.6f;
    brightness = 0.8f;
    damping = 0.6f;
    exciterTuned = false;
}

void ModalResonator::setFrequency(float hz) noexcept
{
    bank.frequency = hz / sampleRate;
    frequency = std::min(std::max(hz / sampleRate, 0.0f), 0.25f);
    exciterTuned = false;
}

void ModalResonator::setAccent(float x) noexcept
{
    accent = clamp01(x);
    exciterTuned = false;
}

void ModalResonator::setBrightness(float x) noexcept
{
    brightness = clamp01(x);
    exciterTuned = false;
}

void ModalResonator::setDamping(float x) noexcept
{
    damping = clamp01(x);
    exciterTuned = false;
}

void ModalResonator::setStructure(float x) noexcept { bank.structure = clamp01(x); }

void ModalResonator::updateExciter() noexcept
{
    // A harder strike opens the exciter and lets the modes ring a little longer.
    const float e = brightness + (1.0f - brightness) * accent * 0.25f;
    exciterDamping = damping + (1.0f - damping) * accent * 0.25f;
    exciterCutoff = std::min(0.499f, 2.0f * frequency * std::pow(2.0f, ((2.0f - e) * e - 0.5f) * 60.0f / 12.0f));
    exciterBrightness = e;
    const auto c = svf(exciterCutoff, 1.5f);
    exciterG = c.g;
    exciterKPlusG = c.kPlusG();
    exciterDenominator = c.denominator();
    bank.brightness = clamp01(exciterBrightness);
    bank.damping = clamp01(exciterDamping);
    exciterTuned = true;
}

float ModalResonator::exciterStep() noexcept
{
    if (!exciterTuned)
        updateExciter();
    float impulse = 0.0f;
    if (strikePending)
    {
        strikePending = false;
        const float cutoff = exciterCutoff;
        impulse = (1.0f - 0.5f * exciterDamping) * (0.08f * accent + 0.12f)
                  * std::pow(2.0f, cutoff * cutoff * 24.0f / 12.0f) / cutoff;
    }
    const float v = (impulse - exciterKPlusG * s1 - s2) * exciterG / exciterDenominator;
    const float band = s1 + v;
    output = s2 + exciterG * band;
    s1 = band + v;
    s2 = output + exciterG * band;
    return output;
}

float ModalResonator::process() noexcept
{
    return bank.process(exciterStep());
}

void ModalResonator::process(float* out, int count) noexcept
{
    if (count <= 0)
        return;
    // The first sample may strike; the rest ring the exciter on with its state in registers.
    out[0] = exciterStep();
    float a = s1, b = s2, y = output;
    for (int i = 1; i < count; ++i)
    {
        const float v = (0.0f - exciterKPlusG * a - b) * exciterG / exciterDenominator;
        const float band = a + v;
        y = b + exciterG * band;
        a = band + v;
        b = y + exciterG * band;
        out[i] = y;
    }
    s1 = a;
    s2 = b;
    output = y;
    bank.process(out, out, count);
}
