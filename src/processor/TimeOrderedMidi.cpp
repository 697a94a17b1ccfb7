/*
 * Gathers short events in a fixed array, then sorts them by sample and writes them straight into
 * the byte storage of the MidiBuffer. A short event reaches the buffer only through flushInto,
 * called by the owner or by add when the list is full. Each block must therefore end with a flush,
 * or its events would stay for a later buffer.
 */
#include "processor/TimeOrderedMidi.h"

#include <algorithm>
#include <cstring>

namespace
{
// The buffer's layout of one event: its sample as a 32-bit integer, its size as a 16-bit
// one, then its bytes.
constexpr int eventHeaderBytes = (int) (sizeof(int32_t) + sizeof(uint16_t));
} // namespace

void TimeOrderedMidi::add(juce::MidiBuffer& midi, const juce::MidiMessage& message, int sample) noexcept
{
    const int size = message.getRawDataSize();
    // Event has room for three bytes, so longer messages go to the buffer at once and remove
    // cannot take them back.
    if (size <= 0 || size > 3)
    {
        midi.addEvent(message, sample);
        return;
    }
    if (count == capacity)
        flushInto(midi);
    auto& event = events[(size_t) count];
    event.sample = (uint32_t) std::max(0, sample);
    event.order = (uint16_t) count;
    std::memcpy(event.bytes.data(), message.getRawData(), (size_t) size);
    event.size = (uint8_t) size;
    ++count;
}

bool TimeOrderedMidi::remove(const juce::MidiMessage& message, int sample) noexcept
{
    const int size = message.getRawDataSize();
    for (int i = count; --i >= 0;)
    {
        auto& event = events[(size_t) i];
        if ((int) event.sample == sample && event.size == size
            && std::memcmp(event.bytes.data(), message.getRawData(), (size_t) size) == 0)
        {
            // Each event carries its order of adding, so the last one can take its place.
            event = events[(size_t) --count];
            return true;
        }
    }
    return false;
}

void TimeOrderedMidi::flushInto(juce::MidiBuffer& midi) noexcept
{
    if (count == 0)
        return;
    std::sort(events.begin(), events.begin() + count,
              [](const Event& a, const Event& b) { return a.sample != b.sample ? a.sample < b.sample : a.order < b.order; });

    int last = midi.isEmpty() ? 0 : midi.getLastEventTime();
    int bytes = 0;
    for (int i = 0; i < count; ++i)
        bytes += eventHeaderBytes + events[(size_t) i].size;
    // Reserves the space once, so the loop's resizes need not reallocate; a three-byte event takes
    // 4 + 2 + 3 = 9 bytes.
    midi.data.ensureStorageAllocated(midi.data.size() + bytes);

    for (int i = 0; i < count; ++i)
    {
        const auto& event = events[(size_t) i];
        const int sample = (int) event.sample;
        // Appending is only valid at or after the buffer's last event. If that is at 100, an event
        // at 40 is inserted, while one at 100 is appended behind it.
        if (sample < last)
        {
            midi.addEvent(event.bytes.data(), event.size, sample); // before what the buffer held
            continue;
        }
        const int at = midi.data.size();
        midi.data.resize(at + eventHeaderBytes + event.size);
        auto* d = midi.data.begin() + at;
        // Events of odd length leave later headers at unaligned addresses, hence the unaligned
        // writes.
        juce::writeUnaligned<int32_t>(d, sample);
        juce::writeUnaligned<uint16_t>(d + sizeof(int32_t), (uint16_t) event.size);
        std::memcpy(d + eventHeaderBytes, event.bytes.data(), event.size);
        last = sample;
    }
    count = 0;
}
