/*
 * Answers HTTP requests on the loopback interface with replies prepared by a test, and records
 * what was asked. An accept thread hands each connection to a thread of its own, which reads one
 * request, picks the reply, records the request and then sends at the reply's pace. One mutex
 * guards the replies and the records shared with the test's thread. The stop event cuts short
 * delays, trickles and stalls so that the destructor can join the threads.
 */
#include "support/LoopbackHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace zarvik::test
{
namespace
{
constexpr int pollIntervalMs = 20;
// Checked before each read of up to 4096 bytes, so the buffer can reach 69632 bytes before a
// header without an end is refused.
constexpr size_t maxHeaderBytes = 65536;

juce::String pathOf(const juce::String& target) { return target.upToFirstOccurrenceOf("?", false, false); }

juce::String reasonFor(int status)
{
    switch (status)
    {
        case 200: return "OK";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 404: return "Not Found";
        case 500: return "Internal Server Error";
        default: return "Status";
    }
}

bool sendAll(int connection, const char* data, size_t size)
{
    while (size > 0)
    {
        // The kernel may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed
        // peer into an error return instead of a SIGPIPE that would end the test process.
        const auto sent = ::send(connection, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

// True once the client has closed its end (or the connection broke).
bool clientLeft(int connection)
{
    char byte = 0;
    pollfd waiting { connection, POLLIN, 0 };
    // The zero timeout keeps this from blocking, and MSG_PEEK leaves waiting bytes unread.
    // Readable with nothing to receive means closed; waiting data means the client is still there.
    return ::poll(&waiting, 1, 0) > 0 && ::recv(connection, &byte, 1, MSG_DONTWAIT | MSG_PEEK) <= 0;
}

// Reads until the end of the header block, then the declared body; false when the peer
// went away first.
bool readRequest(int connection, RecordedRequest& request)
{
    std::string data;
    char buffer[4096];
    size_t headerEnd = std::string::npos;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos)
    {
        if (data.size() > maxHeaderBytes)
            return false;
        const auto got = ::recv(connection, buffer, sizeof(buffer), 0);
        if (got <= 0)
            return false;
        data.append(buffer, static_cast<size_t>(got));
    }

    auto lines = juce::StringArray::fromLines(juce::String::fromUTF8(data.data(), static_cast<int>(headerEnd)));
    lines.removeEmptyStrings();
    if (lines.isEmpty())
        return false;
    const auto requestLine = juce::StringArray::fromTokens(lines[0], " ", "");
    request.method = requestLine[0];
    request.target = requestLine[1];
    lines.remove(0);
    request.headerLines = lines;

    // A missing header reads as an empty string and so as 0, and a negative length is raised to 0.
    const auto length = static_cast<size_t>(juce::jmax(0, request.header("Content-Length").getIntValue()));
    // The last read may have brought part of the body along. With a length of 10 and 4 bytes
    // already here, the loop below waits for 6 more.
    std::string body = data.substr(headerEnd + 4);
    while (body.size() < length)
    {
        const auto got = ::recv(connection, buffer, sizeof(buffer), 0);
        // A body cut short still makes a request, recorded with the bytes that came.
        if (got <= 0)
            break;
        body.append(buffer, static_cast<size_t>(got));
    }
    request.body = juce::String::fromUTF8(body.data(), static_cast<int>(body.size()));
    return true;
}
} // namespace

CannedReply hostileReply(CannedReply::Pace pace)
{
    CannedReply reply;
    reply.pace = pace;
    // 1 << 20 is 1048576 bytes; at the default 5 ms a byte, a trickle would take about 87 minutes,
    // so the client has to give up first.
    reply.body = juce::String::repeatedString("x", 1 << 20);
    return reply;
}

juce::String RecordedRequest::header(const juce::String& name) const
{
    // Names match without regard to case and the first match wins; an absent header gives an empty
    // string.
    for (const auto& line : headerLines)
        if (line.upToFirstOccurrenceOf(":", false, false).trim().equalsIgnoreCase(name))
            return line.fromFirstOccurrenceOf(":", false, false).trim();
    return {};
}

LoopbackHttpServer::LoopbackHttpServer()
{
    listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0)
        throw std::runtime_error("no socket for the loopback server");
    const int reuse = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse));
    // The zeroed port lets the system choose a free one, which getsockname writes back into this
    // structure.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener, 64) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        ::close(listener);
        throw std::runtime_error("the loopback server could not listen");
    }
    listeningPort = ntohs(address.sin_port);
    // Started last, once the socket listens and the port is known; a constructor that throws
    // earlier leaves no thread to join.
    acceptor = std::thread([this] { acceptLoop(); });
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    stopping = true;
    // The event is manual-reset, so one signal releases every present and later wait on it.
    stopEvent.signal();
    // Joined before the connection threads, since it is the one that adds to their list. The mutex
    // is not held here, because those threads need it to finish.
    acceptor.join();
    for (auto& connection : connections)
        connection.join();
    ::close(listener);
}

juce::String LoopbackHttpServer::baseUrl() const { return "http://127.0.0.1:" + juce::String(listeningPort); }

void LoopbackHttpServer::setReply(const juce::String& target, const CannedReply& reply)
{
    const std::lock_guard<std::mutex> hold(mutex);
    replies[target] = reply;
}

void LoopbackHttpServer::clearReplies()
{
    const std::lock_guard<std::mutex> hold(mutex);
    replies.clear();
}

std::vector<RecordedRequest> LoopbackHttpServer::requests() const
{
    const std::lock_guard<std::mutex> hold(mutex);
    return recorded;
}

int LoopbackHttpServer::requestCount() const
{
    const std::lock_guard<std::mutex> hold(mutex);
    return static_cast<int>(recorded.size());
}

int LoopbackHttpServer::requestCount(const juce::String& path) const
{
    const std::lock_guard<std::mutex> hold(mutex);
    int count = 0;
    for (const auto& request : recorded)
        count += pathOf(request.target) == path ? 1 : 0;
    return count;
}

void LoopbackHttpServer::clearRequests()
{
    const std::lock_guard<std::mutex> hold(mutex);
    recorded.clear();
}

bool LoopbackHttpServer::waitForRequests(int count, int timeoutMs) const
{
    std::unique_lock<std::mutex> hold(mutex);
    // The condition is tested before waiting, so requests that already arrived count. The total
    // runs from the last clearRequests.
    return arrived.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                            [&] { return static_cast<int>(recorded.size()) >= count; });
}

CannedReply LoopbackHttpServer::replyFor(const juce::String& target) const
{
    const std::lock_guard<std::mutex> hold(mutex);
    // For "/a?x=1" this looks up "/a?x=1" first and then "/a".
    auto found = replies.find(target);
    if (found == replies.end())
        found = replies.find(pathOf(target));
    if (found != replies.end())
        return found->second;
    CannedReply missing;
    missing.status = 404;
    missing.body = "{\"error\":\"not found\"}";
    return missing;
}

void LoopbackHttpServer::acceptLoop()
{
    while (!stopping)
    {
        pollfd waiting { listener, POLLIN, 0 };
        // A timeout leads back to the stopping test, so shutdown is noticed within about 20 ms.
        if (::poll(&waiting, 1, pollIntervalMs) <= 0)
            continue;
        const int connection = ::accept(listener, nullptr, nullptr);
        if (connection < 0)
            continue;
        const std::lock_guard<std::mutex> hold(mutex);
        connections.emplace_back([this, connection] { serve(connection); });
    }
}

void LoopbackHttpServer::serve(int connection)
{
    RecordedRequest request;
    if (!readRequest(connection, request))
    {
        ::close(connection);
        return;
    }
    // A copy, taken before the request is announced: a test that wakes on the arrival and changes
    // the replies does not alter this answer.
    const auto reply = replyFor(request.target);
    {
        const std::lock_guard<std::mutex> hold(mutex);
        // Recorded before anything is sent, so a client that has its answer finds its request
        // already counted.
        recorded.push_back(request);
    }
    arrived.notify_all();

    const auto holdUntilGone = [&](int pauseMs) {
        while (!clientLeft(connection))
            if (stopEvent.wait(pauseMs))
                return;
    };
    // The wait returns true only when the server is stopping, which closes the connection
    // unanswered; a delay that runs out gives false and goes on to the reply.
    if ((reply.delayMs > 0 && stopEvent.wait(reply.delayMs)) || reply.pace == CannedReply::Pace::silent)
    {
        if (reply.pace == CannedReply::Pace::silent)
            holdUntilGone(pollIntervalMs);
        ::close(connection);
        return;
    }

    // Converted to UTF-8 first, so the declared length counts bytes and not characters.
    const auto body = reply.bytes.empty() ? reply.body.toStdString() : reply.bytes;
    juce::String head;
    head << "HTTP/1.1 " << reply.status << " " << reasonFor(reply.status) << "\r\n";
    head << "Content-Type: " << reply.contentType << "\r\n";
    // Zero is a length that can be declared; only a negative value means the body's real size.
    // Declaring 100 for a body of 10 bytes leaves the client 90 short at the close.
    if (!reply.omitLength)
        head << "Content-Length: "
             << juce::String(reply.declaredLength >= 0 ? reply.declaredLength : static_cast<juce::int64>(body.size()))
             << "\r\n";
    for (const auto& line : reply.headers)
        head << line << "\r\n";
    head << "Connection: close\r\n\r\n";
    const auto headText = head.toStdString();
    sendAll(connection, headText.data(), headText.size());
    if (reply.pace == CannedReply::Pace::stallAfterHeaders)
        holdUntilGone(pollIntervalMs);
    else if (reply.pace == CannedReply::Pace::trickle)
    {
        // The wait comes before each byte and doubles as the stop check; a failed send ends the
        // loop once the client is gone.
        for (size_t sent = 0; sent < body.size() && !stopEvent.wait(reply.trickleByteIntervalMs); ++sent)
            if (!sendAll(connection, body.data() + sent, 1))
                break;
    }
    else if (request.method != "HEAD")
        sendAll(connection, body.data(), body.size());
    ::shutdown(connection, SHUT_WR);
    ::close(connection);
}
} // namespace zarvik::test
