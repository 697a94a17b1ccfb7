/*
 * Rewrites a track's notes so that starts and ends pair up on each channel and pitch.
 * endOverlappingNotes and closeTrackAt copy the events into a new sequence, tracking each key with
 * a flag, and swap it in at the end. soundingSpans settles the same overlaps on plain values, and
 * addSpans turns its result into events. The functions that write a sequence finish by matching
 * its note pairs again, since the added events carry no links yet.
 */
#include "composition/MidiTrackTidy.h"

#include <algorithm>
#include <array>

namespace
{
// One flag per channel and pitch.
using KeyFlags = std::array<bool, 16 * 128>;

size_t keyOf(const juce::MidiMessage& m) noexcept
{
    // Channels count from 1, so channel 2, pitch 60 gives 188. Only valid for note messages:
    // others may have channel 0, which would fall outside the flags.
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
        // By JUCE's defaults a note-on with velocity 0 fails this test and is taken as a note-off
        // below.
        if (m.isNoteOn())
        {
            if (sounding[keyOf(m)])
                addAt(tidy, juce::MidiMessage::noteOff(m.getChannel(), m.getNoteNumber()), m.getTimeStamp());
            sounding[keyOf(m)] = true;
        }
        else if (m.isNoteOff())
        {
            // With note-ons at 0 and 240 and note-offs at 300 and 480, the first note ends at 240,
            // the second at 300, and the note-off at 480 is dropped here. A note left open at the
            // end stays open; closeTrackAt ends it.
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
    // One flag per key cannot count stacked notes, so overlaps on a key must be ended before this
    // runs.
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
                // Remembered so that the matching note-off is dropped too, instead of being pulled
                // back to endTick without a note.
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
            // With endTick 1920, a note-off at 2000 moves to 1920 and one at 1500 stays.
            addAt(closed, m, std::min(tick, endTick));
            continue;
        }
        else if (tick > endTick)
        {
            // Strictly later only: a controller exactly at endTick is kept, unlike a note-on
            // there.
            continue;
        }
        closed.addEvent(m);
    }
    // Reverses keyOf: key 188 is channel 2, pitch 60.
    for (int key = 0; key < 16 * 128; ++key)
        if (sounding[(size_t) key])
            addAt(closed, juce::MidiMessage::noteOff(key / 128 + 1, key % 128), endTick);
    // Added last, so it follows the note-offs placed on the same tick.
    addAt(closed, juce::MidiMessage::endOfTrack(), endTick);
    closed.updateMatchedPairs();
    sequence.swapWith(closed);
}

std::vector<SoundingSpan> soundingSpans(std::vector<SoundingSpan> notes)
{
    for (auto& n : notes)
    {
        // Start goes first because the end depends on it: -5 to -2 becomes 0 to 1.
        n.start = std::max(0, n.start);
        n.end = std::max(n.end, n.start + 1);
        n.channel = std::clamp(n.channel, 1, 16);
        n.pitch = std::clamp(n.pitch, 0, 127);
    }
    // In start order, only the latest kept span of a key can overlap the next one.
    std::stable_sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
    std::vector<SoundingSpan> kept;
    std::array<int, 16 * 128> lastOfKey;
    lastOfKey.fill(-1);
    for (const auto& span : notes)
    {
        const auto key = (size_t) (span.channel - 1) * 128 + (size_t) span.pitch;
        if (const int last = lastOfKey[key]; last >= 0 && kept[(size_t) last].end > span.start)
        {
            auto& earlier = kept[(size_t) last];
            if (earlier.start == span.start)
            {
                // Spans 0 to 240 at velocity 90 and 0 to 480 at velocity 70 become one, 0 to 480
                // at 90.
                earlier.end = std::max(earlier.end, span.end);
                earlier.velocity = std::max(earlier.velocity, span.velocity);
                continue;
            }
            // Spans 0 to 480 and 240 to 720 become 0 to 240 and 240 to 720. The starts differ
            // here, so the shortened span keeps at least one tick.
            earlier.end = span.start;
        }
        // An index, not a pointer, because push_back may move the spans.
        lastOfKey[key] = (int) kept.size();
        kept.push_back(span);
    }
    return kept;
}

// Expects spans that do not overlap on a key, as soundingSpans returns them. Events already in the
// sequence are kept.
void addSpans(juce::MidiMessageSequence& sequence, const std::vector<SoundingSpan>& spans)
{
    // A note-off on the tick where the next note of its key starts must come first: the
    // sort keeps the order of adding among events of one tick, so the offs go in first.
    juce::MidiMessageSequence notes;
    for (const auto& span : spans)
        addAt(notes, juce::MidiMessage::noteOff(span.channel, span.pitch), span.end);
    for (const auto& span : spans)
        addAt(notes, juce::MidiMessage::noteOn(span.channel, span.pitch, span.velocity), span.start);
    notes.sort();
    sequence.addSequence(notes, 0.0);
    sequence.sort();
    sequence.updateMatchedPairs();
}
