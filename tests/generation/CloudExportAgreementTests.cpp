/*
 * Runs checkCloudExportAgreement against a loopback server and checks three things together: the
 * returned text, the number of requests made and the pages opened. An empty answer means the
 * export may go on, and any other answer is the message for the user. The callback records URLs
 * instead of opening a browser. The publishing address comes from an environment variable, which
 * must be set before the first call and is removed at the end.
 */
#include "generation/CloudExportAgreement.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <cstdlib>

using zarvik::test::cannedReply;
using zarvik::test::LoopbackHttpServer;

namespace
{
// The header text is a complete line with its own CRLF, and empty text stands for a signed-out
// user.
const juce::String auth { "Authorization: Bearer tok-9\r\n" };
const juce::String unverified { "Could not verify the signed agreement. Check your connection and account, then retry." };
const juce::String signThere { "Sign the agreement in your browser, then export again. No additional credits are charged." };
const juce::String noJob { "Open the original cloud-generated beat to verify its export agreement." };
} // namespace

TEST(CloudExportAgreement, AnswersEachCaseAndOpensThePageOnlyWhenUnsigned)
{
    LoopbackHttpServer server;
    ::setenv("ZARVIK_PUBLISHING_URL", "https://publish.example.com/", 1);
    // A missing login or an unusable job id is answered without any request. A 200 reply lacking a
    // filled receipt counts as unsigned, even when it can't be parsed, and opens the page. A 401
    // proves nothing about the signature, so no page opens.
    const struct
    {
        const char* name;
        juce::String headers, jobId;
        int status;
        juce::String reply, expected;
        int requests, pagesOpened;
    } cases[] = {
        { "signed out", {}, "gen_a", 200, "{}", "Sign in before exporting.", 0, 0 },
        { "local take", auth, "", 200, "{}", noJob, 0, 0 },
        { "query in the id", auth, "gen_a?b", 200, "{}", noJob, 0, 0 },
        { "backslash in the id", auth, "gen_a\\b", 200, "{}", noJob, 0, 0 },
        { "signed", auth, "gen_a", 200, "{\"receipt\":{\"id\":\"r-1\"}}", "", 1, 0 },
        { "empty receipt", auth, "gen_a", 200, "{\"receipt\":{}}", signThere, 1, 1 },
        { "null receipt", auth, "gen_a", 200, "{\"receipt\":null}", signThere, 1, 1 },
        { "malformed", auth, "gen_a", 200, "{receipt", signThere, 1, 1 },
        { "401", auth, "gen_a", 401, "{\"error\":\"expired\"}", unverified, 1, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        server.setReply("/v1/generate/gen_a/agreement", c.status, c.reply);
        juce::Array<juce::URL> opened;
        // The extra slash on the base must not double up in the request path, or the canned reply
        // at /v1/generate/gen_a/agreement would not match.
        const auto answer = checkCloudExportAgreement(server.baseUrl() + "/", c.headers, c.jobId,
                                                      [&opened](const juce::URL& url) { opened.add(url); });
        EXPECT_EQ(answer, c.expected);
        EXPECT_EQ(server.requestCount(), c.requests);
        // A fatal check, since the code below reads opened[0].
        ASSERT_EQ(opened.size(), c.pagesOpened);
        if (c.pagesOpened > 0)
        {
            EXPECT_EQ(opened[0].toString(true), "https://publish.example.com/account/publishing?beat=gen_a");
        }
        if (c.requests > 0)
        {
            const auto request = server.requests().front();
            EXPECT_EQ(request.header("Authorization"), "Bearer tok-9");
            EXPECT_EQ(request.header("Accept"), "application/json");
        }
    }
    ::unsetenv("ZARVIK_PUBLISHING_URL");
}

TEST(CloudExportAgreement, NeverSendsTheTokenToAPlainAddressOrWaitsPastItsTimeOut)
{
    EXPECT_EQ(checkCloudExportAgreement("http://192.0.2.7", auth, "gen_a", [](const juce::URL&) {}), unverified);

    LoopbackHttpServer server;
    auto slow = cannedReply(200, "{\"receipt\":{\"id\":\"r\"}}");
    // The reply would be a valid receipt but comes after 30 s. The call must give up within 12 s
    // and report the agreement as unverified.
    slow.delayMs = 30000;
    server.setReply("/v1/generate/gen_a/agreement", slow);
    const auto started = juce::Time::getMillisecondCounterHiRes();
    EXPECT_EQ(checkCloudExportAgreement(server.baseUrl(), auth, "gen_a", [](const juce::URL&) {}), unverified);
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - started, 12000.0);
}
