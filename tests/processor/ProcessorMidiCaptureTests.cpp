/*
 * Captures the processor's own MIDI output and checks it against the song it was made from. The
 * pitches each channel may carry are gathered from the lanes first; one pass over the captured
 * track then matches note-ons with note-offs and looks for repeated starts.
 */
#include "processor/ProcessorFixtures.h"
#include "processor/ProcessorMidiCapture.h"

#include <map>
#include <set>

using namespace zarvik::test;

// The default song as the plug-in plays it: drums on channel 10 as General MIDI notes, the
// pitched lanes on channel 1, and not a note left hanging when playback stops.
TEST(ProcessorMidiCapture, defaultSongSendsDrumNotesOnTenPitchedOnOneAndEndsEveryNote)
{
    resetProcessWideStores();
    ZarvikTrelmProcessor processor;
    const auto song = processor.getBeat();
    const auto file = captureProcessorMidi(processor, 12.0);
    ASSERT_EQ(file.getNumTracks(), 1);
    EXPECT_EQ(file.getTimeFormat(), 960);

    std::set<int> pitchedNotes, drumNotes;
    for (const auto& lane : song.tracks)
    {
        const bool drum = lane.id == TrackId::Kick || lane.id == TrackId::Snare || lane.id == TrackId::Hats
                       || lane.id == TrackId::Perc || lane.id == TrackId::FxSamples;
        // The sets hold pitches as they should leave the processor: drums after clampDrumNote, and
        // all limited to 0 to 127, so a stored 130 is expected as 127.
        for (const auto& note : lane.notes)
            (drum ? drumNotes : pitchedNotes).insert(juce::jlimit(0, 127, drum ? clampDrumNote(lane.id, note.pitch) : note.pitch));
    }

    // Sounding notes per channel and pitch. Two overlapping notes of one pitch count 2 and need
    // two note-offs to return to 0.
    std::map<std::pair<int, int>, int> open;
    std::map<std::pair<int, int>, double> lastStart;
    std::map<int, int> noteOnsByChannel;
    bool kickOnTen = false;
    const auto& track = *file.getTrack(0);
    for (const auto* holder : track)
    {
        const auto& m = holder->message;
        if (!m.isNoteOnOrOff())
            continue;
        const auto key = std::make_pair(m.getChannel(), m.getNoteNumber());
        if (m.isNoteOn())
        {
            // A note on a block boundary must not start twice.
            if (const auto last = lastStart.find(key); last != lastStart.end())
            {
                // Times are in ticks, 960 to the quarter note. Starts at 479.5 and 480 are only
                // half a tick apart and count as one note sent twice.
                EXPECT_GT(m.getTimeStamp() - last->second, 1.0) << "note " << key.second << " twice at tick "
                                                                << m.getTimeStamp();
            }
            lastStart[key] = m.getTimeStamp();
            ++open[key];
            ++noteOnsByChannel[m.getChannel()];
            kickOnTen = kickOnTen || (m.getChannel() == 10 && m.getNoteNumber() == 36);
            const auto& allowed = m.getChannel() == 10 ? drumNotes : pitchedNotes;
            EXPECT_EQ(allowed.count(m.getNoteNumber()), 1u) << "channel " << m.getChannel() << " note " << m.getNoteNumber();
        }
        else
        {
            EXPECT_GT(open[key], 0) << "note-off without a note-on at tick " << m.getTimeStamp();
            --open[key];
        }
    }
    for (const auto& [key, count] : open)
        EXPECT_EQ(count, 0) << "channel " << key.first << " note " << key.second << " never ends";
    EXPECT_TRUE(kickOnTen);
    EXPECT_GT(noteOnsByChannel[1], 0);
    EXPECT_GT(noteOnsByChannel[10], 0);
    // The two reads above insert their channel if it is missing, so a size of 2 here says that no
    // third channel was used.
    EXPECT_EQ(noteOnsByChannel.size(), 2u) << "only channels 1 and 10";
}
