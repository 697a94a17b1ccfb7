#pragma once

#include <juce_core/juce_core.h>

// What the tempo lookup and the readers of the tempo sites share: the found tempo, the
// range a tempo must lie in, and a page fetch that looks like a desktop browser's.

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

// Sends the desktop-browser headers, then extraHeaders; follows redirects itself so that
// each hop is asked with the same headers. A POST sends the URL's parameters as a form.
HttpResponse httpFetch(const juce::URL& url, bool isPost, const juce::String& extraHeaders, int redirectsLeft);
HttpResponse httpGet(const juce::URL& url, const juce::String& extraHeaders);
HttpResponse httpPost(const juce::URL& url, const juce::String& extraHeaders);
juce::String resolveRedirectUrl(const juce::String& current, const juce::String& location);

bool isValidTempo(int bpm);
int validTempoOrZero(int bpm);
