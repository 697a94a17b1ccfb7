#include "processor/ProcessorMidiCapture.h"

#include <cmath>

juce::MidiFile captureProcessorMidi(ZarvikTrelmProcessor& processor, double seconds, double sampleRate, int blockSize)
{
    constexpr int ticksPerQuarter = 960;
    processor.prepareToPlay(sampleRate, blockSize);
    const double bpm = processor.getTempo();
    const double ticksPerSample = bpm / 60.0 / sampleRate * ticksPerQuarter;

    juce::MidiMessageSequence sequence;
    sequence.addEvent(juce::MidiMessage::tempoMetaEvent((int) std::lround(60000000.0 / bpm)), 0.0);

    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    juce::int64 clock = 0;
    auto runBlock = [&] {
        buffer.clear();
        processor.processBlock(buffer, midi);
        for (const auto meta : midi)
        {
            auto message = meta.getMessage();
            message.setTimeStamp((double) (clock + meta.samplePosition) * ticksPerSample);
            sequence.addEvent(message);
        }
        clock += blockSize;
    };

    processor.seekToBeat(0.0);
    processor.setPlaying(true);
    const auto blocks = (juce::int64) std::ceil(std::max(seconds, 0.0) * sampleRate / blockSize);
    for (juce::int64 b = 0; b < blocks; ++b)
        runBlock();
    processor.setPlaying(false);
    runBlock();

    juce::MidiFile file;
    file.setTicksPerQuarterNote(ticksPerQuarter);
    file.addTrack(sequence);
    return file;
}
