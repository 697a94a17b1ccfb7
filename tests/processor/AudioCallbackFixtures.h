#pragma once

#include "processor/ProcessorFixtures.h"

#include <map>
#include <vector>

namespace zarvik::test
{
// A host whose transport the test sets by hand.
struct FakeHostPlayHead final : juce::AudioPlayHead
{
    PositionInfo info;
    juce::Optional<PositionInfo> getPosition() const override { return info; }

    void play(double bpm, double ppq)
    {
        info.setBpm(bpm);
        info.setPpqPosition(ppq);
        info.setIsPlaying(true);
    }
};

// A loop of `bars` bars with one note in each lane at tick 0, as a short song to play.
inline Beat callbackTestSong(int bpm, int bars, bool fullSong)
{
    auto beat = laneFixtureBeat();
    beat.bpm = bpm;
    beat.bars = bars;
    beat.fullSong = fullSong;
    return beat;
}

// One MIDI event at its sample time since the first block.
struct CallbackMidiEvent
{
    juce::int64 time;
    juce::MidiMessage message;
};

// Runs blocks of n samples through the processor, stereo, collecting its MIDI output.
inline void runCallbackBlocks(ZarvikTrelmProcessor& processor, int blocks, int n,
                              std::vector<CallbackMidiEvent>* events = nullptr, juce::int64* clock = nullptr,
                              juce::AudioBuffer<float>* lastBlock = nullptr)
{
    juce::AudioBuffer<float> buffer(2, n);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        processor.processBlock(buffer, midi);
        if (events != nullptr)
            for (const auto meta : midi)
                events->push_back({ (clock != nullptr ? *clock : 0) + meta.samplePosition, meta.getMessage() });
        if (clock != nullptr)
            *clock += n;
    }
    if (lastBlock != nullptr)
        lastBlock->makeCopyOf(buffer);
}

// Every note-on is answered by a later note-off of the same channel and note.
inline void expectEveryCallbackNoteEnds(const std::vector<CallbackMidiEvent>& events)
{
    std::map<std::pair<int, int>, int> open;
    for (const auto& e : events)
    {
        const auto key = std::make_pair(e.message.getChannel(), e.message.getNoteNumber());
        if (e.message.isNoteOn())
            ++open[key];
        else if (e.message.isNoteOff())
        {
            EXPECT_GT(open[key], 0) << "note-off without a note-on: channel " << key.first << " note " << key.second;
            --open[key];
        }
    }
    for (const auto& [key, count] : open)
        EXPECT_EQ(count, 0) << "channel " << key.first << " note " << key.second << " never ends";
}
} // namespace zarvik::test
