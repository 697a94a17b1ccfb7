/*
 * Checks that a Beat survives being written to a ValueTree and read back, and that reading copes
 * with trees that are incomplete, out of range or no song at all. The round trip fills a Beat,
 * sends it through song_tree::writeBeat, an XML element and song_tree::readBeat, then compares
 * fields. The other tests skip the writer and give hand-written XML to the reader, which pins its
 * defaults, its clamping and its handling of repeated lanes. No state passes between the tests, so
 * their order does not matter.
 */
#include "processor/ProcessorFixtures.h"
#include "project/SongTree.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// The gain of 0.5 and the slide of 43 differ from the 1.0 and -1.0 that the reader supplies for
// absent values, so a dropped attribute shows up in the round trip.
Note makeTestNote(int start, int pitch, int ch, const juce::String& patch = {})
{
    auto n = zarvik::test::laneNote(start, pitch, ch, patch);
    n.gain = 0.5f;
    n.slide = 43.0f;
    return n;
}

// Values are chosen to differ from the reader's defaults where those are pinned below, for example
// 97 against 140 for bpm and 4242 against 1 for seed. A field that is written but not read, or the
// reverse, then fails its comparison.
Beat sampleBeat()
{
    Beat beat;
    beat.bpm = 97;
    beat.bars = 16;
    beat.fullSong = true;
    beat.songFormVersion = 2;
    beat.rootNote = 7;
    beat.isMinor = false;
    beat.scaleName = "Dorian";
    beat.family = "boombap";
    beat.progressionName = "i-iv";
    beat.styleSummary = "dusty";
    beat.kitId = "kit-7";
    beat.melodyPatchName = "Keys";
    beat.uses808 = true;
    beat.seed = 4242;
    for (int lane = 0; lane < numTracks; ++lane)
    {
        auto& pattern = beat.tracks[(size_t) lane];
        pattern.id = trackIdFromIndex(lane);
        pattern.name = "lane " + juce::String(lane);
        // One muted lane among unmuted ones shows up a flag that is lost or lands on the wrong
        // lane.
        pattern.muted = lane == 3;
        // The pitches depend on the lane, so swapped lanes are noticed. One note has no patch and
        // the other has a name with spaces, which covers both forms of the patch id.
        pattern.notes = { makeTestNote(0, 36 + lane, 1), makeTestNote(480, 40 + lane, 2, "FX Riser 1") };
        TrackPart part;
        part.name = "part";
        part.role = "lead";
        part.instId = "pno-grand";
        part.gain = 0.8f;
        // The top bit is set, so this colour does not fit a positive 32-bit int; it tests that the
        // sign survives storage.
        part.colour = 0xFF112233u;
        part.notes = { makeTestNote(960, 60, 1) };
        // Two parts in a lane let the test check the list's length and read the second entry, not
        // just the first.
        beat.parts[(size_t) lane] = { part, part };
    }
    return beat;
}

// Text that does not parse gives an invalid tree, which readBeat refuses, so a typing slip in a
// test's XML fails at its has_value check.
juce::ValueTree parse(const char* xml)
{
    return juce::ValueTree::fromXml(xml);
}
} // namespace

TEST(SongTree, roundTripThroughXmlKeepsTheStoredFields)
{
    const auto original = sampleBeat();
    juce::ValueTree rack("PluginFx");
    rack.setProperty("version", 3, nullptr);
    const auto tree = song_tree::writeBeat(original, rack);

    // The effect rack comes first and the lanes follow it, so lane 0 is child 1 of the song tree.
    ASSERT_EQ(tree.getNumChildren(), 1 + numTracks);
    EXPECT_TRUE(tree.getChild(0).isEquivalentTo(rack));
    EXPECT_EQ((int) tree.getChild(0).getProperty("version"), 3);
    // Lane 0 holds two notes before its parts, so child 2 is the first part. The gain is stored as
    // a widened float, about 0.8000000119, and would not equal the double 0.8.
    EXPECT_EQ((double) tree.getChild(1).getChild(2).getProperty("gain"), (double) 0.8f);
    // Stored as a signed int: 0xFF112233 becomes -15654349, and reading has to turn it back into
    // the unsigned colour.
    EXPECT_EQ((int) tree.getChild(1).getChild(2).getProperty("colour"), (int) 0xFF112233u);

    // Going through XML matters because the attributes come back as strings, so the reader must
    // convert numbers and flags from text instead of finding the types that were written.
    const auto xml = tree.createXml();
    ASSERT_NE(xml, nullptr);
    const auto read = song_tree::readBeat(juce::ValueTree::fromXml(*xml));
    ASSERT_TRUE(read.has_value());

    EXPECT_EQ(read->bpm, 97);
    EXPECT_EQ(read->bars, 16);
    EXPECT_TRUE(read->fullSong);
    EXPECT_EQ(read->songFormVersion, 2);
    EXPECT_EQ(read->rootNote, 7);
    EXPECT_FALSE(read->isMinor);
    EXPECT_EQ(read->scaleName, "Dorian");
    EXPECT_EQ(read->family, "boombap");
    EXPECT_EQ(read->progressionName, "i-iv");
    EXPECT_EQ(read->styleSummary, "dusty");
    EXPECT_EQ(read->kitId, "kit-7");
    EXPECT_EQ(read->melodyPatchName, "Keys");
    EXPECT_TRUE(read->uses808);
    EXPECT_EQ(read->seed, 4242);
    for (int lane = 0; lane < numTracks; ++lane)
    {
        const auto& want = original.tracks[(size_t) lane];
        const auto& got = read->tracks[(size_t) lane];
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.muted, want.muted);
        // sampleBeat sets no lane colour, so the expected value is worked out from the lane's id
        // and not taken from the original.
        EXPECT_EQ(got.colour, trackColour(trackIdFromIndex(lane))) << "lane colours are not stored";
        ASSERT_EQ(got.notes.size(), want.notes.size());
        for (size_t i = 0; i < want.notes.size(); ++i)
        {
            EXPECT_EQ(got.notes[i].start, want.notes[i].start);
            EXPECT_EQ(got.notes[i].pitch, want.notes[i].pitch);
            EXPECT_EQ(got.notes[i].ch, want.notes[i].ch);
            EXPECT_EQ(got.notes[i].patchId, want.notes[i].patchId);
            EXPECT_FLOAT_EQ(got.notes[i].gain, want.notes[i].gain);
            EXPECT_FLOAT_EQ(got.notes[i].slide, want.notes[i].slide);
        }
        ASSERT_EQ(read->parts[(size_t) lane].size(), 2u);
        const auto& part = read->parts[(size_t) lane][1];
        EXPECT_EQ(part.instId, "pno-grand");
        EXPECT_EQ(part.role, "lead");
        EXPECT_FLOAT_EQ(part.gain, 0.8f);
        EXPECT_EQ(part.colour, 0xFF112233u);
        ASSERT_EQ(part.notes.size(), 1u);
        EXPECT_EQ(part.notes[0].start, 960);
    }
}

// The track gives little more than its id and the note little more than its pitch, so the
// remaining values come from the reader. The unknown Other element must be skipped without
// becoming a note or a part.
TEST(SongTree, missingValuesReadTheirDefaults)
{
    const auto read = song_tree::readBeat(parse(
        "<Arrangement><Track id=\"2\"><Note pitch=\"44\"/><Part name=\"p\"/><Other/></Track></Arrangement>"));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->bpm, 140);
    EXPECT_EQ(read->progressionName, "") << "a missing progression is empty, not the new-beat default";
    EXPECT_EQ(read->seed, 1);
    EXPECT_EQ(read->tracks[2].name, "HATS");
    ASSERT_EQ(read->tracks[2].notes.size(), 1u);
    const auto& note = read->tracks[2].notes[0];
    EXPECT_EQ(note.start, 0);
    EXPECT_EQ(note.dur, 240);
    EXPECT_EQ(note.pitch, 44);
    EXPECT_EQ(note.vel, 100);
    EXPECT_EQ(note.ch, 1);
    EXPECT_EQ(note.patchId, "");
    EXPECT_FLOAT_EQ(note.gain, 1.0f);
    EXPECT_FLOAT_EQ(note.slide, -1.0f);
    ASSERT_EQ(read->parts[2].size(), 1u);
    EXPECT_EQ(read->parts[2][0].colour, 0xFFF472B6u);
    EXPECT_FLOAT_EQ(read->parts[2][0].gain, 0.8f);
    EXPECT_FLOAT_EQ(read->parts[2][0].level, 0.55f);
}

// Lanes that the tree does not mention still get their id, name and colour from their index, so
// code that indexes a lane finds a usable one.
TEST(SongTree, treeWithoutTracksGivesEightNamedEmptyLanes)
{
    const auto read = song_tree::readBeat(parse("<Arrangement bars=\"4\" family=\"house\"/>"));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->bars, 4);
    EXPECT_EQ(read->family, "house");
    for (int lane = 0; lane < numTracks; ++lane)
    {
        const auto id = trackIdFromIndex(lane);
        EXPECT_EQ(read->tracks[(size_t) lane].id, id);
        EXPECT_EQ(read->tracks[(size_t) lane].name, trackName(id));
        EXPECT_EQ(read->tracks[(size_t) lane].colour, trackColour(id));
        EXPECT_TRUE(read->tracks[(size_t) lane].notes.empty());
        EXPECT_TRUE(read->parts[(size_t) lane].empty());
    }
}

TEST(SongTree, outOfRangeValuesAreBroughtIntoRange)
{
    struct Case
    {
        const char* xml;
        int lane, bpm, rootNote, ppq, bars;
    };
    // Track ids are clamped: -3 gives lane 0, 12 gives lane 7, and text counts as 0. The root note
    // wraps round twelve, so -1 becomes 11 and 13 becomes 1. A bpm of 250 drops to 200, while
    // "abc" reads as 0 and rises to 60; the default of 140 is for an absent value. A ppq of 0
    // falls back to 960, but 480 is kept.
    const Case cases[] = {
        { "<Arrangement><Track id=\"-3\"><Note/></Track></Arrangement>", 0, 140, 0, 960, 8 },
        { "<Arrangement><Track id=\"12\"><Note/></Track></Arrangement>", 7, 140, 0, 960, 8 },
        { "<Arrangement bpm=\"250\" rootNote=\"-1\"><Track id=\"x\"><Note/></Track></Arrangement>", 0, 200, 11, 960, 8 },
        { "<Arrangement bpm=\"abc\" ppq=\"0\" bars=\"-5\"><Track id=\"5\"><Note/></Track></Arrangement>", 5, 60, 0,
          960, 1 },
        { "<Arrangement rootNote=\"13\" ppq=\"480\"><Track id=\"3\"><Note/></Track></Arrangement>", 3, 140, 1, 480, 8 },
    };
    for (const auto& c : cases)
    {
        const auto read = song_tree::readBeat(parse(c.xml));
        ASSERT_TRUE(read.has_value()) << c.xml;
        EXPECT_EQ(read->tracks[(size_t) c.lane].notes.size(), 1u) << c.xml;
        EXPECT_EQ(read->bpm, c.bpm) << c.xml;
        EXPECT_EQ(read->rootNote, c.rootNote) << c.xml;
        EXPECT_EQ(read->ppq, c.ppq) << c.xml;
        EXPECT_EQ(read->bars, c.bars) << c.xml;
    }

    // The note reader is called directly on a track here. Velocity 0 must rise to 1 because a MIDI
    // note-on with velocity 0 means note-off, and a length of 0 becomes one tick.
    const auto notes = readNotesFromTree(parse(
        "<Track><Note pitch=\"300\" vel=\"0\" ch=\"12\" dur=\"0\" start=\"-50\" gain=\"nan\" slide=\"inf\"/></Track>"));
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].pitch, 127);
    EXPECT_EQ(notes[0].vel, 1);
    EXPECT_EQ(notes[0].ch, 8);
    EXPECT_EQ(notes[0].dur, 1);
    EXPECT_EQ(notes[0].start, 0);
    // Just finiteness is pinned for gain and slide, so the replacement value may change without
    // breaking this test.
    EXPECT_TRUE(std::isfinite(notes[0].gain));
    EXPECT_TRUE(std::isfinite(notes[0].slide));
}

// A repeated lane id replaces the name, the mute flag and the notes but appends the parts in
// document order. Clearing the parts on the second track would lose "a".
TEST(SongTree, sameLaneTwiceTakesTheLaterNotesAndBothPartLists)
{
    const auto read = song_tree::readBeat(parse("<Arrangement>"
                                                "<Track id=\"1\" name=\"A\"><Note pitch=\"38\"/><Part name=\"a\"/></Track>"
                                                "<Track id=\"1\" name=\"B\" muted=\"1\"><Note pitch=\"39\"/>"
                                                "<Part name=\"b\"/></Track></Arrangement>"));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->tracks[1].name, "B");
    EXPECT_TRUE(read->tracks[1].muted);
    ASSERT_EQ(read->tracks[1].notes.size(), 1u);
    EXPECT_EQ(read->tracks[1].notes[0].pitch, 39);
    ASSERT_EQ(read->parts[1].size(), 2u);
    EXPECT_EQ(read->parts[1][0].name, "a");
    EXPECT_EQ(read->parts[1][1].name, "b");
}

TEST(SongTree, otherTreesAreNotSongs)
{
    EXPECT_FALSE(song_tree::readBeat(juce::ValueTree()).has_value());
    EXPECT_FALSE(song_tree::readBeat(juce::ValueTree("PARAMS")).has_value());
}
