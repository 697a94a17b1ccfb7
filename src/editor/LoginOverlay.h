#pragma once

#include "online/AccountManager.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// Covers the whole editor while nobody is signed in: a dimmed backdrop and a centred card
// with the e-mail and password boxes. Signs in through the processor's account manager and
// hides itself as soon as a session exists.
class LoginOverlay : public juce::Component
{
public:
    static constexpr int cardWidth = 420;

    LoginOverlay(AccountManager& accounts, juce::ThreadPool& pool);

    // Called when the overlay hides because a session exists.
    std::function<void()> onSignedIn;
    // Opens the sign-up page; the default browser unless the owner (or a test) replaces it.
    std::function<void(const juce::URL&)> openLink;

    void updateVisibility();
    void attemptLogin();
    void attemptRegister();

    static juce::URL signUpPage();

    void paint(juce::Graphics&) override;
    void resized() override;

    juce::Label titleLabel, subtitleLabel;
    juce::Label displayNameLabel;
    juce::TextEditor displayNameBox;
    juce::Label emailLabel;
    juce::TextEditor emailBox;
    juce::Label passwordLabel;
    juce::TextEditor passwordBox;
    juce::TextButton signInButton{"SIGN IN"};
    juce::TextButton createAccountButton{"CREATE ACCOUNT"};
    juce::TextButton webSignUpButton{"Sign up on web"};
    juce::Label statusLabel;

    bool registerMode = false; // nothing switches it on: accounts are made on the web site
    bool busy = false;

private:
    int cardHeight() const { return registerMode ? 430 : 380; }
    juce::Rectangle<int> cardBounds() const;
    void setBusy(bool isBusy, const juce::String& status);
    // The completion of a sign-in (or registration) request, which does nothing once the
    // overlay has gone.
    using ResultHandler = void (LoginOverlay::*)(const AccountManager::AuthResult&);
    AccountManager::AuthCallback completion(ResultHandler handler);
    void onLoginResult(const AccountManager::AuthResult& result);
    void onRegisterResult(const AccountManager::AuthResult& result);
    void finishAttempt(const AccountManager::AuthResult& result, const juce::String& welcome);
    void showWhileSignedOut();

    AccountManager& accounts;
    juce::ThreadPool& pool;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(LoginOverlay)
};
