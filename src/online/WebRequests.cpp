/*
 * Runs blocking HTTP requests through libcurl and checks which addresses may be used.
 * performRequest drives the work: it fixes one deadline, then calls runHop for each address in a
 * redirect chain, giving it a fresh Hop that the curl callbacks fill with the location, the byte
 * count and the decision to drop the body. The text functions wrap it with a sink that collects
 * bytes in memory, and they use those bytes only when the reply is complete. Headers, post body
 * and sink belong to the caller of runHop and must outlive each hop, because curl holds only
 * pointers to them.
 */
#include "online/WebRequests.h"

#include "core/Utf8Text.h"

#include <curl/curl.h>

#include <cstring>
#include <memory>

namespace
{
// How often a running request looks at its deadline and its cancel signals: a stop is
// noticed within this time whatever the server does.
constexpr int checkIntervalMs = 20;

bool isLoopbackHost(const juce::String& host)
{
    if (host.equalsIgnoreCase("localhost") || host == "[::1]")
        return true;
    const auto parts = juce::StringArray::fromTokens(host, ".", "");
    if (parts.size() != 4 || parts[0] != "127")
        return false;
    for (const auto& part : parts)
        if (part.isEmpty() || !part.containsOnly("0123456789"))
            return false;
    return true;
}

bool isHttpUrl(const juce::String& url)
{
    return url.startsWithIgnoreCase("http://") || url.startsWithIgnoreCase("https://");
}

void initialiseCurlOnce()
{
    // A static local is initialised exactly once even when several threads arrive together, so the
    // global curl setup is complete before any of them creates a handle.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    juce::ignoreUnused(initialised);
}

struct EasyDeleter
{
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter
{
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
struct ListDeleter
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// An empty std::function throws when called, so shouldCancel is tested before it is asked.
bool stopRequested(const HttpRequest& request)
{
    return (request.shouldCancel && request.shouldCancel()) || backgroundWorkShouldStop();
}

// What one hop of a request has seen so far; the curl callbacks write into it.
struct Hop
{
    // Borrowed from runHop, which frees the handle on return. decideOnce therefore has to run
    // before runHop ends; afterwards only the plain fields of the hop may be read.
    CURL* easy = nullptr;
    const HttpBodySink* sink = nullptr;
    juce::int64 maxBytes = 0;
    juce::int64 received = 0;
    bool dropBody = false; // a redirect that will be followed: its body is not the reply's
    bool refused = false;  // the sink or the byte cap ended the transfer
    bool decided = false;
    int redirectsLeft = 0;
    juce::String location;

    static bool isRedirect(long status)
    {
        return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    }

    // Needs the status and all headers, so it runs at the first body chunk, or after the transfer
    // when no body came. With a 302 that has a Location, redirectsLeft of 1 drops the body and
    // follows; redirectsLeft of 0 passes the body to the sink.
    void decideOnce()
    {
        if (decided)
            return;
        decided = true;
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        dropBody = redirectsLeft > 0 && isRedirect(status) && location.isNotEmpty();
    }

    // Curl hands over one header line at a time, without a terminating zero. A status line clears
    // the location, since an interim reply may precede the final one and its headers must not
    // count. Returning anything but the full byte count would make curl abort.
    static size_t onHeader(char* data, size_t size, size_t count, void* user)
    {
        auto& hop = *static_cast<Hop*>(user);
        const auto bytes = size * count;
        const auto line = utf8_text::fromBytes(data, bytes).trim();
        if (line.startsWithIgnoreCase("HTTP/"))
            hop.location = {};
        else if (line.upToFirstOccurrenceOf(":", false, false).trim().equalsIgnoreCase("Location"))
            hop.location = line.fromFirstOccurrenceOf(":", false, false).trim();
        return bytes;
    }

    static size_t onBody(char* data, size_t size, size_t count, void* user)
    {
        auto& hop = *static_cast<Hop*>(user);
        const auto bytes = size * count;
        hop.decideOnce();
        if (hop.dropBody)
            return bytes;
        hop.received += static_cast<juce::int64>(bytes);
        // The cap is tested before the sink is called, so the sink never sees a chunk that crosses
        // it: with maxBytes 100 and 90 received, a chunk of 20 makes 110 and is refused whole.
        if (hop.received > hop.maxBytes || !(*hop.sink)(data, bytes))
        {
            // Returning 0 aborts the transfer only if the chunk had bytes in it; the flag also
            // fails the hop when an empty chunk is refused.
            hop.refused = true;
            return 0;
        }
        return bytes;
    }
};

// curl_slist_append copies the text, so the temporary trimmed strings may go at once. Blank lines
// are skipped, and a header name with nothing after the colon tells curl to leave that header out.
std::unique_ptr<curl_slist, ListDeleter> headerList(const juce::String& headers)
{
    curl_slist* list = nullptr;
    for (const auto& line : juce::StringArray::fromLines(headers))
        if (line.trim().isNotEmpty())
            list = curl_slist_append(list, line.trim().toRawUTF8());
    // A POST over 1 kB would otherwise wait for a "100 Continue" that many servers never send.
    list = curl_slist_append(list, "Expect:");
    return std::unique_ptr<curl_slist, ListDeleter>(list);
}

// What a POST of url sends, as the framework's own streams send it: the address's
// parameters, form-encoded, then its post data.
juce::MemoryBlock postBodyOf(const juce::URL& url)
{
    juce::MemoryBlock body;
    const auto withParameters = url.toString(true);
    const auto plain = url.toString(false);
    // The two texts differ by "?" and the parameters. If the plain one has 20 bytes and the other
    // adds "?a=1" to make 24, copying starts at byte 21 and takes 3 bytes: "a=1".
    if (withParameters.length() > plain.length())
        body.append(withParameters.toRawUTF8() + plain.getNumBytesAsUTF8() + 1,
                    withParameters.getNumBytesAsUTF8() - plain.getNumBytesAsUTF8() - 1);
    body.append(url.getPostDataAsMemoryBlock().getData(), url.getPostDataAsMemoryBlock().getSize());
    return body;
}

struct HopOutcome
{
    bool finished = false; // curl ended the transfer without an error
    long status = 0;
    juce::String redirectUrl;
};

// Uses curl's multi interface for a single transfer because it returns control between slices. An
// early return leaves the outcome unfinished, which performRequest treats as failure.
HopOutcome runHop(const HttpRequest& request, const juce::String& address, const juce::MemoryBlock& body,
                  curl_slist* headers, double deadline, Hop& hop)
{
    HopOutcome outcome;
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (easy == nullptr || multi == nullptr)
        return outcome;
    hop.easy = easy.get();

    const auto remainingMs = [deadline] { return deadline - juce::Time::getMillisecondCounterHiRes(); };
    // Curl reads a time-out of 0 as its own default or as no limit, so at least 1 ms is passed. If
    // 1500 of 4000 ms are gone, this hop gets 2500 ms, and a connect limit of 3000 ms shrinks to
    // 2500 as well.
    const auto totalMs = static_cast<long>(juce::jmax(1.0, remainingMs()));
    const auto connectMs = request.connectTimeoutMs > 0 ? juce::jmin(totalMs, static_cast<long>(request.connectTimeoutMs))
                                                       : totalMs;
    static const juce::String userAgent = juce::String("curl/") + curl_version_info(CURLVERSION_NOW)->version;

    auto* e = easy.get();
    // The chain stops at the first option curl rejects. Following is off so that performRequest
    // can check each redirect address before connecting, and signals are off because requests may
    // run on several threads. The file size option can reject a reply by its announced length,
    // while onBody counts the bytes that really arrive.
    bool ready = curl_easy_setopt(e, CURLOPT_URL, address.toRawUTF8()) == CURLE_OK
                 && curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK
                 && curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK
                 && curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
                 && curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, totalMs) == CURLE_OK
                 && curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, connectMs) == CURLE_OK
                 && curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBytes)) == CURLE_OK
                 && curl_easy_setopt(e, CURLOPT_USERAGENT, userAgent.toRawUTF8()) == CURLE_OK
                 && curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers) == CURLE_OK
                 && curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Hop::onHeader) == CURLE_OK
                 && curl_easy_setopt(e, CURLOPT_HEADERDATA, &hop) == CURLE_OK
                 && curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Hop::onBody) == CURLE_OK
                 && curl_easy_setopt(e, CURLOPT_WRITEDATA, &hop) == CURLE_OK;
    // Curl does not copy the post fields, so body must stay alive until the transfer ends. The
    // explicit size lets the data contain zero bytes.
    if (ready && request.post)
        ready = curl_easy_setopt(e, CURLOPT_POST, 1L) == CURLE_OK
                && curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.getSize())) == CURLE_OK
                && curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.getData()) == CURLE_OK;
    else if (ready && request.customMethod.isNotEmpty() && request.customMethod != "GET")
        ready = curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.customMethod.toRawUTF8()) == CURLE_OK;
    if (!ready || curl_multi_add_handle(multi.get(), e) != CURLM_OK)
        return outcome;

    // The transfer advances in short slices so that the deadline and a stop are seen at
    // once, not only when the next chunk of a slow body completes.
    CURLcode result = CURLE_OK;
    bool done = false;
    while (!done)
    {
        // Tested before the first slice too, so a request made after a stop never starts to
        // connect.
        if (stopRequested(request) || remainingMs() <= 0.0)
            break;
        int running = 0;
        if (curl_multi_perform(multi.get(), &running) != CURLM_OK)
            break;
        int queued = 0;
        while (auto* message = curl_multi_info_read(multi.get(), &queued))
            if (message->msg == CURLMSG_DONE && message->easy_handle == e)
            {
                // The message belongs to curl and is valid only for a short time, so its result is
                // copied out here.
                result = message->data.result;
                done = true;
            }
        if (done || running == 0)
            break;
        // With 7.5 ms left this waits 7 ms, and with 0.3 ms left it waits 1 ms; the lower bound
        // keeps the loop from spinning without a pause.
        const int waitMs = static_cast<int>(juce::jlimit(1.0, static_cast<double>(checkIntervalMs), remainingMs()));
        if (curl_multi_poll(multi.get(), nullptr, 0, waitMs, nullptr) != CURLM_OK)
            break;
    }
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &outcome.status);
    // A reply without a body never reached onBody, so its redirect is decided here while the
    // handle still exists.
    hop.decideOnce();
    if (done && result == CURLE_OK && !hop.refused)
    {
        outcome.finished = true;
        char* redirect = nullptr;
        // Curl resolves a relative Location against the current address. The text belongs to the
        // handle and is copied before cleanup; if there is none, the empty redirectUrl makes
        // performRequest stop at its address check.
        if (hop.dropBody && curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect != nullptr)
            outcome.redirectUrl = utf8_text::fromBytes(redirect, std::strlen(redirect));
    }
    curl_multi_remove_handle(multi.get(), e);
    return outcome;
}
} // namespace

juce::String serviceAddressSetting(const char* variable, const char* fallback)
{
    auto value = juce::SystemStats::getEnvironmentVariable(variable, {}).trim();
    if (value.isEmpty())
        value = fallback;
    // Applies to the built-in address as well, and removes repeated slashes, so a caller can
    // append a path that starts with "/".
    while (value.endsWithChar('/'))
        value = value.dropLastCharacters(1);
    return value;
}

bool isSecureOrLoopbackUrl(const juce::String& url)
{
    const auto text = url.trim();
    if (!text.contains("://"))
        return false;
    const auto scheme = text.upToFirstOccurrenceOf("://", false, false);
    const auto rest = text.fromFirstOccurrenceOf("://", false, false);
    const int authorityEnd = rest.indexOfAnyOf("/?#");
    const auto authority = authorityEnd < 0 ? rest : rest.substring(0, authorityEnd);
    // A user-info part could make the address read as one host and connect to another.
    if (authority.isEmpty() || authority.containsChar('@'))
        return false;
    // An IPv6 host contains colons itself, so it is cut after its bracket: "[::1]:8080" gives
    // "[::1]", while "localhost:8080" is cut at the colon.
    const auto host = authority.startsWithChar('[') ? authority.upToFirstOccurrenceOf("]", true, false)
                                                    : authority.upToFirstOccurrenceOf(":", false, false);
    if (host.isEmpty())
        return false;
    if (scheme.equalsIgnoreCase("https"))
        return true;
    return scheme.equalsIgnoreCase("http") && isLoopbackHost(host);
}

bool backgroundWorkShouldStop()
{
    if (juce::Thread::currentThreadShouldExit())
        return true;
    const auto* job = juce::ThreadPoolJob::getCurrentThreadPoolJob();
    // A pool job can be told to stop while its thread carries on with other jobs, so the thread's
    // own flag is not enough.
    return job != nullptr && job->shouldExit();
}

HttpReply performRequest(const HttpRequest& request, const HttpBodySink& sink)
{
    initialiseCurlOnce();
    // Set once for all hops, so redirects cannot extend it; a total of 0 or less becomes 1 ms.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + juce::jmax(1, request.totalTimeoutMs);
    const auto headers = headerList(request.headers);
    const auto body = request.post ? postBodyOf(request.url) : juce::MemoryBlock();
    // Any customMethod turns following off, even the text "GET".
    const bool followsRedirects = !request.post && request.customMethod.isEmpty();

    HttpReply reply;
    reply.url = request.url.toString(!request.post);
    // With maxRedirects 4 the hops run with 4, 3, 2, 1 and 0 left. At 0 the body is never dropped,
    // so the loop ends there at the latest.
    for (int redirectsLeft = followsRedirects ? request.maxRedirects : 0;; --redirectsLeft)
    {
        // Covers the first address and every redirect target. A refused target leaves complete
        // false, with the status and location of the hop that pointed to it.
        if (!isHttpUrl(reply.url) || (request.secureOrLoopbackOnly && !isSecureOrLoopbackUrl(reply.url)))
            return reply;
        Hop hop;
        hop.sink = &sink;
        hop.maxBytes = request.maxBytes;
        hop.redirectsLeft = redirectsLeft;
        const auto outcome = runHop(request, reply.url, body, headers.get(), deadline, hop);
        reply.status = static_cast<int>(outcome.status);
        reply.location = hop.location;
        if (!outcome.finished)
            return reply;
        // With maxRedirects 1, a second 302 with a Location arrives when none are left, so
        // complete stays false although its body has already gone to the sink.
        if (!hop.dropBody)
        {
            // A redirect past the last one that may be followed fails a request that follows
            // any; a request that follows none gets it back as its reply.
            reply.complete = request.maxRedirects == 0 || !followsRedirects || !Hop::isRedirect(outcome.status)
                             || hop.location.isEmpty();
            return reply;
        }
        reply.url = outcome.redirectUrl;
    }
}

HttpTextReply requestText(const HttpRequest& request)
{
    juce::MemoryBlock body;
    HttpTextReply reply;
    // The cast assigns only the inherited fields and leaves the text body empty until the reply
    // proves complete.
    static_cast<HttpReply&>(reply) = performRequest(request, [&body](const char* data, size_t size) {
        body.append(data, size);
        return true;
    });
    if (reply.complete)
        reply.body = utf8_text::fromBytes(body.getData(), body.getSize());
    return reply;
}

juce::String fetchBodyText(const juce::String& url, const TextFetchOptions& options)
{
    HttpRequest request;
    request.url = juce::URL(url);
    request.headers = options.headers;
    request.totalTimeoutMs = options.timeoutMs;
    request.maxRedirects = options.maxRedirects;
    request.maxBytes = options.maxBytes;
    request.secureOrLoopbackOnly = options.secureOrLoopbackOnly;
    const auto reply = requestText(request);
    // An empty result can also be a successful reply with an empty body; callers cannot tell the
    // two apart.
    if (!reply.complete || reply.status >= 400)
        return {};
    return reply.body;
}

HttpExchange exchangeText(const juce::String& url, const HttpExchangeOptions& options)
{
    HttpRequest request;
    request.url = juce::URL(url);
    const bool post = options.method == "POST";
    if (post)
    {
        // Parameters in the address are sent ahead of this text in the same body, as postBodyOf
        // joins them.
        request.url = request.url.withPOSTData(options.postBody);
        request.post = true;
    }
    else if (options.method != "GET")
        request.customMethod = options.method;
    request.headers = options.headers;
    request.connectTimeoutMs = options.connectTimeoutMs;
    request.totalTimeoutMs = options.totalTimeoutMs;
    request.maxBytes = options.maxBytes;
    request.shouldCancel = options.shouldCancel;

    juce::MemoryBlock body;
    const auto reply = performRequest(request, [&body](const char* data, size_t size) {
        body.append(data, size);
        return true;
    });
    HttpExchange result;
    // Copied before the completeness test, so a broken transfer can still report the status it
    // received. A whole 404 reply counts as connected.
    result.status = reply.status;
    if (!reply.complete)
        return result;
    result.connected = true;
    result.body = juce::String::fromUTF8(static_cast<const char*>(body.getData()), static_cast<int>(body.getSize()));
    return result;
}
