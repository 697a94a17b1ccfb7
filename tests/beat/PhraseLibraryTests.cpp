/*
 * Checks how a MIDI phrase on disk is chosen, moved into a beat's key and tiled over its lead, and
 * how answering notes are kept clear of that lead. writePhraseFixtureFile must put a file where
 * melodyFolderOf points before importInstrumentPhrases runs; the import then rewrites the one-note
 * lead from phraseBeat and reports through its bool and styleSummary. A test that expects no
 * import needs a folder without a usable phrase. The last two tests skip the disk and pass notes
 * straight to chooseMelodyPhrase and respaceResponseLayers.
 */
#include "beat/ComposerPrimitives.h"
#include "beat/MidiFixtures.h"
#include "beat/PhraseLibrary.h"
#include "style/GenreFolders.h"

#include <gtest/gtest.h>

namespace
{
constexpr int q = TicksPerQuarter;
constexpr int bar = TicksPerBar;

struct PhraseNote
{
    double tick;
    int pitch;
    int length = 240;
};

struct KeySignature
{
    int sharps;
    bool minor;
};

// One track of notes on channel 1 with optional key signatures and a time signature.
juce::File writePhraseFixtureFile(const juce::File& file, const std::vector<PhraseNote>& notes,
                                  const std::vector<KeySignature>& keys = { { 0, false } }, int timeSigNumerator = 4,
                                  int timeSigDenominator = 4)
{
    juce::MidiMessageSequence track;
    track.addEvent(juce::MidiMessage::timeSignatureMetaEvent(timeSigNumerator, timeSigDenominator), 0.0);
    // Signatures land ten ticks apart, so two equal ones stay separate events. An empty list
    // writes none and leaves the file without a stated key.
    for (size_t k = 0; k < keys.size(); ++k)
        track.addEvent(juce::MidiMessage::keySignatureMetaEvent(keys[k].sharps, keys[k].minor), (double) k * 10.0);
    for (const auto& n : notes)
    {
        track.addEvent(juce::MidiMessage::noteOn(1, n.pitch, (juce::uint8) 90), n.tick);
        track.addEvent(juce::MidiMessage::noteOff(1, n.pitch), n.tick + n.length);
    }
    return zarvik::test::writeMidiTrackFixture(file, track, q);
}

// Seven scale steps of C major, none on a downbeat, within one bar.
const std::vector<PhraseNote> cMajorLine { { 480, 60 }, { 960, 62 }, { 1440, 64 }, { 1920, 65 },
                                           { 2400, 67 }, { 2880, 69 }, { 3360, 71 } };

// The lead is a single note, so a note count of 1 after a call means it was left alone. Root 0 and
// major make C major the target key.
Beat phraseBeat(const juce::String& family, int seed, const juce::String& leadId = "pno-grand")
{
    Beat beat;
    beat.family = family;
    beat.seed = seed;
    beat.rootNote = 0;
    beat.isMinor = false;
    beat.scaleName = "Major";
    initBeatTracks(beat);
    TrackPart lead;
    lead.instId = leadId;
    lead.gain = 0.7f;
    lead.notes.push_back(makeNote(0, 100, 70, 90, 1, -1.0f, leadId));
    beat.melodyLayers.push_back(lead);
    return beat;
}

juce::File melodyFolderOf(const juce::String& genre) { return genreFolder(genre).getChildFile("Melody MIDI"); }

std::vector<int> leadPitches(const Beat& beat, int from, int to)
{
    std::vector<int> p;
    for (const auto& n : beat.melodyLayers.front().notes)
        if (n.start >= from && n.start < to)
            p.push_back(n.pitch);
    return p;
}
} // namespace

TEST(PhraseLibrary, trapAndHipHopUseTheLibraryOnlyOnEveryThirdSeed)
{
    writePhraseFixtureFile(melodyFolderOf("trap").getChildFile("line.mid"), cMajorLine);
    struct Case
    {
        const char* family;
        int seed;
        bool imports;
    };
    // Seed 6 divides by three and imports; 4 and 5 do not.
    for (const auto& c : { Case { "trap", 4, false }, Case { "trap", 6, true }, Case { "hiphop", 5, false } })
    {
        auto beat = phraseBeat(c.family, c.seed);
        EXPECT_EQ(importInstrumentPhrases(beat), c.imports) << c.family << " " << c.seed;
    }
    // Same family and seed as the case that imports, so the refusal comes from fullSong.
    auto full = phraseBeat("trap", 6);
    full.fullSong = true;
    EXPECT_FALSE(importInstrumentPhrases(full));
}

TEST(PhraseLibrary, theInstrumentFolderShutsOutDownloadedPhrasesOnlyWhenItExists)
{
    const auto melody = melodyFolderOf("house");
    writePhraseFixtureFile(melody.getChildFile("Downloaded Phrases").getChildFile("downloaded.mid"), cMajorLine);
    auto before = phraseBeat("house", 1);
    ASSERT_TRUE(importInstrumentPhrases(before));
    EXPECT_EQ(before.styleSummary, " | Piano MIDI: downloaded");

    writePhraseFixtureFile(melody.getChildFile("Instrument Phrases").getChildFile("Piano").getChildFile("piano.mid"),
                           cMajorLine);
    // Six seeds in a row must land on the instrument file; if the two folders were pooled, some
    // seed could pick the downloaded one.
    for (int seed = 1; seed <= 6; ++seed)
    {
        auto beat = phraseBeat("house", seed);
        ASSERT_TRUE(importInstrumentPhrases(beat));
        EXPECT_EQ(beat.styleSummary, " | Piano MIDI: piano") << seed;
    }
}

TEST(PhraseLibrary, drumNamesOddMetresKeyChangesAndHostileFilesArePassedOver)
{
    const auto melody = melodyFolderOf("house");
    writePhraseFixtureFile(melody.getChildFile("Kick_MIDI_01.mid"), cMajorLine);
    writePhraseFixtureFile(melody.getChildFile("my-808-line.mid"), cMajorLine);
    writePhraseFixtureFile(melody.getChildFile("six-eight.mid"), cMajorLine, { { 0, false } }, 6, 8);
    // Both signatures have no sharps, but the second is minor, so C major turns into A minor and
    // counts as a key change.
    writePhraseFixtureFile(melody.getChildFile("key-change.mid"), cMajorLine, { { 0, false }, { 0, true } });
    // The name gives a root without major or minor, and there is no signature to settle it. The
    // next test adds "maj" and the file is accepted.
    writePhraseFixtureFile(melody.getChildFile("loop 07 - Eb.mid"), cMajorLine, {});
    zarvik::test::writeHostileMidiFiles(melody, "hostile");
    for (int seed = 1; seed <= 4; ++seed)
    {
        auto beat = phraseBeat("house", seed);
        EXPECT_FALSE(importInstrumentPhrases(beat)) << seed;
        EXPECT_EQ(beat.melodyLayers.front().notes.size(), 1u);
    }
    // Repeating the same key is not a change. This is the one usable file in the folder, so the
    // summary must name it.
    writePhraseFixtureFile(melody.getChildFile("twice.mid"), cMajorLine, { { 0, false }, { 0, false } });
    auto beat = phraseBeat("house", 1);
    EXPECT_TRUE(importInstrumentPhrases(beat));
    EXPECT_EQ(beat.styleSummary, " | Piano MIDI: twice");
}

TEST(PhraseLibrary, aLineIsMovedIntoTheBeatKeyCentredOnTheLeadAndTiledOverTheLoop)
{
    // D# major by name and without a key signature.
    const std::vector<PhraseNote> dSharpLine { { 480, 63 }, { 960, 65 }, { 1440, 67 }, { 1920, 68 },
                                               { 2400, 70 }, { 2 * bar + 480, 72 } };
    const auto folder = melodyFolderOf("house").getChildFile("keyed");
    writePhraseFixtureFile(folder.getChildFile("loop 07 - Eb maj.mid"), dSharpLine, {});
    auto beat = phraseBeat("house", 1);
    ASSERT_TRUE(importInstrumentPhrases(beat, folder));
    // Steps 0..5 of D# major become the same steps of C major, centred an octave up toward 72.
    EXPECT_EQ(leadPitches(beat, 0, bar), (std::vector<int> { 72, 74, 76, 77, 79 }));
    // The file has 72 here, nine semitones above its root 63, so it becomes A at 69 and then 81
    // after the octave. Its place in the third bar makes the phrase three bars long.
    EXPECT_EQ(leadPitches(beat, 2 * bar, 3 * bar), (std::vector<int> { 81 }));
    // A three-bar phrase is laid at bars 0, 3 and 6; the copy at bar 6 stops at the loop end.
    EXPECT_EQ(leadPitches(beat, 3 * bar, 4 * bar).size(), 5u);
    EXPECT_EQ(leadPitches(beat, 6 * bar, 7 * bar).size(), 5u);
    // Bar 7 is the phrase's empty second bar; its third, with the last note, would fall at bar 8.
    EXPECT_TRUE(leadPitches(beat, 8 * bar - bar, 8 * bar).empty());
    for (const auto& n : beat.melodyLayers.front().notes)
    {
        EXPECT_EQ(n.patchId, "pno-grand");
        EXPECT_FLOAT_EQ(n.gain, 0.7f);
    }
    // phraseBeat adds its note to the layer and not to the lane, so equal counts show that the
    // import writes both.
    EXPECT_EQ(beat.track(TrackId::Melody).notes.size(), beat.melodyLayers.front().notes.size());
}

TEST(PhraseLibrary, blockChordsAreNeverTheChosenLine)
{
    std::map<int, PhraseNoteGroup> groups;
    // Eight three-note chords make 24 notes against six in the other group, so a choice by note
    // count alone would take the chords.
    for (int k = 0; k < 8; ++k)
        for (int p : { 60, 64, 67 })
            groups[1].notes.push_back(makeNote(k * q, 100, p + (k % 2), 90, 1, -1.0f, ""));
    for (int k = 0; k < 6; ++k)
        groups[17].notes.push_back(makeNote(k * q, 100, 72 + k, 90, 1, -1.0f, ""));
    groups[17].trackName = "Lead";
    const auto phrase = chooseMelodyPhrase(groups, q);
    EXPECT_EQ(phrase.name, "Lead");
    EXPECT_EQ(phrase.notes.size(), 6u);
    // With just the chords left, a score of -1 stands for no choice; they are not taken as a last
    // resort.
    groups.erase(17);
    EXPECT_DOUBLE_EQ(chooseMelodyPhrase(groups, q).score, -1.0);
}

TEST(PhraseLibrary, aResponseNoteUnderASustainedLeadMovesToTheFirstFreeSlotOrIsDropped)
{
    auto beat = phraseBeat("house", 1);
    beat.melodyLayers.front().notes = { makeNote(0, 2 * q, 70, 90, 1, -1.0f, "lead"),
                                        makeNote(bar, 4 * q, 70, 90, 1, -1.0f, "lead") };
    TrackPart response;
    response.role = "response";
    response.notes = { makeNote(q, q, 60, 58, 2, -1.0f, "r"), makeNote(bar + q, q, 60, 58, 2, -1.0f, "r") };
    beat.melodyLayers.push_back(response);
    // The result counts the moved note and the dropped one alike.
    EXPECT_EQ(respaceResponseLayers(beat), 2);
    const auto& moved = beat.melodyLayers[1].notes;
    ASSERT_EQ(moved.size(), 1u); // the second bar is all lead: dropped
    // The second term is about 0.033 + 0.084 = 0.117 of a quarter, more than the 0.031 of q / 32,
    // so it sets the gap.
    const int gap = std::max(q / 32, (int) std::round(q * 14.0 * 140 / 60000.0 + 0.021 * 4 * q));
    EXPECT_EQ(moved[0].start, gap + 12 * (q / 4)); // the first slot tried, twelve sixteenths in
    EXPECT_EQ(moved[0].dur, q / 2);
}
