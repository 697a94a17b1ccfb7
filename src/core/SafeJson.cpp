#include "core/SafeJson.h"

#include "core/NumberText.h"
#include "core/Utf8Text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace
{
bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

bool isNumberChar(char c) noexcept
{
    return isDigit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Whether the parser's own digit loops could overflow on this number: an integer part of 18
// or more digits, or an exponent of 4 or more.
bool isRiskyNumber(std::string_view token) noexcept
{
    size_t i = token.empty() || token[0] != '-' ? 0 : 1;
    size_t integerDigits = 0;
    while (i < token.size() && isDigit(token[i]))
        ++integerDigits, ++i;
    if (integerDigits >= 18)
        return true;
    const auto e = token.find_first_of("eE", i);
    if (e == std::string_view::npos)
        return false;
    size_t exponentDigits = 0;
    for (size_t j = e + 1; j < token.size(); ++j)
        exponentDigits += isDigit(token[j]) ? 1u : 0u;
    return exponentDigits >= 4;
}

// The number as a short scientific literal, so that the parser leaves its integer loop after
// the first digit; values beyond a double's range become its largest finite value.
bool rewriteNumber(std::string_view token, std::string& out)
{
    double value = 0.0;
    const auto* first = token.data();
    const auto* last = token.data() + token.size();
    const bool negative = first < last && *first == '-';
    const auto result = std::from_chars(negative ? first + 1 : first, last, value);
    if (result.ec == std::errc::invalid_argument || result.ptr != last)
        return false;
    if (result.ec == std::errc::result_out_of_range)
    {
        // from_chars leaves the value alone then: tell a huge magnitude from a tiny one.
        const auto e = token.find_first_of("eE");
        const bool tiny = e != std::string_view::npos && e + 1 < token.size() && token[e + 1] == '-';
        value = tiny ? 0.0 : std::numeric_limits<double>::max();
    }
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::scientific);
    if (written.ec != std::errc())
        return false;
    if (negative)
        out += '-';
    out.append(buffer, written.ptr);
    return true;
}

// A double beyond the int range becomes the nearest 64-bit integer: converting a double to an
// int that cannot hold it is undefined, converting a 64-bit integer is not, and the callers
// hold what they read to their own ranges afterwards.
juce::var definedForEveryConversion(const juce::var& value)
{
    if (value.isDouble())
    {
        const auto number = static_cast<double>(value);
        constexpr double intLimit = 2147483648.0, int64Limit = 9.2e18;
        if (number >= -intLimit && number < intLimit)
            return value;
        return juce::var(static_cast<juce::int64>(std::clamp(number, -int64Limit, int64Limit)));
    }
    if (auto* array = value.getArray())
        for (auto& item : *array)
            item = definedForEveryConversion(item);
    if (auto* object = value.getDynamicObject())
    {
        auto& properties = object->getProperties();
        for (int i = 0; i < properties.size(); ++i)
            if (auto* property = properties.getVarPointerAt(i))
                *property = definedForEveryConversion(*property);
    }
    return value;
}

// The text with risky numbers rewritten, or false when it nests too deeply or holds a number
// that cannot be made safe.
bool makeParsable(const std::string& in, std::string& out)
{
    out.clear();
    out.reserve(in.size());
    int depth = 0;
    for (size_t i = 0; i < in.size();)
    {
        const char c = in[i];
        if (c == '"')
        {
            // Copy the string whole, escapes included.
            size_t j = i + 1;
            while (j < in.size() && in[j] != '"')
                j += in[j] == '\\' ? 2u : 1u;
            j = std::min(j + 1, in.size());
            out.append(in, i, j - i);
            i = j;
            continue;
        }
        if (c == '[' || c == '{')
        {
            if (++depth > safe_json::maxDepth)
                return false;
        }
        else if (c == ']' || c == '}')
            depth = std::max(0, depth - 1);
        else if (c == '-' && (i + 1 >= in.size() || !isDigit(in[i + 1])))
            return false; // the parser takes whatever follows a minus for the first digit
        else if (isDigit(c) || c == '-')
        {
            size_t j = i;
            while (j < in.size() && isNumberChar(in[j]))
                ++j;
            const std::string_view token(in.data() + i, j - i);
            if (isRiskyNumber(token))
            {
                if (!rewriteNumber(token, out))
                    return false;
            }
            else
                out.append(token);
            i = j;
            continue;
        }
        out += c;
        ++i;
    }
    return true;
}
} // namespace

namespace safe_json
{
juce::var parse(const juce::String& text)
{
    std::string safe;
    if (!makeParsable(text.toStdString(), safe))
        return {};
    auto value = juce::JSON::parse(juce::String::fromUTF8(safe.data(), static_cast<int>(safe.size())));
    return number_text::convertsSafely(value) ? definedForEveryConversion(value) : juce::var();
}

juce::var parseFile(const juce::File& file, juce::int64 maxBytes)
{
    juce::String text;
    if (!utf8_text::readFile(file, maxBytes, text))
        return {};
    return parse(text);
}

double clampedNumber(const juce::var& value, double lo, double hi, double fallback) noexcept
{
    if (!(value.isDouble() || value.isInt() || value.isInt64()))
        return fallback;
    const auto number = static_cast<double>(value);
    if (std::isnan(number))
        return fallback;
    return std::clamp(number, lo, hi);
}

int clampedInt(const juce::var& value, int lo, int hi, int fallback) noexcept
{
    return static_cast<int>(std::lround(clampedNumber(value, lo, hi, fallback)));
}
} // namespace safe_json
