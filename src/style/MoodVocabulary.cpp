/*
 * Folds free mood text to one of a fixed set of keys. Text is normalised first, then compared with
 * the keys and display names of the table, and only canonicalMood goes on to the looser keyword
 * groups. Both tables are constant, and the pointers handed out refer to static rows, so callers
 * must not free them.
 */
#include "style/MoodVocabulary.h"

#include "core/TextFolding.h"

#include <initializer_list>

namespace
{
// The position of a row fixes its item id in the mood box, so reordering changes what an id means.
// Adding a row needs moodOptionCount raised as well; raising the count alone would leave a row of
// null pointers.
constexpr MoodOption moods[moodOptionCount] = {
    { "dark", "Dark" },
    { "aggressive", "Aggressive" },
    { "happy", "Happy" },
    { "energetic", "Energetic" },
    { "euphoric", "Euphoric" },
    { "hype", "Hype" },
    { "sad", "Sad" },
    { "melancholy", "Melancholy" },
    { "heartbreak", "Heartbreak" },
    { "romantic", "Romantic" },
    { "sensual", "Sensual" },
    { "chill", "Chill" },
    { "nostalgic", "Nostalgic" },
    { "anxious", "Anxious" },
    { "epic", "Epic" },
    { "confident", "Confident" },
    { "melodic", "Melodic" },
};

// A group matches when the text contains one of its words or is its whole word. Short
// words such as "blue" only count as the whole text, so "blues" stays unfolded.
struct MoodKeywordGroup
{
    const char* key;
    std::initializer_list<const char*> contains;
    const char* whole;
};

// The first matching group wins, so order decides for mixed text: "sad party" gives "happy",
// because "party" is tested before the "sad" group is reached.
const MoodKeywordGroup moodKeywordGroups[] = {
    { "dark", { "evil", "sinister", "horror", "shadow", "noir", "moody" }, "night" },
    { "aggressive", { "rage", "angry", "violent", "heavy" }, "hard" },
    { "happy", { "joy", "uplift", "summer", "party" }, nullptr },
    { "sad", { "lonely", "grief", "cry" }, "blue" },
    { "romantic", { "love", "intimate", "sexy" }, "soft" },
    { "chill", { "calm", "relax", "lofi", "lo-fi", "laid", "smooth", "hazy" }, nullptr },
    { "nostalgic", { "nostalg", "retro", "throwback", "memory", "80s", "90s" }, nullptr },
    { "anxious", { "tense", "paranoid", "uneasy" }, nullptr },
    { "epic", { "triumph", "anthem", "glory", "cinematic" }, nullptr },
};

bool groupMatches(const MoodKeywordGroup& group, const juce::String& n)
{
    if (group.whole != nullptr && n == group.whole)
        return true;
    // Words match anywhere inside the text, which lets stems work: "nostalg" catches "nostalgia"
    // and "uplift" catches "uplifting".
    for (auto* word : group.contains)
        if (n.contains(word))
            return true;
    return false;
}
} // namespace

const MoodOption* moodOptions() noexcept { return moods; }

juce::String normaliseMoodText(const juce::String& text) { return lowerCaseText(text).trim(); }

const MoodOption* isKnownMood(const juce::String& text)
{
    const auto n = normaliseMoodText(text);
    for (const auto& mood : moods)
        if (normaliseMoodText(mood.key) == n)
            return &mood;
    for (const auto& mood : moods)
        if (normaliseMoodText(mood.display) == n)
            return &mood;
    return nullptr;
}

// Exact names are tried before keywords, so a text that is itself a mood is never redirected by a
// group.
juce::String canonicalMood(const juce::String& text)
{
    const auto n = normaliseMoodText(text);
    if (n.isEmpty())
        return {};
    for (const auto& mood : moods)
        if (normaliseMoodText(mood.display) == n || normaliseMoodText(mood.key) == n)
            return mood.key;
    for (const auto& group : moodKeywordGroups)
        if (groupMatches(group, n))
            return group.key;
    return {};
}
