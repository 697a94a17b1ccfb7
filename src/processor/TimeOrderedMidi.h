#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstdint>

// One block's MIDI events, gathered in whatever order the lanes produce them and handed to
// the host's buffer in time order in one pass. The buffer's own insert looks for its place
// from the front every time, so a block of many events on one tick would cost the square of
// their number; appended in order, each costs the same. Fixed in size: the audio thread never
// allocates for it. Events at one time keep the order they were added in, as the buffer's
// own insert keeps them. Past its capacity (32,000 notes starting in one block) the rest of
// the block goes through the buffer's own insert: slow, but nothing is lost.
class TimeOrderedMidi
{
public:
    static constexpr int capacity = 65536;
    static_assert(capacity <= 65536, "the order of adding is kept in 16 bits");

    // A short channel message (at most three bytes) at a sample of the block. When the list
    // is full it is handed over first, so nothing is ever lost.
    void add(juce::MidiBuffer& midi, const juce::MidiMessage& message, int sample) noexcept;
    // Takes back a gathered event of exactly these bytes at this sample; false when none is
    // gathered (it may have been handed over already).
    bool remove(const juce::MidiMessage& message, int sample) noexcept;
    // Hands every gathered event to the buffer, after what it already holds, and empties the list.
    void flushInto(juce::MidiBuffer& midi) noexcept;
    int size() const noexcept { return count; }

private:
    struct Event
    {
        uint32_t sample = 0;
        uint16_t order = 0; // of adding, among the events of this list
        std::array<uint8_t, 3> bytes {};
        uint8_t size = 0;
    };
    std::array<Event, capacity> events {};
    int count = 0;
};
