/*
 * Maps free reference text to a style row, and from there to a genre. Text and phrases go through
 * the same normaliser, which puts one blank at each end, so a plain substring test matches whole
 * words. Phrase lists are tried in order, the first with a hit gives its tag, and the tag selects
 * the row in the variant table. The tables are constants and the built-in phrases are normalised
 * once, on first use, then shared by later lookups.
 */
#include "core/ReferenceStyle.h"

#include <algorithm>

namespace
{
// Every tag used in the phrase table needs a row here, or a match on its phrases yields no style.
// If two rows had the same tag, the first would be taken.
static constexpr StyleVariant variantTable[] = {
    { "night", "After-hours Hip-Hop", "hiphop", 72.0f, 96.0f, 0.38f, 0.15f, true },
    { "pulse", "Rhythmic Pop", "pop", 96.0f, 116.0f, 0.52f, 0.09f, false },
    { "synth", "Anthem Synth Pop", "pop", 100.0f, 126.0f, 0.58f, 0.03f, false },
    { "retro", "Neon 80s R&B", "pop", 96.0f, 118.0f, 0.50f, 0.04f, true },
    { "silk", "Contemporary R&B", "rnb", 72.0f, 96.0f, 0.40f, 0.17f, true },
    { "acoustic", "Intimate Pop", "pop", 78.0f, 104.0f, 0.38f, 0.08f, false },
    { "charts", "Chart Pop", "pop", 98.0f, 124.0f, 0.52f, 0.06f, false },
};

// Titles users write in two ways (apostrophe dropped, or turned into a blank) appear in both.
static constexpr ReferencePhraseList phraseTable[] = {
    { "neon heartline|chrome midnight|velvet cassette|satin overdrive|pastel skyline|laser kisses|"
      "midnight arcade lovers|digital sweethearts|starlight cruise control|80s rnb|retro rnb|synthwave",
      "retro" },
    { "cant stay still|can t stay still|rhythm of the tide|hold my motion|sway on cue|tangerine steps|"
      "gravity dance floor",
      "pulse" },
    { "paper lanterns|quiet porch light|letters to winter|linen and oak|small kitchen songs|hollow pine|"
      "slow bloom sessions",
      "acoustic" },
    { "laser horizon|anthem of glass|electric cathedrals|skyward signal|prism runner|the voltaires", "synth" },
    { "velour nights|honey static|slow burn letters|satin room service|after the rain falls|mirelle sante",
      "silk" },
    { "kaelo vance|nobodys awake|nobody s awake|citys last train|city s last train|lamplight verses|nfx",
      "night" },
    { "dovi marlenko|marlenko", "pulse" },
    { "billboard|hot 100|chart pop", "charts" },
};

// Applied as a substring to text that is already lower case, so the wrong form must be written in
// lower case and is also replaced inside longer words.
struct Correction
{
    const char* wrong;
    const char* right;
};

static constexpr Correction misspellings[] = {
    { "marlenco", "marlenko" },
};

// A fixed letter test instead of the C library's, whose answer for non-ASCII letters
// changes with the locale. Characters outside the 16-bit range count as separators.
bool isWordCharacter(juce::juce_wchar c) noexcept
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // 0xD7 and 0xF7 are the multiplication and division signs, which sit among the accented Latin
    // letters and would otherwise count as letters.
    if (c < 0xC0 || c > 0xFFFF || c == 0xD7 || c == 0xF7)
        return false;
    return c <= 0x24F                     // Latin letters with marks
           || (c >= 0x370 && c <= 0x52F)  // Greek, Cyrillic
           || (c >= 0x3040 && c <= 0x30FF) // kana
           || (c >= 0x4E00 && c <= 0x9FFF) // CJK ideographs
           || (c >= 0xAC00 && c <= 0xD7A3); // Hangul
}

juce::String collapseBlanks(juce::String text)
{
    // One pass does not finish a long run, hence the loop: five blanks become three, then two,
    // then one.
    while (text.contains("  "))
        text = text.replace("  ", " ");
    return text;
}
} // namespace

const std::vector<StyleVariant>& styleVariants()
{
    // Copied from the constant table on the first call; the returned reference stays valid for the
    // rest of the program.
    static const std::vector<StyleVariant> rows(std::begin(variantTable), std::end(variantTable));
    return rows;
}

const std::vector<ReferencePhraseList>& referencePhraseLists()
{
    static const std::vector<ReferencePhraseList> lists(std::begin(phraseTable), std::end(phraseTable));
    return lists;
}

juce::String normaliseReferenceText(const juce::String& text)
{
    auto lower = text.toLowerCase();
    // Runs before the separators are blanked and needs the lower-casing above, since replace()
    // tells cases apart.
    for (const auto& fix : misspellings)
        lower = lower.replace(fix.wrong, fix.right);

    juce::String kept;
    kept.preallocateBytes(lower.getNumBytesAsUTF8());
    for (auto p = lower.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        // A separator becomes a blank instead of vanishing, so "Can't Stay-Still!" ends up as "
        // can t stay still " and the words stay apart.
        kept += isWordCharacter(c) ? juce::String::charToString(c) : juce::String(" ");
    }
    // Text without a single word character gives two blanks. No phrase with a word in it is found
    // there, so an empty reference matches none of the built-in lists.
    return " " + collapseBlanks(kept).trim() + " ";
}

bool containsAnyPhrase(const juce::String& normalisedText, const juce::String& phraseList)
{
    // The text has to be normalised by the caller, while the phrases are normalised here on each
    // call and may be written in any case.
    juce::StringArray phrases;
    phrases.addTokens(phraseList, "|", "");
    for (const auto& phrase : phrases)
        if (normalisedText.contains(normaliseReferenceText(phrase)))
            return true;
    return false;
}

namespace
{
// A phrase list with every phrase already normalised, and the style row it names.
struct NormalisedPhraseList
{
    juce::StringArray phrases;
    // Borrowed from the source list and not copied, so its characters must outlive this struct;
    // the built-in tags are literals.
    const char* tag;
};

std::vector<NormalisedPhraseList> normalisedPhraseLists(const std::vector<ReferencePhraseList>& lists)
{
    std::vector<NormalisedPhraseList> made;
    for (const auto& list : lists)
    {
        NormalisedPhraseList normalised { {}, list.tag };
        juce::StringArray phrases;
        phrases.addTokens(list.phrases, "|", "");
        for (const auto& phrase : phrases)
            normalised.phrases.add(normaliseReferenceText(phrase));
        made.push_back(std::move(normalised));
    }
    return made;
}

std::optional<StyleVariant> findNormalisedReferenceStyle(const juce::String& referenceText,
                                                         const std::vector<NormalisedPhraseList>& lists)
{
    const auto text = normaliseReferenceText(referenceText);
    for (const auto& list : lists)
    {
        // The first list with a hit decides: "marlenko hot 100" gives "pulse", because that list
        // stands before the one for "charts".
        if (std::none_of(list.phrases.begin(), list.phrases.end(),
                         [&](const juce::String& phrase) { return text.contains(phrase); }))
            continue;
        // The tag is wrapped in a juce::String to compare characters; two plain pointers would be
        // compared by address.
        for (const auto& row : styleVariants())
            if (juce::String(row.tag) == list.tag)
                return row;
        // A matched list whose tag has no row ends the search, and later lists are not tried.
        return std::nullopt;
    }
    return std::nullopt;
}
} // namespace

std::optional<StyleVariant> findReferenceStyle(const juce::String& referenceText,
                                               const std::vector<ReferencePhraseList>& lists)
{
    // A caller's own lists are normalised again on every call, unlike the built-in ones below.
    return findNormalisedReferenceStyle(referenceText, normalisedPhraseLists(lists));
}

std::optional<StyleVariant> findReferenceStyle(const juce::String& referenceText)
{
    // The built-in lists are normalised once: every composition looks its reference up here.
    static const auto lists = normalisedPhraseLists(referencePhraseLists());
    return findNormalisedReferenceStyle(referenceText, lists);
}

juce::String resolveReferenceGenre(const juce::String& genreText, const juce::String& referenceText)
{
    // Trimmed for the comparisons only: a genre that matches none of them is returned exactly as
    // it came in. Hip-hop names are settled first, so the reference text has no say over them.
    const auto t = genreText.trim();
    for (const char* hipHop : { "Hip Hop/Trap/Rap", "Hip-Hop", "Hip Hop", "hiphop" })
        if (t.equalsIgnoreCase(hipHop))
            return "Trap";

    const bool automatic = t.equalsIgnoreCase("Auto (reference)");
    if (automatic || t.isEmpty())
    {
        if (const auto row = findReferenceStyle(referenceText))
            return row->genre;
        // Without a matching style the automatic entry must still become a real genre and falls
        // back to "pop", while an empty genre is handed back unchanged.
        return automatic ? juce::String("pop") : genreText;
    }
    return genreText;
}
