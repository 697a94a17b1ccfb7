/*
 * Runs AccountManager against an HTTP server on this machine. A test sets the reply for the login
 * path, makes a manager and signs in; the request runs on a pool thread, and its answer arrives
 * only while the message queue is being run, which signIn does until the callback has fired. The
 * service address comes from an environment variable, so it is set before the manager is made.
 * sessionChanges counts the session callbacks of all managers made within one test.
 */
#include "online/AccountManager.h"
#include "online/MessageThreadWait.h"
#include "online/WebRequests.h"
#include "support/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

using namespace zarvik::test;

namespace
{
constexpr int waitMs = zarvik::test::stateDeadlineMs;
constexpr const char* loginPath = "/v1/auth/login";

// Members are destroyed in reverse order, so the pool goes before the server its jobs talk to.
// Keep the server declared first.
struct AccountManagerTest : ::testing::Test
{
    LoopbackHttpServer server;
    // A single worker makes the requests run one after another, in the order they were started.
    juce::ThreadPool pool { 1 };
    int sessionChanges = 0;

    // Runs before each test, so an address set by an earlier test does not carry over.
    void SetUp() override { pointAccountServiceAt(server.baseUrl()); }

    static void pointAccountServiceAt(const juce::String& url)
    {
        ::setenv("ZARVIK_ACCOUNT_API_URL", url.toRawUTF8(), 1);
    }

    // Returns a pointer so that a test can destroy the manager while a completion is still
    // waiting.
    std::unique_ptr<AccountManager> makeManager()
    {
        auto manager = std::make_unique<AccountManager>();
        manager->onSessionChanged = [this] { ++sessionChanges; };
        return manager;
    }

    AccountManager::AuthResult signIn(AccountManager& manager, const juce::String& email = "user@example.com",
                                      const juce::String& password = "secret")
    {
        // An optional tells "no answer yet" apart from an answer that reports failure.
        std::optional<AccountManager::AuthResult> answer;
        manager.loginAsync(pool, email, password, [&](AccountManager::AuthResult result) { answer = result; });
        // EXPECT is used because ASSERT returns without a value and so cannot stand in a function
        // that returns a result.
        EXPECT_TRUE(runMessagesUntil([&] { return answer.has_value(); }, waitMs));
        // After a timeout the caller gets a default result, not a read of an empty optional.
        return answer.value_or(AccountManager::AuthResult {});
    }
};
} // namespace

TEST_F(AccountManagerTest, eachKindOfReplyGivesItsResult)
{
    struct Case
    {
        const char* name;
        int status;
        const char* body;
        bool ok;
        const char* message;
    };
    // An error text wins over a token even with status 200, and an empty token counts as none.
    // HTML and a JSON array share one message because neither is a JSON object, while an empty
    // body is reported as a failed connection.
    const Case cases[] = {
        { "token and account", 200, R"({"token":"t1","account":{"id":7,"email":"a@b.c","name":"Ann"}})", true, "Signed in" },
        { "token without account", 200, R"({"token":"t1"})", true, "Signed in" },
        { "error with status 401", 401, R"({"error":"Wrong password"})", false, "Wrong password" },
        { "error beside a token", 200, R"({"error":"Account locked","token":"t1"})", false, "Account locked" },
        { "no token", 200, R"({"account":{"id":7}})", false, "Missing session token" },
        { "empty token", 200, R"({"token":""})", false, "Missing session token" },
        { "not JSON", 200, "<html>busy</html>", false, "Invalid server response" },
        { "a JSON array", 200, "[1,2]", false, "Invalid server response" },
        { "empty body", 200, "", false, "Could not reach ZARVIK account server" },
    };
    for (const auto& c : cases)
    {
        server.setReply(loginPath, c.status, c.body);
        // A new manager for each case keeps the session of an earlier success out of the
        // isSignedIn check.
        auto manager = makeManager();
        const auto result = signIn(*manager);
        EXPECT_EQ(result.ok, c.ok) << c.name;
        EXPECT_EQ(result.message, c.message) << c.name;
        EXPECT_EQ(manager->isSignedIn(), c.ok) << c.name;
        // The token must be empty on failure even where the reply contained one, as in the case of
        // an error beside a token.
        EXPECT_EQ(result.session.token, c.ok ? "t1" : "") << c.name;
    }
}

TEST_F(AccountManagerTest, aSuccessfulSignInFillsTheSessionFromTheAccount)
{
    // The id is too large for 32 bits, so it must be read as a wide integer to come out as the
    // same digits.
    server.setReply(loginPath, 200, R"({"token":"tok","account":{"id":12345678901,"email":"a@b.c","name":""}})");
    auto manager = makeManager();
    const auto before = juce::Time::currentTimeMillis();
    const auto result = signIn(*manager);
    ASSERT_TRUE(result.ok);
    const auto& session = manager->currentSession();
    EXPECT_EQ(session.token, "tok");
    EXPECT_EQ(session.accountId, "12345678901");
    EXPECT_EQ(session.email, "a@b.c");
    EXPECT_EQ(session.name, "a@b.c") << "an empty name takes the e-mail address";
    EXPECT_GE(session.signedInMs, before);
    EXPECT_EQ(sessionChanges, 1);
    // The line break is part of the value, so the header can be joined to others as it stands.
    EXPECT_EQ(manager->authorizationHeader(), "Authorization: Bearer tok\r\n");
}

TEST_F(AccountManagerTest, signInPostsTrimmedAddressAndPasswordAsTypedToTheTrimmedBaseUrl)
{
    // Spaces around the address and both trailing slashes must go; a slash left behind would
    // double the one that starts the login path and miss the prepared reply.
    pointAccountServiceAt("  " + server.baseUrl() + "//  ");
    EXPECT_EQ(AccountManager::defaultApiBaseUrl(), server.baseUrl());
    server.setReply(loginPath, 200, R"({"token":"t"})");
    auto manager = makeManager();
    // Spaces and the tab around the address are typing noise, but in a password they are
    // significant and must be sent.
    ASSERT_TRUE(signIn(*manager, "  user@example.com \t", " pass word ").ok);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests.front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, loginPath);
    EXPECT_EQ(request.header("User-Agent"), "ZARVIKTrelm/2.0 (account)");
    EXPECT_EQ(request.header("Accept"), "application/json");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_TRUE(request.header("Authorization").isEmpty());
    const auto body = juce::JSON::parse(request.body);
    EXPECT_EQ(body.getProperty("email", {}).toString(), "user@example.com");
    EXPECT_EQ(body.getProperty("password", {}).toString(), " pass word ");
}

TEST_F(AccountManagerTest, credentialsGoOnlyToHttpsOrThisMachine)
{
    struct Case
    {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        { "https://accounts.example.com/v1/auth/login", true },
        { "http://127.0.0.1:8080/v1/auth/login", true },
        { "http://localhost/v1/auth/login", true },
        { "http://[::1]:80/x", true },
        { "http://accounts.example.com/v1/auth/login", false },
        { "http://127.0.0.1.example.com/x", false },
        { "https://user@evil.example.com/x", false },
        { "ftp://accounts.example.com/x", false },
        { "https:///v1/auth/login", false },
        { "/v1/auth/login", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(isSecureOrLoopbackUrl(c.url), c.allowed) << c.url;

    // A plain-http outside address is refused before anything is sent.
    pointAccountServiceAt("http://accounts.example.com");
    auto manager = makeManager();
    const auto result = signIn(*manager);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Sign-in needs an https account server address");
    EXPECT_EQ(pool.getNumJobs(), 0);
    EXPECT_FALSE(manager->isSignedIn());
}

TEST_F(AccountManagerTest, anUnreachableServiceGivesTheCouldNotReachMessage)
{
    // A loopback address passes the https rule, so the failure comes from connecting. This relies
    // on nothing listening on port 9.
    pointAccountServiceAt("http://127.0.0.1:9");
    auto manager = makeManager();
    const auto result = signIn(*manager);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "Could not reach ZARVIK account server");
}

TEST_F(AccountManagerTest, theSessionChangedCallbackFollowsTokenAndAddressChangesAndEverySignOut)
{
    auto manager = makeManager();
    EXPECT_TRUE(manager->authorizationHeader().isEmpty());
    manager->signOut();
    EXPECT_EQ(sessionChanges, 1) << "sign-out while signed out still tells the owner";

    server.setReply(loginPath, 200, R"({"token":"same","account":{"email":"a@b.c"}})");
    ASSERT_TRUE(signIn(*manager).ok);
    EXPECT_EQ(sessionChanges, 2);
    // The reply is unchanged, so neither token nor address differs and the count stays at 2.
    ASSERT_TRUE(signIn(*manager).ok);
    EXPECT_EQ(sessionChanges, 2) << "the same token and address replace the session quietly";

    server.setReply(loginPath, 401, R"({"error":"Expired"})");
    EXPECT_FALSE(signIn(*manager).ok);
    EXPECT_EQ(manager->currentSession().token, "same") << "a failed sign-in keeps the session";
    EXPECT_EQ(sessionChanges, 2);

    // Unlike signOut, this drops the session without calling the owner back.
    manager->clearSession();
    EXPECT_FALSE(manager->isSignedIn());
    EXPECT_EQ(sessionChanges, 2);

    // The file is written by hand so that signOut has something to delete although no session is
    // held any more.
    ASSERT_TRUE(AccountManager::sessionFile().replaceWithText("{\"token\":\"old\"}"));
    manager->signOut();
    EXPECT_FALSE(AccountManager::sessionFile().exists());
    EXPECT_EQ(sessionChanges, 3);
    EXPECT_EQ(manager->currentSession().signedInMs, 0);
}

TEST_F(AccountManagerTest, completionsWithoutCallbackOrAfterTheManagerIsGoneChangeNothing)
{
    server.setReply(loginPath, 200, R"({"token":"t","account":{"email":"a@b.c"}})");
    auto manager = makeManager();
    // With no callback to receive it, the result is dropped and the session is not stored, even
    // though the reply was a good one.
    manager->loginAsync(pool, "a@b.c", "pw", nullptr);
    // The order matters: once the request has arrived and the pool is idle, the worker has
    // finished, and running the messages then handles whatever it posted. Without these waits the
    // checks below could pass simply because nothing had happened yet.
    ASSERT_TRUE(server.waitForRequests(1, waitMs));
    ASSERT_TRUE(waitForPoolIdle(pool, waitMs));
    runPendingMessages();
    EXPECT_FALSE(manager->isSignedIn());
    EXPECT_EQ(sessionChanges, 0);

    bool called = false;
    manager->loginAsync(pool, "a@b.c", "pw", [&](AccountManager::AuthResult) { called = true; });
    // The server's count includes the first request, hence 2.
    ASSERT_TRUE(server.waitForRequests(2, waitMs));
    ASSERT_TRUE(waitForPoolIdle(pool, waitMs));
    // Destroyed after the worker has finished but before messages run, so the completion finds its
    // manager gone.
    manager.reset();
    runPendingMessages();
    EXPECT_FALSE(called);
    EXPECT_EQ(sessionChanges, 0);
}

TEST_F(AccountManagerTest, registrationPointsToTheWebSiteAndSendsNothing)
{
    auto manager = makeManager();
    std::optional<AccountManager::AuthResult> answer;
    manager->registerAsync(pool, "Ann", "a@b.c", "pw", [&](AccountManager::AuthResult result) { answer = result; });
    // Even this answer, given without a request, is awaited through the message queue.
    ASSERT_TRUE(runMessagesUntil([&] { return answer.has_value(); }, waitMs));
    EXPECT_FALSE(answer->ok);
    EXPECT_TRUE(answer->message.startsWith("Create your account on https://"));
    EXPECT_TRUE(answer->message.endsWith(" and accept the Terms, then sign in here."));
    EXPECT_EQ(server.requestCount(), 0);
    EXPECT_FALSE(manager->isSignedIn());
}
