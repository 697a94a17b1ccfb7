#include "core/SafeJson.h"

#include "core/NumberText.h"
#include "core/Utf8Text.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace
{
bool isDigit(char c) noexcept { return c >= '0' && c <= '9'; }

bool isSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

int hexValue(char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

void appendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80)
        out += static_cast<char>(c);
    else if (c < 0x800)
    {
        out += static_cast<char>(0xc0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
    else if (c < 0x10000)
    {
        out += static_cast<char>(0xe0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
    else
    {
        out += static_cast<char>(0xf0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (c & 0x3f));
    }
}

// A double beyond the int range becomes the nearest 64-bit integer: converting a double to an
// int that cannot hold it is undefined, converting a 64-bit integer is not, and the callers
// hold what they read to their own ranges afterwards.
juce::var definedForEveryConversion(double number)
{
    constexpr double intLimit = 2147483648.0, int64Limit = 9.2e18;
    if (number >= -intLimit && number < intLimit)
        return number;
    return juce::var(static_cast<juce::int64>(std::clamp(number, -int64Limit, int64Limit)));
}

// The program's own reader of JSON text. The framework's parser recurses once per level
// without a limit, takes single-quoted strings (which hides brackets from any scan made before
// it) and overflows its digit loop on long integers; this one reads the same documents
// iteratively where it matters, stops at maxDepth and converts numbers with the standard
// library. Values come out as the framework's would: integers as int (or int64 beyond 31
// bits), other numbers as double, objects as DynamicObject.
class Reader
{
public:
    explicit Reader(std::string_view text) : in(text) {}

    // The document: an object or an array, as the framework's JSON::parse takes; an empty
    // text is void, and whatever follows the document is ignored as the framework does.
    bool document(juce::var& result)
    {
        skipSpace();
        if (at >= in.size())
            return true;
        if (in[at] != '{' && in[at] != '[')
            return false;
        return value(result, 0);
    }

private:
    std::string_view in;
    size_t at = 0;

    void skipSpace() noexcept
    {
        while (at < in.size() && isSpace(in[at]))
            ++at;
    }

    bool match(std::string_view word) noexcept
    {
        if (in.substr(at, word.size()) != word)
            return false;
        at += word.size();
        return true;
    }

    bool value(juce::var& result, int depth)
    {
        skipSpace();
        if (at >= in.size())
            return false;
        const char c = in[at];
        if (c == '{' || c == '[')
        {
            if (depth >= safe_json::maxDepth)
                return false;
            ++at;
            return c == '{' ? object(result, depth + 1) : array(result, depth + 1);
        }
        if (c == '"' || c == '\'')
        {
            ++at;
            std::string text;
            if (!string(c, text))
                return false;
            result = utf8_text::fromBytes(text.data(), text.size());
            return true;
        }
        if (c == '-' || isDigit(c))
            return number(result);
        for (const auto& [word, meaning] : { std::pair<std::string_view, juce::var> { "true", true },
                                             { "false", false }, { "null", juce::var() } })
            if (match(word))
            {
                result = meaning;
                return true;
            }
        return false;
    }

    bool object(juce::var& result, int depth)
    {
        auto* object = new juce::DynamicObject();
        result = juce::var(object);
        // As in the framework's reader, a comma may follow the last member.
        for (;;)
        {
            skipSpace();
            if (at < in.size() && in[at] == '}')
            {
                ++at;
                return true;
            }
            if (at >= in.size() || in[at] != '"')
                return false;
            ++at;
            std::string name;
            if (!string('"', name) || name.empty())
                return false;
            skipSpace();
            if (at >= in.size() || in[at] != ':')
                return false;
            ++at;
            juce::var item;
            if (!value(item, depth))
                return false;
            object->setProperty(juce::Identifier(utf8_text::fromBytes(name.data(), name.size())), item);
            skipSpace();
            if (at >= in.size())
                return false;
            const char next = in[at++];
            if (next == '}')
                return true;
            if (next != ',')
                return false;
        }
    }

    bool array(juce::var& result, int depth)
    {
        juce::Array<juce::var> items;
        // As in the framework's reader, a comma may follow the last item.
        for (;;)
        {
            skipSpace();
            if (at < in.size() && in[at] == ']')
            {
                ++at;
                break;
            }
            juce::var item;
            if (!value(item, depth))
                return false;
            items.add(std::move(item));
            skipSpace();
            if (at >= in.size())
                return false;
            const char next = in[at++];
            if (next == ']')
                break;
            if (next != ',')
                return false;
        }
        result = std::move(items);
        return true;
    }

    bool hex4(uint32_t& code) noexcept
    {
        if (in.size() - at < 4)
            return false;
        code = 0;
        for (int i = 0; i < 4; ++i)
        {
            const int digit = hexValue(in[at++]);
            if (digit < 0)
                return false;
            code = (code << 4) | static_cast<uint32_t>(digit);
        }
        return true;
    }

    // The string's characters after its opening quote, up to the closing one. A zero
    // character ends the framework's strings early, so a string holding one is refused; a
    // surrogate without its partner becomes U+FFFD, never malformed UTF-8.
    bool string(char quote, std::string& out)
    {
        for (;;)
        {
            if (at >= in.size())
                return false;
            char c = in[at++];
            if (c == quote)
                return true;
            if (c == 0)
                return false;
            if (c != '\\')
            {
                out += c;
                continue;
            }
            if (at >= in.size())
                return false;
            c = in[at++];
            switch (c)
            {
                case 'a': out += '\a'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u':
                {
                    uint32_t code = 0;
                    if (!hex4(code) || code == 0)
                        return false;
                    if (code >= 0xd800 && code < 0xdc00 && in.substr(at, 2) == "\\u")
                    {
                        const auto mark = at;
                        at += 2;
                        uint32_t low = 0;
                        if (hex4(low) && low >= 0xdc00 && low < 0xe000)
                            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                        else
                            at = mark;
                    }
                    appendUtf8(out, code >= 0xd800 && code < 0xe000 ? 0xfffdu : code);
                    break;
                }
                case 0: return false;
                default: out += c; break;
            }
        }
    }

    // -?digits(.digits)?([eE][+-]?digits)?, as JSON writes numbers. A magnitude beyond a
    // double's range becomes its largest finite value, one too small for it becomes zero.
    bool number(juce::var& result)
    {
        const size_t start = at;
        const bool negative = in[at] == '-';
        if (negative)
            ++at;
        const size_t digitsStart = at;
        while (at < in.size() && isDigit(in[at]))
            ++at;
        if (at == digitsStart)
            return false;
        bool integral = true;
        if (at < in.size() && in[at] == '.')
        {
            integral = false;
            const size_t fraction = ++at;
            while (at < in.size() && isDigit(in[at]))
                ++at;
            if (at == fraction)
                return false;
        }
        if (at < in.size() && (in[at] == 'e' || in[at] == 'E'))
        {
            integral = false;
            ++at;
            if (at < in.size() && (in[at] == '+' || in[at] == '-'))
                ++at;
            const size_t exponent = at;
            while (at < in.size() && isDigit(in[at]))
                ++at;
            if (at == exponent)
                return false;
        }
        const auto* first = in.data() + start;
        const auto* last = in.data() + at;
        if (integral)
        {
            juce::int64 whole = 0;
            const auto parsed = std::from_chars(first, last, whole);
            if (parsed.ec == std::errc() && parsed.ptr == last)
            {
                const bool fitsInt = whole > -2147483648LL && whole < 2147483648LL;
                result = fitsInt ? juce::var(static_cast<int>(whole)) : juce::var(whole);
                return true;
            }
        }
        double number = 0.0;
        const auto parsed = std::from_chars(negative ? first + 1 : first, last, number);
        if (parsed.ec == std::errc::invalid_argument || parsed.ptr != last)
            return false;
        if (parsed.ec == std::errc::result_out_of_range)
        {
            // from_chars leaves the value alone then: tell a huge magnitude from a tiny one.
            const auto token = in.substr(start, at - start);
            const auto e = token.find_first_of("eE");
            const bool tiny = e != std::string_view::npos && e + 1 < token.size() && token[e + 1] == '-';
            number = tiny ? 0.0 : std::numeric_limits<double>::max();
        }
        result = definedForEveryConversion(negative ? -number : number);
        return true;
    }
};
} // namespace

namespace safe_json
{
juce::var parse(const juce::String& text)
{
    const auto bytes = text.toStdString();
    juce::var value;
    if (!Reader(bytes).document(value))
        return {};
    return number_text::convertsSafely(value) ? value : juce::var();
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
