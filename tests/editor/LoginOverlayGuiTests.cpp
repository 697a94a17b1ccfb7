/*
 * Puts the sign-in overlay in front of a loopback HTTP server and checks what it sends and what it
 * shows once an answer is in. The fixture builds server, account manager and overlay afresh for
 * each test. An attempt starts from a simulated click or from attemptLogin(), and the overlay's
 * busy flag stays set until it ends, so tests with a request run messages until that flag clears
 * before looking at labels, boxes and the signedIn count.
 */
#include "editor/LoginOverlay.h"
#include "support/DesktopEvents.h"
#include "support/LoopbackHttpServer.h"
#include "support/StateWait.h"
#include "ui/ThemeLook.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace zarvik::test;

namespace
{
constexpr const char* loginPath = "/v1/auth/login";
constexpr const char* welcome = R"({"token":"t1","account":{"id":7,"email":"ann@example.com","name":"Ann"}})";

struct LoginOverlayTest : ::testing::Test
{
    LoopbackHttpServer server;
    // Declared ahead of the account manager and the overlay, so it is destroyed after both.
    juce::ThreadPool pool{1};
    std::unique_ptr<AccountManager> accounts;
    std::unique_ptr<LoginOverlay> overlay;
    theme::Look look;
    int signedIn = 0;

    void SetUp() override
    {
        ::setenv("ZARVIK_ACCOUNT_API_URL", server.baseUrl().toRawUTF8(), 1);
        // The environment variable is set first, so the manager finds the loopback server's
        // address whenever it reads it.
        accounts = std::make_unique<AccountManager>();
        overlay = std::make_unique<LoginOverlay>(*accounts, pool);
        overlay->setLookAndFeel(&look);
        overlay->setSize(720, 480);
        overlay->onSignedIn = [this] { ++signedIn; };
    }

    void TearDown() override
    {
        // Jobs are told to stop and given up to 5 s to end while the overlay and the account
        // manager still exist.
        pool.removeAllJobs(true, 5000);
        // The look is declared after the overlay and is therefore destroyed before it, so the
        // overlay has to let go of it here.
        overlay->setLookAndFeel(nullptr);
    }

    juce::Point<float> signInButtonCentre() const
    {
        return overlay->signInButton.getBounds().getCentre().toFloat();
    }

    bool waitUntilIdle()
    {
        return runMessagesUntil([this] { return !overlay->busy; }, stateDeadlineMs);
    }
};
} // namespace

TEST_F(LoginOverlayTest, blankFieldsAreRefusedWithoutARequest)
{
    // An address made only of spaces counts as empty, which is why the last case is refused
    // although its box holds text.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"ann@example.com", ""},
        {"", "secret"},
        {"   ", "secret"},
    };
    DesktopEvents events(*overlay);
    for (const auto& [email, password] : cases)
    {
        overlay->emailBox.setText(email);
        overlay->passwordBox.setText(password);
        events.click(signInButtonCentre());
        EXPECT_EQ(overlay->statusLabel.getText(), "Enter email and password") << "'" << email << "'";
        EXPECT_FALSE(overlay->busy);
    }
    // The count covers the whole loop, so a request from any one case fails here.
    EXPECT_EQ(server.requestCount(), 0);
}

TEST_F(LoginOverlayTest, signingInSendsTheTrimmedAddressAndTheUntouchedPasswordOnce)
{
    auto reply = cannedReply(200, welcome);
    // The 300 ms delay keeps the first request under way while the second press and the direct
    // call below are made.
    reply.delayMs = 300;
    server.setReply(loginPath, reply);
    ASSERT_TRUE(overlay->isVisible());

    DesktopEvents events(*overlay);
    overlay->emailBox.setText("  ann@example.com \t");
    overlay->passwordBox.setText(" p4ss word ");
    events.click(signInButtonCentre());
    EXPECT_TRUE(overlay->busy);
    EXPECT_EQ(overlay->statusLabel.getText(), juce::String::fromUTF8("Signing in\xe2\x80\xa6"));
    EXPECT_FALSE(overlay->signInButton.isEnabled());
    events.click(signInButtonCentre()); // a second press while the first is under way
    // The disabled button alone could swallow the press above. This call goes past the button, so
    // attemptLogin() itself must refuse while busy.
    overlay->attemptLogin();
    ASSERT_TRUE(waitUntilIdle());

    ASSERT_EQ(server.requestCount(loginPath), 1);
    const auto body = juce::JSON::parse(server.requests()[0].body);
    EXPECT_EQ(body["email"].toString(), "ann@example.com");
    EXPECT_EQ(body["password"].toString(), " p4ss word ");

    EXPECT_EQ(overlay->statusLabel.getText(), "Welcome, Ann");
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_EQ(signedIn, 1);
    EXPECT_TRUE(overlay->passwordBox.isEmpty()) << "the password leaves the box once sent";
    EXPECT_TRUE(overlay->signInButton.isEnabled());

    // The callback is not a one-time event: a visibility check while signed in calls it again,
    // taking the count from 1 to 2, so a handler must bear repeats.
    overlay->updateVisibility();
    EXPECT_EQ(signedIn, 2) << "every later check while signed in";
}

TEST_F(LoginOverlayTest, aRefusalIsShownAsTheServerWordsIt)
{
    server.setReply(loginPath, 401, R"({"error":"Wrong password"})");
    overlay->emailBox.setText("ann@example.com");
    overlay->passwordBox.setText("guess");
    overlay->attemptLogin();
    ASSERT_TRUE(waitUntilIdle());
    EXPECT_EQ(overlay->statusLabel.getText(), "Wrong password");
    EXPECT_TRUE(overlay->isVisible());
    EXPECT_EQ(signedIn, 0);
    // After a refusal the address stays for another try and only the password has to be typed
    // again.
    EXPECT_EQ(overlay->emailBox.getText(), "ann@example.com");
    EXPECT_TRUE(overlay->passwordBox.isEmpty());
}

TEST_F(LoginOverlayTest, theCardIsCentredWithItsRowsInPlace)
{
    // On the 720 x 480 overlay a card 420 px wide starts at (720 - 420) / 2 = 150. Its 24 px
    // padding on both sides leaves rows of 420 - 48 = 372 px.
    const int x = 150 + 24, y = 50;
    EXPECT_EQ(overlay->titleLabel.getBounds(), juce::Rectangle<int>(x, y + 24, 372, 36));
    EXPECT_EQ(overlay->emailBox.getBounds(), juce::Rectangle<int>(x, y + 120, 372, 36));
    EXPECT_EQ(overlay->passwordBox.getBounds(), juce::Rectangle<int>(x, y + 180, 372, 36));
    EXPECT_EQ(overlay->signInButton.getBounds(), juce::Rectangle<int>(x, y + 230, 372, 38));
    EXPECT_EQ(overlay->statusLabel.getBounds(), juce::Rectangle<int>(x, y + 354, 372, 24));
    EXPECT_FALSE(overlay->displayNameBox.isVisible());
    EXPECT_EQ(overlay->passwordBox.getPasswordCharacter(), (juce::juce_wchar)0x2022);
}

TEST_F(LoginOverlayTest, bothSignUpButtonsOpenTheSignUpPage)
{
    juce::StringArray opened;
    // Replacing the opener records the addresses and keeps a browser from starting.
    overlay->openLink = [&](const juce::URL& url) { opened.add(url.toString(false)); };
    DesktopEvents events(*overlay);
    events.click(overlay->createAccountButton.getBounds().getCentre().toFloat());
    events.click(overlay->webSignUpButton.getBounds().getCentre().toFloat());
    const auto page = AccountManager::webSiteUrl() + "/signup";
    EXPECT_EQ(opened.joinIntoString(" "), page + " " + page);
    EXPECT_EQ(server.requestCount(), 0);
}
