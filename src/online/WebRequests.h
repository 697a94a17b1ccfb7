#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Small pieces that every client of an outside service shares.

// A service address from its environment variable when that is set to something other than
// blanks, else the built-in address; trimmed, without trailing "/".
juce::String serviceAddressSetting(const char* variable, const char* fallback);

// True for an https address with a host, and for a plain http address whose host is this
// machine (the loopback services of the tests). Secrets are sent to nothing else.
bool isSecureOrLoopbackUrl(const juce::String& url);

struct TextFetchOptions
{
    juce::String headers;     // header lines, each ended by "\r\n"
    int timeoutMs = 4000;     // connecting and transferring
    int maxRedirects = 4;     // followed by the stream itself
    juce::int64 maxBytes = 2097152;
};

// The reply body of a GET, or an empty text on any failure: no connection, time-out, too
// many redirects, status 400 or above, a body over the byte limit, a broken transfer.
juce::String fetchBodyText(const juce::String& url, const TextFetchOptions& options);

struct HttpExchange
{
    bool connected = false; // a reply arrived and was read whole within the limits
    int status = 0;
    juce::String body;
};

struct HttpExchangeOptions
{
    juce::String method { "GET" };
    juce::String headers;        // header lines, each ended by "\r\n"
    juce::String postBody;       // sent as the request body for "POST"
    int connectTimeoutMs = 30000;
    int totalTimeoutMs = 60000;  // the whole exchange, connecting and reading
    juce::int64 maxBytes = 2097152;
    std::function<bool()> shouldCancel;
};

// One request without redirects; the reply of any status is read whole (in chunks of up to
// 8192 bytes) unless it would pass the byte cap, the deadline or a cancel request, which
// leave connected false and no body.
HttpExchange exchangeText(const juce::String& url, const HttpExchangeOptions& options);

// At most maxBytes of the stream as text; bytes that are not UTF-8 are read as Latin-1.
juce::String readBodyText(juce::InputStream& stream, juce::int64 maxBytes);
