#include "core/SafeXml.h"

#include "core/NumberText.h"
#include "core/RegularFile.h"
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

// A strict reader of the XML the program writes: a prolog of whitespace, comments and
// processing instructions, then one element, then whitespace and comments. Names are ASCII,
// attribute values are quoted and hold no '<', every '&' starts one of the five named or a
// numeric reference, end tags match, and elements nest at most maxDepth deep. Inside such a
// document the framework's parser never meets one of its error paths, where it carries on
// from wherever it stopped (and can stop for ever), so what passes here is parsed as read here.
class StrictXml
{
public:
    StrictXml(const char* begin, const char* finish) noexcept : p(begin), end(finish) {}

    bool document() noexcept
    {
        if (startsWith(p, end, "<?xml") && !instruction())
            return false;
        if (!misc(true) || p >= end || *p != '<' || !element(1))
            return false;
        return misc(false) && p == end;
    }

private:
    const char* p;
    const char* end;

    static bool isSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

    static bool isNameChar(char c) noexcept
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
               || c == ':' || c == '.';
    }

    void spaces() noexcept
    {
        while (p < end && isSpace(*p))
            ++p;
    }

    bool instruction() noexcept
    {
        p = skipPast(p + 2, end, "?>");
        return p != nullptr;
    }

    bool comment() noexcept
    {
        p = skipPast(p + 4, end, "-->");
        return p != nullptr;
    }

    // Whitespace and comments, and before the element processing instructions too.
    bool misc(bool prolog) noexcept
    {
        for (;;)
        {
            spaces();
            if (startsWith(p, end, "<!--"))
            {
                if (!comment())
                    return false;
            }
            else if (prolog && startsWith(p, end, "<?"))
            {
                if (!instruction())
                    return false;
            }
            else
                return true;
        }
    }

    bool name(const char*& start, size_t& length) noexcept
    {
        start = p;
        while (p < end && isNameChar(*p))
            ++p;
        length = (size_t) (p - start);
        return length > 0;
    }

    // One of the five named references or a numeric one of a character other than zero, a
    // surrogate or anything above U+10FFFF.
    bool reference() noexcept
    {
        ++p;
        for (const char* named : { "amp;", "lt;", "gt;", "quot;", "apos;" })
            if (startsWith(p, end, named))
            {
                p += std::strlen(named);
                return true;
            }
        if (p >= end || *p != '#')
            return false;
        ++p;
        const bool hex = p < end && (*p == 'x' || *p == 'X');
        if (hex)
            ++p;
        long value = 0;
        int digits = 0;
        for (; p < end && *p != ';'; ++p, ++digits)
        {
            const char c = *p;
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            if (digit < 0 || digits >= 7)
                return false;
            value = value * (hex ? 16 : 10) + digit;
        }
        if (p >= end || digits == 0)
            return false;
        ++p;
        return value > 0 && value <= 0x10ffff && (value < 0xd800 || value > 0xdfff);
    }

    bool attributeValue() noexcept
    {
        if (p >= end || (*p != '"' && *p != '\''))
            return false;
        const char quote = *p++;
        while (p < end && *p != quote)
        {
            if (*p == '<' || *p == 0)
                return false;
            if (*p == '&')
            {
                if (!reference())
                    return false;
            }
            else
                ++p;
        }
        if (p >= end)
            return false;
        ++p;
        return true;
    }

    bool element(int depth) noexcept
    {
        if (depth > safe_xml::maxDepth)
            return false;
        ++p; // '<'
        const char* tag = nullptr;
        size_t tagLength = 0;
        if (!name(tag, tagLength))
            return false;
        for (;;)
        {
            const bool spaced = p < end && isSpace(*p);
            spaces();
            if (startsWith(p, end, "/>"))
            {
                p += 2;
                return true;
            }
            if (p < end && *p == '>')
            {
                ++p;
                break;
            }
            const char* attribute = nullptr;
            size_t attributeLength = 0;
            if (!spaced || !name(attribute, attributeLength))
                return false;
            spaces();
            if (p >= end || *p != '=')
                return false;
            ++p;
            spaces();
            if (!attributeValue())
                return false;
        }
        return content(depth, tag, tagLength);
    }

    bool content(int depth, const char* tag, size_t tagLength) noexcept
    {
        while (p < end)
        {
            if (*p == 0)
                return false;
            if (*p == '&')
            {
                if (!reference())
                    return false;
                continue;
            }
            if (*p != '<')
            {
                ++p;
                continue;
            }
            if (startsWith(p, end, "<!--"))
            {
                if (!comment())
                    return false;
            }
            else if (startsWith(p, end, "<![CDATA["))
            {
                p = skipPast(p + 9, end, "]]>");
                if (p == nullptr)
                    return false;
            }
            else if (startsWith(p, end, "</"))
            {
                p += 2;
                const char* closing = nullptr;
                size_t closingLength = 0;
                if (!name(closing, closingLength) || closingLength != tagLength
                    || std::memcmp(closing, tag, tagLength) != 0)
                    return false;
                spaces();
                if (p >= end || *p != '>')
                    return false;
                ++p;
                return true;
            }
            else if (!element(depth + 1))
                return false; // a child, or an instruction or declaration where none belongs
        }
        return false;
    }
};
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
    // The parser stops at the first zero byte; anything after it is not read, so not checked.
    const auto* zero = static_cast<const char*>(std::memchr(bytes, 0, size));
    const auto length = zero != nullptr ? (size_t) (zero - bytes) : size;
    return utf8_text::isValid(bytes, length) && StrictXml(bytes, bytes + length).document();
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
    auto xml = juce::parseXML(juce::String::fromUTF8(bytes, static_cast<int>(size)));
    if (xml == nullptr || !number_text::convertsSafely(*xml))
        return nullptr;
    return xml;
}

std::unique_ptr<juce::XmlElement> parse(const juce::String& text)
{
    const auto utf8 = text.toUTF8();
    return parse(utf8.getAddress(), utf8.sizeInBytes() - 1);
}

std::unique_ptr<juce::XmlElement> parseFile(const juce::File& file, juce::int64 maxBytes)
{
    juce::MemoryBlock bytes;
    if (!regular_file::readAll(file, maxBytes, bytes))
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
