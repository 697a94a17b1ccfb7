/*
 * Checks TimeOrderedMidi against a plain reference list. Each case adds random events to both,
 * flushes the collected ones into a MidiBuffer, then compares the buffer with the stably sorted
 * reference, byte by byte. One collector serves all cases, so each flush has to leave it empty for
 * the next.
 */
#include "processor/TimeOrderedMidi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

// Events gathered out of order come out as the buffer's own insert would put them: in time
// order, events of one time in the order they were added, after what the buffer held.
TEST(TimeOrderedMidi, givesTheBufferEveryEventInTimeOrder)
{
    struct Case
    {
        const char* name;
        int events;
        // A small range forces many events onto the same sample; 0 puts them all on one.
        int latestSample; // events fall on 0..latestSample
        int alreadyInBuffer;
    };
    const Case cases[] = {
        { "a few, scattered", 40, 511, 0 },
        { "many on one tick", 4000, 0, 0 },
        { "on two ticks", 3000, 1, 0 },
        { "after what the buffer holds", 500, 511, 20 },
        { "more than the list holds", TimeOrderedMidi::capacity + 300, 63, 0 },
    };
    struct Sent
    {
        int sample;
        juce::MidiMessage message;
    };
    auto events = std::make_unique<TimeOrderedMidi>();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The fixed seed gives the same times on each run, so a failure can be repeated.
        std::mt19937 random(7);
        std::uniform_int_distribution<int> when(0, c.latestSample);
        std::vector<Sent> sent;
        juce::MidiBuffer midi;
        for (int i = 0; i < c.alreadyInBuffer; ++i)
        {
            // The controller value is the index, which tells events at the same time apart.
            sent.push_back({ when(random), juce::MidiMessage::controllerEvent(1, 64, i) });
            midi.addEvent(sent.back().message, sent.back().sample);
        }
        std::stable_sort(sent.begin(), sent.end(), [](const Sent& a, const Sent& b) { return a.sample < b.sample; });
        for (int i = 0; i < c.events; ++i)
        {
            // Program changes take two bytes and note-ons three, so the events differ in length as
            // well as content.
            const auto message = i % 7 == 0 ? juce::MidiMessage::programChange(1 + i % 16, i % 128)
                                            : juce::MidiMessage::noteOn(1 + i % 16, i % 128, (juce::uint8) (1 + i % 127));
            sent.push_back({ when(random), message });
            events->add(midi, message, sent.back().sample);
        }
        events->flushInto(midi);
        EXPECT_EQ(events->size(), 0);

        // Only a stable sort keeps events of equal time in the order they were added.
        std::stable_sort(sent.begin(), sent.end(), [](const Sent& a, const Sent& b) { return a.sample < b.sample; });
        ASSERT_EQ(midi.getNumEvents(), (int) sent.size());
        size_t i = 0;
        for (const auto meta : midi)
        {
            const auto& expected = sent[i++];
            ASSERT_EQ(meta.samplePosition, expected.sample) << "event " << i;
            ASSERT_EQ(meta.numBytes, expected.message.getRawDataSize()) << "event " << i;
            ASSERT_EQ(std::memcmp(meta.data, expected.message.getRawData(), (size_t) meta.numBytes), 0) << "event " << i;
        }
    }
}
