/*
 * Writes MIDI files into a genre's drum groove folder, runs importDrumGrooves on a beat that
 * already has drums, and checks what was replaced. An import shows in two places: the file's name
 * is appended to the beat's style summary, and the kick, snare and hat lanes hold the groove
 * repeated over the eight-bar loop. When the beat isn't eligible or no file is suitable, the
 * summary stays empty and the composed notes remain. The files have to be on disk before the
 * import call.
 */
#include "beat/ComposerPrimitives.h"
#include "beat/DrumGrooveImport.h"
#include "beat/MidiFixtures.h"
#include "style/GenreFolders.h"

#include <gtest/gtest.h>

namespace
{
using zarvik::test::MidiHit;
using zarvik::test::writeMidiFixture;

constexpr int bar = TicksPerBar;

// A loop with one part and one note on each of kick, snare and hats.
Beat grooveReadyBeat(const juce::String& family, int seed)
{
    // The patch name "composed" marks the original notes, so a test can tell what the import
    // carried over. Lane and part start with the same note, since both must be replaced together.
    Beat beat;
    beat.family = family;
    beat.seed = seed;
    initBeatTracks(beat);
    const std::pair<TrackId, int> drums[] = { { TrackId::Kick, 36 }, { TrackId::Snare, 38 }, { TrackId::Hats, 42 } };
    for (const auto& [id, pitch] : drums)
    {
        TrackPart part;
        part.instId = "kit";
        beat.trackParts(id).push_back(part);
        addNote(beat.track(id), 0, 100, pitch, 90, 1, -1.0f, "composed");
        beat.trackParts(id)[0].notes = beat.track(id).notes;
    }
    return beat;
}

juce::File grooveFolderOf(const juce::String& genre)
{
    return genreFolder(genre).getChildFile("MIDI").getChildFile("Drum Grooves");
}

// Filtering by pitch separates drums that share a lane, such as snare 38 and rim 37. The lane's
// order is kept.
std::vector<int> startsOf(const Beat& beat, TrackId id, int pitch)
{
    std::vector<int> starts;
    for (const auto& n : beat.track(id).notes)
        if (n.pitch == pitch)
            starts.push_back(n.start);
    return starts;
}

// Each hit is a tick, a pitch and a velocity. Every lane gets two hits, one of which tests a rule:
// velocities 20 and 127 lie outside the accepted range, and pitches 37 and 46 need a drum word of
// their own.
const std::vector<MidiHit> oneBarGroove { { 0, 36, 20 }, { 960, 38, 100 }, { 1920, 37, 90 }, { 0, 46, 127 },
                                          { 480, 42, 70 }, { 2880, 36, 100 } };
} // namespace

TEST(DrumGrooveImport, onlyLoopsOutsideTrapWithASeedDivisibleByFourLookForGrooves)
{
    // All three genres get a usable groove, so a refusal below comes from the beat and not from an
    // empty folder.
    writeMidiFixture(grooveFolderOf("house").getChildFile("groove.mid"), oneBarGroove);
    writeMidiFixture(grooveFolderOf("trap").getChildFile("groove.mid"), oneBarGroove);
    writeMidiFixture(grooveFolderOf("hiphop").getChildFile("groove.mid"), oneBarGroove);
    struct Case
    {
        const char* family;
        int seed;
        bool fullSong;
        bool imports;
    };
    // Seed 8 divides by four, while 9, 10 and 11 leave 1, 2 and 3 and are refused. Trap and hiphop
    // are refused even with seed 8, and so is a full song in house.
    const Case cases[] = { { "house", 8, false, true },  { "house", 9, false, false }, { "house", 10, false, false },
                           { "house", 11, false, false }, { "trap", 8, false, false }, { "hiphop", 8, false, false },
                           { "house", 8, true, false } };
    for (const auto& c : cases)
    {
        auto beat = grooveReadyBeat(c.family, c.seed);
        beat.fullSong = c.fullSong;
        importDrumGrooves(beat);
        EXPECT_EQ(beat.styleSummary == " | Drum MIDI: groove", c.imports) << c.family << " seed " << c.seed;
    }
}

TEST(DrumGrooveImport, aOneBarGrooveIsLaidEveryBarWithItsDrumWordsAndVelocityLimits)
{
    // The upper-case extension must be accepted too, and the summary shows the name without it.
    writeMidiFixture(grooveFolderOf("house").getChildFile("Deep Groove 01.MID"), oneBarGroove);
    auto beat = grooveReadyBeat("house", 8);
    importDrumGrooves(beat);

    EXPECT_EQ(beat.styleSummary, " | Drum MIDI: Deep Groove 01");
    // Two hits per lane in one bar, laid over eight bars, give 16. The single composed note is
    // gone, or there would be 17.
    EXPECT_EQ(beat.track(TrackId::Kick).notes.size(), 16u);
    EXPECT_EQ(beat.track(TrackId::Snare).notes.size(), 16u);
    EXPECT_EQ(beat.track(TrackId::Hats).notes.size(), 16u);
    for (int b = 0; b < 8; ++b)
    {
        // Kicks are stored bar by bar, the downbeat and then the hit at 2880, so index 2 × b is
        // the downbeat of bar b.
        const auto& kick = beat.track(TrackId::Kick).notes[(size_t) (2 * b)];
        EXPECT_EQ(kick.start, b * bar);
        EXPECT_EQ(kick.vel, 50); // raised from 20
        EXPECT_EQ(kick.dur, TicksPerQuarter / 8);
        // A plain kick keeps the patch the lane already used, whereas rim, open hat and closed hat
        // are given their own words.
        EXPECT_EQ(kick.patchId, "composed");
    }
    const auto& rim = beat.track(TrackId::Snare).notes[1];
    EXPECT_EQ(rim.pitch, 37);
    EXPECT_EQ(rim.patchId, "rim");
    const auto& open = beat.track(TrackId::Hats).notes[0];
    EXPECT_EQ(open.pitch, 46);
    EXPECT_EQ(open.patchId, "hat_open");
    EXPECT_EQ(open.vel, 100); // lowered from 127
    EXPECT_EQ(beat.track(TrackId::Hats).notes[1].patchId, "hat_closed");
    EXPECT_EQ(beat.trackParts(TrackId::Hats)[0].notes.size(), 16u);
}

TEST(DrumGrooveImport, aThreeBarGrooveRepeatsAtBarsZeroThreeAndSixAndStopsAtTheLoopEnd)
{
    // The last hit lies in the third bar, which makes the groove three bars long. The third pass
    // starts at bar 6 and would put that kick in bar 8, past the end of the loop, so it is left
    // out. The snare of that pass falls in bar 6 and stays.
    writeMidiFixture(grooveFolderOf("house").getChildFile("three.mid"),
                     { { 0, 36, 100 }, { 960, 38, 100 }, { 2 * bar + 960, 36, 100 } });
    auto beat = grooveReadyBeat("house", 8);
    importDrumGrooves(beat);
    EXPECT_EQ(startsOf(beat, TrackId::Kick, 36),
              (std::vector<int> { 0, 2 * bar + 960, 3 * bar, 5 * bar + 960, 6 * bar }));
    EXPECT_EQ(startsOf(beat, TrackId::Snare, 38), (std::vector<int> { 960, 3 * bar + 960, 6 * bar + 960 }));
}

TEST(DrumGrooveImport, duplicateHitsAcrossFileTracksGiveOneNote)
{
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote(480);
    // Both tracks hold the same two hits, so each pair must collapse: one kick per bar gives 8,
    // not 16. No note-offs are written, so the import can't depend on them.
    for (int t = 0; t < 2; ++t)
    {
        juce::MidiMessageSequence seq;
        seq.addEvent(juce::MidiMessage::noteOn(10, 36, (juce::uint8) 100), 0.0);
        seq.addEvent(juce::MidiMessage::noteOn(10, 38, (juce::uint8) 100), 480.0);
        midi.addTrack(seq);
    }
    const auto file = grooveFolderOf("house").getChildFile("two-tracks.mid");
    file.getParentDirectory().createDirectory();
    juce::FileOutputStream out(file);
    midi.writeTo(out);
    // The stream is still open when the import reads the file, so buffered bytes have to be pushed
    // to disk first.
    out.flush();

    auto beat = grooveReadyBeat("house", 8);
    importDrumGrooves(beat);
    EXPECT_EQ(startsOf(beat, TrackId::Kick, 36).size(), 8u);
    EXPECT_EQ(startsOf(beat, TrackId::Snare, 38).front(), TicksPerQuarter); // 480 of 480 ticks per quarter
    // The composed hat is removed even though the groove has nothing to put in its place; the
    // import takes over all three lanes as a set.
    EXPECT_TRUE(beat.track(TrackId::Hats).notes.empty()); // the groove has no hats
}

TEST(DrumGrooveImport, fillsOddMetresAndHostileFilesAreSkipped)
{
    const auto folder = grooveFolderOf("house");
    // Each of these files fails for its own reason: the word Fill in the name, damaged contents, a
    // 3/4 metre, or no snare. The first and third use hits that import well elsewhere, so the hits
    // can't be the cause.
    writeMidiFixture(folder.getChildFile("Big Fill.mid"), oneBarGroove);
    zarvik::test::writeHostileMidiFiles(folder, "bad");
    writeMidiFixture(folder.getChildFile("waltz.mid"), oneBarGroove, 960, 3, 4);
    writeMidiFixture(folder.getChildFile("no-snare.mid"), { { 0, 36, 100 }, { 480, 42, 100 } });
    auto untouched = grooveReadyBeat("house", 8);
    auto beat = untouched;
    importDrumGrooves(beat);
    EXPECT_EQ(beat.styleSummary, "");
    EXPECT_EQ(beat.track(TrackId::Kick).notes.size(), 1u);

    // The same beat can be used again because the failed import left it unchanged. This also shows
    // that subfolders are searched and that the .midi extension counts.
    writeMidiFixture(folder.getChildFile("sub").getChildFile("good.midi"), oneBarGroove);
    importDrumGrooves(beat);
    EXPECT_EQ(beat.styleSummary, " | Drum MIDI: good");
}

TEST(DrumGrooveImport, aBeatWithoutHatsKeepsItsDrumsAndTriesNoOtherFile)
{
    writeMidiFixture(grooveFolderOf("house").getChildFile("groove.mid"), oneBarGroove);
    auto beat = grooveReadyBeat("house", 8);
    // Only the lane is emptied. One empty lane is enough to stop the import, and the kick keeps
    // its single composed note even though the file is good.
    beat.track(TrackId::Hats).notes.clear();
    importDrumGrooves(beat);
    EXPECT_EQ(beat.styleSummary, "");
    EXPECT_EQ(beat.track(TrackId::Kick).notes.size(), 1u);
}
