/*
 * Checks how a typed reference becomes a title, an artist and a named source. Text that splits
 * into both parts is passed through; otherwise local charts, remembered artists, fingerprints,
 * genre folder files and, when online, the mirrors and Deezer are tried. The fixture gives each
 * test a loopback server and a known charts cache, and the tests then read the artist cache file
 * back to see what was remembered. Within one test the calls share that file, so an earlier
 * resolution can change the answer of a later one.
 */
#include "online/ChartFeedFixtures.h"
#include "online/ChartFeeds.h"
#include "online/ChartStore.h"
#include "online/ReferenceSong.h"
#include "style/GenreFolders.h"

#include <gtest/gtest.h>

using namespace zarvik::test;

namespace
{
struct ReferenceSongTest : ::testing::Test
{
    LoopbackHttpServer server;
    void SetUp() override
    {
        pointChartFeedsAt(server);
        setChartFetchTimeoutForTesting(1000);
        // A fatal failure here keeps the test body from running, so no test goes on without its
        // charts. The number one song is held apart from the hits, which lets "Crown Season" show
        // that it is searched too.
        ASSERT_TRUE(startWithChartsCache(
            R"({"fetchedMs":1,"hits":[
                {"title":"Paper Moonlight","artist":"Chart Singer","region":"US","genre":"Pop","source":"Apple Music"},
                {"title":"Other Tune","artist":"Band Of Chart","region":"UK","genre":"Rock","source":"Apple Music"}],
              "billboardUsNumberOne":{"ok":true,"title":"Crown Season","artist":"Top Act","source":"Billboard Hot 100"}})"));
    }
    // The time-out is set through a free function and so outlives the fixture; going back to 0
    // keeps the 1000 ms out of later tests.
    void TearDown() override { setChartFetchTimeoutForTesting(0); }

    // Reads the file itself instead of calling readArtistTopSongCache, so that the stored fields
    // are seen as written. Keys are the artist's name in lower case; a missing key gives a void
    // var, whose fields read as empty strings.
    static juce::var cachedEntry(const juce::String& key)
    {
        return juce::JSON::parse(artistTopSongsCacheFile().loadFileAsString()).getProperty(juce::Identifier(key), {});
    }
};

struct Expected
{
    const char* text;
    const char* title;
    const char* artist;
    const char* display;
    const char* source;
    bool verified;
};

// The typed text is added to each failure message, since the checks run in a loop and the line
// number alone would not tell the rows apart.
void expectResolution(const ReferenceSong& song, const Expected& e)
{
    EXPECT_EQ(song.title, e.title) << e.text;
    EXPECT_EQ(song.artist, e.artist) << e.text;
    EXPECT_EQ(song.display, e.display) << e.text;
    EXPECT_EQ(song.source, e.source) << e.text;
    EXPECT_EQ(song.verified, e.verified) << e.text;
}
} // namespace

TEST(ReferenceSongSplit, titleAndArtistSplitOnlyWhereBothSidesAreLongEnough)
{
    // The separators have rules of their own. "by" splits in all lower or all upper case but not
    // as "By", which may belong to a title. A comma needs more than one word before it: "Two
    // Words, Artist" splits, "Single, Artist" does not. The en dash row works like the plain
    // hyphen.
    const struct
    {
        const char* text;
        bool splits;
        const char* title;
        const char* artist;
    } cases[] = {
        { "Song Name - Some Artist", true, "Song Name", "Some Artist" },
        { "A - Bc", false, "", "" },
        { "x by y", false, "", "" },
        { "Song by Artist", true, "Song", "Artist" },
        { "Song By Artist", false, "", "" },
        { "Song BY Artist", true, "Song", "Artist" },
        { "Night Drive \xe2\x80\x93 Some Band", true, "Night Drive", "Some Band" },
        { "Two Words, Artist", true, "Two Words", "Artist" },
        { "Hi, Artist", false, "", "" },
        { "Single, Artist", false, "", "" },
    };
    for (const auto& c : cases)
    {
        // Fresh strings in each pass, so a text that is not split must leave both of them empty.
        juce::String title, artist;
        EXPECT_EQ(splitTitleAndArtist(juce::String::fromUTF8(c.text), title, artist), c.splits) << c.text;
        EXPECT_EQ(title, c.title) << c.text;
        EXPECT_EQ(artist, juce::String::fromUTF8(c.artist)) << c.text;
    }
}

TEST_F(ReferenceSongTest, offlineResolutionFollowsTheLadder)
{
    // The stored source is "deezer", yet the "Cachet" row below expects "cache": the result names
    // where this answer came from, not who first supplied it.
    ASSERT_TRUE(artistTopSongsCacheFile().replaceWithText(
        R"({"cachet":{"title":"Cached Song","artist":"Cached Artist","source":"deezer","updatedMs":1}})"));
    // In these rows verified is true where the text was recognised as an artist and false where it
    // matched a song title or was passed through. "Chart Singer" and "Paper Moonlight" thus reach
    // the same chart entry with different flags. Of the unknown texts, the single word "Zorblat"
    // is kept as an artist and the longer phrase as a title.
    const Expected cases[] = {
        { "Song Name - Some Artist", "Song Name", "Some Artist", "Song Name - Some Artist", "passthrough", false },
        { "paper moonlight", "Paper Moonlight", "Chart Singer", "Paper Moonlight - Chart Singer", "us_charts", false },
        { "Crown Season", "Crown Season", "Top Act", "Crown Season - Top Act", "us_charts", false },
        { "Cachet", "Cached Song", "Cached Artist", "Cached Song - Cached Artist", "cache", true },
        { "Lunar Vale", "Silver Tide", "Lunar Vale", "Silver Tide - Lunar Vale", "fingerprint", true },
        { "Chart Singer", "Paper Moonlight", "Chart Singer", "Paper Moonlight - Chart Singer", "us_charts", true },
        { "Zorblat", "", "Zorblat", "Zorblat", "passthrough", false },
        { "some unknown words", "some unknown words", "", "some unknown words", "passthrough", false },
        { "Q", "", "", "Q", "passthrough", false },
    };
    for (const auto& c : cases)
        expectResolution(resolveReferenceSong(c.text, false), c);

    // One letter is too little for a title or an artist but still counts as a reference; blanks
    // alone do not.
    EXPECT_TRUE(resolveReferenceSong("Q", false).hasReference);
    EXPECT_FALSE(resolveReferenceSong("  ", false).hasReference);
    EXPECT_EQ(cachedEntry("chart singer")["source"].toString(), "us_charts") << "a chart artist is remembered";
    EXPECT_EQ(cachedEntry("lunar vale")["title"].toString(), "Silver Tide");
    EXPECT_EQ(server.requestCount(), 0) << "offline resolution asks nothing";
}

TEST_F(ReferenceSongTest, genreFolderTopSongsAnswerForAnArtistTheChartsDoNotHold)
{
    const auto file = genreTopSongsFile("rnb");
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithText(R"({"songs":[{"title":"Folder Song","artist":"Velvet Folder Act"}]})"));
    // "Folder Act" is only part of the stored artist's name, so a partial match is enough here.
    // The result carries the full name, while the cache entry is filed under the text that was
    // asked for.
    expectResolution(resolveArtistTopSong("Folder Act", false),
                     { "Folder Act", "Folder Song", "Velvet Folder Act", "Folder Song - Velvet Folder Act", "cache", true });
    EXPECT_EQ(cachedEntry("folder act")["source"].toString(), "cache");
}

TEST_F(ReferenceSongTest, onlineResolutionAsksTheMirrorsThenDeezer)
{
    server.setReply(mirror1Path, 200, billboardFeed("d", { { "Mirror Song", "Websinger", "", 3 } }));
    expectResolution(resolveReferenceSong("Websinger", true),
                     { "Websinger", "Mirror Song", "Websinger", "Mirror Song - Websinger", "billboard", true });

    // The mirror still lists only Websinger, so this artist falls through to Deezer. That takes
    // two steps: the search yields id 7, and the id forms the path of the top songs request.
    server.setReply("/deezer/search/artist", 200, R"({"data":[{"id":7,"name":"Deepcut","nb_fan":10}]})");
    server.setReply("/deezer/artist/7/top", 200, R"({"data":[{"title":"Deezer Song","artist":{"name":"Deepcut"}}]})");
    expectResolution(resolveReferenceSong("Deepcut", true),
                     { "Deepcut", "Deezer Song", "Deepcut", "Deezer Song - Deepcut", "deezer", true });
    EXPECT_EQ(cachedEntry("deepcut")["source"].toString(), "deezer");

    // Forget the requests made so far, so that the count of 0 below speaks for the repeated lookup
    // alone.
    server.clearRequests();
    EXPECT_EQ(resolveReferenceSong("Deepcut", true).source, "cache");
    EXPECT_EQ(server.requestCount(), 0) << "a remembered artist is not asked for again";
}

TEST_F(ReferenceSongTest, aServerThatIsDownFallsBackToLocalKnowledge)
{
    ::setenv("ZARVIK_BILLBOARD_MIRROR_1_URL", "http://127.0.0.1:9", 1);
    ::setenv("ZARVIK_BILLBOARD_MIRROR_2_URL", "http://127.0.0.1:9", 1);
    ::setenv("ZARVIK_DEEZER_API_URL", "http://127.0.0.1:9", 1);
    // Online mode with unreachable addresses must end as offline mode does: a known artist gets
    // the fingerprint song, an unknown one comes back as typed.
    expectResolution(resolveReferenceSong("Kestra Moon", true),
                     { "Kestra Moon", "Paper Satellites", "Kestra Moon", "Paper Satellites - Kestra Moon", "fingerprint", true });
    expectResolution(resolveReferenceSong("Zorblat", true), { "Zorblat", "", "Zorblat", "Zorblat", "passthrough", false });
}

TEST_F(ReferenceSongTest, aCacheFileThatIsNotAnObjectIsReplaced)
{
    // Valid JSON but an array, so parsing succeeds and only the check for an object can reject it.
    // The read has to fail quietly and the write has to start a new object, which then holds the
    // one new entry.
    ASSERT_TRUE(artistTopSongsCacheFile().replaceWithText("[1,2,3]"));
    juce::String title, artist, source;
    EXPECT_FALSE(readArtistTopSongCache("nova", title, artist, source));
    writeArtistTopSongCache("nova", "New Song", "Nova", "deezer");
    const auto root = juce::JSON::parse(artistTopSongsCacheFile().loadFileAsString());
    ASSERT_TRUE(root.isObject());
    EXPECT_EQ(root.getDynamicObject()->getProperties().size(), 1);
    EXPECT_TRUE(readArtistTopSongCache("nova", title, artist, source));
    EXPECT_EQ(title, "New Song");
    EXPECT_EQ(source, "deezer");
    // The file is written as a single line.
    EXPECT_FALSE(artistTopSongsCacheFile().loadFileAsString().containsChar('\n'));
}
