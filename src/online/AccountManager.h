#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

// The signed-in account; an empty token means signed out.
struct AccountSession
{
    juce::String token;
    juce::String accountId;
    juce::String email;
    juce::String name;
    juce::int64 signedInMs = 0;
};

// The signed-in account of one processor instance. The session lives in memory only and
// every member is used on the message thread; the network part of a sign-in runs on a pool
// thread and touches nothing here.
class AccountManager
{
public:
    struct AuthResult
    {
        bool ok = false;
        juce::String message;
        AccountSession session;
    };

    using AuthCallback = std::function<void(AuthResult)>;

    AccountManager();
    ~AccountManager();

    AccountManager(const AccountManager&) = delete;
    AccountManager& operator=(const AccountManager&) = delete;

    // Assigned by the owner; called when the token or the e-mail address changes, and on
    // every sign-out.
    std::function<void()> onSessionChanged;

    // "ZARVIK_ACCOUNT_API_URL" trimmed and without trailing "/" when set, else the built-in
    // address of the account service.
    static juce::String defaultApiBaseUrl();
    // The product's web site, where accounts are created ("/signup").
    static juce::String webSiteUrl();
    juce::String apiBaseUrl() const;

    // "Authorization: Bearer <token>\r\n" while signed in, else empty.
    juce::String authorizationHeader() const;
    bool isSignedIn() const { return session.token.isNotEmpty(); }
    const AccountSession& currentSession() const { return session; }

    // The result reaches the callback on the message thread. Credentials are only ever sent
    // to an https address (or to this machine over http); any other address is refused
    // without a request.
    void loginAsync(juce::ThreadPool& pool, const juce::String& email, const juce::String& password,
                    AuthCallback callback);
    // Accounts are made on the web site: answers with where to go and sends nothing.
    void registerAsync(juce::ThreadPool& pool, const juce::String& name, const juce::String& email,
                       const juce::String& password, AuthCallback callback);

    void signOut();
    void setSession(const AccountSession& newSession);
    void clearSession();

    static juce::File sessionFile();
    static juce::File dataFolder();

private:
    void applyResult(const AuthResult& result);

    AccountSession session;
    juce::String storedBaseUrl;
    // Completions hold a weak copy: one that arrives after the manager is gone is dropped.
    std::shared_ptr<AccountManager*> liveness;
};
