/*
 * Starts two lookups on one ReferenceSongLookup and checks that the callback hears only from the
 * newer one, although the older answer arrives later. The first name has to be asked for over HTTP
 * and its reply is held back 500 ms, while the second is answered from the local charts cache
 * without a request.
 */
#include "online/ChartFeedFixtures.h"
#include "online/ChartFeeds.h"
#include "online/ChartStore.h"
#include "online/MessageThreadWait.h"
#include "online/ReferenceSongLookup.h"

#include <gtest/gtest.h>

using namespace zarvik::test;

TEST(ReferenceSongLookup, aNewerRequestSupersedesAnOlderOneStillWaitingOnTheNetwork)
{
    LoopbackHttpServer server;
    pointChartFeedsAt(server);
    setChartFetchTimeoutForTesting(1000);
    ASSERT_TRUE(startWithChartsCache(
        R"({"fetchedMs":1,"hits":[{"title":"Local Song","artist":"Localist","region":"US","source":"Apple Music"}]})"));
    auto slow = cannedReply(200, billboardFeed("d", { { "Slow Song", "Slowpoke", "", 1 } }));
    slow.delayMs = 500; // inside the time-out: the older answer does arrive, late
    server.setReply(mirror1Path, slow);

    std::mutex lock;
    juce::StringArray delivered;
    {
        // Two threads, so that the second lookup can run while the first is still blocked on the
        // slow reply.
        juce::ThreadPool pool(2);
        ReferenceSongLookup lookup(pool);
        const auto record = [&](const ReferenceSong& song) {
            const std::lock_guard<std::mutex> hold(lock);
            delivered.add(song.display);
        };
        lookup.request("Slowpoke", record);
        // The first lookup must have reached the server before the second starts, or nothing would
        // be left to supersede.
        ASSERT_TRUE(server.waitForRequests(1, stateDeadlineMs));
        lookup.request("Localist", record);
        // Both jobs run to their end: the older one's answer arrives and must be dropped.
        ASSERT_TRUE(waitForPoolIdle(pool));
        EXPECT_EQ(server.requestCount(mirror1Path), 1) << "the newer reference needed no request";
    }
    EXPECT_EQ(delivered, juce::StringArray { "Local Song - Localist" });
    setChartFetchTimeoutForTesting(0);
}
