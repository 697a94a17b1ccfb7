/*
 * Matches song titles against reference hints, derives a tempo from a title, normalises style text
 * and composes a profile's summary line. Title and aliases go through the same normaliseTitle
 * before aliasScore rates each pair, and the best-rated hint supplies the tempo. Only when no hint
 * matches is a number in the title itself used. Style text has a separate normaliser that unifies
 * genre spellings.
 */
#include "style/StyleProfile.h"

#include "core/Scales.h"

#include <cmath>

namespace
{
juce::String collapseDoubleBlanks(juce::String text)
{
    // One pass only halves a run of blanks, so the loop repeats until none are doubled: four
    // become two, then one.
    while (text.contains("  "))
        text = text.replace("  ", " ");
    return text;
}

juce::StringArray wordsOf(const juce::String& text)
{
    juce::StringArray words;
    words.addTokens(text, " ", "");
    words.removeEmptyStrings();
    return words;
}

// How well one alias names the title; both texts are already normalised.
int aliasScore(const juce::String& alias, const juce::String& title)
{
    const int aliasLength = alias.length();
    const int titleLength = title.length();
    if (alias == title)
        return aliasLength + 1000;
    if (aliasLength > 5 && title.contains(alias))
        return aliasLength + 600;
    if (titleLength > 5 && alias.contains(title))
        return titleLength + 300;

    // Every alias word of three or more letters must occur in the title, in any order, and at
    // least two such words are needed. The alias "blue river" against "river so blue" scores 10 +
    // 400 = 410.
    int longWords = 0;
    for (const auto& word : wordsOf(alias))
    {
        if (word.length() < 3)
            continue;
        if (!title.contains(word))
            return 0;
        ++longWords;
    }
    return longWords >= 2 ? aliasLength + 400 : 0;
}

// A tempo written in the title as a plain number.
int tempoWrittenIn(const juce::String& normalisedTitle)
{
    for (const auto& word : wordsOf(normalisedTitle))
    {
        if (!word.containsOnly("0123456789"))
            continue;
        // Leading zeros go first, so "0120" still reads as 120. Numbers longer than three digits,
        // such as the year 2024, are then skipped before conversion, and the first value from 60
        // to 200 wins.
        const auto digits = word.trimCharactersAtStart("0");
        if (digits.length() > 3)
            continue;
        const int value = digits.getIntValue();
        if (value >= 60 && value <= 200)
            return value;
    }
    return 0;
}
} // namespace

// In the default rounding mode halves go to the even neighbour, so 92.5 gives 92, whereas
// tempoFromTitle rounds a hint's 92.5 to 93.
int StyleProfile::wholeBpm() const noexcept { return static_cast<int>(std::nearbyint(bpm)); }

// Stores the text in styleSummary and returns nothing, so it has to be called again after a field
// it shows has changed.
void StyleProfile::summaryLine()
{
    const juce::String sep = "  |  ";
    auto line = family + sep + pitchClassName(rootNote) + (isMinor ? " minor" : " major") + sep + scaleName + sep
                + progressionName + sep + juce::String(wholeBpm()) + " BPM" + sep + kitName;
    if (uses808)
        line << sep << eight08PatchName;
    line << sep << melodyPatchName;
    if (matchedReference.isNotEmpty())
        line << sep << "ref: " << matchedReference;
    if (darkNight)
        line << sep << "dark RUXA pocket";
    if (chartSummary.isNotEmpty())
        line << sep << chartSummary;
    styleSummary = line;
}

juce::String ReferenceHint::displayName() const
{
    return juce::String(aliases).upToFirstOccurrenceOf("|", false, false);
}

std::optional<ReferenceHint> findReferenceSongHint(const juce::String& title,
                                                   const std::vector<ReferenceHint>& hints)
{
    const auto t = normaliseTitle(title);
    if (t.length() < 3)
        return std::nullopt;

    const ReferenceHint* best = nullptr;
    int bestScore = 0;
    for (const auto& hint : hints)
    {
        juce::StringArray aliases;
        aliases.addTokens(hint.aliases, "|", "");
        for (const auto& alias : aliases)
        {
            const auto a = normaliseTitle(alias);
            if (a.isEmpty())
                continue;
            const int score = aliasScore(a, t);
            // Strictly greater, so among equal scores the earliest hint in the list is kept.
            if (score > bestScore)
            {
                bestScore = score;
                best = &hint;
            }
        }
    }
    if (best == nullptr || bestScore < 300)
        return std::nullopt;
    return *best;
}

std::optional<ReferenceHint> findReferenceSongHint(const juce::String& title)
{
    return findReferenceSongHint(title, referenceHints());
}

// A matching hint takes precedence over a number written in the title; 0 means that neither gave a
// tempo.
int tempoFromTitle(const juce::String& title, const std::vector<ReferenceHint>& hints)
{
    if (const auto hint = findReferenceSongHint(title, hints))
        return static_cast<int>(std::round(hint->tempo));
    return tempoWrittenIn(normaliseTitle(title));
}

int tempoFromTitle(const juce::String& title) { return tempoFromTitle(title, referenceHints()); }

juce::String normaliseStyleText(const juce::String& text)
{
    auto t = text.toLowerCase();
    // These spellings must be replaced before "&" turns into a blank below. A spaced "r & b" is
    // caught later: it becomes "r b" once the blanks are collapsed, and the spelling table then
    // makes it "rnb".
    for (const char* rnb : { "rhythm & blues", "rhythm and blues", "r&b" })
        t = t.replace(rnb, "rnb");
    for (const char* dnb : { "drum & bass", "drum&bass", "drum-and-bass" })
        t = t.replace(dnb, "dnb");
    for (const char* joiner : { "&", "+", "/" })
        t = t.replace(joiner, " ");
    t = collapseDoubleBlanks(t);

    struct Spelling
    {
        const char* from;
        const char* to;
    };
    static constexpr Spelling spellings[] = {
        { "r and b", "rnb" },      { "r b", "rnb" },          { "hip hop", "hiphop" }, { "hip-hop", "hiphop" },
        { "boom bap", "boombap" }, { "boom-bap", "boombap" }, { "lo-fi", "lofi" },     { "drum and bass", "dnb" },
    };
    for (const auto& s : spellings)
        t = t.replace(s.from, s.to);
    return t.trim();
}

// Anything but a to z, digits and blanks becomes a blank, accented letters included, so "Don't"
// gives "don t".
juce::String normaliseTitle(const juce::String& text)
{
    const auto lower = text.toLowerCase();
    juce::String kept;
    for (auto p = lower.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        const bool keep = c == ' ' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
        kept += keep ? juce::String::charToString(c) : juce::String(" ");
    }
    return collapseDoubleBlanks(kept).trim();
}

// Tests for containment, not whole words, and respects case: "trap" matches "trapsoul" but not
// "Trap". Empty alternatives are skipped, so a trailing "|" in the pattern matches nothing.
bool matchesAnyWord(const juce::String& text, const juce::String& pattern)
{
    juce::StringArray alternatives;
    alternatives.addTokens(pattern, "|", "");
    for (const auto& alternative : alternatives)
    {
        const auto a = alternative.trim();
        if (a.isNotEmpty() && text.contains(a))
            return true;
    }
    return false;
}
