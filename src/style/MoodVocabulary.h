#pragma once

#include <juce_core/juce_core.h>

// The 17 moods of the mood box and the folding of free mood text to a mood key.
// Composition reads the emotion text as the user gave it; this vocabulary serves the
// mood box. Pure functions of constant tables; any thread may call them.

struct MoodOption
{
    const char* key;     // lower-case mood key
    const char* display; // text shown in the mood box
};

constexpr int moodOptionCount = 17;

// The rows in mood-box order (item ids 1 to 17).
const MoodOption* moodOptions() noexcept;

// Lower-cased and trimmed.
juce::String normaliseMoodText(const juce::String& text);

// The row whose key (first) or display equals the text after normalisation; nullptr when none.
const MoodOption* isKnownMood(const juce::String& text);

// A mood key, or an empty text when neither a row nor a keyword group matches.
juce::String canonicalMood(const juce::String& text);
