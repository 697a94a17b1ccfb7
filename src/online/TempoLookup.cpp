#include "online/TempoLookup.h"

#include "online/SongText.h"
#include "online/TempoSites.h"
#include "online/WebRequests.h"
#include "style/StyleProfile.h"

#include <map>
#include <mutex>

namespace
{
constexpr int requestTimeoutMs = 7000;
constexpr juce::int64 maxReplyBytes = 4 * 1024 * 1024;
constexpr int redirectsFollowed = 5;
constexpr int minimumKeyLength = 3;
constexpr const char* browserHeaders =
    "User-Agent: Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.4 Safari/605.1.15\r\n"
    "Accept-Language: en-US,en;q=0.9\r\n";

std::mutex tempoCacheLock;

std::map<juce::String, TempoLookupResult>& tempoCache()
{
    static std::map<juce::String, TempoLookupResult> cache;
    return cache;
}
} // namespace

bool isValidTempo(int bpm) { return bpm >= 60 && bpm <= 200; }

int validTempoOrZero(int bpm) { return isValidTempo(bpm) ? bpm : 0; }

TempoLookupResult findCachedTempo(const juce::String& key)
{
    const std::lock_guard<std::mutex> hold(tempoCacheLock);
    const auto found = tempoCache().find(key);
    return found != tempoCache().end() ? found->second : TempoLookupResult {};
}

void storeCachedTempo(const juce::String& key, const TempoLookupResult& result)
{
    if (key.isEmpty() || result.bpm <= 0)
        return;
    auto stored = result;
    stored.bpm = juce::jlimit(60, 200, stored.bpm);
    const std::lock_guard<std::mutex> hold(tempoCacheLock);
    tempoCache()[key] = stored;
}

void resetTempoCache()
{
    const std::lock_guard<std::mutex> hold(tempoCacheLock);
    tempoCache().clear();
}

TempoLookupResult lookupSongTempoOffline(const juce::String& songText)
{
    const auto key = normaliseSongText(songText);
    if (key.length() < minimumKeyLength)
        return {};
    const auto cached = findCachedTempo(key);
    if (cached.bpm > 0)
        return cached;
    const int bpm = tempoFromTitle(songText);
    if (bpm <= 0)
        return {};
    const TempoLookupResult local { bpm, "local", songText.trim() };
    storeCachedTempo(key, local);
    return local;
}

TempoLookupResult lookupSongTempo(const juce::String& songText)
{
    const auto query = songText.trim();
    const auto key = normaliseSongText(query);
    if (key.length() < minimumKeyLength)
        return {};
    const auto offline = lookupSongTempoOffline(query);
    if (offline.bpm > 0)
        return offline;

    auto found = lookupSongBpmSite(query);
    if (found.bpm <= 0)
        found = lookupBpmDatabase(query, key);
    if (found.bpm <= 0)
        found = lookupTunebat(query, key);
    if (found.bpm <= 0)
        found = lookupDeezerTempo(query, key);
    if (found.bpm <= 0)
        return {};
    storeCachedTempo(key, found);
    return found;
}

HttpResponse httpFetch(const juce::URL& url, bool isPost, const juce::String& extraHeaders, int redirectsLeft)
{
    HttpResponse response;
    response.url = url.toString(true);
    juce::WebInputStream stream(url, isPost);
    stream.withExtraHeaders(browserHeaders + extraHeaders)
        .withConnectionTimeout(requestTimeoutMs)
        .withNumRedirectsToFollow(0);
    const bool connected = stream.connect(nullptr);
    response.status = stream.getStatusCode();
    if (!connected)
        return response;

    response.location = stream.getResponseHeaders().getValue("Location", {});
    response.body = readBodyText(stream, maxReplyBytes);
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
