/*
 * Checks bytes for well-formed UTF-8 and turns foreign bytes into text. A helper judges the
 * sequence at one position; isValid walks it over the whole input. When that succeeds fromBytes
 * converts in one step, otherwise it mixes decoded sequences with single bytes read as Latin-1.
 * readFile drops a byte-order mark and hands the rest to fromBytes.
 */
#include "core/Utf8Text.h"

#include "core/RegularFile.h"

namespace
{
// The length of the well-formed sequence that starts at p, or 0 when none does.
size_t sequenceLength(const unsigned char* p, size_t remaining) noexcept
{
    // Reads the first byte unchecked, so callers must have at least one byte remaining.
    const unsigned c = p[0];
    if (c < 0x80)
        return 1;
    size_t length = 0;
    unsigned low = 0x80, high = 0xbf; // the allowed range of the second byte
    // 0xc0 and 0xc1 are left out because they could only start overlong forms of ASCII.
    if (c >= 0xc2 && c <= 0xdf)
        length = 2;
    else if (c >= 0xe0 && c <= 0xef)
    {
        length = 3;
        if (c == 0xe0)
            low = 0xa0; // overlong
        if (c == 0xed)
            high = 0x9f; // surrogates
    }
    else if (c >= 0xf0 && c <= 0xf4)
    {
        length = 4;
        if (c == 0xf0)
            low = 0x90; // overlong
        if (c == 0xf4)
            high = 0x8f; // above U+10FFFF
    }
    else
        return 0;
    // The length test comes first, so a truncated sequence is refused before its absent second
    // byte is read.
    if (remaining < length || p[1] < low || p[1] > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if ((p[i] & 0xc0) != 0x80)
            return 0;
    return length;
}
} // namespace

namespace utf8_text
{
bool isValid(const void* bytes, size_t size) noexcept
{
    const auto* p = static_cast<const unsigned char*>(bytes);
    for (size_t i = 0; i < size;)
    {
        const auto length = sequenceLength(p + i, size - i);
        if (length == 0)
            return false;
        i += length;
    }
    return true;
}

juce::String fromBytes(const void* bytes, size_t size)
{
    const auto* p = static_cast<const unsigned char*>(bytes);
    size_t end = 0;
    while (end < size && p[end] != 0)
        ++end;
    if (isValid(p, end))
        return juce::String::fromUTF8(reinterpret_cast<const char*>(p), static_cast<int>(end));

    juce::String text;
    // A Latin-1 byte needs at most two bytes in UTF-8 and a well-formed sequence keeps its length,
    // so twice the input is enough.
    text.preallocateBytes(end * 2);
    for (size_t i = 0; i < end;)
    {
        const auto length = sequenceLength(p + i, end - i);
        if (length == 0)
        {
            // Latin-1 values equal their code points: a final 0xe9 after "caf" asks for three
            // bytes, gets length 0 and becomes U+00E9.
            text += static_cast<juce::juce_wchar>(p[i]);
            ++i;
            continue;
        }
        text += juce::String::fromUTF8(reinterpret_cast<const char*>(p + i), static_cast<int>(length));
        i += length;
    }
    return text;
}

bool readFile(const juce::File& file, juce::int64 maxBytes, juce::String& text)
{
    text.clear();
    juce::MemoryBlock bytes;
    if (!regular_file::readAll(file, maxBytes, bytes))
        return false;
    const auto* data = static_cast<const char*>(bytes.getData());
    size_t size8 = bytes.getSize();
    if (size8 >= 3 && static_cast<unsigned char>(data[0]) == 0xef && static_cast<unsigned char>(data[1]) == 0xbb
        && static_cast<unsigned char>(data[2]) == 0xbf)
    {
        data += 3;
        size8 -= 3;
    }
    text = fromBytes(data, size8);
    return true;
}
} // namespace utf8_text
