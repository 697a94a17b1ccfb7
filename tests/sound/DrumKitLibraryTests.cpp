/*
 * Exercises the choice of drum samples on small sine files written under the test home: scoring a
 * path, naming the role of a note, then picking, loading and assigning samples. The fixture points
 * the program folder and the kit folder at that home and resets the shared instances, whose state
 * would otherwise pass from one test to the next. Tests write their files first, then scan, load
 * or assign, and mostly compare the paths that come back. assignKitSamples publishes a beat's
 * samples for liveSampleFor, while sampleFor also answers for beats that were not assigned.
 */
#include "sound/DrumKitLibrary.h"

#include "core/AppFolders.h"
#include "beat/Eight08Calibration.h"
#include "sound/KitSampleChoice.h"
#include "sound/TestWavFiles.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

namespace
{
using zarvik::test::writeSineWav;

// Gives each test a library that has scanned nothing and an empty place for kits. Free functions
// such as scoreKitSample need none of this and are tested without the fixture.
class DrumKitLibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The file need not exist; only its place counts. Built-in kits are looked up from it, so
        // program/bin/zarvik leads to program/Resources/Kits, the folder builtIn() names. The two
        // paths must change together.
        setProgramModuleFileForTesting(home().getChildFile("program/bin/zarvik"));
        DrumKitLibrary::instance().resetForTesting();
        Eight08CalibrationStore::instance().resetForTesting();
        ::setenv("ZARVIK_DRUM_KITS", kits().getFullPathName().toRawUTF8(), 1);
        kits().createDirectory();
    }

    void TearDown() override
    {
        setProgramModuleFileForTesting({});
        DrumKitLibrary::instance().resetForTesting();
    }

    static juce::File home() { return zarvik::test::testHome(); }
    static juce::File kits() { return home().getChildFile("kits"); }
    static juce::File builtIn() { return home().getChildFile("program/Resources/Kits"); }

    // The tone is 110 Hz, two octaves below A 440, so its note is 69 - 24 = 45. The root notes
    // expected of detected samples rest on that.
    static juce::File kit(const juce::String& relative, double seconds = 0.3, float peak = 0.5f)
    {
        return writeSineWav(kits().getChildFile(relative), 110.0, seconds, 44100.0, peak);
    }

    // Collects the file names that 300 consecutive variants lead to. The set drops repeats and
    // says nothing of order, and it is complete only if 300 variants are enough to reach each
    // candidate. Folders are dropped too, so files in one test need distinct names.
    static std::set<juce::String> pickedNames(const juce::String& family, const juce::String& role)
    {
        std::set<juce::String> names;
        for (uint32_t variant = 0; variant < 300; ++variant)
            names.insert(juce::File(DrumKitLibrary::instance().pickSamplePath(family, role, variant)).getFileName());
        return names;
    }

    // The beat has no notes and no track parts; tests add those they need before assigning it.
    static Beat beatFor(const juce::String& family, const juce::String& kitId, uint32_t seed)
    {
        Beat beat;
        beat.family = family;
        beat.kitId = kitId;
        beat.seed = (int32_t) seed;
        return beat;
    }
};
} // namespace

// Expected scores are written as sums so that a failing row shows which part went missing. Folder
// words count as well as the file name: Boom Bap as a folder adds 26 for a boombap kick. Parts
// simply add up and nothing stops the total at zero: a ride loop scored as hat_tick gets 10 - 48 -
// 28 = -66.
TEST(KitSampleScore, pathWordsScoreHowWellASampleSuitsTheRoleAndFamily)
{
    const struct
    {
        const char* path;
        const char* role;
        const char* family;
        int score;
    } cases[] = {
        { "/h/Documents/ZARVIK Trelm/Genres/Trap/Kits/kick.wav", "kick", "trap", 58 + 28 + 20 },
        { "/s/Plain/Kick.wav", "kick", "trap", 10 },
        { "/s/Plain/Kick Punch.wav", "kick", "trap", 18 },
        { "/s/Dusty/Soft Kick.wav", "kick", "boombap", 10 + 10 },
        { "/s/Boom Bap/Kick.wav", "kick", "boombap", 10 + 26 },
        { "/s/Trap Country/Kick.wav", "kick", "country", 10 + 28 + 24 - 18 },
        { "/s/Acoustic/Kick.wav", "kick", "trap", 10 - 12 },
        { "/s/Festival/Kick.wav", "kick", "lofi", 10 - 10 },
        { "/s/Sub Bass/Boom.wav", "808", "trap", 10 + 12 },
        { "/s/808s/Deep.wav", "808", "boombap", 10 + 12 - 4 },
        { "/s/House/Clap.wav", "clap", "house", 10 + 28 + 18 + 10 },
        { "/s/Plain/Rim Crack.wav", "rim", "pop", 10 + 6 },
        { "/s/Plain/Closed Tight.wav", "hat_closed", "trap", 10 + 22 + 16 + 18 },
        { "/s/Plain/Open Hat.wav", "hat_closed", "rnb", 10 - 42 },
        { "/s/Plain/Ride Loop.wav", "hat_tick", "house", 10 - 48 - 28 },
        { "/s/Plain/Pedal.wav", "hat_tick", "pop", 10 + 14 },
        { "/s/Plain/Open.wav", "hat_open", "funk", 10 + 20 },
        { "/s/Plain/Closed.wav", "hat_open", "rnb", 10 - 10 - 20 + 12 },
        { "/s/Plain/Ride.wav", "hat_ride", "jazz", 10 + 30 },
        { "/s/Jazz/Ride.wav", "hat_ride", "jazz", 10 + 28 + 18 + 30 },
        { "/s/Plain/Hat.wav", "hat_ride", "hiphop", 10 - 15 },
        { "/s/Plain/Tape Hat.wav", "hat_closed", "hiphop", 10 - 6 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(scoreKitSample(c.path, c.role, c.family), c.score) << c.path << " " << c.role << " " << c.family;
}

// A patch id that names a role wins over track and pitch: clap on track 0 at pitch 36 gives clap,
// not kick. The id perc names none, so pitch 56 decides and gives cowbell. The kit matters too,
// since pitch 38 is a snare in trap-modern but a clap in house-modern and Jersey. Track 5 has no
// drum role and gives an empty name.
TEST(KitNoteRole, drumNotesPlayTheRoleTheirWordOrTrackAndPitchNames)
{
    const struct
    {
        const char* kitId;
        int track, pitch;
        const char* patchId;
        const char* role;
    } cases[] = {
        { "trap-modern", 0, 36, "", "kick" },       { "trap-modern", 1, 38, "", "snare" },
        { "house-modern", 1, 38, "", "clap" },      { "Jersey", 1, 38, "", "clap" },
        { "trap-modern", 1, 39, "", "clap" },       { "trap-modern", 1, 37, "", "rim" },
        { "trap-modern", 2, 42, "", "hat_closed" }, { "trap-modern", 2, 46, "", "hat_open" },
        { "trap-modern", 2, 44, "", "hat_tick" },   { "trap-modern", 2, 51, "", "hat_ride" },
        { "trap-modern", 3, 56, "perc", "cowbell" }, { "trap-modern", 3, 63, "", "rim" },
        { "trap-modern", 3, 75, "", "clave" },      { "trap-modern", 3, 70, "", "conga" },
        { "trap-modern", 3, 74, "", "conga" },      { "trap-modern", 3, 69, "", "shaker" },
        { "trap-modern", 4, 30, "", "808" },        { "trap-modern", 5, 36, "", "" },
        { "trap-modern", 2, 42, "hat_roll", "hat_roll" }, { "trap-modern", 0, 36, "clap", "clap" },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(noteDrumRole(c.kitId, c.track, c.pitch, c.patchId), c.role) << c.kitId << " " << c.track << " " << c.pitch;
        // The index form must agree with the name form on every row, the one with no role
        // included.
        EXPECT_EQ(noteDrumRoleIndex(c.kitId, c.track, c.pitch, c.patchId), drumRoleIndex(c.role));
    }
}

TEST_F(DrumKitLibraryTest, thePickIsAmongTheBestScoresOrderedByPath)
{
    // Scores for a trap kick: 66, 58, 58, then 18 (more than 12 below the best).
    kit("trap/Kick Punch.wav");
    kit("trap/Kick B.wav");
    kit("trap/Kick A.wav");
    kit("other/Kick Hard.wav");
    // Only a country sample with trap words (score 10 + 24 - 18 + 28 = 44) and one below 6.
    kit("Country Trap/Snare.wav");
    kit("Plain Snare/Trap Snare.wav");
    auto& library = DrumKitLibrary::instance();
    // Scanned only once all files are in place, as the picks are made from what the scan found.
    library.ensureScanned();

    // The trap folder gives 10 + 28 + 20 = 58, and Punch adds 8 for 66. The limit is then 66 - 12
    // = 54, which lets both 58s in and keeps Kick Hard out. Against a best of 18, as in the house
    // case below, the limit is 6 and the tens stay in.
    EXPECT_EQ(pickedNames("trap", "kick"), (std::set<juce::String> { "Kick Punch.wav", "Kick A.wav", "Kick B.wav" }));
    EXPECT_EQ(pickedNames("country", "snare"), std::set<juce::String> { "Snare.wav" });
    // No candidates under the family's own key: the all-genres list answers (18, 18, 10, 10).
    EXPECT_EQ(pickedNames("house", "kick"),
              (std::set<juce::String> { "Kick Punch.wav", "Kick Hard.wav", "Kick A.wav", "Kick B.wav" }));
    // A role without a single file gives an empty path, not a sample of some other role.
    EXPECT_EQ(library.pickSamplePath("trap", "conga", 1), "");
    // The variant alone decides among equal candidates, so the same beat gets the same sound
    // again.
    EXPECT_EQ(library.pickSamplePath("trap", "kick", 77), library.pickSamplePath("trap", "kick", 77));
}

TEST_F(DrumKitLibraryTest, kitSamplesAreCutToTheirRoleLevelAndTunedByRole)
{
    const auto cache = Eight08CalibrationStore::cacheFile();
    cache.getParentDirectory().createDirectory();
    const auto boom = kits().getChildFile("808s/Boom.wav");
    // Only the path is needed here; the sample itself is written later by the loop. JSON::toString
    // adds the quotes and escapes the path.
    cache.replaceWithText("{\"samples\":[{\"path\":" + juce::JSON::toString(boom.getFullPathName())
                          + ",\"rootNote\":29,\"usableLow\":26,\"usableHigh\":50,\"prefersGlide\":true,\"confidence\":0}]}");
    // Drops what the store may already hold, so that its next use reads the file just written.
    Eight08CalibrationStore::instance().resetForTesting();

    // Peaks above the role's level are turned down, 0.95 to 0.72 for a kick and 0.9 to 0.42 for a
    // closed hat, but 0.5 is not raised. A closed hat of 0.6 s is refused even under FX Samples,
    // while an 8 s riser loads there and nowhere else. Where no pitch is found the root is 36.
    // Boom sounds at note 45, yet its root is the calibrated 29.
    const struct
    {
        const char* path;
        double seconds;
        float peak;
        bool loads;
        float loadedPeak;
        int rootNote;
        bool detected;
    } cases[] = {
        { "Kicks/Loud.wav", 0.3, 0.95f, true, 0.72f, 45, true },
        { "Kicks/Even.wav", 0.3, 0.5f, true, 0.5f, 45, true },
        { "Kicks/Silent.wav", 0.3, 0.0f, true, 0.0f, 36, false },
        { "Hats/Closed Loud.wav", 0.3, 0.9f, true, 0.42f, 45, true },
        { "Hats/Closed Long.wav", 0.6, 0.5f, false, 0.0f, 0, false },
        { "FX Samples/Hats/Closed Long.wav", 0.6, 0.5f, false, 0.0f, 0, false },
        { "FX Samples/Riser.wav", 8.0, 0.5f, true, 0.5f, 36, false },
        { "Risers/Riser.wav", 8.0, 0.5f, false, 0.0f, 0, false },
        { "808s/Boom.wav", 5.0, 0.9f, true, 0.78f, 29, true },
    };
    auto& library = DrumKitLibrary::instance();
    for (const auto& c : cases)
    {
        const auto slot = library.loadKitSample(kit(c.path, c.seconds, c.peak));
        // Stops the test on a mismatch, because an empty slot has no buffer for the checks below.
        ASSERT_EQ(!slot.isEmpty(), c.loads) << c.path;
        if (!c.loads)
            continue;
        EXPECT_NEAR(slot.buffer->getMagnitude(0, 0, slot.buffer->getNumSamples()), c.loadedPeak, 1e-4) << c.path;
        EXPECT_EQ(slot.rootNote, c.rootNote) << c.path;
        EXPECT_EQ(slot.pitchDetected, c.detected) << c.path;
    }
    // Loaded again for the calibration values the table has no columns for. They apply although
    // the entry's confidence is 0.
    const auto tuned = library.loadKitSample(boom);
    EXPECT_EQ(tuned.usableLow, 26);
    EXPECT_EQ(tuned.usableHigh, 50);
    EXPECT_TRUE(tuned.prefersGlide);
}

TEST_F(DrumKitLibraryTest, withoutKitFoldersTheBeatsBuiltInKitThenTheFallbackKitsAnswer)
{
    // SetUp made this folder and the environment still names it; with it gone only built-in kits
    // can answer.
    kits().deleteRecursively();
    // The beat's own kit, rnb-modern, exists but holds only a file that names no role, so each
    // answer must come from a fallback kit. trap-modern lacks a clap and an open hat, which makes
    // the search go on to house-modern for those roles.
    for (const auto* name : { "trap-modern/kick.wav", "trap-modern/kick_2.wav", "trap-modern/hat_pedal.wav",
                              "trap-modern/808.wav", "house-modern/clap.wav", "house-modern/hat_open.wav",
                              "rnb-modern/notes.txt.wav" })
        writeSineWav(builtIn().getChildFile(name), 110.0, 0.3);
    auto& library = DrumKitLibrary::instance();
    const auto beat = beatFor("trap", "rnb-modern", 12345);
    library.assignKitSamples(beat);

    // Gives the path below the built-in folder, so the kit that answered shows in the result, or
    // an empty string when there is no sample. The seed is the beat's own, so the assigned samples
    // are the ones asked for.
    const auto fileOf = [&](int track, int pitch, const char* patchId) {
        const auto slot = library.sampleFor(beat.kitId, beat.family, 12345, track, pitch, patchId);
        return slot.isEmpty() ? juce::String() : juce::File(slot.path).getRelativePathFrom(builtIn());
    };
    // Both files belong to the kick role, numbered name included, and the seed decides between
    // them.
    EXPECT_TRUE(fileOf(0, 36, "") == "trap-modern/kick.wav" || fileOf(0, 36, "") == "trap-modern/kick_2.wav");
    // With no closed hat in any kit, the pedal hat serves both the closed hat and the tick.
    EXPECT_EQ(fileOf(2, 42, ""), "trap-modern/hat_pedal.wav");
    EXPECT_EQ(fileOf(2, 44, ""), "trap-modern/hat_pedal.wav");
    EXPECT_EQ(fileOf(1, 39, ""), "house-modern/clap.wav");
    EXPECT_EQ(fileOf(2, 51, ""), "house-modern/hat_open.wav"); // a ride falls back to the open hat
    EXPECT_EQ(fileOf(4, 30, ""), "trap-modern/808.wav");
    EXPECT_EQ(fileOf(1, 38, ""), "");                          // nothing anywhere: synthesised
    EXPECT_EQ(fileOf(3, 56, ""), "");

    // The audio thread hears the same published samples, without waiting or loading.
    for (const auto& [track, pitch] : { std::pair { 0, 36 }, { 2, 42 }, { 1, 39 }, { 4, 30 }, { 1, 38 } })
        EXPECT_EQ(library.liveSampleFor(beat.kitId, track, pitch, "").path,
                  library.sampleFor(beat.kitId, beat.family, 12345, track, pitch, "").path);
}

TEST_F(DrumKitLibraryTest, assignmentHoldsUntilTheNextOneAndOtherBeatsChooseOnDemand)
{
    for (const auto* name : { "a/Kick 1.wav", "a/Kick 2.wav", "a/Kick 3.wav", "a/Kick 4.wav", "a/Snare.wav" })
        kit(name);
    // Lies outside the kits folder, so it can be found only through the absolute path in the
    // part's instrument id.
    const auto fx = writeSineWav(home().getChildFile("fx/FX Samples/Riser.wav"), 440.0, 4.0);
    auto& library = DrumKitLibrary::instance();
    auto beat = beatFor("trap", "trap-modern", 7);
    TrackPart riser;
    riser.instId = "fxsample:" + fx.getFullPathName();
    TrackPart relative;
    relative.instId = "fxsample:fx/Riser.wav";
    // Both parts go through the same assignment; the relative path yields no sample and does not
    // disturb the other one.
    beat.trackParts(TrackId::FxSamples) = { riser, relative };
    library.assignKitSamples(beat);

    const auto assignedKick = library.sampleFor("trap-modern", "trap", 7, 0, 36, "").path;
    // The beat's seed serves as the variant, so assigning and picking directly must agree.
    EXPECT_EQ(assignedKick, library.pickSamplePath("trap", "kick", 7));
    EXPECT_EQ(library.liveSampleFor("trap-modern", 7, 60, riser.instId).path, fx.getFullPathName());
    EXPECT_TRUE(library.liveSampleFor("trap-modern", 7, 60, relative.instId).isEmpty());

    // Another seed is answered on demand with its own variant, leaving the assignment alone.
    EXPECT_EQ(library.sampleFor("trap-modern", "trap", 8, 0, 36, "").path, library.pickSamplePath("trap", "kick", 8));
    // Had the request for seed 8 been published, playback of the assigned beat could change its
    // kick midway.
    EXPECT_EQ(library.liveSampleFor("trap-modern", 0, 36, "").path, assignedKick);

    // A rescan forgets the assignment, but the audio thread keeps the last published one.
    library.rescan();
    EXPECT_EQ(library.liveSampleFor("trap-modern", 0, 36, "").path, assignedKick);
    // Unlike a rescan, this also clears what was published, which is why SetUp and TearDown call
    // it.
    library.resetForTesting();
    EXPECT_TRUE(library.liveSampleFor("trap-modern", 0, 36, "").isEmpty());
}

// The profile's sample lies outside the kits folder and the kit has an 808 of its own, so the path
// alone tells which source was used.
TEST_F(DrumKitLibraryTest, aTrapBeatTakesItsEightOhEightFromTheSelectionProfile)
{
    kit("808s/Kit Boom.wav", 1.0);
    const auto chosen = writeSineWav(home().getChildFile("analysed/Deep.wav"), 55.0, 1.0);
    auto profile = Eight08SelectionProfile::profileFile();
    profile.getParentDirectory().createDirectory();
    // The profile must be on disk before the first assignment below. Its one entry has root 36,
    // the pitch of the note each beat plays.
    profile.replaceWithText("{\"samples\":[{\"path\":" + juce::JSON::toString(chosen.getFullPathName())
                            + ",\"lowRatio\":0.9,\"highRatio\":0,\"attackSeconds\":0,\"bodySeconds\":0.25,"
                              "\"root\":36,\"confidence\":0.9,\"dcRatio\":0}]}");
    auto& library = DrumKitLibrary::instance();

    // Both families get the same kit, seed and note, so the family alone makes the difference:
    // trap takes the profile's sample and drill the one from the kit folder.
    for (const auto* family : { "trap", "drill" })
    {
        auto beat = beatFor(family, "trap-modern", 99);
        Note note;
        note.dur = 480;
        note.pitch = 36;
        beat.track(TrackId::Eight08).notes = { note };
        library.assignKitSamples(beat);
        const auto expected = juce::String(family) == "trap" ? chosen : kits().getChildFile("808s/Kit Boom.wav");
        // Track 4 is the one whose notes play the 808 role.
        EXPECT_EQ(library.liveSampleFor("trap-modern", 4, 36, "").path, expected.getFullPathName()) << family;
    }
}
