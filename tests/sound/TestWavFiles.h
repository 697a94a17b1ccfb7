#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace zarvik::test
{
// Writes the buffer as a WAV file, replacing any file there.
inline juce::File writeBufferWav(const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate = 44100.0,
                                 int bits = 16)
{
    file.getParentDirectory().createDirectory();
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(
        file.createOutputStream().release(), rate, (unsigned int) buffer.getNumChannels(), bits, {}, 0));
    writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
    return file;
}

// Writes a sine one-shot (16-bit unless told otherwise); a frequency of 0 writes silence.
inline juce::File writeSineWav(const juce::File& file, double hz, double seconds, double rate = 44100.0,
                               float peak = 0.5f, int channels = 1, int bits = 16)
{
    const int frames = (int) std::lround(seconds * rate);
    juce::AudioBuffer<float> buffer(channels, frames);
    for (int i = 0; i < frames; ++i)
        for (int ch = 0; ch < channels; ++ch)
            buffer.setSample(ch, i, hz > 0.0 ? peak * (float) std::sin(2.0 * juce::MathConstants<double>::pi * hz * i / rate)
                                             : 0.0f);
    return writeBufferWav(file, buffer, rate, bits);
}

// Pads a written file with zero bytes up to exactly the given size.
inline void padFileTo(const juce::File& file, juce::int64 bytes)
{
    const auto missing = bytes - file.getSize();
    if (missing <= 0)
        return;
    juce::MemoryBlock zeros((size_t) missing, true);
    file.appendData(zeros.getData(), zeros.getSize());
}
} // namespace zarvik::test
