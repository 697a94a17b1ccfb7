#include "core/SafeXml.h"

#include "core/Utf8Text.h"

#include <algorithm>
#include <cstring>

namespace
{
bool startsWith(const char* p, const char* end, const char* token) noexcept
{
    const auto length = std::strlen(token);
    return static_cast<size_t>(end - p) >= length && std::memcmp(p, token, length) == 0;
}

// The position just past the first `token` at or after p, or null when there is none.
const char* skipPast(const char* p, const char* end, const char* token) noexcept
{
    const auto length = std::strlen(token);
    for (; static_cast<size_t>(end - p) >= length; ++p)
        if (std::memcmp(p, token, length) == 0)
            return p + length;
    return nullptr;
}

// The parser skips whitespace, comments and processing instructions together, and when text
// follows it goes back to the start of that run to read the text, which stops at the first
// processing instruction: it never gets past it. So inside an element a processing
// instruction may only be followed, after such a run, by markup or the end.
bool textFollowsInstruction(const char* p, const char* end) noexcept
{
    while (p != nullptr && p < end && *p != 0)
    {
        if (*p == ' ' || (*p >= '\t' && *p <= '\r'))
            ++p;
        else if (startsWith(p, end, "<!--"))
            p = skipPast(p + 4, end, "-->");
        else if (startsWith(p, end, "<?"))
            p = skipPast(p + 2, end, "?>");
        else
            return *p != '<';
    }
    return false;
}

// Walks the markup the way the parser will: comments and CDATA are skipped whole, quoted
// attribute values may hold '>', a tag ending in "/>" opens no level, and a processing
// instruction is looked past. Whatever the parser
// could take for an element is counted as one, so the walk never sees less nesting than it.
bool markupIsParsable(const char* p, const char* end) noexcept
{
    int depth = 0;
    bool insideRoot = false;
    while (p < end)
    {
        if (*p == 0)
            break; // the parser stops at the first zero byte
        if (*p != '<')
        {
            ++p;
            continue;
        }
        if (startsWith(p, end, "<!--"))
            p = skipPast(p + 4, end, "-->");
        else if (startsWith(p, end, "<![CDATA["))
            p = skipPast(p + 9, end, "]]>");
        else if (startsWith(p, end, "<?"))
        {
            p = skipPast(p + 2, end, "?>");
            if (insideRoot && textFollowsInstruction(p, end))
                return false;
        }
        else if (startsWith(p, end, "<!"))
            return false; // a document type brings entities and external files
        else if (startsWith(p, end, "</"))
        {
            depth = depth > 0 ? depth - 1 : 0;
            p = skipPast(p + 2, end, ">");
        }
        else
        {
            char quote = 0;
            const char* q = p + 1;
            for (; q < end && *q != 0; ++q)
            {
                if (quote != 0)
                {
                    if (*q == quote)
                        quote = 0;
                }
                else if (*q == '"' || *q == '\'')
                    quote = *q;
                else if (*q == '>')
                    break;
            }
            if (q >= end || *q != '>')
                return true; // an unterminated tag only makes the parser fail
            if (q[-1] != '/')
            {
                insideRoot = true;
                if (++depth > safe_xml::maxDepth)
                    return false;
            }
            p = q + 1;
        }
        if (p == nullptr)
            return true; // unterminated: the parser reports it
    }
    return true;
}
} // namespace

namespace safe_xml
{
bool isParsable(const char* bytes, size_t size) noexcept
{
    if (bytes == nullptr)
        return false;
    if (size >= 3 && std::memcmp(bytes, "\xef\xbb\xbf", 3) == 0)
    {
        bytes += 3;
        size -= 3;
    }
    return utf8_text::isValid(bytes, size) && markupIsParsable(bytes, bytes + size);
}

std::unique_ptr<juce::XmlElement> parse(const char* bytes, size_t size)
{
    if (!isParsable(bytes, size))
        return nullptr;
    if (size >= 3 && std::memcmp(bytes, "\xef\xbb\xbf", 3) == 0)
    {
        bytes += 3;
        size -= 3;
    }
    return juce::parseXML(juce::String::fromUTF8(bytes, static_cast<int>(size)));
}

std::unique_ptr<juce::XmlElement> parse(const juce::String& text)
{
    const auto utf8 = text.toUTF8();
    return parse(utf8.getAddress(), utf8.sizeInBytes() - 1);
}

std::unique_ptr<juce::XmlElement> parseFile(const juce::File& file, juce::int64 maxBytes)
{
    if (!file.existsAsFile() || file.getSize() > maxBytes)
        return nullptr;
    juce::MemoryBlock bytes;
    if (!file.loadFileAsData(bytes) || static_cast<juce::int64>(bytes.getSize()) > maxBytes)
        return nullptr;
    return parse(static_cast<const char*>(bytes.getData()), bytes.getSize());
}

std::unique_ptr<juce::XmlElement> parseHostState(const void* data, int sizeInBytes)
{
    constexpr juce::uint32 magic = 0x21324356;
    if (data == nullptr || sizeInBytes <= 8)
        return nullptr;
    const auto* bytes = static_cast<const char*>(data);
    if (juce::ByteOrder::littleEndianInt(bytes) != magic)
        return nullptr;
    const auto declared = static_cast<int>(juce::ByteOrder::littleEndianInt(bytes + 4));
    if (declared <= 0)
        return nullptr;
    return parse(bytes + 8, static_cast<size_t>(std::min(declared, sizeInBytes - 8)));
}
} // namespace safe_xml
