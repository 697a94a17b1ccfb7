#pragma once

#include <juce_core/juce_core.h>

// Finds the tempo of a song the user names in free text: from the process-wide cache and the
// built-in hint table first, then from the public tempo sites in a fixed order.

struct TempoLookupResult
{
    int bpm = 0; // 0: nothing found
    juce::String source;
    juce::String matchedTitle;
};

struct HttpResponse
{
    int status = 0; // 0: no response arrived
    juce::String body;
    juce::String location;
    juce::String url; // as requested, with its query string
};

// Blocking and on the network: never on the message or audio thread.
TempoLookupResult lookupSongTempo(const juce::String& songText);
// Cache and hint table only; safe on any thread, cheap enough to call while the user types.
TempoLookupResult lookupSongTempoOffline(const juce::String& songText);

TempoLookupResult findCachedTempo(const juce::String& key);
void storeCachedTempo(const juce::String& key, const TempoLookupResult& result);
void resetTempoCache();

// Sends the desktop-browser headers, then extraHeaders; follows redirects itself so that
// each hop is asked with the same headers. A POST sends the URL's parameters as a form.
HttpResponse httpFetch(const juce::URL& url, bool isPost, const juce::String& extraHeaders, int redirectsLeft);
HttpResponse httpGet(const juce::URL& url, const juce::String& extraHeaders);
HttpResponse httpPost(const juce::URL& url, const juce::String& extraHeaders);
juce::String resolveRedirectUrl(const juce::String& current, const juce::String& location);

bool isValidTempo(int bpm);
int validTempoOrZero(int bpm);
