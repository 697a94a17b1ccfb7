#include "core/NumberText.h"

#include <cstdint>

namespace
{
bool isDigit(juce::juce_wchar c) noexcept { return c >= '0' && c <= '9'; }

// The integer readers add digits into an unsigned number that wraps, and a minus sign then
// negates it as a signed one: defined except for the lowest value of the type.
bool integerReadsSafely(juce::String::CharPointerType p) noexcept
{
    p = p.findEndOfWhitespace();
    if (*p != '-')
        return true;
    ++p;
    uint32_t low = 0;
    uint64_t wide = 0;
    for (; isDigit(*p); ++p)
    {
        const auto digit = static_cast<uint32_t>(*p - '0');
        low = low * 10u + digit;
        wide = wide * 10u + digit;
    }
    return low != 0x80000000u && wide != 0x8000000000000000u;
}

// The double reader takes a sign, digits and points, then an exponent that it adds up in an
// int: nine digits after its leading zeros always fit.
bool doubleReadsSafely(juce::String::CharPointerType p) noexcept
{
    p = p.findEndOfWhitespace();
    if (*p == '-' || *p == '+')
        ++p;
    while (isDigit(*p) || *p == '.')
        ++p;
    if (*p != 'e' && *p != 'E')
        return true;
    ++p;
    if (*p == '-' || *p == '+')
        ++p;
    while (*p == '0')
        ++p;
    int digits = 0;
    for (; isDigit(*p); ++p)
        ++digits;
    return digits < 10;
}
} // namespace

namespace number_text
{
bool convertsSafely(const juce::String& text) noexcept
{
    return integerReadsSafely(text.getCharPointer()) && doubleReadsSafely(text.getCharPointer());
}

bool convertsSafely(const juce::XmlElement& element) noexcept
{
    if (element.isTextElement())
        return convertsSafely(element.getText());
    for (int i = 0; i < element.getNumAttributes(); ++i)
        if (!convertsSafely(element.getAttributeValue(i)))
            return false;
    for (const auto* child : element.getChildIterator())
        if (!convertsSafely(*child))
            return false;
    return true;
}

bool convertsSafely(const juce::var& value) noexcept
{
    if (value.isString())
        return convertsSafely(value.toString());
    if (const auto* array = value.getArray())
    {
        for (const auto& item : *array)
            if (!convertsSafely(item))
                return false;
        return true;
    }
    if (auto* object = value.getDynamicObject())
        for (const auto& property : object->getProperties())
            if (!convertsSafely(property.value))
                return false;
    return true;
}
} // namespace number_text
