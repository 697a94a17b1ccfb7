#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zarvik::test
{
// What the server answers on one path.
struct CannedReply
{
    int status = 200;
    juce::String body;
    // Raw bytes sent instead of body when not empty (audio and MIDI files). Held as a
    // std::string: copying an empty juce::MemoryBlock passes a null pointer to memcpy.
    std::string bytes;
    juce::String contentType { "application/json" };
    // Extra header lines without line ends, e.g. "Location: /elsewhere".
    juce::StringArray headers;
    // Held back this long before anything is sent; bounded by the server's lifetime.
    int delayMs = 0;
    // A Content-Length to declare instead of the body's; sending fewer bytes and closing
    // gives a truncated transfer.
    juce::int64 declaredLength = -1;
    // Sends no Content-Length and ends the body by closing the connection.
    bool omitLength = false;

    // How a hostile server holds the reply back, each until the client or the server goes:
    // one body byte at a time, or the headers and then nothing, or nothing at all.
    enum class Pace
    {
        whole,
        trickle,
        stallAfterHeaders,
        silent
    };
    Pace pace = Pace::whole;
    int trickleByteIntervalMs = 5; // 200 bytes a second
};

// A hostile reply: 1 MB declared, sent at the given pace.
CannedReply hostileReply(CannedReply::Pace pace);

inline void setReplyBytes(CannedReply& reply, const juce::MemoryBlock& block)
{
    reply.bytes.assign(static_cast<const char*>(block.getData()), block.getSize());
}

inline CannedReply cannedReply(int status, const juce::String& body)
{
    CannedReply reply;
    reply.status = status;
    reply.body = body;
    return reply;
}

struct RecordedRequest
{
    juce::String method;
    juce::String target; // path and query as sent
    juce::StringArray headerLines;
    juce::String body;

    juce::String header(const juce::String& name) const;
};

// A small HTTP/1.1 server on 127.0.0.1 (an ephemeral port) for tests of network clients:
// canned replies per request target, one connection per request, every request recorded.
// Targets without a reply get 404.
class LoopbackHttpServer
{
public:
    LoopbackHttpServer();
    ~LoopbackHttpServer();

    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    int port() const { return listeningPort; }
    juce::String baseUrl() const; // "http://127.0.0.1:<port>"

    // The reply for a target: an exact match of path and query first, then the path alone.
    void setReply(const juce::String& target, const CannedReply& reply);
    void setReply(const juce::String& target, int status, const juce::String& body)
    {
        setReply(target, cannedReply(status, body));
    }
    void clearReplies();

    std::vector<RecordedRequest> requests() const;
    int requestCount() const;
    int requestCount(const juce::String& path) const; // requests whose path (without query) matches
    void clearRequests();

    // True once at least count requests have arrived, false when the deadline passes first.
    bool waitForRequests(int count, int timeoutMs) const;

private:
    void acceptLoop();
    void serve(int connection);
    CannedReply replyFor(const juce::String& target) const;

    int listener = -1;
    int listeningPort = 0;
    std::atomic<bool> stopping { false };
    juce::WaitableEvent stopEvent { true };
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::map<juce::String, CannedReply> replies;
    std::vector<RecordedRequest> recorded;
    std::vector<std::thread> connections;
    std::thread acceptor;
};
} // namespace zarvik::test
