/*
 * Composes beats, turns them into MIDI by song export, lane export and live capture, and checks
 * that notes pair up and tracks end on a bar line. The bytes are split into track chunks, each
 * chunk is walked event by event with a table of sounding keys, and problems are gathered as text,
 * so one failure lists all that was found. The last test instead compares exact note spans taken
 * from the captured sequence.
 */
#include "project/ExportRenderer.h"
#include "project/SongExport.h"

#include "beat/BeatDump.h"
#include "beat/SongArrangement.h"
#include "processor/ProcessorFixtures.h"
#include "processor/ProcessorMidiCapture.h"
#include "project/SongTree.h"
#include "style/GenreCatalogue.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <map>

using namespace zarvik::test;

// The MIDI files of the export path read back by a reader of this test's own, which knows
// nothing of the framework's MIDI classes: what a DAW would see, byte by byte.

namespace
{
struct FileTrack
{
    juce::String name;
    // Stays -1 until the end-of-track event is read; readTrack also uses this to know when to
    // stop.
    juce::int64 endTick = -1;
    // Problems found, each with its tick.
    juce::StringArray faults;
    int notes = 0;
};

struct SmfFile
{
    int format = -1, division = 0;
    std::vector<FileTrack> tracks;
    juce::String error;
};

// Reads forward over bytes it does not own, so the block must outlive it. Running past the end
// yields zeros and clears ok for good, which lets callers parse on and test ok once afterwards.
struct ByteReader
{
    const juce::uint8* data;
    size_t size, at = 0;
    bool ok = true;

    int byte()
    {
        if (at >= size)
        {
            ok = false;
            return 0;
        }
        return data[at++];
    }
    // Most significant byte first: 01 E0 gives 1 * 256 + 224 = 480. Up to four bytes fit the
    // result.
    juce::uint32 big(int bytes)
    {
        juce::uint32 value = 0;
        for (int i = 0; i < bytes; ++i)
            value = (value << 8) | (juce::uint32) byte();
        return value;
    }
    // Seven bits a byte, with the top bit set on all but the last: 83 60 gives 3 * 128 + 96 = 480.
    // A fourth byte that still asks for more clears ok.
    juce::uint32 variable()
    {
        juce::uint32 value = 0;
        for (int i = 0; i < 4; ++i)
        {
            const int b = byte();
            value = (value << 7) | (juce::uint32) (b & 0x7F);
            if (b < 0x80)
                return value;
        }
        ok = false;
        return value;
    }
};

// Follows every key (channel and note) through the track: each note-on must end exactly once,
// later than it started, before the next note-on of its key.
FileTrack readTrack(ByteReader in, size_t end)
{
    // The reader is a copy, so the caller's position does not move and readSmf steps to the next
    // chunk itself.
    FileTrack track;
    std::map<int, juce::int64> sounding; // key -> tick of its note-on
    juce::int64 tick = 0;
    int status = 0;
    auto fault = [&](const juce::String& what) { track.faults.add(what + " at tick " + juce::String(tick)); };
    while (in.ok && in.at < end && track.endTick < 0)
    {
        // Times are stored as distances from the previous event, so skipped events must still add
        // theirs.
        tick += in.variable();
        int first = in.byte();
        if (first == 0xFF)
        {
            const int type = in.byte();
            const auto length = in.variable();
            juce::String text;
            for (juce::uint32 i = 0; i < length; ++i)
                text << juce::String::charToString((juce::juce_wchar) in.byte());
            if (type == 0x03)
                track.name = text;
            if (type == 0x2F)
                track.endTick = tick;
            continue;
        }
        if (first == 0xF0 || first == 0xF7)
        {
            // The right side is evaluated first, so the skip counts from the byte after the length
            // field.
            in.at += in.variable();
            continue;
        }
        // A first byte below 0x80 is already data and repeats the last channel status. Stepping
        // back lets it be read again as data1.
        if (first & 0x80)
            status = first;
        else
            --in.at; // running status
        const int kind = status & 0xF0;
        const int channel = (status & 0x0F) + 1;
        const int data1 = in.byte();
        // Program change and channel pressure carry one data byte; reading a second would swallow
        // the next event's time.
        const int data2 = (kind == 0xC0 || kind == 0xD0) ? 0 : in.byte();
        if (kind != 0x80 && kind != 0x90)
            continue;
        // Channel 2, note 60 gives 316, and 316 % 128 gives the note back for the messages below.
        const int key = channel * 128 + data1;
        // A note-on with velocity 0 counts as a note-off, as the MIDI standard has it.
        const bool on = kind == 0x90 && data2 > 0;
        if (on)
        {
            if (sounding.count(key) != 0)
                fault("note-on over a sounding note " + juce::String(data1));
            // After an overlap the newer start replaces the older, so a single note-off then
            // closes the key.
            sounding[key] = tick;
            ++track.notes;
        }
        else if (const auto it = sounding.find(key); it == sounding.end())
            fault("stray note-off " + juce::String(data1));
        else
        {
            if (it->second == tick)
                fault("zero-length note " + juce::String(data1));
            sounding.erase(it);
        }
    }
    if (!in.ok)
        track.faults.add("cut-off track");
    if (track.endTick < 0)
        track.faults.add("no end of track");
    for (const auto& [key, start] : sounding)
        track.faults.add("note " + juce::String(key % 128) + " from tick " + juce::String(start) + " never ends");
    return track;
}

// Expects the MThd tag and a header length of 6, read in that order. On an error the tracks parsed
// so far are kept beside the message.
SmfFile readSmf(const juce::MemoryBlock& bytes)
{
    SmfFile file;
    ByteReader in { static_cast<const juce::uint8*>(bytes.getData()), bytes.getSize() };
    if (in.big(4) != 0x4D546864 || in.big(4) != 6)
    {
        file.error = "no header";
        return file;
    }
    file.format = (int) in.big(2);
    const int count = (int) in.big(2);
    file.division = (int) in.big(2);
    for (int t = 0; t < count && in.ok; ++t)
    {
        if (in.big(4) != 0x4D54726B)
        {
            file.error = "no track chunk";
            return file;
        }
        const auto length = in.big(4);
        const auto end = in.at + length;
        // Checked before the track is parsed, so a chunk with a false length is reported rather
        // than followed.
        if (end > bytes.getSize())
        {
            file.error = "track runs past the file";
            return file;
        }
        file.tracks.push_back(readTrack(in, end));
        // Goes by the chunk's stated length, wherever readTrack stopped, so a faulty track does
        // not shift the ones after it.
        in.at = end;
    }
    return file;
}

SmfFile readSmf(const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes))
        return { -1, 0, {}, "unreadable" };
    return readSmf(bytes);
}

// Every fault of the file, each named by the file and track; each track must end on endTick
// (or, when endTick is 0, on some bar line).
juce::StringArray faultsOf(const SmfFile& file, const juce::String& name, juce::int64 endTick)
{
    juce::StringArray faults;
    if (file.error.isNotEmpty())
        faults.add(name + ": " + file.error);
    for (const auto& track : file.tracks)
    {
        for (const auto& fault : track.faults)
            faults.add(name + " / " + track.name + ": " + fault);
        // With a division of 960 a bar is 3840 ticks. A missing end fails here too, since -1 %
        // 3840 is -1.
        const bool onBar = endTick > 0 ? track.endTick == endTick : track.endTick % (4 * file.division) == 0;
        if (!onBar)
            faults.add(name + " / " + track.name + ": ends at tick " + juce::String(track.endTick) + ", not "
                       + juce::String(endTick));
    }
    return faults;
}

// Fills the snapshot by hand with a new sample bank, new effects and unit gains, so no processor
// is needed to export MIDI.
std::shared_ptr<SongExportSnapshot> midiSnapshotOf(const Beat& beat)
{
    auto snapshot = std::make_shared<SongExportSnapshot>();
    snapshot->beat = beat;
    snapshot->sampleBank = std::make_shared<SampleBank>();
    snapshot->masterFx = std::make_shared<MixFx>();
    snapshot->trackGains.fill(1.0f);
    return snapshot;
}
} // namespace

TEST(ExportMidiTable, songAndLaneFilesOfEveryGenreCloseEachNoteOnceAndEndOnTheLastBarLine)
{
    const auto folder = testHome().getChildFile("midi-table");
    folder.createDirectory();
    ExportRenderer exporter(folder.getChildFile("lanes"));
    int files = 0, notes = 0;
    for (int g = 0; g < genreCatalogSize; ++g)
        for (const int seed : { 1, 2, 3 })
        {
            BeatRequest request;
            request.genre = genreCatalog()[g].id;
            request.seed = seed;
            const auto song = arrangeSong(composeRequest(request));
            const juce::String name = juce::String(request.genre) + " seed " + juce::String(seed);
            const juce::int64 lastBarLine = (juce::int64) song.bars * 4 * song.ppq;

            // The same path serves each song, so it is read into memory before the next pass
            // writes it again.
            const auto songFile = folder.getChildFile("song.mid");
            ASSERT_EQ(renderSongExport(midiSnapshotOf(song), songFile, song_export::midi, true), "") << name;
            const auto read = readSmf(songFile);
            EXPECT_EQ(read.format, 1) << name;
            EXPECT_EQ(read.division, song.ppq) << name;
            auto faults = faultsOf(read, name + " song", lastBarLine);

            for (int track = 0; track < numTracks; ++track)
            {
                if (song.tracks[(size_t) track].notes.empty())
                    continue;
                const int parts = (int) song.parts[(size_t) trackIndex(song.tracks[(size_t) track].id)].size();
                // Starts at -1, so a lane with two parts yields three files and a lane without
                // parts still yields one.
                for (int part = -1; part < parts; ++part)
                {
                    const auto lane = writeMidiFile(exporter, song, trackIndex(song.tracks[(size_t) track].id), part);
                    const auto laneRead = readSmf(lane);
                    // Format 0 holds a single track, while the song file above is format 1 with
                    // several.
                    EXPECT_EQ(laneRead.format, 0) << lane.getFileName();
                    faults.addArray(faultsOf(laneRead, name + " " + lane.getFileName(), lastBarLine));
                    ++files;
                }
            }
            for (const auto& track : read.tracks)
                notes += track.notes;
            ++files;
            EXPECT_TRUE(faults.isEmpty()) << faults.joinIntoString("\n").substring(0, 3000);
        }
    // Floors on the totals: without them, empty output would leave the fault lists empty and pass.
    EXPECT_GT(files, 66 * 5);
    EXPECT_GT(notes, 66 * 100);
}

// The plug-in's own MIDI output, as `render --midi` writes it, read by the same reader: two
// parts that play one key at one tick come out as one note, and nothing is left open.
TEST(ExportMidiTable, liveMidiOutputOfSongsClosesEachNoteOnceWithoutZeroLengthNotes)
{
    resetProcessWideStores();
    for (const char* genre : { "trap", "rnb", "pop", "lofi", "house" })
    {
        BeatRequest request;
        request.genre = genre;
        request.seed = 2;
        const auto song = arrangeSong(composeRequest(request));
        ZarvikTrelmProcessor processor;
        ASSERT_TRUE(processor.readBeatTree(song_tree::writeBeat(song, {}))) << genre;
        juce::MemoryOutputStream bytes;
        ASSERT_TRUE(captureProcessorMidi(processor, 60.0).writeTo(bytes));
        const auto read = readSmf(bytes.getMemoryBlock());
        ASSERT_EQ(read.tracks.size(), 1u) << genre;
        EXPECT_GT(read.tracks[0].notes, 50) << genre;
        // Passing 0 accepts any bar line, because the capture's length is set in seconds and not
        // by the song.
        const auto faults = faultsOf(read, genre, 0);
        EXPECT_TRUE(faults.isEmpty()) << faults.joinIntoString("\n").substring(0, 3000);
    }
}

TEST(ExportMidiTable, twoPartsOnOneKeyAtOneTickAreOneNoteLastingTheLonger)
{
    resetProcessWideStores();
    Beat beat;
    beat.bars = 4;
    beat.bpm = 120;
    for (int t = 0; t < numTracks; ++t)
    {
        beat.tracks[(size_t) t].id = trackIdFromIndex(t);
        beat.tracks[(size_t) t].name = trackName(trackIdFromIndex(t));
    }
    // A pad of five and a half quarters and a pizzicato of half a quarter, same key and tick,
    // from two parts of the melody; later a short note and then a longer one on one tick.
    auto& melody = beat.track(TrackId::Melody).notes;
    auto note = [](int start, int dur, int ch) {
        Note n = laneNote(start, 60, ch);
        n.dur = dur;
        return n;
    };
    // The longer note comes first at tick 0 and second at tick 7680, so both orders are covered.
    // The expected spans are 0 to 5280 and 7680 to 8640.
    melody = { note(0, 5280, 1), note(0, 480, 2), note(7680, 480, 1), note(7680, 960, 2) };
    ZarvikTrelmProcessor processor;
    ASSERT_TRUE(processor.readBeatTree(song_tree::writeBeat(beat, {})));
    // Four bars at 120 bpm last 8 seconds, so the capture stops just short of the beat's end.
    const auto file = captureProcessorMidi(processor, 7.9);
    std::vector<std::pair<double, double>> spans;
    // One variable is enough because all notes share pitch 60; -1 means none is open.
    double on = -1.0;
    for (const auto* holder : *file.getTrack(0))
    {
        const auto& m = holder->message;
        if (m.isNoteOn())
            on = m.getTimeStamp();
        else if (m.isNoteOff() && on >= 0.0)
        {
            spans.emplace_back(on, m.getTimeStamp());
            on = -1.0;
        }
    }
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_NEAR(spans[0].first, 0.0, 1.0);
    // Scales beat ticks to 960 a quarter, with two ticks of tolerance for rounding.
    EXPECT_NEAR(spans[0].second, 5280.0 * 960 / TicksPerQuarter, 2.0);
    EXPECT_NEAR(spans[1].first, 7680.0 * 960 / TicksPerQuarter, 2.0);
    EXPECT_NEAR(spans[1].second, 8640.0 * 960 / TicksPerQuarter, 2.0);
}
