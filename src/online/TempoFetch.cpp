/*
 * Fetches pages for the tempo readers and defines which tempos count. httpGet and httpPost both
 * enter httpFetch, which calls itself for each redirect with a smaller allowance until a final
 * reply, a failure or a used-up allowance ends the chain. resolveRedirectUrl turns the location of
 * a hop into the next address.
 */
#include "online/TempoFetch.h"

#include "online/WebRequests.h"

namespace
{
// Applies to each hop separately: with five redirects allowed, one fetch can make six requests.
constexpr int requestTimeoutMs = 7000;
constexpr juce::int64 maxReplyBytes = 4 * 1024 * 1024;
constexpr int redirectsFollowed = 5;
constexpr const char* browserHeaders =
    "User-Agent: Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.4 Safari/605.1.15\r\n"
    "Accept-Language: en-US,en;q=0.9\r\n";
} // namespace

bool isValidTempo(int bpm) { return bpm >= 60 && bpm <= 200; }

// Folds out-of-range values into the nothing-found value: 59 and 201 give 0, 60 and 200 stay.
int validTempoOrZero(int bpm) { return isValidTempo(bpm) ? bpm : 0; }

HttpResponse httpFetch(const juce::URL& url, bool isPost, const juce::String& extraHeaders, int redirectsLeft)
{
    HttpResponse response;
    response.url = url.toString(true);
    HttpRequest request;
    // Copied through a new URL: assigning a URL whose post data is empty hands memcpy a null pointer.
    request.url = juce::URL(url);
    request.post = isPost;
    request.headers = browserHeaders + extraHeaders;
    request.totalTimeoutMs = requestTimeoutMs;
    request.maxBytes = maxReplyBytes;
    const auto reply = requestText(request);
    response.status = reply.status;
    // An incomplete reply keeps its status but leaves body and location empty, so callers do not
    // parse a cut-off page.
    if (!reply.complete)
        return response;

    response.location = reply.location;
    response.body = reply.body;
    // The next hop is a GET even after a POST. With no allowance left, the redirect reply itself
    // is returned.
    if (response.status >= 300 && response.status <= 399 && response.location.isNotEmpty() && redirectsLeft > 0)
        return httpFetch(juce::URL(resolveRedirectUrl(response.url, response.location)), false, extraHeaders,
                         redirectsLeft - 1);
    return response;
}

HttpResponse httpGet(const juce::URL& url, const juce::String& extraHeaders)
{
    return httpFetch(url, false, extraHeaders, redirectsFollowed);
}

HttpResponse httpPost(const juce::URL& url, const juce::String& extraHeaders)
{
    return httpFetch(url, true, extraHeaders, redirectsFollowed);
}

juce::String resolveRedirectUrl(const juce::String& current, const juce::String& location)
{
    const auto target = location.trim();
    if (target.startsWith("http"))
        return target;
    // Tested before the single-slash case below, which would take "//host/x" for a path on the
    // current host.
    if (target.startsWith("//"))
        return "https:" + target;
    const auto scheme = current.upToFirstOccurrenceOf(":", false, false);
    auto afterScheme = current.fromFirstOccurrenceOf(":", false, false);
    while (afterScheme.startsWithChar('/'))
        afterScheme = afterScheme.substring(1);
    const int hostEnd = afterScheme.indexOfAnyOf("/:");
    const auto host = hostEnd < 0 ? afterScheme : afterScheme.substring(0, hostEnd);
    const auto base = scheme + "://" + host;
    return target.startsWithChar('/') ? base + target : base + "/" + target;
}
