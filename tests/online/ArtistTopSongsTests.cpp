/*
 * Runs the search for an artist's top song against its three sources: the cached charts, the
 * Billboard mirrors and the Deezer API. The name score is checked by itself first, since the later
 * tests rely on it to choose between credits. The fixture leads the feed addresses to a loopback
 * server and resets the chart store; a test then sets canned replies or writes the cache file,
 * runs a search and checks the answer and, where it matters, the requests made.
 */
#include "online/ArtistTopSongs.h"
#include "online/ChartFeedFixtures.h"
#include "online/ChartFeeds.h"
#include "online/ChartStore.h"

#include <gtest/gtest.h>

using namespace zarvik::test;

namespace
{
struct ArtistTopSongsTest : ::testing::Test
{
    LoopbackHttpServer server;
    void SetUp() override
    {
        // The addresses have to be set before a test fetches. The reset makes the store forget
        // charts loaded by an earlier test, so its next query reads the cache file.
        pointChartFeedsAt(server);
        setChartFetchTimeoutForTesting(1000);
        ChartStore::resetForTesting();
    }
    void TearDown() override { setChartFetchTimeoutForTesting(0); }
};

// The texts go in unescaped, so they must hold no quote or backslash. The row has no rank, which
// leaves the store to derive one from the row's place in the list.
juce::String hit(const char* title, const char* artist, const char* region, const char* genre)
{
    return juce::String("{\"title\":\"") + title + "\",\"artist\":\"" + artist + "\",\"region\":\"" + region
           + "\",\"genre\":\"" + genre + "\",\"source\":\"Apple Music\"}";
}

// Returns void because ASSERT_TRUE leaves with a plain return: a failure ends this helper and
// marks the test failed, but the caller runs on. The stamp of 1 ms is long expired, and the
// store's searches answer from such a cache all the same.
void writeCharts(const juce::StringArray& hits, const juce::String& numberOne)
{
    const auto file = ChartStore::cacheFile();
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithText("{\"fetchedMs\":1,\"hits\":[" + hits.joinIntoString(",")
                                     + "],\"billboardUsNumberOne\":" + numberOne + "}"));
}
} // namespace

TEST(ArtistMatching, scoresRankExactLeadingOtherAndFeaturedCredits)
{
    // Where the name stands decides the score: the whole credit 1000, its start 800, elsewhere
    // 600, after feat, featuring or with 500. An empty text on either side gives 0, so a blank
    // name matches nobody.
    const struct
    {
        const char* key;
        const char* candidate;
        int score;
    } cases[] = {
        { "nova", "nova", 1000 },
        { "nova", "nova and the band", 800 },
        { "nova", "other x nova", 600 },
        { "nova", "someone feat nova", 500 },
        { "nova", "someone featuring nova", 500 },
        { "nova", "someone with nova", 500 },
        { "nova", "casanova", 600 },  // four characters may sit inside a word
        { "kai", "kaiser", 0 },       // three may not
        { "kai", "mr kai jr", 600 },
        { "kai", "kai", 1000 },
        { "", "kai", 0 },
        { "kai", "", 0 },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(artistMatchScore(c.key, c.candidate), c.score) << c.key << " / " << c.candidate;
        EXPECT_EQ(artistNameMatches(c.key, c.candidate), c.score > 0) << c.key << " / " << c.candidate;
    }
}

TEST_F(ArtistTopSongsTest, chartStorePrefersTheBestScoreThenTheUsChartsThenThePosition)
{
    // The number one holds position 1, so the hit at index i has position i + 2, and a row outside
    // the US charts gets 1000 more: Uk First is 0 + 2 + 1000 = 1002, Us Fifth 4 + 2 = 6. Featured
    // has the better rank 4, but its credit scores 500 against 1000, and the score is compared
    // first.
    writeCharts({ hit("Uk First", "Nova", "UK", "Pop"), hit("Uk Second", "Nova", "UK", "Pop"),
                  hit("Featured", "Star feat. Nova", "US", "Pop"), hit("Other", "Band", "US", "Pop"),
                  hit("Us Fifth", "Nova", "US", "Pop"), hit("Mirror Hit", "Mirror Act", "US", "billboard-hot-100"),
                  hit("World Hit", "Globe", "global", "Album") },
                R"({"ok":true,"title":"Number One","artist":"Chart Topper","source":"Billboard Hot 100"})");
    auto& store = ChartStore::instance();

    const auto nova = store.findArtistTopSong("NOVA");
    EXPECT_TRUE(nova.found);
    EXPECT_EQ(nova.title, "Us Fifth") << "rank value 6 beats the UK entry's 1002";
    EXPECT_EQ(nova.rank, 6);
    EXPECT_EQ(nova.source, "us_charts");

    // Each row from hit() says Apple Music, so the answer's source comes from other fields: the
    // genre billboard-hot-100 gives billboard, the region global gives deezer. World Hit at index
    // 6 ranks 6 + 2 + 1000 = 1008.
    const struct
    {
        const char* artist;
        const char* title;
        const char* source;
        int rank;
    } cases[] = {
        { "Mirror Act", "Mirror Hit", "billboard", 7 },
        { "Globe", "World Hit", "deezer", 1008 },
        { "Chart Topper", "Number One", "billboard", 1 },
    };
    for (const auto& c : cases)
    {
        const auto song = store.findArtistTopSong(c.artist);
        EXPECT_TRUE(song.found) << c.artist;
        EXPECT_EQ(song.title, c.title) << c.artist;
        EXPECT_EQ(song.source, c.source) << c.artist;
        EXPECT_EQ(song.rank, c.rank) << c.artist;
    }
    EXPECT_FALSE(store.findArtistTopSong("N").found);
    EXPECT_FALSE(store.findArtistTopSong("Unknown Person").found);
}

TEST_F(ArtistTopSongsTest, billboardMirrorsGiveTheArtistsBestRankedRow)
{
    // The first mirror's failure sends the search on to the second. Lead has rank 1 there but a
    // longer artist name, so the exact name wins, and of its rows the lowest rank is taken, 12
    // before 40.
    server.setReply(mirror1Path, 500, "");
    server.setReply(mirror2Path, 200,
                    R"({"data":[{"song":"Unranked","artist":"Nova"},{"song":"Lower","artist":"Nova","this_week":40},
                                {"name":"Higher","artist":"Nova","rank":12},{"song":"Lead","artist":"Nova & Co","this_week":1}]})");
    const auto song = fetchBillboardArtistTopSong("Nova");
    EXPECT_TRUE(song.found);
    EXPECT_EQ(song.title, "Higher");
    EXPECT_EQ(song.rank, 12);
    EXPECT_EQ(song.source, "billboard");
    EXPECT_EQ(server.requestCount(mirror1Path), 1);

    // A row without a rank counts as 999, which puts it behind the ranked ones.
    EXPECT_EQ(parseBillboardArtistTopSong(R"({"data":[{"song":"Only","artist":"Nova"}]})", "nova").rank, 999);
}

TEST_F(ArtistTopSongsTest, deezerPicksTheExactNameArtistAndItsOwnTopTrack)
{
    // The name outweighs the fans: id 22 is the exact match and beats two artists with far more of
    // them.
    server.setReply("/deezer/search/artist", 200, R"({"data":[
        {"id":11,"name":"Nova Collective","nb_fan":9000000},
        {"id":22,"name":"Nova","nb_fan":1200},
        {"id":33,"name":"Supernovae","nb_fan":50000000}]})");
    server.setReply("/deezer/artist/22/top", 200, R"({"data":[
        {"title":"Someone Else's","artist":{"name":"Guest Act"}},
        {"title":"Own Track","artist":{"name":"Nova"}}]})");

    const auto song = fetchDeezerArtistTopSong(" Nova ");
    EXPECT_TRUE(song.found);
    EXPECT_EQ(song.title, "Own Track");
    EXPECT_EQ(song.artist, "Nova");
    EXPECT_EQ(song.source, "deezer");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/deezer/search/artist?q=Nova&limit=8");
    EXPECT_EQ(requests[1].target, "/deezer/artist/22/top?limit=10");

    // With no track credited to the artist, the search falls back to one that is not.
    server.setReply("/deezer/artist/22/top", 200, R"({"data":[{"title":"Compilation","artist":{"name":"Various"}}]})");
    const auto fallback = fetchDeezerArtistTopSong("Nova");
    EXPECT_EQ(fallback.title, "Compilation");
    EXPECT_EQ(fallback.artist, "Nova") << "the winning artist's name";

    server.clearRequests();
    // The name's UTF-8 bytes are percent-encoded, and & has to become %26, or it would end the q
    // parameter early.
    fetchDeezerArtistTopSong(juce::String::fromUTF8("Beyonc\xc3\xa9 & Co"));
    ASSERT_GE(server.requestCount(), 1);
    EXPECT_EQ(server.requests()[0].target, "/deezer/search/artist?q=Beyonc%C3%A9%20%26%20Co&limit=8");
}

TEST_F(ArtistTopSongsTest, networkSearchesFailToTheDefaultAnswer)
{
    server.clearRequests();
    EXPECT_FALSE(fetchDeezerArtistTopSong("N").found);
    EXPECT_FALSE(fetchBillboardArtistTopSong("N").found);
    EXPECT_EQ(server.requestCount(), 0) << "a one-letter artist asks nothing";

    // The artist is found here, but without the top list there is no song to report.
    server.setReply("/deezer/search/artist", 200, "{\"data\":[{\"id\":5,\"name\":\"Nova\"}]}");
    server.setReply("/deezer/artist/5/top", 500, "");
    EXPECT_FALSE(fetchDeezerArtistTopSong("Nova").found);
    server.setReply("/deezer/search/artist", 200, "not json");
    EXPECT_FALSE(fetchDeezerArtistTopSong("Nova").found);
    EXPECT_FALSE(fetchBillboardArtistTopSong("Nova").found);
}
