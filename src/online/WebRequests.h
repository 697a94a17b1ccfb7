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

// True once the thread or the thread-pool job that calls it has been told to stop; a request
// made then fails at once.
bool backgroundWorkShouldStop();

// One HTTP request. Every request in the program goes through performRequest: only http and
// https, redirects followed by hand, and a total deadline that holds while it connects, sends
// and reads, however slowly a server answers.
struct HttpRequest
{
    juce::URL url;
    bool post = false;               // the address's parameters and post data form the body
    juce::String customMethod;       // sent instead of GET; without a body
    juce::String headers;            // header lines, each ended by "\r\n"
    int connectTimeoutMs = 0;        // connecting alone; 0 leaves it to the total deadline
    int totalTimeoutMs = 4000;       // the whole request, every redirect included
    int maxRedirects = 0;            // followed for GETs; one more fails the request
    juce::int64 maxBytes = 2097152;  // body bytes of the reply
    bool secureOrLoopbackOnly = false; // the address and every redirect (isSecureOrLoopbackUrl)
    // Asked every few milliseconds; true ends the request as failed. The request ends the
    // same way when its thread or its thread-pool job is told to stop.
    std::function<bool()> shouldCancel;
};

struct HttpReply
{
    bool complete = false;  // a reply arrived and was read whole within the limits
    int status = 0;         // of the last reply; 0 when none arrived
    juce::String url;       // the address that gave the last reply
    juce::String location;  // its "Location" header
};

// Receives the body as it arrives; false ends the request as failed.
using HttpBodySink = std::function<bool(const char* data, size_t size)>;

HttpReply performRequest(const HttpRequest& request, const HttpBodySink& sink);

// performRequest with the body kept in memory; bytes that are not UTF-8 are read as Latin-1.
// The body is empty unless the reply is complete.
struct HttpTextReply : HttpReply
{
    juce::String body;
};
HttpTextReply requestText(const HttpRequest& request);

struct TextFetchOptions
{
    juce::String headers;     // header lines, each ended by "\r\n"
    int timeoutMs = 4000;     // the whole fetch: connecting, redirects and transferring
    int maxRedirects = 4;
    juce::int64 maxBytes = 2097152;
    bool secureOrLoopbackOnly = false;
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

// One request without redirects; the reply of any status is read whole unless it would pass
// the byte cap, the deadline or a cancel request, which leave connected false and no body.
HttpExchange exchangeText(const juce::String& url, const HttpExchangeOptions& options);
