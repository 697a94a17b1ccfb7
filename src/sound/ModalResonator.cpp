#include "sound/ModalResonator.h"

#include <algorithm>
#include <cmath>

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

// Returns the band-pass and the low-pass outputs.
inline void svfStep(const SvfCoefficients& c, float x, float& s1, float& s2, float& band, float& low) noexcept
{
    const float v = (x - c.kPlusG() * s1 - s2) * c.g / c.denominator();
    band = s1 + v;
    low = s2 + c.g * band;
    s1 = band + v;
    s2 = low + c.g * band;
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

float ModalBank::process(float input) noexcept
{
    if (tunedTo != std::array<float, 4> { frequency, brightness, structure, damping })
        updateModes();
    // The modes ring apart, so their filters step side by side; their sum keeps mode order.
    std::array<float, maxModes> bands;
    for (size_t j = 0; j < (size_t) modeCount; ++j)
    {
        const float g = modeG[j];
        const float v = (input - modeKPlusG[j] * s1[j] - s2[j]) * g / modeDenominator[j];
        const float band = s1[j] + v;
        const float low = s2[j] + g * band;
        s1[j] = band + v;
        s2[j] = low + g * band;
        bands[j] = modeOut[j] * band;
    }
    float out = 0.0f;
    for (size_t j = 0; j < (size_t) modeCount; ++j)
        out += bands[j];
    return out;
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
    exciterTuned = true;
}

float ModalResonator::process() noexcept
{
    if (!exciterTuned)
        updateExciter();
    const float cutoff = exciterCutoff;
    const float d = exciterDamping;
    float impulse = 0.0f;
    if (strikePending)
    {
        strikePending = false;
        impulse = (1.0f - 0.5f * d) * (0.08f * accent + 0.12f) * std::pow(2.0f, cutoff * cutoff * 24.0f / 12.0f) / cutoff;
    }
    float band;
    svfStep(svf(cutoff, 1.5f), impulse, s1, s2, band, output);

    bank.brightness = clamp01(exciterBrightness);
    bank.damping = clamp01(d);
    return bank.process(output);
}
