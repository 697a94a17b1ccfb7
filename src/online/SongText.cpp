/*
 * Folds free text into a comparison key in one pass over its lower-cased characters.
 */
#include "online/SongText.h"

#include "core/TextFolding.h"

juce::String normaliseSongText(const juce::String& text)
{
    const auto lower = lowerCaseText(text);
    juce::String result;
    result.preallocateBytes(lower.getNumBytesAsUTF8());
    bool pendingSpace = false;
    for (auto c : lower)
    {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!keep)
        {
            // Only noted here and written before the next kept character, so runs collapse and no
            // space leads or trails.
            pendingSpace = true;
            continue;
        }
        if (pendingSpace && result.isNotEmpty())
            result += ' ';
        pendingSpace = false;
        result += juce::String::charToString(c);
    }
    return result;
}
