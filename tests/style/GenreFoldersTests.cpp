/*
 * Runs the genre folder functions on real files below the test home and checks the names, bytes
 * and modification times they leave. The ensure functions create folders and starter files,
 * writeTopSongs rewrites a genre's song list, and loadLearnedClimate reads back the genre.json
 * that a test has put in place. Calls that may write take genreFolderLock() as their first
 * argument, while the path and load functions are called without it. The fixture resets the
 * module's remembered state around each test, so what a test finds done depends on the disk and
 * its own calls.
 */
#include "style/GenreFolders.h"

#include "style/GenreCatalogue.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <map>

namespace
{
// The reset does not delete files: the second-run test calls it halfway and still expects each
// file untouched.
class GenreFoldersTest : public ::testing::Test
{
protected:
    void SetUp() override { resetGenreFoldersForTesting(); }
    void TearDown() override { resetGenreFoldersForTesting(); }
};

// Snapshot of a whole tree, folders included, keyed by full path. As the map is sorted, two
// snapshots compare equal whatever order the file system lists entries in. Links are not followed,
// which keeps the walk inside the folder.
std::map<juce::String, juce::Time> filesUnder(const juce::File& folder)
{
    std::map<juce::String, juce::Time> files;
    for (const auto& f : folder.findChildFiles(juce::File::findFilesAndDirectories, true, "*",
                                               juce::File::FollowSymlinks::no))
        files[f.getFullPathName()] = f.getLastModificationTime();
    return files;
}

// Keeps line endings as stored, so tests can insist on "\r\n". The result of the load is not
// checked: a file that cannot be read gives an empty string and shows up as a failed comparison.
juce::String bytesOf(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return block.toString();
}

// A failed ASSERT leaves only this helper, not the calling test, which then runs on and may report
// further failures.
void writeJson(const juce::File& file, const char* json)
{
    file.getParentDirectory().createDirectory();
    ASSERT_TRUE(file.replaceWithText(juce::String::fromUTF8(json)));
}

// Source and chart date are the same for each entry, so entries differ only in the values passed
// in.
ChartEntry entry(const char* family, const char* title, const char* artist, const char* region, int rank)
{
    ChartEntry e;
    e.family = family;
    e.title = title;
    e.artist = artist;
    e.region = region;
    e.source = "Apple Music";
    e.chartDate = "2024-05-01";
    e.rank = rank;
    return e;
}
} // namespace

TEST_F(GenreFoldersTest, startUpMakesTheTwentyTwoCatalogueFoldersWithTheirFiles)
{
    ensureAllGenreFolders(genreFolderLock());

    const auto root = zarvik::test::testHome().getChildFile("Documents/ZARVIK Trelm/Genres");
    EXPECT_EQ(genresRoot(), root);
    juce::StringArray names;
    // Lists files as well as folders, so a stray file directly in the root would also fail the
    // comparison.
    for (const auto& f : root.findChildFiles(juce::File::findFilesAndDirectories, false))
        names.add(f.getFileName());
    // Directory listings come in no fixed order, so both lists are sorted the same way before they
    // are compared.
    names.sort(false);
    juce::StringArray expected{
        "Afrobeats", "Amapiano",  "Boom-Bap", "Country", "Dancehall", "Drill",       "Drum-and-Bass", "EDM",
        "Funk",      "Gospel",    "Hip-Hop",  "House",   "Jazz",      "Jersey-Club", "Lo-Fi",         "Phonk",
        "Pop",       "Reggaeton", "RnB",      "Rock",    "Trap",      "UK-Garage"};
    expected.sort(false);
    EXPECT_EQ(names, expected);

    for (int i = 0; i < genreCatalogSize; ++i)
    {
        const auto folder = root.getChildFile(genreCatalog()[i].folder);
        juce::StringArray contents;
        for (const auto& f : folder.findChildFiles(juce::File::findFilesAndDirectories, true))
            contents.add(f.getRelativePathFrom(folder));
        // The sort is case-sensitive, which puts "Charts" and "Kits" before the lower-case JSON
        // names in the expected string. Comparing the whole joined list catches extra entries as
        // well as lacking ones.
        contents.sort(false);
        EXPECT_EQ(contents.joinIntoString(","),
                  juce::String("Charts,Charts/README.txt,Kits,Kits/README.txt,genre.json,topsongs.json"))
            << genreCatalog()[i].id;
    }

    const auto drill = root.getChildFile("Drill");
    EXPECT_EQ(bytesOf(drill.getChildFile("Kits/README.txt")),
              "Drop drum kit folders or one-shot WAVs for Drill here.\r\n"
              "ZARVIK Trelm prefers these samples when this genre is selected.\r\n"
              "Supported: .wav .aif .aiff .flac\r\n");
    // The text holds a dash outside ASCII, so the expected bytes are decoded as UTF-8 just as
    // bytesOf does.
    EXPECT_EQ(
        bytesOf(drill.getChildFile("Charts/README.txt")),
        juce::String::fromUTF8(u8"Chart / climate snapshots for Drill.\r\n"
                               u8"Updated when you run CHARTS. Learning improves loops and melodies over "
                               u8"time\r\n"
                               u8"using stylistic hints (BPM, energy, density) — never copies copyrighted "
                               u8"melodies.\r\n"));
    // A new file has updatedMs 0 rather than the current time, which is why its full text can be
    // compared.
    EXPECT_EQ(bytesOf(root.getChildFile("Hip-Hop/genre.json")),
              "{\"family\": \"hiphop\", \"label\": \"Hip Hop/Trap/Rap\", \"folder\": \"Hip-Hop\", "
              "\"updatedMs\": 0, "
              "\"learnCount\": 0, \"note\": \"Stylistic climate learning only. Does not store or copy "
              "melodies.\"}");
    EXPECT_EQ(bytesOf(root.getChildFile("RnB/topsongs.json")),
              "{\"family\": \"rnb\", \"updatedMs\": 0, \"songs\": []}");
    // The readme uses the display label "R&B", not the folder name "RnB".
    EXPECT_EQ(bytesOf(root.getChildFile("RnB/Kits/README.txt")).upToFirstOccurrenceOf("\r\n", false, false),
              "Drop drum kit folders or one-shot WAVs for R&B here.");
}

TEST_F(GenreFoldersTest, aSecondRunRewritesNothingAndUserEditsSurvive)
{
    ensureAllGenreFolders(genreFolderLock());
    const auto root = genresRoot();
    const auto edited = root.getChildFile("Boom-Bap/genre.json");
    // The edit drops all the keys the program writes, so it survives only if an existing file is
    // left alone whatever it holds.
    ASSERT_TRUE(edited.replaceWithText("{\"mine\": true}"));

    // Backdate everything: any rewrite would show as a fresh modification time.
    const juce::Time longAgo(2001, 0, 1, 12, 0);
    for (const auto& [path, time] : filesUnder(root))
        juce::File(path).setLastModificationTime(longAgo);
    // Taken after the backdating so that it holds the times as the file system stored them,
    // including any rounding.
    const auto before = filesUnder(root);

    resetGenreFoldersForTesting(); // a new run of the program
    ensureAllGenreFolders(genreFolderLock());
    ensureGenreFolder(genreFolderLock(), "Boom Bap");
    ensureGenreFolder(genreFolderLock(), "trap");

    // Compares paths and times together, so a new file and a rewritten one both fail, even if the
    // rewrite left the same bytes.
    EXPECT_EQ(filesUnder(root), before);
    EXPECT_EQ(edited.loadFileAsString(), "{\"mine\": true}");

    // A deleted file comes back at the genre's next use.
    ASSERT_TRUE(root.getChildFile("Boom-Bap/Kits/README.txt").deleteFile());
    // This genre was already ensured since the reset, so the call has to look at the disk again
    // and not rely on having done the work once. The spelling differs from the earlier "Boom Bap"
    // but leads to the same folder.
    ensureGenreFolder(genreFolderLock(), "boom-bap");
    EXPECT_TRUE(root.getChildFile("Boom-Bap/Kits/README.txt").existsAsFile());
    EXPECT_EQ(edited.loadFileAsString(), "{\"mine\": true}");
}

TEST_F(GenreFoldersTest, genreTextsOutsideTheCatalogue)
{
    ensureGenreFolder(genreFolderLock(), "  ");
    ensureGenreFolder(genreFolderLock(), "");
    // Blank texts add no folder of their own. The count is exact, so an extra genre folder left in
    // the home by another test would fail it too.
    EXPECT_EQ(genresRoot().findChildFiles(juce::File::findDirectories, false).size(), 22);

    ensureGenreFolder(genreFolderLock(), "Synthwave");
    // The folder name and the family are lower case although the text was "Synthwave"; the
    // readme's label gets its capital back.
    const auto synthwave = genresRoot().getChildFile("synthwave");
    EXPECT_TRUE(synthwave.getChildFile("Kits/README.txt").existsAsFile());
    EXPECT_EQ(bytesOf(synthwave.getChildFile("Kits/README.txt")).upToFirstOccurrenceOf("\r\n", false, false),
              "Drop drum kit folders or one-shot WAVs for Synthwave here.");
    EXPECT_EQ(juce::JSON::parse(synthwave.getChildFile("genre.json"))["family"].toString(), "synthwave");

    auto kits = genreKitFolders();
    // The 22 catalogue folders plus synthwave, so kit folders are found on disk and not just taken
    // from the catalogue.
    ASSERT_EQ(kits.size(), 23);
    EXPECT_EQ(kits.getFirst(), genresRoot().getChildFile("Afrobeats/Kits"));
    // In an alphabetical list UK-Garage comes last only if case is ignored, since a plain
    // character order would put the lower-case "synthwave" after it.
    EXPECT_EQ(kits.getLast(), genresRoot().getChildFile("UK-Garage/Kits"));
}

TEST_F(GenreFoldersTest, noGenreTextReachesOutsideTheGenresRoot)
{
    ensureAllGenreFolders(genreFolderLock());
    const auto home = zarvik::test::testHome();
    // Covers the whole home, not just the genres root, and is taken once the catalogue folders
    // exist. What differs later was therefore made by the loop below.
    const auto before = filesUnder(home);

    for (auto* text : {"..", "../x", "..\\..\\x", "C:", "C:\\Windows", "/etc/passwd", "~", ".", "./.hidden",
                       "Genres/../../..", "\x01\x02", "Trap/../../Evil"})
    {
        ensureGenreFolder(genreFolderLock(), text);
        const auto folder = genreFolder(text);
        // Requires a direct child of the root: neither the root itself nor a deeper folder will
        // do.
        EXPECT_EQ(folder.getParentDirectory(), genresRoot()) << text;
        // Without a dot the name can be neither "..", nor hidden, nor carry an extension.
        EXPECT_FALSE(folder.getFileName().contains(".")) << text;
        // Reading goes through the same odd texts. The files these texts lead to are as created
        // and hold nothing learned, so no valid climate may come back.
        EXPECT_TRUE(loadLearnedClimate(text).valid == false) << text;
    }
    for (const auto& [path, time] : filesUnder(home))
    {
        if (before.count(path) == 0)
        {
            EXPECT_TRUE(juce::File(path).isAChildOf(genresRoot())) << path;
        }
    }

    // A text that leaves no folder name of its own falls back to the default genre,
    // whose files stay as they were.
    EXPECT_EQ(genreFolder(".."), genresRoot().getChildFile("Trap"));
    EXPECT_EQ(juce::JSON::parse(genresRoot().getChildFile("Trap/genre.json"))["family"].toString(), "trap");
}

TEST_F(GenreFoldersTest, topSongsAreWrittenOnceEachAndOnlyWhenTheyChange)
{
    // The third entry repeats the first in other letter case and the second belongs to another
    // genre, so four entries should leave two songs.
    const std::vector<ChartEntry> entries = {
        entry("drill", "Song A", "Artist A", "UK", 1),
        entry("trap", "Other", "Someone", "US", 2),
        entry("drill", "SONG A", "artist a", "uk", 7),
        entry("drill", "Song B", "Artist B", "US", 3),
    };
    ChartClimate climate;
    writeTopSongs(genreFolderLock(), "Drill", entries, climate);

    const auto file = genreTopSongsFile("drill");
    const auto first = bytesOf(file);
    const auto json = juce::JSON::parse(first);
    EXPECT_EQ(json["schema"].toString(), "2");
    EXPECT_EQ(json["family"].toString(), "drill");
    EXPECT_EQ(json["coverage"].toString(), "metadata only");
    ASSERT_EQ(json["songs"].size(), 2);
    // Of the two duplicates the first one stays, with rank 1 and region "UK" rather than 7 and
    // "uk". The one-line text also fixes the order of the keys.
    EXPECT_EQ(juce::JSON::toString(json["songs"][0], true),
              "{\"title\": \"Song A\", \"artist\": \"Artist A\", \"source\": \"Apple Music\", "
              "\"chartDate\": \"2024-05-01\", \"rank\": 1, \"region\": \"UK\"}");
    EXPECT_EQ(json["songs"][1]["title"].toString(), "Song B");
    EXPECT_TRUE(first.startsWith("{\"schema\": 2, \"family\": \"drill\", \"updatedMs\": "));

    writeTopSongs(genreFolderLock(), "drill", entries, climate);
    // The file carries a time in updatedMs, so equal bytes mean the second call left it alone
    // instead of stamping the same songs anew.
    EXPECT_EQ(bytesOf(file), first);

    // A genre without entries keeps its file as created; losing all entries rewrites it.
    const auto pop = genreTopSongsFile("pop");
    const auto asCreated = bytesOf(pop);
    writeTopSongs(genreFolderLock(), "pop", entries, climate);
    EXPECT_EQ(bytesOf(pop), asCreated);

    // The file still lists two songs, so an empty result is a change here and has to be written,
    // unlike for pop above.
    writeTopSongs(genreFolderLock(), "drill", {}, climate);
    EXPECT_EQ(juce::JSON::parse(file)["coverage"].toString(), "no verified matches");
    EXPECT_EQ(juce::JSON::parse(file)["songs"].size(), 0);

    // Cut-off JSON does not count as an unchanged empty list, so the file is repaired although pop
    // still has no entries.
    ASSERT_TRUE(pop.replaceWithText("{\"songs\": [trunc"));
    writeTopSongs(genreFolderLock(), "pop", entries, climate);
    EXPECT_EQ(juce::JSON::parse(pop)["coverage"].toString(), "no verified matches");

    // Without a genre text the climate's family names the genre.
    climate.family = "rock";
    writeTopSongs(genreFolderLock(), "", {entry("rock", "R", "S", "US", 1)}, climate);
    EXPECT_EQ(juce::JSON::parse(genreTopSongsFile("rock"))["songs"].size(), 1);
}

TEST_F(GenreFoldersTest, learnedClimateIsReadClampedAndSigned)
{
    ensureAllGenreFolders(genreFolderLock());
    EXPECT_FALSE(loadLearnedClimate("drill").valid); // as created: no learning schema

    writeJson(genreJsonFile("drill"),
              "{\"learningSchema\": 2, \"learnCount\": 3, \"climate\": {\"energy\": 0.7, "
              "\"darkness\": 0.55, \"bpmMin\": 120, \"bpmMax\": 140, \"rhythm\": 5, "
              "\"contour\": 2, \"scaleHint\": 3, \"hookRepeat\": true, \"leap\": 0.3}}");
    auto climate = loadLearnedClimate("Drill");
    EXPECT_TRUE(climate.valid);
    // There is no topSongCount in this file, so the count comes from learnCount. The next file has
    // both, and there topSongCount is the one used.
    EXPECT_EQ(climate.topSongCount, 3);
    EXPECT_EQ(climate.family, "drill");
    EXPECT_EQ(climate.genreKeys, juce::StringArray("drill"));
    EXPECT_FLOAT_EQ(climate.energy, 0.7f);
    EXPECT_FLOAT_EQ(climate.darkness, 0.55f);
    EXPECT_FLOAT_EQ(climate.leap, 0.3f);
    EXPECT_EQ(climate.rhythm, 5);
    EXPECT_EQ(climate.contour, 2);
    EXPECT_EQ(climate.scaleHint, 3);
    EXPECT_TRUE(climate.hookRepeat);
    EXPECT_FALSE(climate.isMinor);
    EXPECT_EQ(climate.summary, "Learned Drill climate  |  original melody");
    // Works out the expected signature by hand as a 32-bit FNV-1a hash over four texts joined
    // without separators. Energy and darkness have two decimals, and the tempo is the middle of
    // the range, (120 + 140) / 2 = 130, with one decimal. The closing "3" is the value of both
    // learnCount and scaleHint in this file. A change in number formatting changes the signature.
    uint32_t h = 2166136261u;
    for (auto* text : {"0.70", "0.55", "130.0", "3"})
        for (auto* c = text; *c != 0; ++c)
            h = (h ^ static_cast<uint8_t>(*c)) * 16777619u;
    EXPECT_EQ(climate.signature, h);

    // A hand-edited file cannot point past the tables it steers.
    writeJson(genreJsonFile("drill"), "{\"learningSchema\": 2, \"learnCount\": 1, \"topSongCount\": -4, "
                                      "\"climate\": {\"energy\": 7, \"darkness\": -2, \"leap\": 1e300, "
                                      "\"rhythm\": 1e300, \"contour\": -50, \"scaleHint\": 2147483647, "
                                      "\"line\": \"my climate\"}}");
    climate = loadLearnedClimate("drill");
    EXPECT_TRUE(climate.valid);
    // The -4 is raised to 0, and the climate stays valid because learnCount is 1.
    EXPECT_EQ(climate.topSongCount, 0);
    EXPECT_FLOAT_EQ(climate.energy, 1.0f);
    EXPECT_FLOAT_EQ(climate.darkness, 0.0f);
    // 1e300 does not fit in a float, so the limit has to be applied while the value is still a
    // double.
    EXPECT_FLOAT_EQ(climate.leap, 1.0f);
    // The same holds for whole numbers: converting 1e300 to int is undefined, so it must be
    // limited first. Contour is the one index here whose lower end is below zero, at -1.
    EXPECT_EQ(climate.rhythm, 7);
    EXPECT_EQ(climate.contour, -1);
    EXPECT_EQ(climate.scaleHint, 7);
    // A "line" in the file replaces the summary that is otherwise built from the genre's label.
    EXPECT_EQ(climate.summary, "my climate");
    EXPECT_NE(climate.signature, 0u);

    // Each text fails one condition: empty, not an object, nothing learned, an older schema, a
    // climate that is not an object, and cut-off JSON.
    for (auto* text :
         {"", "[1, 2]", "{\"learningSchema\": 2, \"learnCount\": 0, \"climate\": {}}",
          "{\"learningSchema\": 1, \"learnCount\": 5, \"climate\": {}}",
          "{\"learningSchema\": 2, \"learnCount\": 5, \"climate\": 3}", "{\"learningSchema\": 2, \"le"})
    {
        writeJson(genreJsonFile("drill"), text);
        climate = loadLearnedClimate("drill");
        EXPECT_FALSE(climate.valid) << text;
        EXPECT_EQ(climate.signature, 0u) << text;
        // Drill was asked for but the family reads "trap", so a rejected file gives back a default
        // climate and not one half filled in for drill.
        EXPECT_EQ(climate.family, "trap") << text;
    }
}
