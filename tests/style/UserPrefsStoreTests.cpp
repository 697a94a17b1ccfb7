/*
 * Exercises the store that learns a user's taste from finished compositions. Constructing a store
 * loads the preferences file; learn adds clamped values to running sums, counts the text keys and
 * writes the file; toTaste turns sums and counts into averages and favourites. Tests therefore
 * often build a second store to see what was really saved. The file outlives a store, so loops
 * that need a clean start delete it first.
 */
#include "style/UserPrefsStore.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
Beat beatOf(int bpm, bool minor, const char* family = "trap")
{
    Beat b;
    b.bpm = bpm;
    b.isMinor = minor;
    b.family = family;
    return b;
}

// Reads raw bytes so that line endings reach the comparison unchanged. A missing file gives an
// empty string.
juce::String bytesOf(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return block.toString();
}

// Writes the counts as "key=count" pairs, so one comparison catches missing keys, extra keys and
// wrong counts alike.
juce::String keysOf(const UserPrefsStore::CountMap& map)
{
    juce::StringArray keys;
    for (const auto& [key, n] : map)
        keys.add(key + "=" + juce::String(n));
    return keys.joinIntoString(",");
}
} // namespace

TEST(UserPrefsStore, withoutAFileTheTasteIsTheNewUsersTaste)
{
    EXPECT_EQ(userPrefsFile(),
              zarvik::test::testHome().getChildFile("Documents/ZARVIK Trelm/user_prefs.xml"));
    const UserPrefsStore store;
    // With no samples there is nothing to average, so the fixed starting taste is returned and the
    // summary stays empty.
    const auto taste = store.toTaste();
    EXPECT_EQ(taste.samples, 0);
    EXPECT_FLOAT_EQ(taste.energy, 0.65f);
    EXPECT_FLOAT_EQ(taste.darkness, 0.55f);
    EXPECT_FLOAT_EQ(taste.density, 0.65f);
    EXPECT_FLOAT_EQ(taste.swing, 0.14f);
    EXPECT_FLOAT_EQ(taste.leap, 0.45f);
    EXPECT_FLOAT_EQ(taste.bpm, 140.0f);
    EXPECT_TRUE(taste.isMinor);
    EXPECT_EQ(taste.family, "trap");
    EXPECT_EQ(taste.genre, "trap");
    EXPECT_EQ(taste.emotion, "dark");
    EXPECT_TRUE(taste.summary.isEmpty());

    juce::String genre, emotion = "  ";
    // Without samples the blanks stay blank: the default "trap" and "dark" are not filled in as if
    // the user had chosen them. Neither reading nor filling may create the file, as the last check
    // shows.
    store.fillBlanksFromTaste(genre, emotion);
    EXPECT_TRUE(genre.isEmpty());
    EXPECT_EQ(emotion, "  ");
    EXPECT_FALSE(userPrefsFile().exists());
}

TEST(UserPrefsStore, twoLearnedCompositionsGiveTheirAveragesAndSurviveAReload)
{
    {
        UserPrefsStore store;
        store.learn("Drill", "Dark", "", beatOf(140, true, "drill"), 0.6f, 0.5f, 0.4f, 0.1f, 0.3f);
        // Read while the store is still alive, which shows that learn itself writes the file and
        // does not leave it to the destructor.
        const auto file = bytesOf(userPrefsFile());
        EXPECT_TRUE(file.startsWith(
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<ZarvikUserPrefs version=\"1\" "
            "samples=\"1\""))
            << file;
        // Only the first part of "drill, trap" is counted, and it also stands in for the empty
        // family. The five numbers are energy, darkness, density, swing and leap, so the average
        // energy is (0.6 + 0.8) / 2 = 0.7.
        store.learn("drill, trap", "dark", "Some Song", beatOf(150, false, ""), 0.8f, 0.7f, 0.6f, 0.2f, 0.5f);
    }

    const UserPrefsStore reloaded;
    const auto taste = reloaded.toTaste();
    EXPECT_EQ(taste.samples, 2);
    EXPECT_NEAR(taste.energy, 0.7f, 1e-6f);
    EXPECT_NEAR(taste.darkness, 0.6f, 1e-6f);
    EXPECT_NEAR(taste.density, 0.5f, 1e-6f);
    EXPECT_NEAR(taste.swing, 0.15f, 1e-6f);
    EXPECT_NEAR(taste.leap, 0.4f, 1e-6f);
    EXPECT_FLOAT_EQ(taste.bpm, 145.0f);
    EXPECT_TRUE(taste.isMinor); // one minor and one major take: a tie counts as minor
    EXPECT_EQ(taste.family, "drill");
    EXPECT_EQ(taste.genre, "drill");
    EXPECT_EQ(taste.emotion, "dark");
    EXPECT_EQ(taste.summary, "prefs: drill/dark  e0.70  d0.60  n2");
    EXPECT_EQ(keysOf(reloaded.families), "drill=2"); // an empty beat family counts the genre text
    EXPECT_EQ(keysOf(reloaded.references), "some song=1");

    // A text of blanks counts as empty and is filled in; a text the user has given is kept.
    juce::String genre = " ", emotion = "happy";
    reloaded.fillBlanksFromTaste(genre, emotion);
    EXPECT_EQ(genre, "drill");
    EXPECT_EQ(emotion, "happy");
}

TEST(UserPrefsStore, textsAreCountedByTheirTasteKeys)
{
    struct Case
    {
        const char* genre;
        const char* reference;
        const char* genreKeys;
        const char* referenceKeys;
    };
    // The genre is cut at the first comma or slash, then trimmed and lower-cased. In " , trap" the
    // first part is empty, so nothing is counted, although a genre follows. A reference needs
    // three characters after trimming, and a long one is cut to 32: the 26 letters and "012345".
    const Case cases[] = {
        {"Trap, Drill", "ab", "trap=1", ""},
        {"  Hip Hop / Trap ", " abc ", "hip hop=1", "abc=1"},
        {" , trap", "   ab   ", "", ""},
        {"/", "", "", ""},
        {u8"ÉLECTRO", u8"ÀBC", u8"électro=1", u8"àbc=1"},
        {"Trap", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCD", "trap=1", "abcdefghijklmnopqrstuvwxyz012345=1"},
    };
    for (const auto& c : cases)
    {
        // Without this the new store would load the counts of the previous case.
        userPrefsFile().deleteFile();
        UserPrefsStore store;
        store.learn(juce::String::fromUTF8(c.genre), "", juce::String::fromUTF8(c.reference),
                    beatOf(140, true), 0.5f, 0.5f, 0.5f, 0.1f, 0.5f);
        EXPECT_EQ(keysOf(store.genres), juce::String::fromUTF8(c.genreKeys)) << c.genre;
        EXPECT_EQ(keysOf(store.references), juce::String::fromUTF8(c.referenceKeys)) << c.reference;
        EXPECT_TRUE(store.emotions.empty());
        EXPECT_EQ(store.samples, 1);
    }
}

TEST(UserPrefsStore, learnedValuesAreClampedToTheirRanges)
{
    struct Case
    {
        float in;
        int bpm;
        float energy; // learned energy, leap and density
        float swing;
        float bpmOut;
    };
    // Swing is limited to 0.5, the other feel values to 1 and the tempo to 60-200. A value that is
    // not a number becomes 0, as it would otherwise spoil the sum for good.
    const Case cases[] = {
        {0.8f, 250, 0.8f, 0.5f, 200.0f},
        {-1.0f, 40, 0.0f, 0.0f, 60.0f},
        {2.0f, 120, 1.0f, 0.5f, 120.0f},
        {std::nanf(""), -5, 0.0f, 0.0f, 60.0f},
    };
    for (const auto& c : cases)
    {
        userPrefsFile().deleteFile();
        UserPrefsStore store;
        // After a single take each sum equals the clamped value, so the sums can be checked
        // directly.
        store.learn("trap", "dark", "", beatOf(c.bpm, true), c.in, c.in, c.in, c.in, c.in);
        EXPECT_FLOAT_EQ(store.sumEnergy, c.energy) << c.in;
        EXPECT_FLOAT_EQ(store.sumDarkness, c.energy) << c.in;
        EXPECT_FLOAT_EQ(store.sumDensity, c.energy) << c.in;
        EXPECT_FLOAT_EQ(store.sumLeap, c.energy) << c.in;
        EXPECT_FLOAT_EQ(store.sumSwing, c.swing) << c.in;
        EXPECT_FLOAT_EQ(store.sumBpm, c.bpmOut) << c.bpm;
    }
}

TEST(UserPrefsStore, aFullMapDropsItsLeastCountedKey)
{
    // The zero padding makes the order of the keys as text the same as their order as numbers.
    const auto key = [](int i) { return "g" + juce::String(i).paddedLeft('0', 2); };
    {
        UserPrefsStore store;
        // The newcomer would enter with a count of 1 against 48 keys with 2 each, which makes it
        // the least counted itself, so it is the one dropped.
        for (int i = 0; i < 48; ++i)
            store.genres[key(i)] = 2;
        store.learn("newcomer", "", "", beatOf(140, true), 0.5f, 0.5f, 0.5f, 0.1f, 0.5f);
        EXPECT_EQ(store.genres.size(), 48u);
        EXPECT_EQ(store.genres.count("newcomer"), 0u);
    }
    {
        UserPrefsStore store;
        // The constructor has just loaded what the block above saved, so the map is emptied before
        // it is filled again.
        store.genres.clear();
        // Now g00, g01 and the newcomer all stand at 1, and the first in key order is dropped.
        for (int i = 0; i < 48; ++i)
            store.genres[key(i)] = i < 2 ? 1 : 3;
        store.learn("newcomer", "", "", beatOf(140, true), 0.5f, 0.5f, 0.5f, 0.1f, 0.5f);
        EXPECT_EQ(store.genres.size(), 48u);
        EXPECT_EQ(store.genres.count("g00"), 0u);
        EXPECT_EQ(store.genres.at("g01"), 1);
        EXPECT_EQ(store.genres.at("newcomer"), 1);
    }
    UserPrefsStore tie;
    // Equal counts go to the key that sorts first, so "drill" wins. The argument is only a
    // fallback for an empty map, as "dark" is for the emotions.
    tie.genres = {{"trap", 2}, {"drill", 2}};
    EXPECT_EQ(tie.topGenre("pop"), "drill");
    EXPECT_EQ(tie.topEmotion("dark"), "dark");
}

TEST(UserPrefsStore, aBrokenFileLoadsEmptyAndIsOnlyReplacedByTheNextLearnedTake)
{
    const char* files[] = {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<ZarvikUserPrefs version=\"1\" samples=\"3\" sumEn",
        "\x89PNG\r\n\x1a\n garbage \xff\xfe",
        "<OtherPrefs samples=\"3\"/>",
        "",
        // The framework's parser never returns on an instruction followed by text.
        "<ZarvikUserPrefs samples=\"3\"><?x?>b</ZarvikUserPrefs>",
        // Whole but for the last character, cut in the middle.
        "<ZarvikUserPrefs version=\"1\" samples=\"3\"/>\xe2\x80",
    };
    for (auto* content : files)
    {
        const auto file = userPrefsFile();
        // The length is given in bytes, so the invalid UTF-8 and the control characters reach the
        // file exactly as written.
        ASSERT_TRUE(file.replaceWithData(content, strlen(content)));
        const auto before = bytesOf(file);

        UserPrefsStore store;
        EXPECT_EQ(store.toTaste().samples, 0);
        EXPECT_TRUE(store.genres.empty());
        juce::String genre, emotion;
        store.fillBlanksFromTaste(genre, emotion);
        // Loading again, like constructing, reading and filling, must leave the unreadable file as
        // it is, so its content is not lost just by starting up.
        store.load();
        EXPECT_EQ(bytesOf(file), before);

        store.learn("house", "happy", "", beatOf(124, false, "house"), 0.5f, 0.5f, 0.5f, 0.1f, 0.5f);
        const UserPrefsStore reloaded;
        // The n1 shows that learning starts from zero: the three samples named in some of the
        // broken files are not taken over.
        EXPECT_EQ(reloaded.toTaste().summary, "prefs: house/happy  e0.50  d0.50  n1");
    }
}

TEST(UserPrefsStore, editedValuesAreClampedOnRead)
{
    // Values that parse but make no sense are bounded one by one, and the file as a whole is still
    // accepted. A sum of 99 over two samples gives an energy of 1, and 1e40, too large for a
    // float, ends as a tempo of 200.
    ASSERT_TRUE(userPrefsFile().replaceWithText(
        "<ZarvikUserPrefs samples=\"2\" sumEnergy=\"99\" sumDarkness=\"-4\" sumSwing=\"nan\" sumBpm=\"1e40\" "
        "minorVotes=\"-3\" majorVotes=\"1\">"
        "<Genres><Item k=\"trap\" v=\"5\"/><Item k=\"\" v=\"9\"/><Item k=\"pop\" v=\"-2\"/><Other k=\"x\" "
        "v=\"9\"/>"
        "</Genres><Emotions><Item k=\"sad\"/></Emotions></ZarvikUserPrefs>"));
    const UserPrefsStore store;
    const auto taste = store.toTaste();
    EXPECT_EQ(taste.samples, 2);
    EXPECT_FLOAT_EQ(taste.energy, 1.0f);
    EXPECT_FLOAT_EQ(taste.darkness, 0.0f);
    EXPECT_FLOAT_EQ(taste.swing, 0.0f);
    EXPECT_FLOAT_EQ(taste.bpm, 200.0f);
    // The negative minor votes count as none, so the single major vote decides.
    EXPECT_FALSE(taste.isMinor);
    // Items with an empty key or a negative count are skipped, and so is the element with another
    // tag. The emotion has no count at all and is dropped as well.
    EXPECT_EQ(keysOf(store.genres), "trap=5");
    EXPECT_TRUE(store.emotions.empty());
}
