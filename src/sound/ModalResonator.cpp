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
    const float v = (x - (c.k + c.g) * s1 - s2) * c.g / (c.g * c.k + 1.0f + c.g * c.g);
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
}

float ModalBank::process(float input) noexcept
{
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
    float out = 0.0f;
    for (int j = 0; j < modeCount; ++j)
    {
        const float f = std::min(0.499f, stretch * h);
        const auto c = svf(f, f * q + 1.0f);
        float band, low;
        svfStep(c, input, s1[(size_t) j], s2[(size_t) j], band, low);
        out += (1.0f - 2.0f * f) * modeGain[(size_t) j] * band;
        q *= loss;
        stretch += b;
        b *= b < 0.0f ? 0.93f : 0.98f;
        h += harmonic;
    }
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
}

void ModalResonator::setFrequency(float hz) noexcept
{
    bank.frequency = hz / sampleRate;
    frequency = std::min(std::max(hz / sampleRate, 0.0f), 0.25f);
}

void ModalResonator::setAccent(float x) noexcept { accent = clamp01(x); }
void ModalResonator::setBrightness(float x) noexcept { brightness = clamp01(x); }
void ModalResonator::setDamping(float x) noexcept { damping = clamp01(x); }
void ModalResonator::setStructure(float x) noexcept { bank.structure = clamp01(x); }

float ModalResonator::process() noexcept
{
    // A harder strike opens the exciter and lets the modes ring a little longer.
    const float e = brightness + (1.0f - brightness) * accent * 0.25f;
    const float d = damping + (1.0f - damping) * accent * 0.25f;
    const float cutoff = std::min(0.499f, 2.0f * frequency * std::pow(2.0f, ((2.0f - e) * e - 0.5f) * 60.0f / 12.0f));

    float impulse = 0.0f;
    if (strikePending)
    {
        strikePending = false;
        impulse = (1.0f - 0.5f * d) * (0.08f * accent + 0.12f) * std::pow(2.0f, cutoff * cutoff * 24.0f / 12.0f) / cutoff;
    }
    float band;
    svfStep(svf(cutoff, 1.5f), impulse, s1, s2, band, output);

    bank.brightness = clamp01(e);
    bank.damping = clamp01(d);
    return bank.process(output);
}
