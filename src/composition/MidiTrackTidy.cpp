#include "composition/MidiTrackTidy.h"

#include <array>

namespace
{
// One flag per channel and pitch.
using KeyFlags = std::array<bool, 16 * 128>;

size_t keyOf(const juce::MidiMessage& m) noexcept
{
    return (size_t) (m.getChannel() - 1) * 128 + (size_t) m.getNoteNumber();
}

void addAt(juce::MidiMessageSequence& sequence, juce::MidiMessage message, double tick)
{
    message.setTimeStamp(tick);
    sequence.addEvent(message);
}
} // namespace

void endOverlappingNotes(juce::MidiMessageSequence& sequence)
{
    juce::MidiMessageSequence tidy;
    KeyFlags sounding {};
    for (const auto* holder : sequence)
    {
        const auto& m = holder->message;
        if (m.isNoteOn())
        {
            if (sounding[keyOf(m)])
                addAt(tidy, juce::MidiMessage::noteOff(m.getChannel(), m.getNoteNumber()), m.getTimeStamp());
            sounding[keyOf(m)] = true;
        }
        else if (m.isNoteOff())
        {
            if (!sounding[keyOf(m)])
                continue;
            sounding[keyOf(m)] = false;
        }
        tidy.addEvent(m);
    }
    tidy.updateMatchedPairs();
    sequence.swapWith(tidy);
}

void closeTrackAt(juce::MidiMessageSequence& sequence, double endTick)
{
    juce::MidiMessageSequence closed;
    KeyFlags sounding {}, leftOut {};
    for (const auto* holder : sequence)
    {
        const auto& m = holder->message;
        const double tick = m.getTimeStamp();
        if (m.isEndOfTrackMetaEvent())
            continue;
        if (m.isNoteOn())
        {
            if (tick >= endTick)
            {
                leftOut[keyOf(m)] = true;
                continue;
            }
            sounding[keyOf(m)] = true;
            leftOut[keyOf(m)] = false;
        }
        else if (m.isNoteOff())
        {
            if (leftOut[keyOf(m)])
            {
                leftOut[keyOf(m)] = false;
                continue;
            }
            sounding[keyOf(m)] = false;
            addAt(closed, m, std::min(tick, endTick));
            continue;
        }
        else if (tick > endTick)
        {
            continue;
        }
        closed.addEvent(m);
    }
    for (int key = 0; key < 16 * 128; ++key)
        if (sounding[(size_t) key])
            addAt(closed, juce::MidiMessage::noteOff(key / 128 + 1, key % 128), endTick);
    addAt(closed, juce::MidiMessage::endOfTrack(), endTick);
    closed.updateMatchedPairs();
    sequence.swapWith(closed);
}
