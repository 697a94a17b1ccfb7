/*
 * Signs a user in against an HTTP account service and keeps the resulting session in memory.
 * loginAsync prepares the address and JSON body on the calling thread; a pool job posts them and
 * turns the reply into an AuthResult, which is queued to the message thread, stored as the session
 * and then passed to the caller. The queued steps hold a weak reference to the manager, so they
 * can outlive it without touching it. setSession and signOut report changes through
 * onSessionChanged, while clearSession stays silent.
 */
#include "online/AccountManager.h"

#include "core/SafeJson.h"
#include "online/WebRequests.h"
#include "core/AppFolders.h"

#include <juce_events/juce_events.h>

// Build settings: the account gateway and the web site where accounts are created.
#ifndef ZARVIK_ACCOUNT_DEFAULT_URL
#define ZARVIK_ACCOUNT_DEFAULT_URL "https://accounts.zarvik-trelm.com"
#endif
#ifndef ZARVIK_PRODUCT_WEB_SITE
#define ZARVIK_PRODUCT_WEB_SITE "https://zarvik-trelm.com"
#endif

namespace
{
constexpr int loginTimeoutMs = 10000;
constexpr juce::int64 maxReplyBytes = 1024 * 1024;
constexpr const char* accountRequestHeaders = "User-Agent: ZARVIKTrelm/2.0 (account)\r\n"
                                              "Accept: application/json\r\n"
                                              "Content-Type: application/json\r\n";

// The defaults leave ok false and the session empty, so applyResult ignores such a result and an
// existing sign-in survives a failed attempt.
AccountManager::AuthResult failure(const juce::String& message)
{
    AccountManager::AuthResult result;
    result.message = message;
    return result;
}

// The whole reply body whatever the status: the service explains a refusal in its body.
// Empty when no whole reply arrived within the sign-in deadline.
juce::String postLogin(const juce::String& url, const juce::String& body)
{
    HttpRequest request;
    request.url = juce::URL(url).withPOSTData(body);
    request.post = true;
    request.headers = accountRequestHeaders;
    request.totalTimeoutMs = loginTimeoutMs;
    request.maxBytes = maxReplyBytes;
    request.secureOrLoopbackOnly = true;
    // The status is dropped here, so authResultFromReply has to judge success by the body alone.
    return requestText(request).body;
}

// The order of the checks decides the message: no body, not a JSON object, a reported error, then
// a missing token. A reply that carries both an error and a token counts as a refusal.
AccountManager::AuthResult authResultFromReply(const juce::String& reply)
{
    if (reply.isEmpty())
        return failure("Could not reach ZARVIK account server");
    const auto root = safe_json::parse(reply);
    // The pointer belongs to root, which must stay in scope as long as object is used.
    auto* object = root.getDynamicObject();
    if (object == nullptr)
        return failure("Invalid server response");
    if (object->hasProperty("error"))
        return failure(object->getProperty("error").toString());
    const auto token = object->getProperty("token").toString();
    if (token.isEmpty())
        return failure("Missing session token");

    AccountManager::AuthResult result;
    result.ok = true;
    result.message = "Signed in";
    result.session.token = token;
    // The account block is optional. A reply with just a token still signs in, with id, e-mail and
    // name left blank.
    const auto account = object->getProperty("account");
    if (account.isObject())
    {
        result.session.accountId = account.getProperty("id", {}).toString();
        result.session.email = account.getProperty("email", {}).toString();
        result.session.name = account.getProperty("name", {}).toString();
        if (result.session.name.isEmpty())
            result.session.name = result.session.email;
    }
    // This is the local clock at the time of parsing, not a time given by the service.
    result.session.signedInMs = juce::Time::currentTimeMillis();
    return result;
}

// The e-mail is trimmed, but the password goes out exactly as typed because spaces may belong to
// it. The var takes shared ownership of the new object and frees it on return.
juce::String loginBody(const juce::String& email, const juce::String& password)
{
    auto* object = new juce::DynamicObject();
    const juce::var root(object);
    object->setProperty("email", email.trim());
    object->setProperty("password", password);
    return juce::JSON::toString(root, false);
}
} // namespace

// The address is read once here, so a later change of the environment variable does not affect a
// manager that already has one.
AccountManager::AccountManager()
    : storedBaseUrl(defaultApiBaseUrl()), liveness(std::make_shared<AccountManager*>(this))
{
}

// Destroying liveness expires the weak copies. The completions test them on the message thread, so
// the manager has to be destroyed on that thread too.
AccountManager::~AccountManager() = default;

juce::String AccountManager::defaultApiBaseUrl()
{
    const auto variable = juce::SystemStats::getEnvironmentVariable("ZARVIK_ACCOUNT_API_URL", {});
    if (variable.isEmpty())
        return ZARVIK_ACCOUNT_DEFAULT_URL;
    auto value = variable.trim();
    // Callers append paths that start with "/", so "host/api//" is cut to "host/api" to avoid
    // doubled slashes.
    while (value.endsWithChar('/'))
        value = value.dropLastCharacters(1);
    return value;
}

juce::String AccountManager::apiBaseUrl() const
{
    return storedBaseUrl.isNotEmpty() ? storedBaseUrl : defaultApiBaseUrl();
}

juce::String AccountManager::authorizationHeader() const
{
    return session.token.isEmpty() ? juce::String() : "Authorization: Bearer " + session.token + "\r\n";
}

juce::String AccountManager::webSiteUrl() { return ZARVIK_PRODUCT_WEB_SITE; }

void AccountManager::loginAsync(juce::ThreadPool& pool, const juce::String& email, const juce::String& password,
                                AuthCallback callback)
{
    const auto url = apiBaseUrl() + "/v1/auth/login";
    std::weak_ptr<AccountManager*> owner = liveness;
    // Captures no this, so it can run on the pool thread after the manager has gone.
    const auto deliver = [owner, callback](AuthResult result) {
        if (!callback)
            return;
        juce::MessageManager::callAsync([owner, callback, result] {
            // The lock keeps the small pointer object alive, not the manager itself. The result is
            // applied before the callback runs, so the callback already sees the new session.
            const auto alive = owner.lock();
            if (alive == nullptr)
                return;
            (*alive)->applyResult(result);
            callback(result);
        });
    };

    // The refusal also goes through deliver, so the callback does not run inside this call, even
    // for an immediate failure.
    if (!isSecureOrLoopbackUrl(url))
    {
        deliver(failure("Sign-in needs an https account server address"));
        return;
    }
    // The body is built while the job is being created, so the job owns copies of all it needs.
    pool.addJob([url, body = loginBody(email, password), deliver] { deliver(authResultFromReply(postLogin(url, body))); });
}

// The details passed in are ignored. The answer has ok false and does not go through applyResult,
// so a current session stays as it is.
void AccountManager::registerAsync(juce::ThreadPool&, const juce::String&, const juce::String&, const juce::String&,
                                   AuthCallback callback)
{
    if (!callback)
        return;
    std::weak_ptr<AccountManager*> owner = liveness;
    juce::MessageManager::callAsync([owner, callback] {
        if (owner.expired())
            return;
        callback(failure("Create your account on " + webSiteUrl()
                         + " and accept the Terms, then sign in here."));
    });
}

void AccountManager::applyResult(const AuthResult& result)
{
    if (result.ok)
        setSession(result.session);
}

void AccountManager::setSession(const AccountSession& newSession)
{
    // Compared before the assignment, which overwrites the old values. A new name or sign-in time
    // alone is stored without a notification.
    const bool changed = newSession.token != session.token || newSession.email != session.email;
    session = newSession;
    if (changed && onSessionChanged)
        onSessionChanged();
}

void AccountManager::clearSession() { session = AccountSession(); }

void AccountManager::signOut()
{
    // Emptied before the listener runs, so that isSignedIn already answers false inside it.
    session = AccountSession();
    // Nothing writes the session, but a file left by an older program would keep a token.
    sessionFile().deleteFile();
    if (onSessionChanged)
        onSessionChanged();
}

// Creates the folder as a side effect, so asking for sessionFile does so too.
juce::File AccountManager::dataFolder()
{
    const auto folder = userDocumentsAppFolder();
    folder.createDirectory();
    return folder;
}

juce::File AccountManager::sessionFile() { return dataFolder().getChildFile("session.json"); }
