/*
 * Drives the processor block by block, stamps each block's MIDI from a running sample clock into
 * one sequence, then tidies that sequence and wraps it in a file.
 */
#include "processor/ProcessorMidiCapture.h"

#include "composition/MidiTrackTidy.h"

#include <cmath>

juce::MidiFile captureProcessorMidi(ZarvikTrelmProcessor& processor, double seconds, double sampleRate, int blockSize)
{
    constexpr int ticksPerQuarter = 960;
    processor.prepareToPlay(sampleRate, blockSize);
    const double bpm = processor.getTempo();
    // The tempo is read once, so this one factor times every event: at 120 BPM and 48000 Hz it is
    // 0.04, and 24000 samples make 960 ticks.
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
    // Rounded up to whole blocks: one second at 44100 Hz in blocks of 512 is 86.13, so 87 run.
    const auto blocks = (juce::int64) std::ceil(std::max(seconds, 0.0) * sampleRate / blockSize);
    for (juce::int64 b = 0; b < blocks; ++b)
        runBlock();
    processor.setPlaying(false);
    // This block after the stop collects the closing note-offs and also counts towards the
    // captured length.
    runBlock();

    // The file ends on the bar line that closes the captured time, so a DAW loops it by bars.
    const double barTicks = 4.0 * ticksPerQuarter;
    const double capturedTicks = (double) clock * ticksPerSample;
    endOverlappingNotes(sequence);
    // The small slack keeps rounding error from adding a bar: 2.0000000001 bars end at 2, but 2.1
    // at 3.
    closeTrackAt(sequence, std::ceil(capturedTicks / barTicks - 1e-9) * barTicks);

    juce::MidiFile file;
    file.setTicksPerQuarterNote(ticksPerQuarter);
    file.addTrack(sequence);
    return file;
}
