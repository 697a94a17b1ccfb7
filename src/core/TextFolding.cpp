#include "core/TextFolding.h"

#include <string>

#include <locale.h>
#include <wctype.h>

namespace
{
// Made once and kept for the life of the process; null when the C library has no
// UTF-8 C locale, in which case only ASCII letters are folded.
locale_t unicodeCaseLocale()
{
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

juce::juce_wchar lowerCaseCharacter(juce::juce_wchar c)
{
    if (c >= 'A' && c <= 'Z')
        return c + ('a' - 'A');
    if (c < 128 || unicodeCaseLocale() == nullptr)
        return c;
    return static_cast<juce::juce_wchar>(towlower_l(static_cast<wint_t>(c), unicodeCaseLocale()));
}
} // namespace

juce::String lowerCaseText(const juce::String& text)
{
    // Plain ASCII, the usual case, folds in one pass over the bytes.
    const auto* bytes = text.toRawUTF8();
    const auto size = text.getNumBytesAsUTF8();
    bool ascii = true;
    for (size_t i = 0; i < size && ascii; ++i)
        ascii = static_cast<unsigned char>(bytes[i]) < 128;
    if (ascii)
    {
        std::string folded(bytes, size);
        for (auto& c : folded)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + ('a' - 'A'));
        return juce::String(folded.data(), folded.size());
    }
    juce::String result;
    result.preallocateBytes(size);
    for (auto c : text)
        result += juce::String::charToString(lowerCaseCharacter(c));
    return result;
}
