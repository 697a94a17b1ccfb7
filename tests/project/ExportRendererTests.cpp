/*
 * Checks exported names, MIDI files and stem WAVs by reading the written files back from disk.
 * Each test that writes starts with an emptied folder under the test home, builds an
 * ExportRenderer on it and hands that to writeMidiFile or writeStemWav. Lane index 8 stands for
 * the whole mix, and part index -1 takes a lane as a whole.
 */
#include "project/ExportFixtures.h"
#include "project/ExportRenderer.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace zarvik::test;

namespace
{
// Deleting before creating keeps files of an earlier run out of the tests that count what a folder
// holds.
juce::File freshFolder(const juce::String& name)
{
    auto folder = testHome().getChildFile(name);
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

// A failed read is recorded but does not end the test, so callers check the track count before
// they look into a track.
juce::MidiFile readMidi(const juce::File& file)
{
    juce::MidiFile midi;
    juce::FileInputStream in(file);
    EXPECT_TRUE(in.openedOk() && midi.readFrom(in)) << file.getFullPathName();
    return midi;
}

// Every note-on of every track has a later note-off of its channel and note.
bool everyNoteClosed(const juce::MidiFile& midi)
{
    for (int t = 0; t < midi.getNumTracks(); ++t)
    {
        // Matching the pairs writes into the events, so it works on a copy of the const track.
        auto track = *midi.getTrack(t);
        track.updateMatchedPairs();
        for (auto* event : track)
            if (event->message.isNoteOn() && event->noteOffObject == nullptr)
                return false;
    }
    // A file without notes also passes, which is why the tests count tracks or note-ons as well.
    return true;
}
} // namespace

TEST(ExportRenderer, baseNamesFollowFamilyKeyTempoAndLane)
{
    struct Case
    {
        // The family is lowered, spaces become hyphens and path characters go: "UK Drill" gives
        // "uk-drill" and "../../x" gives "x". When nothing is left, as with "..", the name falls
        // back to "trap".
        juce::String family;
        // Roots outside 0 to 11 wrap by octaves: -1 becomes 11, B, and 14 becomes 2, D.
        int root;
        bool minor;
        int bpm;
        int track;
        juce::String expected;
    };
    const Case cases[] = {
        { "trap", 3, true, 140, 8, "ZARVIK_trap_Ebmin_140_mix" },
        { "trap", -1, false, 90, 0, "ZARVIK_trap_Bmaj_90_kick" },
        { "UK Drill", 14, true, 142, 4, "ZARVIK_uk-drill_Dmin_142_808s" },
        { "../../x", 0, true, 100, 7, "ZARVIK_x_Cmin_100_fx samples" },
        { "..", 0, true, 100, 1, "ZARVIK_trap_Cmin_100_snare" },
    };
    for (const auto& c : cases)
    {
        Beat beat;
        beat.family = c.family;
        beat.rootNote = c.root;
        beat.isMinor = c.minor;
        beat.bpm = c.bpm;
        EXPECT_EQ(exportBaseName(c.track, -1, beat), c.expected) << c.family;
    }
}

TEST(ExportRenderer, midiFilesMapDrumsToChannelTenAndCloseEveryNote)
{
    struct Case
    {
        TrackId track;
        int pitch, ch;
        int channel, note;
    };
    // Drum lanes go to channel 10 whatever the note's own channel. Kick 50 becomes 36 and snare 40
    // becomes 38, while snare 37 and hat 46 keep their pitch. Melodic lanes keep the pitch and
    // limit the channel to 1 to 16, so 0 gives 1 and 20 gives 16.
    const Case cases[] = {
        { TrackId::Kick, 50, 3, 10, 36 },    { TrackId::Snare, 40, 1, 10, 38 }, { TrackId::Snare, 37, 1, 10, 37 },
        { TrackId::Hats, 55, 1, 10, 42 },    { TrackId::Hats, 46, 1, 10, 46 },  { TrackId::Perc, 80, 1, 10, 56 },
        { TrackId::FxSamples, 61, 4, 10, 61 }, { TrackId::Melody, 64, 0, 1, 64 }, { TrackId::Melody, 64, 20, 16, 64 },
        { TrackId::Bass, 40, 2, 2, 40 },
    };
    const auto folder = freshFolder("midi");
    ExportRenderer exporter(folder);
    for (const auto& c : cases)
    {
        Beat beat;
        auto& pattern = beat.tracks[(size_t) trackIndex(c.track)];
        pattern.id = c.track;
        pattern.name = trackName(c.track);
        Note note;
        note.pitch = c.pitch;
        note.ch = c.ch;
        note.vel = 100;
        note.dur = 0; // even a note without length gets its note-off after it
        pattern.notes = { note };
        const auto file = writeMidiFile(exporter, beat, trackIndex(c.track), -1);
        const auto midi = readMidi(file);
        ASSERT_EQ(midi.getNumTracks(), 1);
        EXPECT_EQ(midi.getTimeFormat(), 960);
        int ons = 0;
        for (auto* event : *midi.getTrack(0))
            if (event->message.isNoteOn())
            {
                ++ons;
                EXPECT_EQ(event->message.getChannel(), c.channel) << trackName(c.track) << " " << c.pitch;
                EXPECT_EQ(event->message.getNoteNumber(), c.note) << trackName(c.track) << " " << c.pitch;
            }
        EXPECT_EQ(ons, 1);
        EXPECT_TRUE(everyNoteClosed(midi));
    }
}

TEST(ExportRenderer, allTracksMakeATypeOneFileWithoutEmptyChunks)
{
    const auto folder = freshFolder("all");
    ExportRenderer exporter(folder);
    const auto beat = shortExportBeat();
    const auto file = writeMidiFile(exporter, beat, 8, -1);
    EXPECT_EQ(file.getFileName(), "ZARVIK_trap_Ebmin_120_mix_MIDI.midi");

    juce::MemoryBlock bytes;
    ASSERT_TRUE(file.loadFileAsData(bytes));
    // A MIDI header is big-endian, with the format in bytes 8 and 9 and the time division in bytes
    // 12 and 13: 3 * 256 + 192 = 960.
    const auto* header = static_cast<const juce::uint8*>(bytes.getData());
    EXPECT_EQ(header[9], 1);                       // format type
    EXPECT_EQ((header[12] << 8) | header[13], 960); // ticks per quarter note

    const auto midi = readMidi(file);
    EXPECT_EQ(midi.getNumTracks(), 4); // kick, snare, hats and bass hold notes
    EXPECT_TRUE(everyNoteClosed(midi));
    juce::MidiMessageSequence tempos;
    midi.findAllTempoEvents(tempos);
    ASSERT_GT(tempos.getNumEvents(), 0);
    // 60 / 120 BPM is half a second per quarter note.
    EXPECT_NEAR(tempos.getEventPointer(0)->message.getTempoSecondsPerQuarterNote(), 0.5, 1e-9);

    // One part alone is a type 0 file of that part's notes.
    auto withPart = beat;
    TrackPart part;
    part.name = "Keys";
    part.notes = { beat.track(TrackId::Bass).notes[0] };
    withPart.trackParts(TrackId::Melody).push_back(part);
    const auto partFile = writeMidiFile(exporter, withPart, 6, 0);
    juce::MemoryBlock partBytes;
    ASSERT_TRUE(partFile.loadFileAsData(partBytes));
    EXPECT_EQ(static_cast<const juce::uint8*>(partBytes.getData())[9], 0);
    const auto partMidi = readMidi(partFile);
    ASSERT_EQ(partMidi.getNumTracks(), 1);
    int ons = 0;
    for (auto* event : *partMidi.getTrack(0))
        ons += event->message.isNoteOn() ? 1 : 0;
    EXPECT_EQ(ons, 1);
}

TEST(ExportRenderer, stemWavsStayInsideTheFolderAndReplaceTheirEarlierFile)
{
    // The export folder sits one level below the emptied root, so a file written beside it would
    // show up in the scan at the end.
    const auto root = freshFolder("stems");
    const auto folder = root.getChildFile("out");
    ExportRenderer exporter(folder);
    // Only the root was created here; making "out" is the exporter's work.
    ASSERT_TRUE(folder.isDirectory());
    auto beat = shortExportBeat(1);
    beat.family = "../../x";

    for (int round = 0; round < 2; ++round)
    {
        const auto wav = writeStemWav(exporter, beat, 0, 44100.0, -1);
        const auto mid = writeMidiFile(exporter, beat, 0, -1);
        EXPECT_EQ(wav.getParentDirectory(), folder);
        EXPECT_EQ(mid.getParentDirectory(), folder);
        const auto info = readAudioInfo(wav);
        // One bar of four beats at 120 BPM lasts 2 s, which is 88200 frames.
        EXPECT_EQ(info.frames, (juce::int64) std::ceil(4 * 60.0 / 120.0 * 44100.0));
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(info.bits, 24);
    }
    juce::Array<juce::File> everything;
    root.findChildFiles(everything, juce::File::findFilesAndDirectories, true);
    // The second round must overwrite the first; new names for it would make five entries.
    EXPECT_EQ(everything.size(), 3) << "the folder and its two files, nothing beside it";
}
