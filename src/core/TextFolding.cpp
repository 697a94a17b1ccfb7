#include "core/TextFolding.h"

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
    juce::String result;
    result.preallocateBytes(text.getNumBytesAsUTF8());
    for (auto c : text)
        result += juce::String::charToString(lowerCaseCharacter(c));
    return result;
}
