/*
 * Checks two clean-up steps on a MIDI track: ending a note when its pitch starts again, and
 * cutting a track at a given tick. Tests write tracks as short event lists, turn them into a JUCE
 * sequence, run one step on it in place and read the notes back for comparison.
 */
#include "composition/MidiTrackTidy.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
struct Event
{
    double tick;
    bool on;
    int pitch;
    bool operator==(const Event& o) const { return tick == o.tick && on == o.on && pitch == o.pitch; }
};

juce::MidiMessageSequence sequenceOf(const std::vector<Event>& events)
{
    // The messages are created with time 0, so the tick passed to addEvent becomes their time.
    // Events on the same tick keep the order in which they are listed.
    juce::MidiMessageSequence seq;
    for (const auto& e : events)
        seq.addEvent(e.on ? juce::MidiMessage::noteOn(10, e.pitch, (juce::uint8) 100) : juce::MidiMessage::noteOff(10, e.pitch),
                     e.tick);
    return seq;
}

std::vector<Event> notesOf(const juce::MidiMessageSequence& seq)
{
    std::vector<Event> events;
    // Other messages, such as the end-of-track event, are left out here and have to be checked
    // separately.
    for (const auto* h : seq)
        if (h->message.isNoteOnOrOff())
            events.push_back({ h->message.getTimeStamp(), h->message.isNoteOn(), h->message.getNoteNumber() });
    return events;
}
} // namespace

TEST(MidiTrackTidy, aSamePitchNoteOnEndsTheSoundingNoteAndStrayNoteOffsGo)
{
    struct Case
    {
        const char* what;
        std::vector<Event> in, out;
    };
    // In the first row the start at 100 cuts the first note, and its note-off must come before the
    // new note-on. The note-off at 180 then ends the second note, which leaves the one at 280 with
    // nothing to end.
    const Case cases[] = {
        { "a hit longer than the gap to the next", { { 0, true, 36 }, { 100, true, 36 }, { 180, false, 36 }, { 280, false, 36 } },
          { { 0, true, 36 }, { 100, false, 36 }, { 100, true, 36 }, { 180, false, 36 } } },
        { "other pitches are left alone", { { 0, true, 36 }, { 50, true, 38 }, { 100, false, 38 }, { 200, false, 36 } },
          { { 0, true, 36 }, { 50, true, 38 }, { 100, false, 38 }, { 200, false, 36 } } },
        { "a note-off with no note", { { 0, false, 42 }, { 10, true, 42 }, { 20, false, 42 } },
          { { 10, true, 42 }, { 20, false, 42 } } },
        { "three starts together", { { 0, true, 60 }, { 0, true, 60 }, { 0, true, 60 }, { 90, false, 60 }, { 90, false, 60 }, { 90, false, 60 } },
          { { 0, true, 60 }, { 0, false, 60 }, { 0, true, 60 }, { 0, false, 60 }, { 0, true, 60 }, { 90, false, 60 } } },
    };
    for (const auto& c : cases)
    {
        auto seq = sequenceOf(c.in);
        endOverlappingNotes(seq);
        EXPECT_EQ(notesOf(seq), c.out) << c.what;
    }
}

TEST(MidiTrackTidy, theTrackEndsOnItsLastBarLineWithEveryNoteClosed)
{
    auto seq = sequenceOf({ { 0, true, 36 }, { 3000, true, 42 }, { 3840, true, 38 }, { 4000, false, 38 }, { 4200, false, 42 } });
    seq.addEvent(juce::MidiMessage::endOfTrack(), 4200);
    closeTrackAt(seq, 3840);
    // The note starting exactly at 3840 is dropped with its note-off. Pitch 42 has its end pulled
    // back from 4200, and pitch 36, which had none, gets one.
    const std::vector<Event> expected { { 0, true, 36 }, { 3000, true, 42 }, { 3840, false, 42 }, { 3840, false, 36 } };
    EXPECT_EQ(notesOf(seq), expected);
    // Guards the next line, which would otherwise look up index -1 and read through a null
    // pointer.
    ASSERT_GT(seq.getNumEvents(), 0);
    EXPECT_TRUE(seq.getEventPointer(seq.getNumEvents() - 1)->message.isEndOfTrackMetaEvent());
    EXPECT_EQ(seq.getEndTime(), 3840.0);
    int ends = 0;
    for (const auto* h : seq)
        ends += h->message.isEndOfTrackMetaEvent() ? 1 : 0;
    EXPECT_EQ(ends, 1);
}
