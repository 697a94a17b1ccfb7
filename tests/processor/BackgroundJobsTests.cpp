/*
 * Exercises the work the processor does off the audio path: tempo lookups, the ads sync and
 * learning imports, with a loopback HTTP server in place of the real sites. Jobs run on the
 * processor's thread pool, and lookups and syncs hand their results back as posted messages. A
 * test therefore waits for the pool first and then runs the messages itself, which lets it decide
 * when a completion arrives and count the requests the server saw.
 */
#include "generation/AudioLearning.h"
#include "online/MessageThreadWait.h"
#include "online/TempoSiteFixtures.h"
#include "processor/ProcessorFixtures.h"

#include <unistd.h>

using namespace zarvik::test;

namespace
{
constexpr int backgroundJobDeadlineMs = 30000;
// The ellipsis is not ASCII, so the bytes go through fromUTF8; the plain juce::String constructor
// expects ASCII text.
const juce::String checkingAdsText = juce::String::fromUTF8("Checking for ad updates\xe2\x80\xa6");

struct BackgroundJobsTest : ::testing::Test
{
    LoopbackHttpServer server;
    void SetUp() override
    {
        // Stores and tempo cache are emptied for every test, otherwise an earlier answer could
        // spare a request that a test counts on. The page lists two songs with different tempos,
        // so a wrong match shows.
        resetProcessWideStores();
        pointTempoSitesAt(server);
        resetTempoCache();
        server.setReply(bpmDatabasePath, 200,
                        bpmDatabasePage({ { "Someone", "Crazy Love", "", "123" }, { "Other", "Slow Rain", "", "88" } }));
    }

    // Lets every queued job finish and every completion it posted run.
    static void settleBackgroundJobs(ZarvikTrelmProcessor& processor)
    {
        // The pool must be idle before the messages run, or a completion posted later would be
        // missed. A failed ASSERT here leaves only this helper, not the calling test.
        ASSERT_TRUE(waitForPoolIdle(processor.getThreadPool(), backgroundJobDeadlineMs));
        runPendingMessages();
    }
};

struct BpmAnswer
{
    int calls = 0;
    int bpm = -1;
    juce::String source;
    ZarvikTrelmProcessor::BpmCallback callback()
    {
        // The callback writes through this, so the BpmAnswer must stay in place until the last
        // completion that could use it has run.
        return [this](int b, juce::String s) {
            ++calls;
            bpm = b;
            source = s;
        };
    }
};
} // namespace

TEST_F(BackgroundJobsTest, shortTextsAskNothingAndKnownTemposAnswerAtOnce)
{
    ZarvikTrelmProcessor processor;
    BpmAnswer tooShort;
    // Without its spaces this text has two characters, too few for a lookup. The next call is long
    // enough but has no callback to answer.
    processor.lookupSongBpmOnline("  ab ", tooShort.callback());
    processor.lookupSongBpmOnline("Crazy Love", {});

    TempoLookupResult known;
    known.bpm = 97;
    known.source = "cache";
    // The cache holds 97 and the server's page 88, so the answer shows which was used. The entry
    // is stored in lower case and found again as "Slow Rain".
    storeCachedTempo("slow rain", known);
    BpmAnswer cached;
    processor.lookupSongBpmOnline("Slow Rain", cached.callback());
    EXPECT_EQ(cached.calls, 1) << "answered before the call returns";
    EXPECT_EQ(cached.bpm, 97);
    EXPECT_EQ(processor.cachedSongBpm("Slow Rain"), 97);
    EXPECT_EQ(processor.cachedSongBpm("Crazy Love"), 0);

    settleBackgroundJobs(processor);
    EXPECT_EQ(tooShort.calls, 0);
    int tempoRequests = 0;
    for (auto* path : { songBpmPath, bpmDatabasePath, tunebatPath, deezerSearchPath })
        tempoRequests += server.requestCount(path);
    EXPECT_EQ(tempoRequests, 0) << "no tempo site was asked";
}

TEST_F(BackgroundJobsTest, twoQuickLookupsReportOnlyTheSecond)
{
    ZarvikTrelmProcessor processor;
    BpmAnswer first, second;
    processor.lookupSongBpmOnline("Slow Rain", first.callback());
    processor.lookupSongBpmOnline("Crazy Love", second.callback());
    ASSERT_TRUE(runMessagesUntil([&] { return second.calls > 0; }, backgroundJobDeadlineMs));
    // Settling after the second answer gives the first lookup time to report as well, which it
    // must not do.
    settleBackgroundJobs(processor);
    EXPECT_EQ(first.calls, 0);
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(second.bpm, 123);
    EXPECT_EQ(second.source, "BPM Database");
}

TEST_F(BackgroundJobsTest, theDefaultBeatTakesTheChartSongsTempoUnlessANewerRequestStarted)
{
    ChartTopSong top;
    top.ok = true;
    top.title = "Crazy Love";
    top.artist = "Someone";
    for (bool newerRequest : { false, true })
    {
        SCOPED_TRACE(newerRequest);
        ZarvikTrelmProcessor processor;
        const int before = processor.getTempo();
        // The starting tempo must differ from the chart song's 123, or the check at the end would
        // prove nothing.
        ASSERT_NE(before, 123);
        processor.seedDefaultBeatFromPrefsAndBillboard(top, "trap");
        EXPECT_TRUE(processor.getBeat().chartSummary.startsWith("Default: Billboard USA #1 \"Crazy Love\""));
        // Raising the generation before any completion has run makes the lookup just started out
        // of date, so its tempo is dropped.
        if (newerRequest)
            ++processor.getLookupState()->generation;
        settleBackgroundJobs(processor);
        EXPECT_EQ(processor.getTempo(), newerRequest ? before : 123);
    }
}

TEST_F(BackgroundJobsTest, completionsQueuedBeforeTheProcessorIsGoneDoNothing)
{
    BpmAnswer answer;
    int adsUpdates = 0;
    {
        ::setenv("ZARVIK_ADS_PUSH_URL", (server.baseUrl() + "/feed/manifest.json").toRawUTF8(), 1);
        // Declared after the counters and inside its own scope, so it is destroyed while they
        // still exist and the completions still wait in the queue.
        ZarvikTrelmProcessor processor;
        processor.onAdsUpdated = [&](bool) { ++adsUpdates; };
        processor.lookupSongBpmOnline("Crazy Love", answer.callback());
        processor.ensureAdsSync(true);
        // Both jobs have posted their completions when the pool is idle.
        ASSERT_TRUE(waitForPoolIdle(processor.getThreadPool(), backgroundJobDeadlineMs));
        // Shows that the lookup really reached the server, so the zero calls below are not due to
        // a job that never ran.
        ASSERT_GE(server.requestCount(bpmDatabasePath), 1);
    }
    runPendingMessages();
    EXPECT_EQ(answer.calls, 0);
    EXPECT_EQ(adsUpdates, 0);
}

TEST_F(BackgroundJobsTest, adsSyncAtMostOnceAnHourUnlessForced)
{
    const juce::String feed = "/feed/manifest.json";
    ::setenv("ZARVIK_ADS_PUSH_URL", (server.baseUrl() + feed).toRawUTF8(), 1);
    server.setReply("/feed/Pictures/a.png", 200, "PNG");
    // The size of 3 matches the three bytes "PNG" served for the picture.
    server.setReply(feed, 200,
                    "{\"adsVersion\":1,\"updated\":\"2024-06-01\",\"files\":[{\"path\":\"Pictures/a.png\",\"size\":3}]}");

    ZarvikTrelmProcessor processor;
    int adsUpdates = 0;
    processor.onAdsUpdated = [&](bool changed) { adsUpdates += changed ? 1 : 0; };
    processor.ensureAdsSync(false);
    // The status is set before the call returns, so no message has to run first.
    EXPECT_EQ(processor.getAdsStatus(), checkingAdsText);
    processor.ensureAdsSync(true);
    ASSERT_TRUE(runMessagesUntil([&] { return processor.getAdsStatus() != checkingAdsText; }, backgroundJobDeadlineMs));
    settleBackgroundJobs(processor);
    EXPECT_EQ(server.requestCount(feed), 1) << "a forced sync waits for the running one";
    EXPECT_EQ(adsUpdates, 1);
    EXPECT_FALSE(processor.getAdsStatus().isEmpty()) << "the sync's message for changed files";

    processor.ensureAdsSync(false);
    settleBackgroundJobs(processor);
    EXPECT_EQ(server.requestCount(feed), 1) << "synced within the hour";

    // Forcing skips the hourly limit once no sync is running. The feed is fetched a second time,
    // but the file is already there, so the status ends up empty.
    processor.ensureAdsSync(true);
    ASSERT_TRUE(runMessagesUntil([&] { return processor.getAdsStatus() != checkingAdsText; }, backgroundJobDeadlineMs));
    settleBackgroundJobs(processor);
    EXPECT_EQ(server.requestCount(feed), 2);
    EXPECT_EQ(processor.getAdsStatus(), "") << "nothing changed";
}

TEST_F(BackgroundJobsTest, learningImportsRefuseLargeOrForeignFilesAndNeverOverwrite)
{
    ZarvikTrelmProcessor processor;
    const auto source = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("import-source");
    ASSERT_TRUE(source.createDirectory());
    const auto huge = source.getChildFile("huge.wav");
    ASSERT_TRUE(huge.create());
    // truncate sets the length to 70 MB without writing any data, which puts the file over the 64
    // MB limit cheaply.
    ASSERT_EQ(::truncate(huge.getFullPathName().toRawUTF8(), 70 * 1024 * 1024), 0);
    const auto text = source.getChildFile("notes.txt");
    // Small enough to pass the size limit, so it can only be refused for its type.
    ASSERT_TRUE(text.replaceWithText("not audio"));

    const auto importAndWait = [&](const juce::File& file, const juce::String& genre) {
        processor.importLearningAudio(file, genre);
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns
        // the message.
        EXPECT_TRUE(waitForPoolIdle(processor.getThreadPool(), backgroundJobDeadlineMs));
        return processor.getLearningMessage();
    };
    EXPECT_EQ(importAndWait(huge, "trap"), "Use a supported audio file up to 64 MB");
    EXPECT_EQ(importAndWait(text, "trap"), "Use a supported audio file up to 64 MB");

    const auto take = source.getChildFile("take.wav");
    ASSERT_TRUE(take.replaceWithText("RIFF small"));
    const auto learning = audioLearningFolderFor("house");
    ASSERT_TRUE(learning.createDirectory());
    // A different file already has the name, so the import has to leave its text alone and save
    // beside it as "take (2).wav".
    ASSERT_TRUE(learning.getChildFile("take.wav").replaceWithText("already here"));
    EXPECT_FALSE(importAndWait(take, "house").isEmpty());
    EXPECT_EQ(learning.getChildFile("take.wav").loadFileAsString(), "already here");
    EXPECT_TRUE(learning.getChildFile("take (2).wav").existsAsFile());

    // A genre that is not one safe folder name lands in the default genre's folder.
    EXPECT_FALSE(importAndWait(take, "../../escape").isEmpty());
    // The two earlier imports for "trap" were refused, so this file can only come from the call
    // above.
    EXPECT_TRUE(audioLearningFolderFor("trap").getChildFile("take.wav").existsAsFile());
    EXPECT_FALSE(audioLearningFolder().getParentDirectory().getParentDirectory().getChildFile("take.wav").exists());
}
