/*
 * Checks the readers of the single tempo sites and the text helpers they rest on. Each reader
 * sends a search, rejects challenge pages, and returns the tempo, source and title of the best
 * match, or a tempo of 0. The helpers come first: the match score decides between candidates, and
 * the number search limits what counts as a tempo. The site tests then set a canned reply, call
 * one reader directly, without the cache, and inspect the request it made.
 */
#include "online/SongText.h"
#include "online/TempoSiteFixtures.h"
#include "online/TempoSites.h"

#include <gtest/gtest.h>

using namespace zarvik::test;

TEST(TempoSiteText, matchScoresRankExactContainedAndWordMatches)
{
    // The scores fit a base for the kind of match plus a length: 1010 is 1000 plus the 10
    // characters of an exact match, 704 is 700 plus the 4 of a query found inside the candidate,
    // and 510 is 500 plus the 10 of a candidate found inside the query. When only words are
    // shared, a query with all its words found (420) ranks above one with a word left over (220).
    // The rows with 0 show that a short overlap such as "one" or "ab" counts for nothing.
    const struct
    {
        const char* query;
        const char* candidate;
        int score;
    } cases[] = {
        { "crazy love", "crazy love", 1010 },
        { "love", "love story", 704 },
        { "love story remix", "love story", 510 },
        { "crazy love", "crazy in love", 420 },
        { "crazy love baby", "crazy in love", 220 },
        { "the one", "one", 0 },
        { "", "one", 0 },
        { "ab cd", "ab ef", 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(songMatchScore(c.query, c.candidate), c.score) << c.query << " / " << c.candidate;
}

TEST(TempoSiteText, tempoNumbersElementTextAndChallengesAreRecognised)
{
    // 45 is too low for a tempo and is passed over, and the first number in range wins, so 140 is
    // not reached.
    EXPECT_EQ(findTempoNumber("x 45 then 128 and 140", 0), 128);
    EXPECT_EQ(findTempoNumber("1280 and 99", 0), 99) << "a longer run is no tempo";
    // Index 7 falls on the 2, so the run read is "28", which is too low. The digit before the
    // start index is not looked at.
    EXPECT_EQ(findTempoNumber("tempo 128", 7), 0) << "the run starts at the start index";
    EXPECT_EQ(findTempoNumber(juce::String::repeatedString("x", 800) + "128", 0), 0) << "beyond 800 characters";
    // Only "12" of the number lies within the 800 characters, and that is too low. In the next
    // check the two digits of 95 fill the last two places and are accepted.
    EXPECT_EQ(findTempoNumber(juce::String::repeatedString("x", 798) + "128", 0), 0) << "cut by the window end";
    EXPECT_EQ(findTempoNumber(juce::String::repeatedString("x", 798) + "95", 0), 95);

    EXPECT_EQ(htmlElementText("<td class=title><a href=x>Song &amp; Dance</a></td>", 0), "Song & Dance");
    // Entities are decoded to plain characters: both dashes become a hyphen and the fixed space an
    // ordinary one, so titles can be compared as text.
    EXPECT_EQ(htmlElementText("<p> A&ndash;B&mdash;C&nbsp;D </p>", 0), "A-B-C D");
    EXPECT_EQ(htmlElementText("no tags", 0), "");

    // These three statuses are enough by themselves, whatever the body says; with status 200 the
    // body has to give the challenge away, in capitals or not.
    EXPECT_TRUE(isBotChallenge(429, "ok"));
    EXPECT_TRUE(isBotChallenge(403, ""));
    EXPECT_TRUE(isBotChallenge(503, ""));
    EXPECT_TRUE(isBotChallenge(200, "<script src=/cdn-cgi/challenge-platform/x>"));
    EXPECT_TRUE(isBotChallenge(200, "<title>JUST A MOMENT...</title>"));
    EXPECT_FALSE(isBotChallenge(200, "<html>fine</html>"));
}

namespace
{
struct TempoSitesTest : ::testing::Test
{
    LoopbackHttpServer server;
    void SetUp() override { pointTempoSitesAt(server); }

    // Runs a reader with the query as typed and in normalised form, which must belong together:
    // the requests carry the typed text, and matching needs the normalised one.
    TempoLookupResult ask(TempoLookupResult (*reader)(const juce::String&, const juce::String&),
                          const juce::String& query)
    {
        return reader(query, normaliseSongText(query));
    }
};

void expectResult(const TempoLookupResult& result, int bpm, const juce::String& source, const juce::String& title,
                  const juce::String& name)
{
    EXPECT_EQ(result.bpm, bpm) << name;
    EXPECT_EQ(result.source, source) << name;
    EXPECT_EQ(result.matchedTitle, title) << name;
}
} // namespace

TEST_F(TempoSitesTest, songBpmPostsTheSearchAndReadsTheTempoAfterTheMarker)
{
    // The 45 after the marker is out of range, so the reader goes on to 128. The title is cut out
    // of the page title, without the phrase before it and the site name after it.
    server.setReply(songBpmPath, 200,
                    songBpmPage("Song tempo - BPM and key for Crazy Love by Someone | SongBPM", " 45 BPM ... 128 "));
    expectResult(lookupSongBpmSite("Crazy Love"), 128, "SongBPM", "Crazy Love by Someone", "title phrase");

    const auto request = server.requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, songBpmPath);
    // The search travels in the body as a form field, so the request target stays the bare path.
    EXPECT_EQ(request.body, "query=Crazy%20Love");
    EXPECT_EQ(request.header("Origin"), server.baseUrl());
    EXPECT_EQ(request.header("Referer"), server.baseUrl() + "/");
    EXPECT_TRUE(request.header("User-Agent").startsWith("Mozilla/5.0"));
    EXPECT_EQ(request.header("Accept-Language"), "en-US,en;q=0.9");

    // This page has no BPM element, and the tempo is found after the sentence about the song's
    // tempo instead. Its title lacks the expected phrase, so the query is returned as the title,
    // with its blanks untouched.
    server.setReply(songBpmPath, 200, "<title>Other</title><p>The song has a tempo of 97 beats</p>");
    expectResult(lookupSongBpmSite("  Some Song "), 97, "SongBPM", "  Some Song ", "second marker, query as title");

    struct Case
    {
        const char* name;
        CannedReply reply;
    };
    // The first two pages hold a marker and a valid 128, so only the status or the challenge text
    // can be the reason to reject them. In the third the number is there but the marker is not.
    const Case nothing[] = {
        { "status 429", cannedReply(429, songBpmPage("x", "128")) },
        { "challenge page", cannedReply(200, songBpmPage("x", "128 challenge-platform")) },
        { "no marker", cannedReply(200, "<p>128</p>") },
        { "no number in range", cannedReply(200, songBpmPage("x", "45 and 300")) },
        { "empty", cannedReply(200, "") },
    };
    for (const auto& c : nothing)
    {
        server.setReply(songBpmPath, c.reply);
        EXPECT_EQ(lookupSongBpmSite("Crazy Love").bpm, 0) << c.name;
    }
}

TEST_F(TempoSitesTest, bpmDatabasePrefersTheOriginalMixAndKeepsTheFirstOfEqualRows)
{
    struct Case
    {
        const char* name;
        std::vector<BpmDatabaseRow> rows;
        int bpm;
    };
    // All good rows name the same song, so the mix decides: "-" ranks above Acoustic, which ranks
    // above Radio Edit and Club Mix, while Live and Acoustic are equal and the first stays. The
    // row with no mix cell must yield 90, not the mix or tempo of the row after it. A tempo of 250
    // removes its row, which leaves the 99 of the Remix.
    const Case cases[] = {
        { "plain row beats acoustic and edits",
          { { "Someone", "Crazy Love", "Radio Edit", "100" },
            { "Someone", "Crazy Love", "Acoustic", "110" },
            { "Someone", "Crazy Love", "-", "120" } },
          120 },
        { "acoustic beats a club mix", { { "Someone", "Crazy Love", "Club Mix", "100" }, { "Someone", "Crazy Love", "Acoustic", "110" } }, 110 },
        { "equal scores keep the first", { { "Someone", "Crazy Love", "Live", "101" }, { "Someone", "Crazy Love", "Acoustic", "111" } }, 101 },
        { "a row without a mix keeps its own tempo",
          { { "Someone", "Crazy Love", "", "90" }, { "Someone", "Crazy Love", "Club Mix", "130" } },
          90 },
        { "tempo out of range skips the row", { { "Someone", "Crazy Love", "--", "250" }, { "Someone", "Crazy Love", "Remix", "99" } }, 99 },
        { "weak matches give nothing", { { "Other", "Unrelated Tune", "", "120" } }, 0 },
    };
    for (const auto& c : cases)
    {
        server.setReply(bpmDatabasePath, 200, bpmDatabasePage(c.rows));
        const auto result = ask(lookupBpmDatabase, "Crazy Love");
        EXPECT_EQ(result.bpm, c.bpm) << c.name;
        if (c.bpm > 0)
        {
            EXPECT_EQ(result.source, "BPM Database") << c.name;
            EXPECT_EQ(result.matchedTitle, "Crazy Love - Someone") << c.name;
        }
    }
    // The requests of all cases are still listed; the first one will do, because every case sends
    // the same query.
    const auto request = server.requests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/music/search/?q=Crazy%20Love");
    EXPECT_EQ(request.header("Referer"), server.baseUrl() + "/");

    // The page holds a perfect match, so the result of 0 comes from the status alone.
    server.setReply(bpmDatabasePath, 503, bpmDatabasePage({ { "Someone", "Crazy Love", "", "120" } }));
    EXPECT_EQ(ask(lookupBpmDatabase, "Crazy Love").bpm, 0) << "challenge";
}

TEST_F(TempoSitesTest, tunebatRoundsHalvesToEvenAndSkipsTemposOutOfRange)
{
    struct Case
    {
        const char* name;
        std::vector<TunebatItem> items;
        int bpm;
    };
    // Ties go to the even neighbour, so 127.5 gives 128 but 126.5 gives 126; ordinary rounding
    // would give 127 for the second. In the third case 59.4 is below the range, so its exact title
    // does not help, and the weaker match with 90.2 gives 90.
    const Case cases[] = {
        { "127.5 rounds up to even", { { "Crazy Love", "Someone", 127.5 } }, 128 },
        { "126.5 rounds down to even", { { "Crazy Love", "Someone", 126.5 } }, 126 },
        { "59.4 is skipped", { { "Crazy Love", "Someone", 59.4 }, { "Crazy Love Live", "Someone", 90.2 } }, 90 },
        { "equal scores keep the first", { { "Crazy Love", "Someone", 100 }, { "Crazy Love", "Someone", 140 } }, 100 },
        { "the better match wins", { { "Crazy", "Someone", 100 }, { "Crazy Love", "Someone", 140 } }, 140 },
        { "weak matches give nothing", { { "Other Song", "Nobody", 100 } }, 0 },
    };
    for (const auto& c : cases)
    {
        server.setReply(tunebatPath, 200, tunebatReply(c.items));
        const auto result = ask(lookupTunebat, "Crazy Love");
        EXPECT_EQ(result.bpm, c.bpm) << c.name;
        // The source stays empty when nothing matched, so a caller cannot see a site name beside a
        // tempo of 0.
        EXPECT_EQ(result.source, c.bpm > 0 ? "Tunebat" : "") << c.name;
    }
    const auto request = server.requests().front();
    EXPECT_EQ(request.target, "/api/tracks/search?term=Crazy%20Love");
    EXPECT_EQ(request.header("Accept"), "application/json, text/plain, */*");
    EXPECT_EQ(request.header("Origin"), server.baseUrl());

    server.setReply(tunebatPath, 200, "{\"data\":{\"items\":[]}}");
    EXPECT_EQ(ask(lookupTunebat, "Crazy Love").bpm, 0) << "no items";
}

TEST_F(TempoSitesTest, deezerAsksTrackTemposOnlyForTheFirstFiveGoodMatches)
{
    // The limit of five counts entries of the reply, weak ones included: "Unrelated" uses up a
    // place, so entry 6 is left out although its title is exact.
    server.setReply(deezerSearchPath, 200,
                    deezerSearchReply({ { "1", "Unrelated", "Nobody" },
                                        { "2", "Crazy Love", "Someone" },
                                        { "3", "Crazy Love (Live)", "Someone" },
                                        { "4", "Crazy Love", "Someone" },
                                        { "5", "Crazy Love", "Someone" },
                                        { "6", "Crazy Love", "Someone" } }));
    // Entry 2 has an exact title but a tempo of 0, and entry 4 cannot be parsed. Both drop out,
    // and the choice is between 120.5 from entry 3 and 99 from entry 5.
    server.setReply("/track/2", 200, "{\"bpm\":0}");
    server.setReply("/track/3", 200, "{\"bpm\":120.5}");
    server.setReply("/track/4", 200, "not json");
    server.setReply("/track/5", 404, "{\"bpm\":99}");
    server.setReply("/track/6", 200, "{\"bpm\":100}");

    const auto result = ask(lookupDeezerTempo, "Crazy Love");
    // Entry 5 scores higher than entry 3 (an exact title); the status of its reply is not
    // what counts, its tempo is.
    expectResult(result, 99, "Deezer", "Crazy Love", "best of five");
    EXPECT_EQ(server.requests().front().target, "/search?q=Crazy%20Love&limit=8");
    EXPECT_EQ(server.requestCount("/track/1"), 0) << "a weak match gets no track request";
    EXPECT_EQ(server.requestCount("/track/6"), 0) << "the sixth entry is never considered";
    EXPECT_EQ(server.requestCount("/track/5"), 1);

    // The reply for track 3 is still set from above. Now the only candidate, it shows that a title
    // containing the query is good enough, and that 120.5 is rounded to the even 120.
    server.setReply(deezerSearchPath, 200, deezerSearchReply({ { "3", "Crazy Love (Live)", "Someone" } }));
    expectResult(ask(lookupDeezerTempo, "Crazy Love"), 120, "Deezer", "Crazy Love (Live)", "half to even");
}
