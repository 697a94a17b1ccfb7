/*
 * Holds network calls to their deadlines against servers that trickle, stall after the headers or
 * stay silent. A shared helper runs one request against all three at once and accepts a failure
 * between 90 % and 110 % of the deadline; sign-in has its own version because its answer comes
 * through a callback. The last two tests cover the other ways a fetch ends early: its pool job is
 * told to stop, or the address or redirect is not allowed.
 */
#include "online/AccountManager.h"
#include "online/AdSync.h"
#include "online/MessageThreadWait.h"
#include "online/TempoFetch.h"
#include "online/WebRequests.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <unistd.h>

using namespace zarvik::test;

namespace
{
using Pace = CannedReply::Pace;
constexpr const char* replyPath = "/slow";

struct HostileServer
{
    const char* name;
    Pace pace;
};
// The order matters: the tests use the index in this table to pair each server with its result and
// its name.
constexpr HostileServer hostileServers[] = {
    { "trickles 200 bytes a second", Pace::trickle },
    { "stalls after its headers", Pace::stallAfterHeaders },
    { "never answers", Pace::silent },
};

// Uses the steady clock, so a change of the system time during a run cannot distort the
// measurement.
double millisecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Runs request (given the address of one hostile server) against every kind of hostile
// server at once; each must fail by its deadline, neither early nor more than 10 % late.
template <typename Request>
void expectEveryRequestEndsAtItsDeadline(int deadlineMs, Request request)
{
    // Declared before the futures and therefore destroyed after them. A future from std::async
    // waits for its thread when destroyed, so no request outlives its server.
    std::vector<std::unique_ptr<LoopbackHttpServer>> servers;
    std::vector<std::future<double>> runs;
    for (const auto& hostile : hostileServers)
    {
        servers.push_back(std::make_unique<LoopbackHttpServer>());
        servers.back()->setReply(replyPath, hostileReply(hostile.pace));
        const auto url = servers.back()->baseUrl() + replyPath;
        // The async policy is needed: a deferred task would not start until get(), and the
        // requests would then run one after another. The address is captured by value because it
        // ends with this pass of the loop.
        runs.push_back(std::async(std::launch::async, [url, request] {
            const auto start = std::chrono::steady_clock::now();
            const bool failed = request(url);
            // A request that wrongly succeeds reports -1, which the lower bound below rejects, so
            // one number carries both outcomes.
            return failed ? millisecondsSince(start) : -1.0;
        }));
    }
    for (size_t i = 0; i < runs.size(); ++i)
    {
        const auto tookMs = runs[i].get();
        SCOPED_TRACE(hostileServers[i].name);
        ::testing::Test::RecordProperty(std::string("ms, ") + hostileServers[i].name, juce::roundToInt(tookMs));
        // For a deadline of 5000 ms the accepted span is 4500 to 5500 ms.
        EXPECT_GE(tookMs, deadlineMs * 0.9) << "the request failed before its deadline or did not fail";
        EXPECT_LE(tookMs, deadlineMs * 1.1);
        // Exactly one request: a silent retry would also use up the time.
        EXPECT_EQ(servers[i]->requestCount(replyPath), 1);
    }
}
} // namespace

TEST(RequestDeadline, aTextFetchFailsEmptyAtItsTimeOut)
{
    TextFetchOptions options;
    options.timeoutMs = 5000;
    expectEveryRequestEndsAtItsDeadline(options.timeoutMs,
                                        [options](const juce::String& url) { return fetchBodyText(url, options).isEmpty(); });
}

TEST(RequestDeadline, anExchangeFailsUnconnectedAtItsTotalDeadline)
{
    HttpExchangeOptions options;
    options.method = "POST";
    options.postBody = "{}";
    // Far longer than the total, so a failure after 5 seconds can only come from the total
    // deadline.
    options.connectTimeoutMs = 30000;
    options.totalTimeoutMs = 5000;
    expectEveryRequestEndsAtItsDeadline(options.totalTimeoutMs, [options](const juce::String& url) {
        const auto reply = exchangeText(url, options);
        // Two of the servers do send headers, yet an exchange cut off by its deadline must report
        // itself as not connected and hand over no partial body.
        return !reply.connected && reply.body.isEmpty();
    });
}

TEST(RequestDeadline, anAdFileDownloadLeavesNoFileAtItsDeadline)
{
    // In memory where the machine has it, so that a busy disk cannot stretch the times.
    const juce::File shm("/dev/shm");
    const auto folder = shm.isDirectory() ? shm.getNonexistentChildFile("zarvik-ads-" + juce::String(::getpid()), {})
                                          : juce::File::createTempFile("ads");
    ASSERT_TRUE(folder.getChildFile("Videos").createDirectory());
    constexpr int deadlineMs = 5000;
    // Atomic because three threads draw from it; each download needs a file name of its own, or
    // one could see or remove another's file.
    std::atomic<int> next { 0 };
    expectEveryRequestEndsAtItsDeadline(deadlineMs, [&](const juce::String& url) {
        const auto target = folder.getChildFile("Videos/clip" + juce::String(next++) + ".mp4");
        // Besides the target, the ".partial" file next to it has to be gone, so an aborted
        // download leaves nothing behind.
        return !AdSync::downloadFile(url, target, 0, deadlineMs) && !target.exists()
               && !target.getSiblingFile(target.getFileName() + ".partial").exists();
    });
    folder.deleteRecursively();
}

TEST(RequestDeadline, aTempoSiteFetchEndsWithoutStatusAtSevenSeconds)
{
    // The call takes no time-out, so the 7000 here has to agree with the limit built into httpGet;
    // the accepted span is 6300 to 7700 ms.
    expectEveryRequestEndsAtItsDeadline(7000, [](const juce::String& url) {
        const auto response = httpGet(juce::URL(url), {});
        return response.body.isEmpty() && response.location.isEmpty();
    });
}

TEST(RequestDeadline, aSignInGivesUpAfterTenSeconds)
{
    constexpr int signInDeadlineMs = 10000;
    // One thread for each server. With fewer, a sign-in would wait for another to give up and its
    // time, measured from the common start, would roughly double.
    juce::ThreadPool pool { 3 };
    std::vector<std::unique_ptr<LoopbackHttpServer>> servers;
    std::vector<std::unique_ptr<AccountManager>> managers;
    // Sized before any sign-in starts, so the callbacks write to elements that do not move. An
    // empty optional means that no answer has come yet.
    std::vector<std::optional<AccountManager::AuthResult>> answers(std::size(hostileServers));
    std::vector<double> tookMs(std::size(hostileServers), 0.0);
    const auto start = std::chrono::steady_clock::now();
    for (size_t i = 0; i < std::size(hostileServers); ++i)
    {
        servers.push_back(std::make_unique<LoopbackHttpServer>());
        servers.back()->setReply("/v1/auth/login", hostileReply(hostileServers[i].pace));
        ::setenv("ZARVIK_ACCOUNT_API_URL", servers.back()->baseUrl().toRawUTF8(), 1);
        // The variable is overwritten in the next pass, so each manager must have taken its
        // address by the time its loginAsync call returns.
        managers.push_back(std::make_unique<AccountManager>());
        managers.back()->loginAsync(pool, "user@example.com", "secret", [&, i](AccountManager::AuthResult result) {
            answers[i] = result;
            tookMs[i] = millisecondsSince(start);
        });
    }
    // Waits up to three times the deadline, so a late answer still arrives and is reported with
    // its time instead of just ending the wait.
    ASSERT_TRUE(runMessagesUntil(
        [&] { return std::all_of(answers.begin(), answers.end(), [](const auto& a) { return a.has_value(); }); },
        signInDeadlineMs * 3));
    for (size_t i = 0; i < answers.size(); ++i)
    {
        SCOPED_TRACE(hostileServers[i].name);
        EXPECT_FALSE(answers[i]->ok);
        EXPECT_EQ(answers[i]->message, "Could not reach ZARVIK account server");
        RecordProperty(std::string("ms, ") + hostileServers[i].name, juce::roundToInt(tookMs[i]));
        EXPECT_GE(tookMs[i], signInDeadlineMs * 0.9);
        EXPECT_LE(tookMs[i], signInDeadlineMs * 1.1);
        EXPECT_FALSE(managers[i]->isSignedIn());
    }
}

TEST(RequestDeadline, aRequestStopsAtOnceWhenItsPoolJobIsToldTo)
{
    for (const auto& hostile : hostileServers)
    {
        SCOPED_TRACE(hostile.name);
        LoopbackHttpServer server;
        server.setReply(replyPath, hostileReply(hostile.pace));
        juce::ThreadPool pool { 1 };
        std::atomic<bool> failed { false };
        pool.addJob([&] {
            TextFetchOptions options;
            // A minute, so that the time-out cannot be what ends the fetch in this test.
            options.timeoutMs = 60000;
            failed = fetchBodyText(server.baseUrl() + replyPath, options).isEmpty();
        });
        // The job must be in the middle of its request; one still queued would be removed without
        // testing the interruption.
        ASSERT_TRUE(server.waitForRequests(1, 10000));
        const auto start = std::chrono::steady_clock::now();
        // Signals the running job to stop and waits up to 10 seconds for it. The fetch has to
        // notice the signal while blocked, hence the much tighter limit of 500 ms below.
        EXPECT_TRUE(pool.removeAllJobs(true, 10000));
        EXPECT_LT(millisecondsSince(start), 500.0);
        EXPECT_TRUE(failed.load());
    }
}

TEST(RequestDeadline, onlyHttpAndHttpsAreFetchedAndTheFeedsOnlyHttpsOrLoopback)
{
    LoopbackHttpServer server;
    server.setReply("/here", 200, "here");
    CannedReply toPlainHttp;
    toPlainHttp.status = 302;
    toPlainHttp.headers.add("Location: http://192.0.2.7/elsewhere");
    server.setReply("/away", toPlainHttp);
    CannedReply toFile;
    toFile.status = 302;
    toFile.headers.add("Location: file:///etc/hostname");
    server.setReply("/file", toFile);

    const auto local = juce::File::createTempFile("txt");
    // The file has content, so a fetch that did read it would return text and fail the check.
    ASSERT_TRUE(local.replaceWithText("local secret"));
    const auto localUrl = juce::URL(local).toString(false);
    TextFetchOptions feed;
    feed.timeoutMs = 3000;
    feed.secureOrLoopbackOnly = true;
    // Plain HTTP to loopback is allowed even under the strict option. This also shows that the
    // server works, so the empty results below mean refusal.
    EXPECT_EQ(fetchBodyText(server.baseUrl() + "/here", feed), "here");
    // These are refused with and without the strict option, because the limit to HTTP and HTTPS
    // holds for every fetch, including the target of a redirect.
    for (const auto& url : { localUrl, juce::String("ftp://127.0.0.1:9/x"), server.baseUrl() + "/file" })
    {
        EXPECT_TRUE(fetchBodyText(url, feed).isEmpty()) << url;
        EXPECT_TRUE(fetchBodyText(url, TextFetchOptions()).isEmpty()) << url;
    }
    // Tried with the strict option only: plain HTTP to another host is an ordinary address for
    // other fetches.
    for (const auto& url : { server.baseUrl() + "/away", juce::String("http://192.0.2.7/x") })
        EXPECT_TRUE(fetchBodyText(url, feed).isEmpty()) << url;
    EXPECT_EQ(server.requestCount("/away"), 1) << "the redirect was not followed";
    local.deleteFile();
}
