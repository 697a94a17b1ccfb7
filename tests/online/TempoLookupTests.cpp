/*
 * Checks the tempo lookup as a whole: a text is normalised, looked up in the cache, and only then
 * taken to the sites in turn until one gives a tempo. The fixture points all sites at one loopback
 * server and empties the cache, so request counts show which step answered. The tests also cover
 * the offline path, which shares that cache, and the HTTP helpers that follow redirects for the
 * site readers.
 */
#include "online/SongText.h"
#include "online/TempoLookup.h"
#include "online/TempoSiteFixtures.h"

#include <gtest/gtest.h>

using namespace zarvik::test;

namespace
{
struct TempoLookupTest : ::testing::Test
{
    LoopbackHttpServer server;
    void SetUp() override
    {
        pointTempoSitesAt(server);
        // The cache is shared by all lookups in the process; without the reset, a "Crazy Love"
        // stored by one test would answer in the next.
        resetTempoCache();
    }
    // Sums the four search paths only, so one full round over the sites counts as 4.
    int siteRequests() const
    {
        return server.requestCount(songBpmPath) + server.requestCount(bpmDatabasePath)
               + server.requestCount(tunebatPath) + server.requestCount(deezerSearchPath);
    }
};
} // namespace

TEST_F(TempoLookupTest, textsTooShortToMatchAskNothing)
{
    // Length is judged after normalising: "A!" shrinks to "a", and even the two letters of "ab"
    // are too few.
    for (const auto* text : { "A!", "  ", "ab", "" })
    {
        const auto result = lookupSongTempo(text);
        EXPECT_EQ(result.bpm, 0) << text;
        EXPECT_TRUE(result.source.isEmpty()) << text;
    }
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(TempoLookupTest, theFirstSiteThatAnswersIsCachedAndTheNextCallAsksNothing)
{
    // The first site replies properly but has no tempo, so the lookup must move on. The third
    // would offer 99, which may not be used or even asked for once the second has given 123.
    server.setReply(songBpmPath, 200, "<p>nothing here</p>");
    server.setReply(bpmDatabasePath, 200, bpmDatabasePage({ { "Someone", "Crazy Love", "", "123" } }));
    server.setReply(tunebatPath, 200, tunebatReply({ { "Crazy Love", "Someone", 99 } }));

    const auto first = lookupSongTempo("  Crazy Love  ");
    EXPECT_EQ(first.bpm, 123);
    EXPECT_EQ(first.source, "BPM Database");
    EXPECT_EQ(first.matchedTitle, "Crazy Love - Someone");
    EXPECT_EQ(server.requestCount(tunebatPath), 0);
    EXPECT_EQ(server.requestCount(deezerSearchPath), 0);
    // The cache is keyed by the normalised text, without the outer blanks and capitals of the
    // query.
    EXPECT_EQ(findCachedTempo("crazy love").source, "BPM Database");

    const int asked = server.requestCount();
    // Both spellings normalise to "crazy love" and so find the same entry, online and offline
    // alike.
    for (const auto* sameSong : { "Crazy Love", "CRAZY, love!" })
    {
        const auto again = lookupSongTempo(sameSong);
        EXPECT_EQ(again.bpm, 123) << sameSong;
        EXPECT_EQ(again.source, "BPM Database") << sameSong;
        EXPECT_EQ(again.matchedTitle, "Crazy Love - Someone") << sameSong;
        EXPECT_EQ(lookupSongTempoOffline(sameSong).bpm, 123) << sameSong;
    }
    EXPECT_EQ(server.requestCount(), asked) << "the cache answered";
}

TEST_F(TempoLookupTest, whenEverySiteFailsNothingIsFoundOrCachedAndTheSitesAreAskedAgain)
{
    // Four different failures: a refusing status, a table without rows, a body that is not JSON
    // and a server error. None may stop the round.
    server.setReply(songBpmPath, 429, "slow down");
    server.setReply(bpmDatabasePath, 200, "<table></table>");
    server.setReply(tunebatPath, 200, "not json");
    server.setReply(deezerSearchPath, 500, "");

    const auto result = lookupSongTempo("Crazy Love");
    EXPECT_EQ(result.bpm, 0);
    EXPECT_TRUE(result.source.isEmpty());
    EXPECT_TRUE(result.matchedTitle.isEmpty());
    EXPECT_EQ(siteRequests(), 4) << "each site asked once, in turn";
    EXPECT_EQ(findCachedTempo("crazy love").bpm, 0);

    // A miss is not remembered, so the second call makes another full round and the total goes
    // from 4 to 8.
    EXPECT_EQ(lookupSongTempo("Crazy Love").bpm, 0);
    EXPECT_EQ(siteRequests(), 8);
}

TEST_F(TempoLookupTest, offlineAnswersComeFromTheCacheThenTheHintTableWithoutRequests)
{
    const auto local = lookupSongTempoOffline("  my song 140 ");
    EXPECT_EQ(local.bpm, 140);
    EXPECT_EQ(local.source, "local");
    EXPECT_EQ(local.matchedTitle, "my song 140");
    EXPECT_EQ(findCachedTempo("my song 140").bpm, 140);
    // The offline answer was stored, and an online lookup takes it from the cache instead of
    // asking the sites.
    EXPECT_EQ(lookupSongTempo("My Song 140").source, "local");

    // A stored tempo is clamped in the cache only.
    storeCachedTempo("fast song", { 250, "local", "Fast Song" });
    // 250 was stored and 200 comes back, the upper end of the clamp.
    EXPECT_EQ(lookupSongTempoOffline("Fast Song").bpm, 200);
    // An empty key or a tempo of 0 is not kept, so neither can later pass for a found song.
    storeCachedTempo("", { 120, "local", "x" });
    storeCachedTempo("no tempo", { 0, "local", "x" });
    EXPECT_EQ(findCachedTempo("").bpm, 0);
    EXPECT_EQ(findCachedTempo("no tempo").bpm, 0);
    EXPECT_EQ(lookupSongTempoOffline("Unknown Tune").bpm, 0);
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(TempoLookupTest, fetchesFollowFiveRedirectsByHandAsGetsWithTheSameHeaders)
{
    // Six redirects in a row: the sixth is handed back as it came.
    for (int hop = 0; hop < 6; ++hop)
    {
        CannedReply redirect;
        redirect.status = 302;
        redirect.body = "moved";
        redirect.headers.add("Location: " + server.baseUrl() + "/hop" + juce::String(hop + 1));
        server.setReply("/hop" + juce::String(hop), redirect);
    }
    // The first request plus five followed redirects make six requests, /hop0 to /hop5. The reply
    // of /hop5 is returned with its target unvisited, and the url field names the page that sent
    // it.
    const auto stopped = httpGet(juce::URL(server.baseUrl() + "/hop0"), "X-Test: 1\r\n");
    EXPECT_EQ(stopped.status, 302);
    EXPECT_EQ(stopped.location, server.baseUrl() + "/hop6");
    EXPECT_EQ(stopped.url, server.baseUrl() + "/hop5");
    EXPECT_EQ(server.requestCount("/hop6"), 0);
    const auto hops = server.requests();
    ASSERT_EQ(hops.size(), 6u);
    // The last hop is checked because the extra header has to survive every redirect before it.
    EXPECT_EQ(hops[5].header("X-Test"), "1");
    EXPECT_TRUE(hops[5].header("User-Agent").contains("Safari"));

    server.clearRequests();
    // /hop4 still redirects here from the loop above, so the POST meets exactly one redirect
    // before it arrives.
    server.setReply("/hop5", 200, "arrived");
    const auto posted = httpPost(juce::URL(server.baseUrl() + "/hop4").withParameter("query", "a b"), {});
    EXPECT_EQ(posted.status, 200);
    EXPECT_EQ(posted.body, "arrived");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].body, "query=a%20b");
    EXPECT_EQ(requests[1].method, "GET") << "the form body is not sent again";
    EXPECT_TRUE(requests[1].body.isEmpty());

    // Without a connection the status is 0, which no real HTTP reply carries, and the url stays
    // the one asked for.
    const auto unreachable = httpGet(juce::URL("http://127.0.0.1:9/x?y=1"), {});
    EXPECT_EQ(unreachable.status, 0);
    EXPECT_TRUE(unreachable.body.isEmpty());
    EXPECT_EQ(unreachable.url, "http://127.0.0.1:9/x?y=1");
}

TEST(TempoRedirects, locationsResolveAgainstTheSiteRoot)
{
    // "next" seen at /a/b becomes /next and not /a/next, as the path of the current page is
    // dropped. A location starting with "//" takes only the scheme from the current page, and
    // blanks around a full address are trimmed.
    const struct
    {
        const char* current;
        const char* location;
        const char* resolved;
    } cases[] = {
        { "http://127.0.0.1:8080/a/b?q=1", "/x", "http://127.0.0.1/x" },
        { "https://site.example/a/b", "next", "https://site.example/next" },
        { "https://site.example/a", " https://other.example/y ", "https://other.example/y" },
        { "https://site.example/a", "//cdn.example/z", "https://cdn.example/z" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolveRedirectUrl(c.current, c.location), c.resolved) << c.location;
}
