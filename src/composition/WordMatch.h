#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>

// Sound ids and role words are matched by plain substrings, the way they are written in
// the sound tables.
inline bool containsAnyOf(const juce::String& text, std::initializer_list<const char*> parts)
{
    for (auto* part : parts)
        if (text.contains(part))
            return true;
    return false;
}
