/*
 * Checks how sample files become drum kit candidates: a path yields the role and the genres,
 * several places yield the search roots, and a scan keeps the files whose role, length, size and
 * content fit. The scan tests write real audio under a kits folder in the test home and point
 * ZARVIK_DRUM_KITS at it, so both must be in place before the library first scans. Results are
 * then asked for with a "genre|role" key, where * takes in every genre. The library is one shared
 * object, so the fixture resets it before and after each of its tests.
 */
#include "sound/DrumKitScan.h"

#include "core/AppFolders.h"
#include "sound/DrumKitLibrary.h"
#include "beat/Eight08Calibration.h"
#include "sound/TestWavFiles.h"
#include "style/GenreFolders.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
using zarvik::test::writeSineWav;

class DrumKitScanTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A program with no built-in kits and no kit folders beside it.
        setProgramModuleFileForTesting(home().getChildFile("program/bin/zarvik"));
        // The library outlives a single test, so an index left by an earlier one would answer in
        // place of a fresh scan.
        DrumKitLibrary::instance().resetForTesting();
        Eight08CalibrationStore::instance().resetForTesting();
        ::unsetenv("ZARVIK_DRUM_KITS");
    }

    void TearDown() override
    {
        // An empty file takes back the module path set in SetUp, so that later tests in the same
        // process do not see the pretend program.
        setProgramModuleFileForTesting({});
        DrumKitLibrary::instance().resetForTesting();
    }

    static juce::File home() { return zarvik::test::testHome(); }
    static juce::File kits() { return home().getChildFile("kits"); }

    static void pointEnvironmentAt(const juce::File& folder)
    {
        ::setenv("ZARVIK_DRUM_KITS", folder.getFullPathName().toRawUTF8(), 1);
    }

    // The words in the relative path decide the role and the genres, while the length is held
    // against what that role allows. The pitch of the tone plays no part in these tests.
    static juce::File kit(const juce::String& relative, double seconds = 0.3)
    {
        return writeSineWav(kits().getChildFile(relative), 180.0, seconds);
    }

    // Paths are cut down to the part below kits(), so the expected lists do not depend on where
    // the test home lies. The library's order is kept, which makes the comparisons check order
    // too.
    static juce::StringArray relativeCandidates(const juce::String& key)
    {
        juce::StringArray relative;
        for (const auto& path : DrumKitLibrary::instance().candidatesFor(key))
            relative.add(juce::File(path).getRelativePathFrom(kits()));
        return relative;
    }
};
} // namespace

// Works on path strings alone, with no files behind them. The folder fills in what the file name
// leaves open: Tight.wav is hat_closed under Hats but snare under Snares. Where a file name holds
// both clap and snare, the rows expect the word that comes first: Clap Snare is a clap, and Snare
// Clap is a snare even inside Claps.
TEST(DrumRoleClassification, fileAndFolderNamesGiveTheDrumRoleInRuleOrder)
{
    const struct
    {
        const char* path;
        // Empty means that no drum role was found. Crash 1 has none, yet Crash Ride counts as a
        // ride.
        const char* role;
    } cases[] = {
        { "/k/Snares/Kick 01.wav", "kick" },             // the kick rule comes before the snare rule
        { "/k/Hi Hats/Open Hat 3.wav", "hat_open" },
        { "/k/Cymbals/Crash 1.wav", "" },
        { "/k/Cymbals/Crash Ride.wav", "hat_ride" },
        { "/k/Cymbals/Ride Bell.wav", "hat_ride" },
        { "/k/Rides/Bow.wav", "hat_ride" },
        { "/k/Cymbals/China.wav", "" },
        { "/k/Hats/HH Pedal.wav", "hat_tick" },
        { "/k/Hats/Foot Chick.wav", "hat_tick" },
        { "/k/Hats/Closed 2.wav", "hat_closed" },
        { "/k/Hats/Tight.wav", "hat_closed" },
        { "/k/Hats/Tick.wav", "hat_tick" },
        { "/k/Hats/Roll 16.wav", "hat_roll" },
        { "/k/Open Hats/Sizzle.wav", "hat_open" },
        { "/k/Drums/hhc_01.wav", "hat_closed" },
        { "/k/Drums/hho_01.wav", "hat_open" },
        { "/k/Hats/Hat Snare.wav", "snare" },             // a snare named after a hat is still a snare
        { "/k/Claps and Snares/Clap Snare.wav", "clap" },
        { "/k/Claps and Snares/Crack.wav", "snare" },
        { "/k/Claps/Snare Clap.wav", "snare" },
        { "/k/Claps/Big.wav", "clap" },
        { "/k/808s/Long.wav", "808" },
        { "/k/Drums/808 Kick.wav", "808" },
        { "/k/Kicks/Thump.wav", "kick" },
        { "/k/Drums/Kik 2.wav", "kick" },
        { "/k/Drums/Rimshot.wav", "rim" },
        { "/k/Snares/Tight.wav", "snare" },
        { "/k/Toms/Floor.wav", "perc" },
        { "/k/Drums/Big tom.wav", "perc" },
        { "/k/Drums/Timbales.wav", "perc" },
        { "/k/Drums/Cowbell.wav", "cowbell" },
        { "/k/Drums/Tambourine.wav", "shaker" },
        { "/k/Shakers/Egg.wav", "shaker" },
        { "/k/Drums/Clave.wav", "clave" },
        { "/k/Drums/Bongo Hi.wav", "conga" },
        { "/k/Drums/Conga Low.wav", "conga" },
        { "/k/Perc/Wood.wav", "perc" },
        { "/k/Drums/Finger Snap.wav", "perc" },
        { "/k/Vinyl Hits/Scratch.wav", "perc" },
        { "/k/Drums/Pad.wav", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(classifyDrumRole(c.path), c.role) << c.path;
}

// One path can bring several genres: Afro House gives house, afrobeats and amapiano. Plain holds
// no genre word and falls back to a default list of eight.
TEST(DrumKitGenres, genreFoldersAndPathWordsTagTheGenresAKitSuits)
{
    const struct
    {
        const char* path;
        juce::StringArray genres;
    } cases[] = {
        { "/h/Documents/ZARVIK Trelm/Genres/Lo-Fi/Kits/Vinyl/kick.wav", { "lofi", "jazz" } },
        { "/h/Documents/ZARVIK Trelm/Genres/RnB/Kits/Snare.wav", { "rnb" } },
        { "/samples/Boom Bap Dust/kick.wav", { "boombap" } },
        { "/samples/Dark Trap Kit/kick.wav", { "trap", "hiphop" } }, // "rap kit" inside "trap kit"
        { "/samples/Afro House/kick.wav", { "house", "afrobeats", "amapiano" } },
        { "/samples/Nashville Brush/snare.wav", { "country", "folk", "americana" } },
        { "/samples/Southern/kick.wav", { "trap", "hiphop", "boombap", "rnb", "phonk", "lofi" } },
        { "/samples/Plain/kick.wav", { "trap", "hiphop", "rnb", "pop", "phonk", "drill", "boombap", "jersey" } },
    };
    // Joining both lists makes their order count and lets a failure print them in readable form.
    for (const auto& c : cases)
        EXPECT_EQ(kitGenresForPath(c.path).joinIntoString(","), c.genres.joinIntoString(",")) << c.path;
}

// The order is the environment folder, the folders in the user's list, the genre kits, the app
// data kits and last the folder belonging to the program.
TEST_F(DrumKitScanTest, kitRootsComeInSearchOrderEachOnce)
{
    const auto fromEnvironment = kits().getChildFile("env");
    const auto listed = home().getChildFile("listed");
    const auto genreKits = genreKitsFolder("Trap");
    const auto appDataKits = userAppDataFolder().getChildFile("Kits");
    // SetUp places the program at program/bin/zarvik, so this folder sits next to bin, one level
    // above the executable.
    const auto besideProgram = home().getChildFile("program/DrumKits");
    for (const auto& folder : { fromEnvironment, listed, genreKits, appDataKits, besideProgram })
        folder.createDirectory();
    pointEnvironmentAt(fromEnvironment);
    // The list holds a comment, a blank line, a good folder, the environment folder again with
    // spaces around it, a relative path and a missing folder. Just the good folder adds a root:
    // the repeat keeps its earlier place, and the last two are dropped.
    userAppDataFolder().getChildFile("user_kits_path.txt")
        .replaceWithText("   # my kits\n\n" + listed.getFullPathName() + "\n  " + fromEnvironment.getFullPathName()
                         + "  \nrelative/kits\n" + home().getChildFile("missing").getFullPathName() + "\n");

    const juce::Array<juce::File> expected { fromEnvironment, listed, genreKits, appDataKits, besideProgram };
    EXPECT_EQ(collectKitRoots(), expected);
}

// Pairs of files bracket some length limits: an open hat passes at 1.0 s and fails at 1.5 s, an
// 808 passes at 5.0 s and fails at 6.5 s. A closed hat of 0.6 s and a snare of 3.0 s are too long.
// Stems, Drum Loops and the hidden file are left out although their names say kick.
TEST_F(DrumKitScanTest, aScanIndexesExactlyTheOneShotsThatFitTheirRole)
{
    pointEnvironmentAt(kits());
    kit("Snares/Kick 01.wav");
    kit("Hi Hats/Open Hat 3.wav", 1.0);
    kit("Hi Hats/Open Hat Long.wav", 1.5);
    kit("Hats/HH Pedal.wav", 0.2);
    kit("Hats/Closed Long.WAV", 0.6);
    kit("Cymbals/Crash 1.wav");
    kit("Cymbals/Ride Bell.wav", 2.0);
    kit("Claps and Snares/Clap Snare.wav");
    kit("808s/Boom.wav", 5.0);
    kit("808s/Too Long.wav", 6.5);
    kit("Snares/Snare 3s.wav", 3.0);
    kit("Snares/Snare Upper.WAV");
    kit("Stems/Kick.wav");
    kit("Drum Loops/Kick.wav");
    kit("Kicks/.hidden kick.wav");
    kit("Pads/Pad.wav");
    // 4000 bytes lie within the size limits, so it is the unreadable content that keeps this file
    // out.
    kits().getChildFile("Kicks/Broken Kick.wav").replaceWithText(juce::String::repeatedString("x", 4000));

    // A file's size decides before its sound: 2000 bytes and 12 MiB are the inclusive limits.
    struct Sized
    {
        const char* name;
        juce::int64 bytes;
    };
    for (const auto& s : { Sized { "Kicks/Kick 1999.wav", 1999 }, Sized { "Kicks/Kick 2000.wav", 2000 } })
    {
        // A tone of 0.01 s makes a file small enough to be padded up to the wanted size.
        auto file = writeSineWav(kits().getChildFile(s.name), 180.0, 0.01);
        zarvik::test::padFileTo(file, s.bytes);
        ASSERT_EQ(file.getSize(), s.bytes);
    }
    for (const auto& s : { Sized { "Kicks/Kick 12M.wav", 12582912 }, Sized { "Kicks/Kick 12M+1.wav", 12582913 } })
    {
        // Two seconds at 192000 Hz with 8 channels of 32 bits take 2 * 192000 * 8 * 4 = 12288000
        // bytes, a little under the limit. That brings the file close to 12 MiB while the sound
        // stays short enough for a kick.
        auto file = writeSineWav(kits().getChildFile(s.name), 180.0, 2.0, 192000.0, 0.5f, 8, 32);
        zarvik::test::padFileTo(file, s.bytes);
        ASSERT_EQ(file.getSize(), s.bytes);
    }
    juce::AiffAudioFormat aiff;
    {
        // The file is silent and lies in Perc, yet it is expected as a shaker, because its name
        // decides. It also shows that AIFF is accepted besides WAV.
        const auto file = kits().getChildFile("Perc/Shaker.aiff");
        file.getParentDirectory().createDirectory();
        // The writer takes ownership of the released stream. The enclosing block destroys it
        // before the scan, so that the header is finished and the file closed when the library
        // reads it.
        std::unique_ptr<juce::AudioFormatWriter> writer(
            aiff.createWriterFor(file.createOutputStream().release(), 44100.0, 1, 16, {}, 0));
        juce::AudioBuffer<float> buffer(1, 8000);
        buffer.clear();
        writer->writeFromAudioSampleBuffer(buffer, 0, 8000);
    }

    DrumKitLibrary::instance().ensureScanned();

    const struct
    {
        const char* role;
        // Listed in path order: Kick 12M sorts before Kick 2000, and the Kicks folder before
        // Snares.
        juce::StringArray paths;
    } expected[] = {
        { "kick", { "Kicks/Kick 12M.wav", "Kicks/Kick 2000.wav", "Snares/Kick 01.wav" } },
        { "snare", { "Snares/Snare Upper.WAV" } },
        { "clap", { "Claps and Snares/Clap Snare.wav" } },
        { "hat_open", { "Hi Hats/Open Hat 3.wav" } },
        { "hat_tick", { "Hats/HH Pedal.wav" } },
        { "hat_closed", {} },
        { "hat_ride", { "Cymbals/Ride Bell.wav" } },
        { "808", { "808s/Boom.wav" } },
        { "shaker", { "Perc/Shaker.aiff" } },
        { "perc", {} },
    };
    for (const auto& e : expected)
    {
        const auto paths = e.paths.joinIntoString("; ");
        EXPECT_EQ(relativeCandidates(juce::String("*|") + e.role).joinIntoString("; "), paths) << e.role;
        // A path without genre words suits the eight default genres.
        EXPECT_EQ(relativeCandidates(juce::String("trap|") + e.role).joinIntoString("; "), paths) << e.role;
        // The default genres do not include house, so the same files must not appear under it.
        EXPECT_TRUE(relativeCandidates(juce::String("house|") + e.role).isEmpty()) << e.role;
    }
}

// Kick B comes in only when Kick C sets off a full rescan, so the count jumps from 1 to 3.
TEST_F(DrumKitScanTest, onlyChangesInGenreKitFoldersTriggerARescan)
{
    const auto genreKits = genreKitsFolder("House");
    genreKits.createDirectory();
    pointEnvironmentAt(kits());
    kit("Kicks/Kick A.wav");
    auto& library = DrumKitLibrary::instance();
    library.ensureScanned();
    ASSERT_EQ(library.candidatesFor("*|kick").size(), 1);

    // Outside the genre folders nothing is noticed until a rescan happens for another reason.
    kit("Kicks/Kick B.wav");
    library.rescanIfRootsChanged();
    EXPECT_EQ(library.candidatesFor("*|kick").size(), 1);

    writeSineWav(genreKits.getChildFile("Kick C.wav"), 180.0, 0.3);
    library.rescanIfRootsChanged();
    EXPECT_EQ(library.candidatesFor("*|kick").size(), 3);
    // Kick C takes house from its genre folder. Kick A and Kick B have the default genres, which
    // lack it.
    EXPECT_EQ(library.candidatesFor("house|kick"), juce::StringArray { genreKits.getChildFile("Kick C.wav").getFullPathName() });
}
