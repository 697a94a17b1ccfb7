/*
 * Follows the chart store through a refresh: whether the cache is old enough to fetch, which feeds
 * are asked, how their rows are merged, and what ends up in memory and in the cache file. The
 * store is a single shared object, so the fixture resets it to act as a new process, while the
 * cache file stays on disk between such resets. Tests therefore write or delete the file first,
 * reset, set the server's replies and then refresh. Request counts show whether the network was
 * used at all, which the resulting charts alone can't tell.
 */
#include "online/ChartFeedFixtures.h"
#include "online/ChartFeeds.h"
#include "online/ChartStore.h"
#include "style/GenreFolders.h"

#include <gtest/gtest.h>

using namespace zarvik::test;

namespace
{
constexpr int testTimeoutMs = 1000;
constexpr juce::int64 hourMs = 3600000;

// Lists each address a refresh may ask, so a test can answer all of them alike. The Apple Music
// paths come from the application's own table, so a feed added there is covered without a change
// here.
const juce::StringArray allFeedTargets()
{
    juce::StringArray targets { mirror1Path, mirror2Path };
    for (const auto& feed : appleMusicFeeds)
        targets.add(juce::String("/apple") + feed.path);
    targets.add(deezerChartTarget);
    return targets;
}

// The time stamp is text and goes in unquoted, which lets a test store numbers that no 64-bit
// integer holds. The hits are comma-separated objects without the brackets around them.
juce::String chartsJson(const juce::String& fetchedMs, const juce::String& hits, const juce::String& numberOne)
{
    return "{\"fetchedMs\":" + fetchedMs + ",\"hits\":[" + hits + "],\"billboardUsNumberOne\":" + numberOne
           + "}";
}

const juce::String storedHit =
    R"({"title":"Old Song","artist":"Old Artist","region":"US","family":"hiphop","genre":"Hip-Hop/Rap","source":"Apple Music","chartDate":"d","rank":1})";
const juce::String storedNumberOne =
    R"({"ok":true,"title":"Old Song","artist":"Old Artist","family":"hiphop","source":"Billboard Hot 100","chartDate":"d"})";

struct ChartStoreTest : ::testing::Test
{
    LoopbackHttpServer server;
    // Bound before SetUp resets the store and used after it, so a reset must empty this object and
    // not replace it.
    ChartStore& store = ChartStore::instance();

    void SetUp() override
    {
        pointChartFeedsAt(server);
        setChartFetchTimeoutForTesting(testTimeoutMs);
        startFreshProcess();
    }
    void TearDown() override { setChartFetchTimeoutForTesting(0); }

    // Forgets what is held in memory and the requests recorded so far. The cache file and the
    // server's replies stay, so a caller that wants no cache has to delete the file first.
    void startFreshProcess()
    {
        ChartStore::resetForTesting();
        resetGenreFoldersForTesting();
        server.clearRequests();
    }

    void writeCache(const juce::String& text)
    {
        ASSERT_TRUE(ChartStore::cacheFile().getParentDirectory().createDirectory());
        ASSERT_TRUE(ChartStore::cacheFile().replaceWithText(text));
    }

    // A reply set afterwards for a single target replaces the one given here.
    void serveEveryFeed(const CannedReply& reply)
    {
        for (const auto& target : allFeedTargets())
            server.setReply(target, reply);
    }
};
} // namespace

TEST_F(ChartStoreTest, refreshStoresEveryFeedInOrderAndWritesTheGenreTopSongs)
{
    // The two sources credit Big Song as "Star Feat. Guest" and "Star feat Guest", and Us Pop as
    // "Singer" and "SINGER". The store has to see through case and the dot to treat them as the
    // same song.
    server.setReply(mirror1Path, 200,
                    billboardFeed("2024-05-04", { { "Big Song", "Star Feat. Guest", "", 1 }, { "Next Song", "Band", "", 2 } }));
    server.setReply(appleUsPath, 200,
                    appleMusicFeed("u", { { "Big Song", "Star feat Guest", "Hip-Hop/Rap|Music" }, { "Us Pop", "Singer", "Pop" } }));
    server.setReply(appleUkPath, 200, appleMusicFeed("u", { { "Uk Song", "Grime Act", "UK Garage" } }));
    server.setReply(deezerChartTarget, 200, deezerChart({ { "Us Pop", "SINGER", "Some Album" } }));

    EXPECT_TRUE(store.refresh());
    EXPECT_EQ(server.requestCount(mirror2Path), 0) << "mirror 1 gave the number one";
    // One mirror, eight Apple Music feeds and Deezer make 10. Six of the Apple Music feeds have no
    // reply set, and the refresh succeeds without them.
    EXPECT_EQ(server.requestCount(), 10);

    const auto entries = store.entries();
    ASSERT_EQ(entries.size(), 6u);
    // Billboard, Apple Music US, Apple Music UK, then Deezer. Songs that occur in two feeds keep
    // both rows.
    const juce::StringArray order { "Big Song", "Next Song", "Big Song", "Us Pop", "Uk Song", "Us Pop" };
    for (size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(entries[i].title, order[static_cast<int>(i)]);
    EXPECT_EQ(entries[0].family, "hiphop") << "the mirror row borrows the family of the same song";
    EXPECT_TRUE(entries[1].family.isEmpty());
    // The Deezer row's album title names no genre, so its family comes from the Apple Music row of
    // the same song.
    EXPECT_EQ(entries[5].family, "pop");
    EXPECT_EQ(store.numberOneSong().title, "Big Song");
    EXPECT_EQ(store.numberOneSong().source, "Billboard Hot 100");

    const auto text = ChartStore::cacheFile().loadFileAsString();
    EXPECT_FALSE(text.containsChar('\n'));
    EXPECT_TRUE(text.startsWith("{\"fetchedMs\": "));
    EXPECT_TRUE(text.contains(
        R"j({"title": "Big Song", "artist": "Star Feat. Guest", "region": "US", "family": "hiphop", "genre": "billboard-hot-100", "source": "Billboard Hot 100 (community mirror)", "chartDate": "2024-05-04", "rank": 1})j"));
    // The number one keeps the "pop" it was parsed with, although the entry for the same song has
    // borrowed "hiphop".
    EXPECT_TRUE(text.endsWith(
        R"j("billboardUsNumberOne": {"ok": true, "title": "Big Song", "artist": "Star Feat. Guest", "family": "pop", "source": "Billboard Hot 100", "chartDate": "2024-05-04"}})j"));

    const auto hiphop = juce::JSON::parse(genreTopSongsFile("hiphop").loadFileAsString());
    ASSERT_NE(hiphop["songs"].getArray(), nullptr);
    // Both rows of Big Song count, the mirror's only because it borrowed its family before the
    // genre files were written.
    EXPECT_EQ(hiphop["songs"].getArray()->size(), 2);
    EXPECT_TRUE(genreTopSongsFile("ukg").loadFileAsString().contains("Uk Song"));

    server.clearRequests();
    EXPECT_TRUE(store.refresh());
    EXPECT_EQ(server.requestCount(), 0) << "a second refresh within 15 minutes asks nothing";
}

TEST_F(ChartStoreTest, theSecondMirrorAndThenAppleMusicStandInForTheNumberOne)
{
    const auto mirrorRows = billboardFeed("d2", { { "Mirror Two Hit", "Duo", "", 1 } });
    const auto appleRows = appleMusicFeed("u", { { "Apple Hit", "Solo", "" } });
    // Apple Music has a song ready from the start, so the first half also shows that a working
    // mirror goes before it.
    server.setReply(appleUsPath, 200, appleRows);

    server.setReply(mirror2Path, 200, mirrorRows);
    EXPECT_TRUE(store.refresh());
    EXPECT_EQ(store.numberOneSong().title, "Mirror Two Hit");
    EXPECT_EQ(store.entries().front().title, "Mirror Two Hit");
    EXPECT_EQ(store.entries().front().chartDate, "d2");

    // Without this the cache just written would count as fresh, and the second refresh would ask
    // nothing.
    ASSERT_TRUE(ChartStore::cacheFile().deleteFile());
    startFreshProcess();
    // The body is still a valid chart, so it is the status that makes the store pass over this
    // mirror.
    server.setReply(mirror2Path, 500, mirrorRows);
    EXPECT_TRUE(store.refresh());
    const auto top = store.numberOneSong();
    EXPECT_TRUE(top.ok);
    EXPECT_EQ(top.title, "Apple Hit");
    EXPECT_EQ(top.artist, "Solo");
    EXPECT_EQ(top.family, "pop");
    EXPECT_EQ(top.source, "Apple Music US");
}

TEST_F(ChartStoreTest, aFailedFeedLeavesThePreviousChartsUntouched)
{
    // 19 hours is past the limit of 18, so each case really fetches before it falls back to the
    // stored charts.
    const auto cache = chartsJson(juce::String(juce::Time::currentTimeMillis() - 19 * hourMs), storedHit, storedNumberOne);
    CannedReply slow = cannedReply(200, billboardFeed("d", { { "New Song", "New Artist", "", 1 } }));
    slow.delayMs = testTimeoutMs * 3;
    CannedReply truncated = cannedReply(200, "{\"data\":[{\"song\":\"New");
    truncated.declaredLength = 4000;

    const struct
    {
        const char* name;
        CannedReply reply;
        bool onlyFirstMirror; // the rest answer 500, so one slow feed bounds the test's time
    } cases[] = {
        { "status 500", cannedReply(500, billboardFeed("d", { { "New Song", "New Artist", "", 1 } })), false },
        { "time-out", slow, true },
        { "empty body", cannedReply(200, ""), false },
        { "malformed body", cannedReply(200, "{\"data\": [ {\"song\": "), false },
        { "truncated body", truncated, false },
    };
    for (const auto& c : cases)
    {
        // The file is written before the reset, so the store can't answer from the charts of the
        // case before.
        writeCache(cache);
        startFreshProcess();
        serveEveryFeed(c.onlyFirstMirror ? cannedReply(500, "") : c.reply);
        if (c.onlyFirstMirror)
            server.setReply(mirror1Path, c.reply);

        EXPECT_TRUE(store.refresh()) << c.name << ": the old charts are still there";
        // This catches a rewrite with the same data too: the test's JSON has no space after a
        // colon, while the store writes one.
        EXPECT_EQ(ChartStore::cacheFile().loadFileAsString(), cache) << c.name;
        ASSERT_EQ(store.entries().size(), 1u) << c.name;
        EXPECT_EQ(store.entries().front().title, "Old Song") << c.name;
        // Proves that the feeds were asked. A cache wrongly taken as fresh would pass the checks
        // above as well.
        EXPECT_GE(server.requestCount(), 10) << c.name;
    }
}

TEST_F(ChartStoreTest, everyFeedFailingOnTheFirstRunStoresNothing)
{
    serveEveryFeed(cannedReply(500, ""));
    // False means there are no charts at all, neither new nor old. With old charts on disk the
    // same failures give true.
    EXPECT_FALSE(store.refresh());
    EXPECT_FALSE(ChartStore::cacheFile().exists());
    // Both mirrors, eight Apple Music feeds and Deezer: the second mirror is asked because the
    // first gave no number one.
    EXPECT_EQ(server.requestCount(), 11);
}

TEST_F(ChartStoreTest, onlyAMissingOrEighteenHourOldCacheIsFetchedAnew)
{
    server.setReply(mirror1Path, 200, billboardFeed("d", { { "New Song", "New Artist", "", 1 } }));
    const auto now = juce::Time::currentTimeMillis();
    // A little time passes before the refresh, so the 18-hour row is at the limit or just over it.
    // A stamp in the future has a negative age, which a plain test for "older than 18 hours" would
    // take as fresh. The last three lie outside the 64-bit range, which ends near 9.2e18.
    const struct
    {
        const char* name;
        juce::String fetchedMs;
        bool fetches;
    } cases[] = {
        { "17 hours old", juce::String(now - 17 * hourMs), false },
        { "18 hours old", juce::String(now - 18 * hourMs), true },
        { "never fetched", "0", true },
        // A damaged time stamp is no fresh one.
        { "a day ahead", juce::String(now + 24 * hourMs), true },
        { "far ahead", "1e300", true },
        { "far behind", "-1e300", true },
        { "twenty digits", "99999999999999999999", true },
    };
    for (const auto& c : cases)
    {
        writeCache(chartsJson(c.fetchedMs, storedHit, storedNumberOne));
        // Also ends the 15-minute pause between refreshes, which would otherwise silence the cases
        // after the first fetch.
        startFreshProcess();
        EXPECT_TRUE(store.refresh()) << c.name;
        EXPECT_EQ(server.requestCount() > 0, c.fetches) << c.name;
        EXPECT_EQ(store.entries().front().title, c.fetches ? "New Song" : "Old Song") << c.name;
    }
}

TEST_F(ChartStoreTest, chartClimateCountsTheGenreFamilysObservations)
{
    const auto hit = [](const char* title, const char* family, const char* source) {
        return juce::String("{\"title\":\"") + title + "\",\"artist\":\"A\",\"region\":\"US\",\"family\":\"" + family
               + "\",\"source\":\"" + source + "\",\"rank\":1}";
    };
    // Of the five hiphop rows three count: Hand Edited has no source and the last has no title.
    // The stamp of 1 shows that the climate is read from an expired cache without a refresh.
    writeCache(chartsJson("1", juce::StringArray { hit("One", "hiphop", "Apple Music"), hit("Two", "hiphop", "Deezer"),
                                                 hit("Three", "hiphop", "Apple Music"), hit("Four", "pop", "Apple Music"),
                                                 hit("Hand Edited", "hiphop", ""), hit("", "hiphop", "Apple Music") }
                                  .joinIntoString(","),
                          "{}"));

    const struct
    {
        const char* genre;
        int count;
        const char* family;
        const char* summary;
    } cases[] = {
        { "Hip Hop", 3, "hiphop", "3 chart observations; metadata only" },
        { "pop", 1, "pop", "1 chart observations; metadata only" },
        { "rock", 0, "rock", "No verified chart coverage for this genre" },
        { "polka", 0, "", "No verified chart coverage for this genre" },
    };
    for (const auto& c : cases)
    {
        const auto climate = store.climateForGenre(c.genre);
        EXPECT_EQ(climate.topSongCount, c.count) << c.genre;
        EXPECT_EQ(climate.family, c.family) << c.genre;
        EXPECT_EQ(climate.summary, c.summary) << c.genre;
        // Counting songs says nothing about their sound, so even with 3 observations valid stays
        // false and energy keeps its default.
        EXPECT_FALSE(climate.valid) << c.genre;
        EXPECT_EQ(climate.energy, ChartClimate().energy) << c.genre;
    }
    EXPECT_EQ(store.entries().size(), 5u) << "the untitled hit is dropped, the one without source kept";
}
