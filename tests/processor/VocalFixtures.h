#pragma once

#include "processor/VocalBank.h"

#include <cmath>
#include <vector>

namespace zarvik::test
{
// A microphone that opens at a fixed rate (or never); the test feeds it through the
// bank's own device callback, as the input device's thread would.
class InjectedVocalInput final : public VocalInput
{
public:
    explicit InjectedVocalInput(double rate, bool available = true) : inputRate(rate), isAvailable(available) {}

    std::optional<double> open() override
    {
        if (!isAvailable)
            return std::nullopt;
        return inputRate;
    }
    void startCallbacks(juce::AudioIODeviceCallback&) override {}
    void close(juce::AudioIODeviceCallback&) override {}

private:
    double inputRate;
    bool isAvailable;
};

// Feeds `seconds` of a 220 Hz tone at `rate` through the device callback in device-sized blocks.
inline void injectVocalTone(VocalBank& bank, double rate, double seconds, int blockSize = 480, float level = 0.5f)
{
    std::vector<float> input((size_t) blockSize);
    std::vector<float> output((size_t) blockSize);
    const float* inputs[] = { input.data() };
    float* outputs[] = { output.data() };
    const auto total = (juce::int64) std::llround(seconds * rate);
    for (juce::int64 done = 0; done < total; done += blockSize)
    {
        const int n = (int) std::min<juce::int64>(blockSize, total - done);
        for (int i = 0; i < n; ++i)
            input[(size_t) i] = level * (float) std::sin(2.0 * juce::MathConstants<double>::pi * 220.0 * (double) (done + i) / rate);
        bank.audioDeviceIOCallbackWithContext(inputs, 1, outputs, 1, n, {});
    }
}

// A take of constant value, so every mixed sample shows where the take plays.
inline juce::AudioBuffer<float> constantVocalTake(int samples, float value)
{
    juce::AudioBuffer<float> audio(1, samples);
    audio.clear();
    for (int i = 0; i < samples; ++i)
        audio.setSample(0, i, value);
    return audio;
}
} // namespace zarvik::test
