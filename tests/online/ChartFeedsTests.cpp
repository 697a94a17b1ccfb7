/*
 * Checks the two halves of reading a chart: fetching its text over HTTP and turning that text into
 * entries. The fixture tests run against a loopback server and cover redirects, failures and one
 * full pass from address to parsed row for each kind of feed. The plain tests hand JSON straight
 * to the readers, with no server. The halves meet at the empty text: a failed fetch returns it,
 * and the readers make no rows of it, so a caller needs no separate error path.
 */
#include "online/ChartFeeds.h"
#include "online/ChartFeedFixtures.h"

#include <gtest/gtest.h>

using namespace zarvik::test;

namespace
{
constexpr int testTimeoutMs = 1000;

struct ChartFeedsTest : ::testing::Test
{
    LoopbackHttpServer server;
    void SetUp() override
    {
        pointChartFeedsAt(server);
        setChartFetchTimeoutForTesting(testTimeoutMs);
    }
    // The time-out is set through a free function and outlives the fixture, so it isn't left at
    // this test's value.
    void TearDown() override { setChartFetchTimeoutForTesting(0); }
    juce::String url(const juce::String& target) const { return server.baseUrl() + target; }

    // prefix0 redirects to prefix1 and so on; prefix<hops> answers "{}".
    void redirectChain(const juce::String& prefix, int hops)
    {
        // With "/hop" and 4 the redirects are /hop0 to /hop3, and /hop4 holds the body. Location
        // is a path without a host, so the client has to resolve it against the server it asked.
        for (int hop = 0; hop < hops; ++hop)
        {
            CannedReply redirect;
            redirect.status = 302;
            redirect.headers.add("Location: " + prefix + juce::String(hop + 1));
            server.setReply(prefix + juce::String(hop), redirect);
        }
        server.setReply(prefix + juce::String(hops), 200, "{}");
    }
};
} // namespace

TEST_F(ChartFeedsTest, fetchSendsTheChartHeadersAndFollowsUpToFourRedirects)
{
    // Four redirects are the most that are still followed; the next test shows five being refused.
    redirectChain("/hop", 4);
    EXPECT_EQ(fetchChartText(url("/hop0")), "{}");
    // This is the request to /hop0, so the headers are checked on the first request and not on the
    // redirected ones.
    const auto first = server.requests().front();
    EXPECT_EQ(first.method, "GET");
    EXPECT_EQ(first.header("User-Agent"), "ZARVIKTrelm/2.0 (chart study)");
    EXPECT_EQ(first.header("Accept"), "application/json");
}

TEST_F(ChartFeedsTest, everyFailedFetchGivesAnEmptyText)
{
    CannedReply slow;
    slow.body = "{}";
    // Three times the time-out, 3000 ms against 1000, so a slow test machine can't turn this case
    // into a success.
    slow.delayMs = testTimeoutMs * 3;
    CannedReply oversized;
    oversized.body = "{}";
    // 2 MiB is 2 * 1024 * 1024 = 2097152 bytes, so the declared length is one byte over the limit.
    oversized.declaredLength = 2097153;
    CannedReply truncated;
    truncated.body = "{\"data\":[";
    // Only 9 of the 4000 announced bytes arrive. The partial text must not be returned as if it
    // were the whole feed.
    truncated.declaredLength = 4000;
    // /loop5 does answer "{}", so an empty result can only come from the limit on redirects.
    redirectChain("/loop", 5);

    struct Case
    {
        const char* name;
        CannedReply reply;
    };
    // Both status cases carry valid JSON, which shows that the status alone is enough to reject a
    // reply.
    const Case cases[] = {
        { "status 500", cannedReply(500, "{\"data\":[]}") },
        { "status 404 with a JSON body", cannedReply(404, "{\"data\":[]}") },
        { "slower than the time-out", slow },
        { "declared length over 2 MiB", oversized },
        { "transfer cut short", truncated },
        { "empty body", cannedReply(200, "") },
    };
    for (const auto& c : cases)
    {
        server.setReply("/case", c.reply);
        EXPECT_TRUE(fetchChartText(url("/case")).isEmpty()) << c.name;
    }
    EXPECT_TRUE(fetchChartText(url("/loop0")).isEmpty()) << "five redirects";
    EXPECT_TRUE(fetchChartText("http://127.0.0.1:9/recent.json").isEmpty()) << "no connection";
}

TEST_F(ChartFeedsTest, eachReaderParsesItsFeedFetchedFromTheServer)
{
    // The rank 1 row comes second, which tells feed order from rank order: the entries keep the
    // feed's order, while the number one is found by its rank.
    server.setReply(mirror1Path, 200,
                    billboardFeed("2024-05-04", { { "Second Song", "Artist Two", "", 2 }, { "Top Song", "Artist One", "", 1 } }));
    server.setReply(appleUkPath, 200,
                    appleMusicFeed("2024-05-03T10:00:00-07:00",
                                   { { "Uk Tune", "Uk Artist", "Hip-Hop/Rap|Music" }, { "", "Nobody", "Pop" },
                                     { "Third", "Someone", "Afro House" } }));
    server.setReply(deezerChartTarget, 200, deezerChart({ { "Global Hit", "World Artist", "Album Title" } }));
    const auto addresses = chartFeedAddresses();

    std::vector<ChartEntry> billboard;
    const auto mirrorText = fetchChartText(billboardMirrorUrl(addresses.billboardMirror1));
    parseBillboardEntries(mirrorText, billboard);
    ASSERT_EQ(billboard.size(), 2u);
    EXPECT_EQ(billboard[0].title, "Second Song");
    EXPECT_EQ(billboard[0].artist, "Artist Two");
    EXPECT_EQ(billboard[0].region, "US");
    EXPECT_EQ(billboard[0].genre, "billboard-hot-100");
    EXPECT_EQ(billboard[0].source, "Billboard Hot 100 (community mirror)");
    EXPECT_EQ(billboard[0].chartDate, "2024-05-04");
    EXPECT_EQ(billboard[0].rank, 2);
    // The mirror feed has no genre, so the entry's family stays empty. The number one below gets
    // "pop" instead, because its title names no genre.
    EXPECT_TRUE(billboard[0].family.isEmpty());

    const auto top = parseBillboardNumberOne(mirrorText);
    EXPECT_TRUE(top.ok);
    EXPECT_EQ(top.title, "Top Song");
    EXPECT_EQ(top.artist, "Artist One");
    EXPECT_EQ(top.family, "pop");
    EXPECT_EQ(top.source, "Billboard Hot 100");
    EXPECT_EQ(top.chartDate, "2024-05-04");

    std::vector<ChartEntry> apple;
    // Index 1 is the UK feed, the one answered above. The caller passes the region in, as the
    // feed's JSON doesn't carry it.
    parseAppleMusicFeed(fetchChartText(addresses.appleMusic + appleMusicFeeds[1].path), appleMusicFeeds[1].region, apple);
    ASSERT_EQ(apple.size(), 2u);
    // The feed lists two genre names, which are joined with a space.
    EXPECT_EQ(apple[0].genre, "Hip-Hop/Rap Music");
    EXPECT_EQ(apple[0].family, "hiphop");
    EXPECT_EQ(apple[0].region, "UK");
    EXPECT_EQ(apple[0].source, "Apple Music");
    EXPECT_EQ(apple[0].chartDate, "2024-05-03T10:00:00-07:00");
    EXPECT_EQ(apple[0].rank, 1);
    EXPECT_EQ(apple[1].title, "Third");
    EXPECT_EQ(apple[1].rank, 3) << "a skipped result keeps its place in the numbering";
    EXPECT_EQ(apple[1].family, "afrobeats");

    std::vector<ChartEntry> deezer;
    parseDeezerChart(fetchChartText(addresses.deezer + deezerChartPath), deezer);
    ASSERT_EQ(deezer.size(), 1u);
    EXPECT_EQ(deezer[0].title, "Global Hit");
    EXPECT_EQ(deezer[0].artist, "World Artist");
    EXPECT_EQ(deezer[0].region, "global");
    EXPECT_EQ(deezer[0].genre, "Album Title");
    EXPECT_EQ(deezer[0].source, "Deezer");
    EXPECT_TRUE(deezer[0].chartDate.isEmpty());
    // Deezer rows get no rank, and 0 stands for that. Their genre is the album title, so it need
    // not name a genre at all.
    EXPECT_EQ(deezer[0].rank, 0);
}

TEST(ChartFeedReaders, billboardRowsPreferSongOverNameAndSkipUntitledRows)
{
    // The third row has an empty song and no name, so no title is left and it is dropped. By Song
    // has no rank field, which gives 0 here, unlike the 999 of the artist search.
    std::vector<ChartEntry> rows;
    parseBillboardEntries(R"({"date":"d","data":[{"song":"By Song","name":"By Name","artist":"A"},
                             {"name":"Only Name","artist":"B","this_week":7},{"song":"","artist":"C"}]})",
                          rows);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].title, "By Song");
    EXPECT_EQ(rows[0].rank, 0);
    EXPECT_EQ(rows[1].title, "Only Name");
    EXPECT_EQ(rows[1].rank, 7);
}

TEST(ChartFeedReaders, billboardNumberOneIsTheRankOneRowElseTheFirstRow)
{
    // A row's rank may stand in this_week or in rank; the second row is found through the latter.
    const auto byRank = parseBillboardNumberOne(R"({"data":[{"song":"Two","this_week":2},{"song":"One","rank":1}]})");
    EXPECT_EQ(byRank.title, "One");
    // No row has rank 1, so the first is taken in spite of its rank 3. Its title supplies the
    // family "lofi".
    const auto first = parseBillboardNumberOne(R"({"data":[{"song":"Lofi Nights","artist":"X","this_week":3},
                                                            {"song":"Other","this_week":4}]})");
    EXPECT_TRUE(first.ok);
    EXPECT_EQ(first.title, "Lofi Nights");
    EXPECT_EQ(first.family, "lofi");
    EXPECT_FALSE(parseBillboardNumberOne(R"({"date":"d","data":[]})").ok);
}

TEST(ChartFeedReaders, textsThatAreNotTheExpectedJsonGiveNoRows)
{
    // The last three texts are valid JSON of the wrong shape: a list at the top, a feed without
    // results, and an object where the list of rows belongs.
    for (const juce::String text : { "", "not json", "{\"data\":", "[1,2]", "{\"feed\":{}}", "{\"data\":{}}" })
    {
        std::vector<ChartEntry> rows;
        parseBillboardEntries(text, rows);
        parseAppleMusicFeed(text, "US", rows);
        parseDeezerChart(text, rows);
        EXPECT_TRUE(rows.empty()) << text;
        EXPECT_FALSE(parseBillboardNumberOne(text).ok) << text;
    }
}

TEST(ChartFeedReaders, genreFamilyFollowsTheKeywordOrder)
{
    // The first keyword that fits wins, so the order of the checks is part of the result.
    // "Electronic Dance" is house because dance comes before electronic, "Afro House" is afrobeats
    // before it is house, and "Dancehall" must be tried before the dance it contains. A text with
    // no keyword gives an empty family.
    const struct
    {
        const char* text;
        const char* family;
    } cases[] = {
        { "R&B/Soul", "rnb" },        { "Hip-Hop/Rap", "hiphop" }, { "K-Pop", "pop" },
        { "Dance", "house" },         { "Electronic Dance", "house" }, { "Electronic", "edm" },
        { "Trap", "hiphop" },         { "808 Mafia", "trap" },     { "Lo-Fi", "lofi" },
        { "Lo Fi", "lofi" },          { "Afro House", "afrobeats" }, { "Amapiano Log Drum", "amapiano" },
        { "Musica Latina", "reggaeton" }, { "UK Garage", "ukg" },   { "Bluegrass", "country" },
        { "Heavy Metal", "rock" },    { "Gospel", "gospel" },      { "Smooth Jazz", "jazz" },
        { "Jersey Club", "jersey" },  { "Drill", "drill" },        { "Phonk", "phonk" },
        { "Dancehall", "dancehall" }, { "Classical", "" },         { "", "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(genreFamilyForText(c.text), c.family) << c.text;
}
