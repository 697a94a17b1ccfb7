/*
 * Follows a processor from construction through prepare and playback to destruction, with its
 * network traffic sent to a loopback server where a test needs to count or stall it. The addresses
 * come from environment variables, which must be set before the processor is constructed because
 * construction already starts background requests. Jobs finish on the processor's thread pool and
 * their results show only after the message queue has run, so a test waits for the pool first and
 * then runs the pending messages. Destruction is timed against jobs and requests that would
 * otherwise last much longer.
 */
#include "online/MessageThreadWait.h"
#include "processor/ProcessorFixtures.h"
#include "support/LoopbackHttpServer.h"

#include <chrono>

using namespace zarvik::test;

namespace
{
// A slow pool job that stops when asked, as every background job of the processor does.
struct SlowJob final : juce::ThreadPoolJob
{
    explicit SlowJob(std::shared_ptr<ZarvikTrelmProcessor::LookupState> s) : juce::ThreadPoolJob("slow"), state(std::move(s)) {}

    JobStatus runJob() override
    {
        // Signalled from inside the job, so the test destroys the processor while the job is
        // running and not while it is still queued.
        started.signal();
        // The job gives up by itself after 60 seconds; the 5 ms sleep sets how soon it notices a
        // request to stop.
        const auto deadline = juce::Time::getMillisecondCounter() + 60000;
        while (!shouldExit() && juce::Time::getMillisecondCounter() < deadline)
            juce::Thread::sleep(5);
        return jobHasFinished;
    }

    // Shared ownership keeps the state valid for as long as the job lives, even if the processor
    // goes first.
    std::shared_ptr<ZarvikTrelmProcessor::LookupState> state;
    juce::WaitableEvent started;
};
} // namespace

TEST(ProcessorLifecycle, freshProcessorShowsItsSongAndStartsItsFeeds)
{
    resetProcessWideStores();
    // Declared outside the inner block so that it outlives the processor and its request log can
    // still be read after the destruction.
    LoopbackHttpServer server;
    for (auto* name : { "ZARVIK_GENERATION_URL", "ZARVIK_AI_BASE_URL", "ZARVIK_ACCOUNT_API_URL", "ZARVIK_ADS_PUSH_URL",
                        "ZARVIK_DEEZER_API_URL", "ZARVIK_APPLE_MUSIC_FEED_URL" })
        ::setenv(name, server.baseUrl().toRawUTF8(), 1);

    {
        ZarvikTrelmProcessor processor;
        const auto beat = processor.getBeat();
        // The default request composed with seed 1 and arranged into a whole song.
        EXPECT_EQ(beat.family, "trap");
        EXPECT_TRUE(beat.fullSong);
        EXPECT_GT(beat.bars, 8);
        EXPECT_FALSE(beat.track(TrackId::Kick).notes.empty());
        EXPECT_FALSE(beat.track(TrackId::Melody).notes.empty());
        EXPECT_EQ(processor.getGenre(), "trap");
        EXPECT_EQ(processor.getEmotion(), "dark, confident");
        EXPECT_EQ(processor.getStatusText(), processor.buildStatusLine());
        EXPECT_TRUE(processor.getStatusText().startsWith("TRAP  |  ")) << processor.getStatusText();
        EXPECT_EQ(processor.parameterValueOr("bpm", 0.0f), (float) beat.bpm);
        EXPECT_EQ(processor.historySize(), 0) << "the song made at construction is not a history step";
        EXPECT_NE(processor.getBeatSnapshot(), nullptr);
        EXPECT_TRUE(genresRoot().isDirectory()) << "genre folders exist after construction";

        // Construction forces one ad sync and runs the first learning scan, whose chart
        // refresh asks the chart feeds; nothing else goes out.
        EXPECT_EQ(processor.getAdsStatus(), juce::String::fromUTF8("Checking for ad updates\xe2\x80\xa6"));
        // The order matters: the jobs must end before the messages they posted are run. Until then
        // the status still shows the check in progress, as the line above expects.
        ASSERT_TRUE(waitForPoolIdle(processor.getThreadPool(), 30000));
        runPendingMessages();
        EXPECT_EQ(processor.getAdsStatus(), "Could not fetch push manifest");
        EXPECT_FALSE(processor.getLookupState()->busy.load()) << "the scan has ended";
    }
    EXPECT_EQ(server.requestCount("/"), 1) << "the ad feed's manifest";
    int chartRequests = 0;
    for (const auto& request : server.requests())
        if (request.target.startsWith("/api/v2/") || request.target.startsWith("/chart/"))
            ++chartRequests;
    EXPECT_GT(chartRequests, 0);
    // The manifest request plus the chart requests must make up the whole total, so a request to
    // any other path fails here.
    EXPECT_EQ(chartRequests + 1, server.requestCount());
}

TEST(ProcessorLifecycle, destructionStopsSlowJobsPromptlyAndMarksTheStateGone)
{
    resetProcessWideStores();
    auto processor = std::make_unique<ZarvikTrelmProcessor>();
    auto state = processor->getLookupState();
    const auto generation = state->generation.load();
    // A plain new is right because the true passed to addJob makes the pool delete the job. After
    // the processor is gone the test touches only the shared state, not this pointer.
    auto* job = new SlowJob(state);
    processor->getThreadPool().addJob(job, true);
    ASSERT_TRUE(job->started.wait(10000));

    const auto before = std::chrono::steady_clock::now();
    processor.reset();
    const auto took = std::chrono::steady_clock::now() - before;
    // Left alone the job would run for 60 seconds, so ending within 8 shows that it was told to
    // stop and not waited out.
    EXPECT_LT(took, std::chrono::seconds(8));
    EXPECT_FALSE(state->alive.load());
    EXPECT_EQ(state->generation.load(), generation + 1);
}

TEST(ProcessorLifecycle, prepareBypassesTheMasterChainOnlyWhenAskedTo)
{
    resetProcessWideStores();
    struct Case
    {
        const char* value;
        bool bypassed;
    };
    for (auto c : { Case { "yes", true }, Case { "1", true }, Case { "True", true }, Case { "no", false },
                    Case { "0", false }, Case { "", false } })
    {
        ::setenv("ZARVIK_DEV_BYPASS_MASTER_FX", c.value, 1);
        // Each value gets a new processor, constructed after the variable is set, so no bypass
        // state carries over from the case before.
        ZarvikTrelmProcessor processor;
        processor.prepareToPlay(48000.0, 256);
        EXPECT_EQ(processor.getMasterFx().bypassMask() == MixFx::allBits, c.bypassed) << c.value;
        processor.releaseResources();
        // Preparing again at another rate and block size has no expectation of its own; the case
        // passes if the call returns normally.
        processor.prepareToPlay(44100.0, 512);
    }
    ::unsetenv("ZARVIK_DEV_BYPASS_MASTER_FX");
}

TEST(ProcessorLifecycle, blocksAreSilentUntilPreparedAndPlayingAndIgnoreIncomingMidi)
{
    resetProcessWideStores();
    ZarvikTrelmProcessor processor;
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 0);
    // The stray sample and the note-on give the block something to clear; with empty input the
    // silence would prove nothing.
    buffer.setSample(0, 3, 1.0f);
    processor.processBlock(buffer, midi);
    EXPECT_EQ(buffer.getMagnitude(0, 512), 0.0f);
    EXPECT_TRUE(midi.isEmpty());
    processor.setPlaying(true);
    processor.processBlock(buffer, midi);
    EXPECT_EQ(buffer.getMagnitude(0, 512), 0.0f) << "nothing plays before the host prepares";
    EXPECT_TRUE(midi.isEmpty());

    processor.prepareToPlay(44100.0, 512);
    // Renders until something sounds, at most 8 blocks of 512, which is 4096 samples or about 93
    // ms at 44.1 kHz.
    for (int block = 0; block < 8 && buffer.getMagnitude(0, 512) == 0.0f; ++block)
        processor.processBlock(buffer, midi);
    EXPECT_GT(buffer.getMagnitude(0, 512), 0.0f) << "the song plays";
}

TEST(ProcessorLifecycle, destructionDuringAStalledAdSyncAndSignInEndsWithinASecond)
{
    resetProcessWideStores();
    using Pace = CannedReply::Pace;
    constexpr int runs = 20;
    const juce::String manifest = R"({"adsVersion":2,"files":[{"path":"Videos/clip.mp4","size":1048576}]})";
    for (const auto pace : { Pace::trickle, Pace::stallAfterHeaders, Pace::silent })
        for (const bool stalledFile : { false, true })
        {
            const auto name = juce::String(stalledFile ? "file" : "manifest") + ", pace " + juce::String((int) pace);
            SCOPED_TRACE(name);
            LoopbackHttpServer server;
            // With stalledFile the manifest arrives whole and lists the clip, so the sync moves on
            // and hangs there; otherwise it hangs on the manifest itself.
            server.setReply("/feed/push.json", stalledFile ? cannedReply(200, manifest) : hostileReply(pace));
            server.setReply("/feed/Videos/clip.mp4", hostileReply(pace));
            server.setReply("/v1/auth/login", hostileReply(pace));
            ::setenv("ZARVIK_ADS_PUSH_URL", (server.baseUrl() + "/feed/push.json").toRawUTF8(), 1);
            ::setenv("ZARVIK_ACCOUNT_API_URL", server.baseUrl().toRawUTF8(), 1);
            double slowestMs = 0.0;
            for (int run = 0; run < runs; ++run)
            {
                // The log is emptied for each run so that the wait below counts this run alone:
                // sign-in and manifest make 2 requests, the clip makes 3.
                server.clearRequests();
                auto processor = std::make_unique<ZarvikTrelmProcessor>();
                processor->getAccountManager().loginAsync(processor->getThreadPool(), "user@example.com", "secret",
                                                          [](AccountManager::AuthResult) {});
                // Construction forces an ad sync: the sign-in and the sync's stalled request
                // are both held by the server now.
                ASSERT_TRUE(server.waitForRequests(stalledFile ? 3 : 2, 30000)) << "run " << run;

                const auto before = std::chrono::steady_clock::now();
                processor.reset();
                // Keeps the worst of the 20 runs, so a single slow destruction is enough to fail.
                slowestMs = std::max(slowestMs, std::chrono::duration<double, std::milli>(
                                                    std::chrono::steady_clock::now() - before).count());
                // Messages still queued at this point run now, after their processor is gone, and
                // do not spill into the next run.
                runPendingMessages();
            }
            RecordProperty(("slowest destruction ms, stalled " + name).toStdString(), juce::roundToInt(slowestMs));
            EXPECT_LT(slowestMs, 1000.0);
        }
}
