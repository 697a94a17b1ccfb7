#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <vector>

// Short generated signals for the analysis and learning tests, and their WAV forms.
namespace zarvik::test
{
inline double midiToHz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// Chords of sine tones, one after the other, each held for chordSeconds with a short
// attack so that every chord change is a clear onset.
inline std::vector<float> chordSequence(double sampleRate, std::initializer_list<std::initializer_list<int>> chords,
                                        double chordSeconds, int repeats)
{
    std::vector<float> out;
    const auto perChord = static_cast<size_t>(chordSeconds * sampleRate);
    for (int r = 0; r < repeats; ++r)
        for (const auto& chord : chords)
            for (size_t i = 0; i < perChord; ++i)
            {
                const double t = static_cast<double>(i) / sampleRate;
                double x = 0.0;
                for (int note : chord)
                    x += std::sin(2.0 * juce::MathConstants<double>::pi * midiToHz(note) * t);
                const double envelope = std::min(1.0, t / 0.01) * std::exp(-1.5 * t);
                out.push_back(static_cast<float>(0.2 * envelope * x));
            }
    return out;
}

// Short decaying noise bursts at a fixed rate, starting half a period in.
inline std::vector<float> clickTrain(double sampleRate, double clicksPerSecond, double seconds)
{
    std::vector<float> out(static_cast<size_t>(seconds * sampleRate), 0.0f);
    juce::Random random(7);
    const double period = sampleRate / clicksPerSecond;
    const auto clickLength = static_cast<size_t>(0.005 * sampleRate);
    for (double start = period / 2.0; start + static_cast<double>(clickLength) < static_cast<double>(out.size());
         start += period)
        for (size_t i = 0; i < clickLength; ++i)
            out[static_cast<size_t>(start) + i] = (random.nextFloat() * 2.0f - 1.0f) * 0.8f
                                                * static_cast<float>(1.0 - static_cast<double>(i) / static_cast<double>(clickLength));
    return out;
}

// White noise, or the same noise through `poles` one-pole low-pass stages.
inline std::vector<float> noise(double sampleRate, double seconds, int poles)
{
    std::vector<float> out(static_cast<size_t>(seconds * sampleRate));
    juce::Random random(11);
    for (auto& x : out)
        x = random.nextFloat() * 2.0f - 1.0f;
    for (int p = 0; p < poles; ++p)
    {
        float state = 0.0f;
        for (auto& x : out)
            x = state += 0.05f * (x - state);
    }
    return out;
}

inline juce::AudioBuffer<float> toBuffer(const std::vector<float>& left, const std::vector<float>* right = nullptr)
{
    juce::AudioBuffer<float> buffer(right != nullptr ? 2 : 1, static_cast<int>(left.size()));
    buffer.copyFrom(0, 0, left.data(), static_cast<int>(left.size()));
    if (right != nullptr)
        buffer.copyFrom(1, 0, right->data(), static_cast<int>(right->size()));
    return buffer;
}

inline juce::MemoryBlock wavBytes(const juce::AudioBuffer<float>& buffer, double sampleRate, int bitsPerSample)
{
    juce::MemoryBlock bytes;
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::MemoryOutputStream>(bytes, false);
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(
        stream.get(), sampleRate, static_cast<unsigned int>(buffer.getNumChannels()), bitsPerSample, {}, 0));
    if (writer == nullptr)
        return {};
    stream.release(); // the writer owns and finishes it
    writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
    writer.reset();
    return bytes;
}

inline bool writeWav(const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    const juce::MemoryBlock bytes = wavBytes(buffer, sampleRate, 16);
    return !bytes.isEmpty() && file.replaceWithData(bytes.getData(), bytes.getSize());
}

// A reader over a 32-bit float WAV held in memory, so that tests see exactly the samples given.
inline std::unique_ptr<juce::AudioFormatReader> memoryReader(const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    juce::WavAudioFormat wav;
    auto input = std::make_unique<juce::MemoryInputStream>(wavBytes(buffer, sampleRate, 32), true);
    std::unique_ptr<juce::AudioFormatReader> reader(wav.createReaderFor(input.get(), true));
    if (reader != nullptr)
        input.release(); // the reader owns it now
    return reader;
}
} // namespace zarvik::test
