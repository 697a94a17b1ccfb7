/*
 * Draws the sign-in card over the editor, sends the typed credentials to the account manager and
 * reports the answer. Pressing the sign-in button runs attemptLogin(), which checks the boxes,
 * marks the overlay busy and starts an asynchronous request on the given thread pool. The reply
 * returns through completion() to a result handler, and both handlers end in finishAttempt(). That
 * clears the busy state and, on success, lets the account manager's session state decide whether
 * the card hides. registerMode sends the same button down the registration path and makes room for
 * a display-name row.
 */
#include "editor/LoginOverlay.h"

#include "core/LinkOpener.h"
#include "ui/ThemeLook.h"

namespace
{
void styleCaption(juce::Label& label, const juce::String& text)
{
    label.setText(text, juce::dontSendNotification);
    label.setFont(theme::font(11.0f, 1));
    label.setColour(juce::Label::textColourId, theme::textDim());
}

void styleBox(juce::TextEditor& box)
{
    box.setFont(theme::font(15.0f));
    box.setIndents(10, 8);
}
} // namespace

LoginOverlay::LoginOverlay(AccountManager& accountManager, juce::ThreadPool& threadPool)
    : accounts(accountManager), pool(threadPool)
{
    openLink = [](const juce::URL& url) { link_opener::openWebLink(url.toString(true)); };

    titleLabel.setText("ZARVIK TRELM", juce::dontSendNotification);
    titleLabel.setFont(theme::font(28.0f, 1));
    titleLabel.setJustificationType(juce::Justification::centred);
    titleLabel.setColour(juce::Label::textColourId, theme::text());

    subtitleLabel.setText("Sign in to access your account and subscription", juce::dontSendNotification);
    subtitleLabel.setFont(theme::font(13.0f));
    subtitleLabel.setJustificationType(juce::Justification::centred);
    subtitleLabel.setColour(juce::Label::textColourId, theme::textDim());

    styleCaption(displayNameLabel, "DISPLAY NAME");
    styleCaption(emailLabel, "EMAIL");
    styleCaption(passwordLabel, "PASSWORD");
    for (auto* box : {&displayNameBox, &emailBox, &passwordBox})
        styleBox(*box);
    // U+2022 is the bullet character, drawn in place of the typed text.
    passwordBox.setPasswordCharacter((juce::juce_wchar)0x2022);

    signInButton.setColour(juce::TextButton::buttonColourId, theme::accent());
    createAccountButton.setColour(juce::TextButton::buttonColourId, theme::surface());
    createAccountButton.setColour(juce::TextButton::textColourOffId, theme::text());
    webSignUpButton.setColour(juce::TextButton::buttonColourId, theme::surface());
    signInButton.onClick = [this] { attemptLogin(); };
    createAccountButton.onClick = [this] { openLink(signUpPage()); };
    webSignUpButton.onClick = [this] { openLink(signUpPage()); };

    statusLabel.setFont(theme::font(12.0f));
    statusLabel.setJustificationType(juce::Justification::centred);
    statusLabel.setColour(juce::Label::textColourId, theme::highlight());

    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &titleLabel, &subtitleLabel, &emailLabel, &emailBox, &passwordLabel, &passwordBox, &signInButton,
             &createAccountButton, &webSignUpButton, &statusLabel})
        addAndMakeVisible(c);
    // Added without being made visible, unlike the controls above; resized() shows the pair when
    // registerMode is set.
    addChildComponent(displayNameLabel);
    addChildComponent(displayNameBox);

    setAlwaysOnTop(true);
    setInterceptsMouseClicks(true, true);
    // Sets the visibility without the callback step of updateVisibility(), since the owner cannot
    // have assigned onSignedIn during construction.
    showWhileSignedOut();
}

juce::URL LoginOverlay::signUpPage()
{
    return juce::URL(AccountManager::webSiteUrl() + "/signup");
}

void LoginOverlay::showWhileSignedOut()
{
    setVisible(!accounts.isSignedIn());
}

// Runs onSignedIn on each call made while a session exists, not just on the change from shown to
// hidden, so the callback must tolerate repeats.
void LoginOverlay::updateVisibility()
{
    showWhileSignedOut();
    if (!isVisible() && onSignedIn)
        onSignedIn();
}

// Leaves the web sign-up button and the text boxes usable while a request is running; the busy
// flag is what stops a second request.
void LoginOverlay::setBusy(bool isBusy, const juce::String& status)
{
    busy = isBusy;
    statusLabel.setText(status, juce::dontSendNotification);
    signInButton.setEnabled(!isBusy);
    createAccountButton.setEnabled(!isBusy);
}

void LoginOverlay::attemptLogin()
{
    if (busy)
        return;
    if (registerMode)
    {
        attemptRegister();
        return;
    }
    // The e-mail loses surrounding spaces, but the password is taken exactly as typed because a
    // space can be part of it.
    const auto email = emailBox.getText().trim();
    const auto password = passwordBox.getText();
    if (email.isEmpty() || password.isEmpty())
    {
        statusLabel.setText("Enter email and password", juce::dontSendNotification);
        return;
    }
    // Busy is set before the request starts, so a quick answer cannot be overwritten by a late
    // busy state.
    setBusy(true, juce::String::fromUTF8("Signing in\xe2\x80\xa6"));
    accounts.loginAsync(pool, email, password, completion(&LoginOverlay::onLoginResult));
}

// The lambda holds a SafePointer instead of this, and JUCE clears that pointer when the component
// is deleted. The handler touches components, so the callback has to arrive on the message thread.
AccountManager::AuthCallback LoginOverlay::completion(ResultHandler handler)
{
    juce::Component::SafePointer<LoginOverlay> self(this);
    return [self, handler](AccountManager::AuthResult result)
    {
        if (auto* overlay = self.getComponent())
            (overlay->*handler)(result);
    };
}

void LoginOverlay::onLoginResult(const AccountManager::AuthResult& result)
{
    // The greeting is built before the result is checked, so the session is read after a failed
    // login too; finishAttempt() then drops the text.
    finishAttempt(result, "Welcome, " + accounts.currentSession().name);
}

void LoginOverlay::onRegisterResult(const AccountManager::AuthResult& result)
{
    finishAttempt(result, juce::String::fromUTF8("Account created \xe2\x80\x94 welcome!"));
}

void LoginOverlay::finishAttempt(const AccountManager::AuthResult& result, const juce::String& welcome)
{
    // The password never stays in the box once it has been sent, whatever the answer.
    passwordBox.clear();
    if (!result.ok)
    {
        setBusy(false, result.message);
        return;
    }
    // The idle state is restored first, so code run by onSignedIn finds the overlay ready for
    // another attempt.
    setBusy(false, welcome);
    updateVisibility();
}

void LoginOverlay::attemptRegister()
{
    if (busy)
        return;
    const auto name = displayNameBox.getText().trim();
    const auto email = emailBox.getText().trim();
    const auto password = passwordBox.getText();
    // The length test counts the untrimmed password: five characters are refused, six are
    // accepted, and spaces count.
    if (name.isEmpty() || email.isEmpty() || password.length() < 6)
    {
        statusLabel.setText("Name, email, and password (6+ chars) required", juce::dontSendNotification);
        return;
    }
    setBusy(true, juce::String::fromUTF8("Creating account\xe2\x80\xa6"));
    accounts.registerAsync(pool, name, email, password, completion(&LoginOverlay::onRegisterResult));
}

// Centres the card: in a 1000 by 700 overlay without registerMode it starts at x = 290, y = 160.
juce::Rectangle<int> LoginOverlay::cardBounds() const
{
    return {(getWidth() - cardWidth) / 2, (getHeight() - cardHeight()) / 2, cardWidth, cardHeight()};
}

void LoginOverlay::resized()
{
    const auto card = cardBounds();
    const int x = card.getX() + 24;
    const int y0 = card.getY();
    // Rows marked as shifting move down 60 px to clear the display-name row, so the e-mail label
    // goes from 104 to 164. A change of registerMode reaches the layout at the next resized().
    const int shift = registerMode ? 60 : 0;
    struct Row
    {
        juce::Component* control;
        int y, height;
        bool shifts;
    };
    const Row rows[] = {
        {&titleLabel, 24, 36, false},        {&subtitleLabel, 60, 36, false},
        {&displayNameLabel, 104, 16, false}, {&displayNameBox, 120, 36, false},
        {&emailLabel, 104, 16, true},        {&emailBox, 120, 36, true},
        {&passwordLabel, 164, 16, true},     {&passwordBox, 180, 36, true},
        {&signInButton, 230, 38, true},      {&createAccountButton, 276, 34, true},
        {&webSignUpButton, 316, 30, true},   {&statusLabel, 354, 24, true},
    };
    // The width 372 is the card's 420 less a 24 px margin on both sides.
    for (const auto& row : rows)
        row.control->setBounds(x, y0 + row.y + (row.shifts ? shift : 0), 372, row.height);
    displayNameLabel.setVisible(registerMode);
    displayNameBox.setVisible(registerMode);
}

void LoginOverlay::paint(juce::Graphics& g)
{
    // Alpha 0xd1 is about 82 % black, so the editor stays faintly visible behind the card.
    g.fillAll(juce::Colour(0xd1000000));
    const auto card = cardBounds().toFloat();
    g.setColour(theme::panel());
    g.fillRoundedRectangle(card, 10.0f);
    g.setColour(theme::outline());
    g.drawRoundedRectangle(card, 10.0f, 1.0f);
}
