#include "online/WebRequests.h"

#include "core/Utf8Text.h"

namespace
{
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
} // namespace

juce::String serviceAddressSetting(const char* variable, const char* fallback)
{
    auto value = juce::SystemStats::getEnvironmentVariable(variable, {}).trim();
    if (value.isEmpty())
        value = fallback;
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
    const auto host = authority.startsWithChar('[') ? authority.upToFirstOccurrenceOf("]", true, false)
                                                    : authority.upToFirstOccurrenceOf(":", false, false);
    if (host.isEmpty())
        return false;
    if (scheme.equalsIgnoreCase("https"))
        return true;
    return scheme.equalsIgnoreCase("http") && isLoopbackHost(host);
}

juce::String fetchBodyText(const juce::String& url, const TextFetchOptions& options)
{
    juce::WebInputStream stream(juce::URL(url), false);
    stream.withExtraHeaders(options.headers)
        .withConnectionTimeout(options.timeoutMs)
        .withNumRedirectsToFollow(options.maxRedirects);
    if (!stream.connect(nullptr) || stream.getStatusCode() >= 400)
        return {};
    if (stream.getTotalLength() > options.maxBytes)
        return {};

    const auto text = readBodyText(stream, options.maxBytes);
    // A transfer that broke off is a failed request, not a shorter text.
    if (stream.isError())
        return {};
    return text;
}

juce::String readBodyText(juce::InputStream& stream, juce::int64 maxBytes)
{
    juce::MemoryBlock body;
    char buffer[8192];
    while (static_cast<juce::int64>(body.getSize()) < maxBytes)
    {
        const auto room = maxBytes - static_cast<juce::int64>(body.getSize());
        const auto wanted = static_cast<int>(std::min<juce::int64>(static_cast<juce::int64>(sizeof(buffer)), room));
        const int got = stream.read(buffer, wanted);
        if (got <= 0)
            break;
        body.append(buffer, static_cast<size_t>(got));
    }
    return utf8_text::fromBytes(body.getData(), body.getSize());
}

HttpExchange exchangeText(const juce::String& url, const HttpExchangeOptions& options)
{
    HttpExchange result;
    const auto started = juce::Time::getMillisecondCounterHiRes();
    auto target = juce::URL(url);
    const bool post = options.method == "POST";
    if (post)
        target = target.withPOSTData(options.postBody);
    juce::WebInputStream stream(target, post);
    stream.withExtraHeaders(options.headers)
        .withConnectionTimeout(juce::jmin(options.connectTimeoutMs, options.totalTimeoutMs))
        .withNumRedirectsToFollow(0);
    if (!post && options.method != "GET")
        stream.withCustomRequestCommand(options.method);
    if (!stream.connect(nullptr))
        return result;
    result.status = stream.getStatusCode();
    if (stream.getTotalLength() > options.maxBytes)
        return result;

    juce::MemoryBlock body;
    char buffer[8192];
    while (!stream.isExhausted())
    {
        if (options.shouldCancel && options.shouldCancel())
            return result;
        if (juce::Time::getMillisecondCounterHiRes() - started > options.totalTimeoutMs)
            return result;
        const int got = stream.read(buffer, static_cast<int>(sizeof(buffer)));
        if (got <= 0)
            break;
        if (static_cast<juce::int64>(body.getSize()) + got > options.maxBytes)
            return result;
        body.append(buffer, static_cast<size_t>(got));
    }
    if (stream.isError())
        return result;
    result.connected = true;
    result.body = juce::String::fromUTF8(static_cast<const char*>(body.getData()), static_cast<int>(body.getSize()));
    return result;
}
