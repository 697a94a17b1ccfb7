/*
 * Keeps owed note-offs in an unsorted array whose first `count` entries are live, and turns them
 * into MIDI events as blocks pass. Within a block sendDue must come before advance, since it
 * compares against the current block's start.
 */
#include "processor/PendingNoteOffs.h"

void PendingNoteOffs::add(juce::MidiBuffer& midi, TimeOrderedMidi& events, int channel, int note,
                          int samplesFromBlockStart, int blockSamples) noexcept
{
    if (count == capacity)
    {
        events.add(midi, juce::MidiMessage::noteOff(channel, note, (juce::uint8) 0), juce::jmax(0, blockSamples - 1));
        return;
    }
    entries[(size_t) count++] = { samplesFromBlockStart, (int8_t) channel, (int8_t) note };
}

bool PendingNoteOffs::remove(int channel, int note, int samplesFromBlockStart) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const auto& e = entries[(size_t) i];
        if (e.channel == channel && e.note == note && e.samplesLeft == samplesFromBlockStart)
        {
            // The last entry fills the gap, so removal needs no shifting but changes the list's
            // order.
            entries[(size_t) i] = entries[(size_t) --count];
            return true;
        }
    }
    return false;
}

void PendingNoteOffs::sendDue(juce::MidiBuffer& midi, TimeOrderedMidi& events, int blockSamples) noexcept
{
    // Entries not yet due are packed to the front in the same pass; `kept` never overtakes `i`, so
    // nothing unread is overwritten.
    int kept = 0;
    for (int i = 0; i < count; ++i)
    {
        const auto& e = entries[(size_t) i];
        // An overdue entry has a negative count and goes out at offset 0.
        if (e.samplesLeft < blockSamples)
            events.add(midi, juce::MidiMessage::noteOff(e.channel, e.note, (juce::uint8) 0), juce::jmax(0, e.samplesLeft));
        else
            entries[(size_t) kept++] = e;
    }
    count = kept;
}

void PendingNoteOffs::advance(int blockSamples) noexcept
{
    for (int i = 0; i < count; ++i)
        entries[(size_t) i].samplesLeft -= blockSamples;
}

void PendingNoteOffs::sendAll(juce::MidiBuffer& midi, int sampleOffset) noexcept
{
    for (int i = 0; i < count; ++i)
    {
        const auto& e = entries[(size_t) i];
        midi.addEvent(juce::MidiMessage::noteOff(e.channel, e.note, (juce::uint8) 0), sampleOffset);
    }
    count = 0;
}
