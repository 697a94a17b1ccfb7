/*
 * Runs the online planner against a loopback HTTP server and compares its plans with the local
 * planner's. The fixture points the service address at that server and sets a key, and each test
 * queues a reply before it calls plan(). The request goes out, the callback comes back through the
 * message loop, and plan() returns what it got. local() plans from the same texts, seed, climate
 * and taste, so it is the baseline for merged fields and for fallbacks. The settings live in
 * process-wide environment variables, which TearDown removes again.
 */
#include "core/Lcg48.h"
#include "generation/OnlinePlanner.h"
#include "online/MessageThreadWait.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using zarvik::test::LoopbackHttpServer;
using zarvik::test::runMessagesUntil;
using zarvik::test::runPendingMessages;

namespace
{
// Nests content as choices[0].message.content. It is stored as a string, so JSON inside it is
// escaped and the planner has to parse it a second time. Each juce::var takes ownership of the
// object handed to it.
juce::String chatReply(const juce::String& content)
{
    auto* message = new juce::DynamicObject();
    message->setProperty("content", content);
    auto* choice = new juce::DynamicObject();
    choice->setProperty("message", juce::var(message));
    auto* reply = new juce::DynamicObject();
    reply->setProperty("choices", juce::Array<juce::var> { juce::var(choice) });
    return juce::JSON::toString(juce::var(reply));
}

struct PlannerFixture : ::testing::Test
{
    LoopbackHttpServer server;
    ChartClimate climate;
    UserTaste taste;

    void SetUp() override
    {
        ::unsetenv("OPENAI_API_KEY");
        ::setenv("ZARVIK_AI_API_KEY", "key-1", 1);
        ::setenv("ZARVIK_AI_BASE_URL", (server.baseUrl() + "/v1//").toRawUTF8(), 1);
    }
    void TearDown() override
    {
        ::unsetenv("ZARVIK_AI_API_KEY");
        ::unsetenv("OPENAI_API_KEY");
        ::unsetenv("ZARVIK_AI_BASE_URL");
    }

    // Plans once and checks that exactly one answer arrives, on this (the message) thread.
    AiPlan plan(uint32_t seed)
    {
        // The callback writes to these locals by reference, so the message loop has to run here
        // until the answer is in.
        std::optional<AiPlan> answer;
        int calls = 0;
        AiAssist::planOnlineAsync("trap", "dark", "", climate, seed, taste, [&](const AiPlan& p) {
            EXPECT_TRUE(juce::MessageManager::getInstance()->isThisTheMessageThread());
            answer = p;
            ++calls;
        });
        EXPECT_TRUE(runMessagesUntil([&] { return answer.has_value(); }, 30000));
        // Delivers whatever is still queued, so that a second callback would raise calls to 2 and
        // fail the check below.
        runPendingMessages();
        EXPECT_EQ(calls, 1);
        return answer.value_or(AiPlan {});
    }

    AiPlan local(uint32_t seed) const { return AiAssist::planLocally("trap", "dark", "", climate, seed, taste); }
};

// usedOnline is compared too: a plan that fell back must report the same flag as one made by
// planLocally.
void expectSamePlan(const AiPlan& a, const AiPlan& b)
{
    EXPECT_EQ(a.summary, b.summary);
    EXPECT_EQ(a.family, b.family);
    EXPECT_FLOAT_EQ(a.energy, b.energy);
    EXPECT_FLOAT_EQ(a.darkness, b.darkness);
    EXPECT_FLOAT_EQ(a.leap, b.leap);
    EXPECT_EQ(a.rhythm, b.rhythm);
    EXPECT_EQ(a.contour, b.contour);
    EXPECT_EQ(a.usedOnline, b.usedOnline);
}
} // namespace

TEST_F(PlannerFixture, MergesTheServiceAnswerInsideTheLocalRanges)
{
    // The reply mixes usable and unusable values inside a fenced block: padded texts, numbers
    // beyond both limits, a word in place of a number and a rhythm of 7.
    server.setReply("/v1/chat/completions", 200,
                    chatReply("```json\n{\"family\":\"  drill \",\"energy\":7.0,\"darkness\":-3,\"density\":\"lots\","
                              "\"swing\":0.2,\"rhythm\":7,\"hookRepeat\":false,\"summary\":\"  cold night  \"}\n```"));
    const auto planned = plan(7);
    const auto base = local(7);
    EXPECT_TRUE(planned.usedOnline);
    // Out-of-range numbers are clamped, not dropped: 7.0 becomes 0.98 and -3 becomes 0.10.
    EXPECT_FLOAT_EQ(planned.energy, 0.98f);
    EXPECT_FLOAT_EQ(planned.darkness, 0.10f);
    EXPECT_FLOAT_EQ(planned.density, base.density); // not a number: the local value stays
    EXPECT_FLOAT_EQ(planned.swing, 0.2f);
    EXPECT_EQ(planned.rhythm, base.rhythm);
    EXPECT_FALSE(planned.hookRepeat);
    EXPECT_EQ(planned.isMinor, base.isMinor);
    EXPECT_EQ(planned.summary, "Composition: cold night");
    // The service's family wins only by a draw from a generator seeded with seed + 11, here 18. A
    // first float below 0.45 gives the trimmed "drill", otherwise the local family stays.
    Lcg48 familyDraw(7u + 11u);
    EXPECT_EQ(planned.family, familyDraw.nextFloat() < 0.45f ? juce::String("drill") : base.family);

    ASSERT_EQ(server.requestCount(), 1);
    const auto request = server.requests().front();
    // The base address ends in "/v1//", so this also shows that trailing slashes are removed
    // before the path is joined.
    EXPECT_EQ(request.target, "/v1/chat/completions");
    EXPECT_EQ(request.header("Authorization"), "Bearer key-1");
    const auto sent = juce::JSON::parse(request.body);
    EXPECT_EQ(sent["model"].toString(), "gpt-4o-mini");
    EXPECT_EQ((double) sent["temperature"], 1.15);
    const auto prompt = sent["messages"][1]["content"].toString();
    EXPECT_TRUE(prompt.contains("(seed=7) for genre=\"trap\" emotion=\"dark\" reference=\"\""));
    // The prompt dictates the local rhythm and contour, which is why the merged plan above keeps
    // base.rhythm despite the 7 in the reply.
    EXPECT_TRUE(prompt.contains(". rhythm MUST be " + juce::String(base.rhythm) + " and contour MUST be "
                                + juce::String(base.contour) + "."));
}

TEST_F(PlannerFixture, SummaryRulesAndTheFamilyDrawFollowTheSeed)
{
    const struct
    {
        juce::String content, summary;
    } cases[] = {
        { "{\"summary\":\"ai bounce\",\"family\":\"house\"}", "ai bounce" },
        { "{\"family\":\"house\"}", "" }, // filled below: "Composition (online) " + the family
    };
    for (const auto& c : cases)
    {
        server.setReply("/v1/chat/completions", 200, chatReply(c.content));
        for (uint32_t seed : { 1u, 2u, 3u, 4u })
        {
            const auto first = plan(seed);
            EXPECT_EQ(plan(seed).family, first.family) << seed; // one decision per seed
            // The fallback text uses first.family instead of "house", because for some seeds the
            // draw may keep the local family.
            EXPECT_EQ(first.summary, c.summary.isNotEmpty() ? c.summary : "Composition (online) " + first.family);
        }
    }
}

TEST_F(PlannerFixture, FailuresAndMissingKeysGiveTheLocalPlan)
{
    server.setReply("/v1/chat/completions", 401, "{\"error\":{\"message\":\"bad key\"}}");
    expectSamePlan(plan(5), local(5));

    // A successful status with content that holds no JSON object counts as a failure as well.
    server.setReply("/v1/chat/completions", 200, chatReply("no json here"));
    expectSamePlan(plan(5), local(5));

    server.clearRequests();
    ::setenv("ZARVIK_AI_API_KEY", "   ", 1);
    ::setenv("OPENAI_API_KEY", "other", 1);
    // A ZARVIK_AI_API_KEY that is set but blank still takes precedence: "other" is not used, and
    // no request leaves.
    EXPECT_FALSE(AiAssist::isOnlineAvailable());
    expectSamePlan(plan(5), local(5));
    EXPECT_EQ(server.requestCount(), 0);

    ::unsetenv("ZARVIK_AI_API_KEY");
    ::setenv("OPENAI_API_KEY", "  spaced-key  ", 1);
    // With the first variable unset the second one counts, and its surrounding spaces are trimmed
    // before it goes into the header.
    EXPECT_TRUE(AiAssist::isOnlineAvailable());
    plan(5);
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.requests().front().header("Authorization"), "Bearer spaced-key");

    // The key never goes to a plain address of another machine.
    server.clearRequests();
    ::setenv("ZARVIK_AI_BASE_URL", "http://192.0.2.7/v1", 1);
    expectSamePlan(plan(5), local(5));
}
