/*
 * Turns free genre text into catalogue ids, display labels, folder names and composition ids.
 * Catalogue lookups lower-case and trim the text, join known spellings and compare the result with
 * rows that went through the same steps; canonicalGenreId falls back to keyword rules when no row
 * matches. Composition lookups use a second spelling table and a chain of substring tests in
 * toGenreId. In both, the order of tables and tests is part of the behaviour, because the first
 * match wins. The one piece of state is a cache of normalised rows, constant once built.
 */
#include "style/GenreCatalogue.h"

#include "core/TextFolding.h"

#include <array>
#include <initializer_list>
#include <iterator>

namespace
{
// A row too many does not compile, but a missing one leaves an entry of null pointers at the end.
// Row order matters where columns coincide: "hiphop" and "trap" share a label, and a label search
// stops at "hiphop".
constexpr GenreCatalogEntry catalog[genreCatalogSize] = {
    {"hiphop", "Hip Hop/Trap/Rap", "Hip-Hop"},
    {"boombap", "Boom-Bap", "Boom-Bap"},
    {"trap", "Hip Hop/Trap/Rap", "Trap"},
    {"drill", "Drill", "Drill"},
    {"rnb", "R&B", "RnB"},
    {"pop", "Pop", "Pop"},
    {"country", "Country", "Country"},
    {"rock", "Rock", "Rock"},
    {"edm", "EDM", "EDM"},
    {"house", "House", "House"},
    {"funk", "Funk", "Funk"},
    {"afrobeats", "Afrobeats", "Afrobeats"},
    {"amapiano", "Amapiano", "Amapiano"},
    {"reggaeton", "Reggaeton", "Reggaeton"},
    {"lofi", "Lo-Fi", "Lo-Fi"},
    {"jazz", "Jazz", "Jazz"},
    {"gospel", "Gospel", "Gospel"},
    {"phonk", "Phonk", "Phonk"},
    {"jersey", "Jersey Club", "Jersey-Club"},
    {"ukg", "UK Garage", "UK-Garage"},
    {"dnb", "Drum & Bass", "Drum-and-Bass"},
    {"dancehall", "Dancehall", "Dancehall"},
};

struct Replacement
{
    const char* from;
    const char* to;
};

constexpr Replacement catalogSpellings[] = {
    {"r&b", "rnb"},        {"r and b", "rnb"},      {"hip hop", "hiphop"},
    {"hip-hop", "hiphop"}, {"boom bap", "boombap"}, {"boom-bap", "boombap"},
    {"lo-fi", "lofi"},     {"lo fi", "lofi"},       {"jersey club", "jersey"},
    {"uk garage", "ukg"},  {"drum & bass", "dnb"},  {"drum and bass", "dnb"},
};

// Applied after normaliseGenreText has turned "&", "+" and "/" into blanks, so "R & B" arrives as
// "r b". Order counts: "dark hip hop" first becomes "dark hiphop" and then "darkhiphop", which
// works because the "hip hop" row comes earlier.
constexpr Replacement compositionSpellings[] = {
    {"r and b", "rnb"},
    {"r b", "rnb"},
    {"hip hop", "hiphop"},
    {"hip-hop", "hiphop"},
    {"boom bap", "boombap"},
    {"boom-bap", "boombap"},
    {"lo-fi", "lofi"},
    {"neo soul", "neosoul"},
    {"neo-soul", "neosoul"},
    {"dark hiphop", "darkhiphop"},
    {"sparse dark", "sparsedark"},
    {"pellor dark", "pellordark"},
    {"drum and bass", "dnb"},
    {"uk drill", "ukdrill"},
    {"uk-drill", "ukdrill"},
    {"british drill", "ukdrill"},
    {"london drill", "ukdrill"},
    {"new york drill", "nydrill"},
    {"ny drill", "nydrill"},
    {"chicago drill", "chicagodrill"},
};

// Keyword rules of the catalogue, tried in order once no row matched exactly.
struct CatalogKeywordRule
{
    std::initializer_list<const char*> anyOf;
    const char* id;
};

const CatalogKeywordRule catalogKeywordRules[] = {
    {{"hiphop"}, "hiphop"},   {{"boombap"}, "boombap"},
    {{"trap"}, "trap"},       {{"drill"}, "drill"},
    {{"rnb"}, "rnb"},         {{"phonk"}, "phonk"},
    {{"lofi"}, "lofi"},       {{"reggaeton"}, "reggaeton"},
    {{"gospel"}, "gospel"},   {{"country"}, "country"},
    {{"jazz"}, "jazz"},       {{"funk"}, "funk"},
    {{"rock"}, "rock"},       {{"house"}, "house"},
    {{"edm"}, "edm"},         {{"pop"}, "pop"},
    {{"jersey"}, "jersey"},   {{"ukg", "garage"}, "ukg"},
    {{"dnb", "drum"}, "dnb"}, {{"dancehall"}, "dancehall"},
};

constexpr int maxFolderNameLength = 64;

juce::String applySpellings(juce::String text, const Replacement* begin, const Replacement* end)
{
    for (auto* r = begin; r != end; ++r)
        if (text.contains(r->from))
            text = text.replace(r->from, r->to);
    return text;
}

bool containsAny(const juce::String& text, std::initializer_list<const char*> words)
{
    for (auto* word : words)
        if (text.contains(word))
            return true;
    return false;
}

juce::String collapseDoubleBlanks(juce::String text)
{
    // One pass shortens a run without removing it: four blanks become two, and the next round
    // makes them one.
    while (text.contains("  "))
        text = text.replace("  ", " ");
    return text;
}

bool isFolderNameCharacter(juce::juce_wchar c) noexcept
{
    // ASCII only, so that one genre text gives one folder name whatever the locale.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '-' || c == '_' || c == '&';
}

// Typed or restored genre texts reach the file system through here, so the result may
// never climb out of the genres root, name a drive or hide behind dots.
juce::String safeFolderComponent(const juce::String& text)
{
    juce::String kept;
    // Dots and colons are dropped and separators become dashes: "../x" turns into "-x", and
    // "C:\kits" into "C-kits".
    for (auto c : text.trim().replaceCharacters("/\\", "--"))
        if (isFolderNameCharacter(c))
            kept << juce::String::charToString(c);
    // Dropped characters can leave blanks side by side, as in "a . b", so blanks are collapsed
    // after the filter. The cut may fall just behind a blank, hence the last trimEnd.
    return collapseDoubleBlanks(kept).trim().substring(0, maxFolderNameLength).trimEnd();
}

juce::String firstCharacterUpperCased(const juce::String& text)
{
    if (text.isEmpty())
        return text;
    return juce::String::charToString(juce::CharacterFunctions::toUpperCase(text[0])) + text.substring(1);
}

// The catalogue's rows as normalised text, made once: every genre lookup compares against them.
struct NormalisedRow
{
    juce::String id, label, folder;
};

const std::array<NormalisedRow, genreCatalogSize>& normalisedRows()
{
    // A function-local static is initialised once even when several threads arrive together. "UK
    // Garage" is stored as "ukg", while its folder "UK-Garage" becomes "uk-garage".
    static const auto rows = [] {
        std::array<NormalisedRow, genreCatalogSize> made;
        for (int i = 0; i < genreCatalogSize; ++i)
            made[(size_t) i] = { normaliseCatalogGenreText(catalog[i].id), normaliseCatalogGenreText(catalog[i].label),
                                 normaliseCatalogGenreText(catalog[i].folder) };
        return made;
    }();
    return rows;
}

// Goes row by row, so an earlier row's label or folder beats a later row's id. The text must
// already be normalised; an empty one finds nothing, as no column is empty.
const GenreCatalogEntry* firstRowMatching(const juce::String& normalised, bool compareLabelAndFolder)
{
    const auto& rows = normalisedRows();
    for (int i = 0; i < genreCatalogSize; ++i)
    {
        const auto& row = rows[(size_t) i];
        if (row.id == normalised)
            return &catalog[i];
        if (compareLabelAndFolder && (row.label == normalised || row.folder == normalised))
            return &catalog[i];
    }
    return nullptr;
}

juce::String catalogKeywordRule(const juce::String& n)
{
    // Both words in one text, as in "afro amapiano", mean amapiano, so this broader test has to
    // step aside.
    if (n.contains("afro") && !n.contains("amapiano"))
        return "afrobeats";
    if (n.contains("amapiano"))
        return "amapiano";
    if (containsAny(n, {"techno", "deep house"}))
        return "house";
    // Tested as a whole word at the start, since a plain substring search for "rap" would also hit
    // "trap".
    if (n == "rap" || n.startsWith("rap "))
        return "hiphop";
    for (const auto& rule : catalogKeywordRules)
        if (containsAny(n, rule.anyOf))
            return rule.id;
    return {};
}
} // namespace

const GenreCatalogEntry* genreCatalog() noexcept
{
    return catalog;
}

juce::String normaliseCatalogGenreText(const juce::String& text)
{
    return applySpellings(lowerCaseText(text).trim(), std::begin(catalogSpellings),
                          std::end(catalogSpellings));
}

juce::String canonicalGenreId(const juce::String& text)
{
    const auto n = normaliseCatalogGenreText(text);
    if (n.isEmpty())
        return {};
    // The genre box's first item stands for trap, the most asked-for member of the family.
    if (n == "hiphop/trap/rap" || n == "hiphop / trap" || n == "hiphop-trap")
        return "trap";
    // The combined hip-hop and trap label is caught before this search, which would stop at the
    // "hiphop" row for it. Keywords come last, so an exact name is not overruled by a word inside
    // it.
    if (const auto* row = firstRowMatching(n, true))
        return row->id;
    return catalogKeywordRule(n);
}

const GenreCatalogEntry* findCatalogEntry(const juce::String& text)
{
    return firstRowMatching(normaliseCatalogGenreText(text), false);
}

juce::String genreDisplayLabel(const juce::String& text)
{
    if (const auto* row = findCatalogEntry(text))
        return row->label;
    if (text.isEmpty())
        return "Trap";
    return firstCharacterUpperCased(text);
}

juce::String genreFolderName(const juce::String& text)
{
    if (const auto* row = findCatalogEntry(text))
        return row->folder;
    const auto name = safeFolderComponent(text);
    return name.isEmpty() ? juce::String("Trap") : name;
}

// A folder that matches no row still goes through the keyword rules, so "My Trap Kits" yields
// "trap". The result is empty when those fail too.
juce::String genreIdForFolderName(const juce::String& folderName)
{
    const auto n = normaliseCatalogGenreText(folderName);
    if (n == "hiphop-trap")
        return "trap";
    if (n.isNotEmpty())
        if (const auto* row = firstRowMatching(n, true))
            return row->id;
    return canonicalGenreId(folderName);
}

juce::String normaliseGenreText(const juce::String& text)
{
    auto n = lowerCaseText(text)
                 .replace("rhythm & blues", "rnb")
                 .replace("rhythm and blues", "rnb")
                 .replace("r&b", "rnb");
    // The spelling table expects single blanks, so runs are collapsed first: "R&B / Soul" has
    // become "rnb / soul" by now and leaves this step as "rnb soul".
    n = collapseDoubleBlanks(n.replaceCharacters("&+/", "   "));
    n = applySpellings(n, std::begin(compositionSpellings), std::end(compositionSpellings));
    return collapseDoubleBlanks(n).trim();
}

// Special tests come before general ones, since some keywords contain others: "ukdrill" holds
// "drill", "trap" holds "rap" and "neosoul" holds "soul". Moving a test changes results; "lofi
// hiphop" is "generic" because that test precedes the hip-hop one.
juce::String toGenreId(const juce::String& text)
{
    const auto n = normaliseGenreText(text);
    if (n.isEmpty())
        return "generic";
    if (containsAny(n, {"pellordark", "sparsedark", "darkhiphop", "ruxa"}) ||
        (n.contains("pellor") && !n.contains("jazz")))
        return "hiphop";
    if (containsAny(n, {"boombap", "90s rap", "old school rap", "oldschool rap"}))
        return "boombap";
    if (n.contains("ukdrill"))
        return "ukdrill";
    if (n.contains("drill"))
        return "drill";
    if (containsAny(n, {"trap", "808", "rage"}))
        return "trap";
    // Soft, jazzy hip-hop keeps the neutral behaviour rather than the R&B one.
    if (containsAny(n, {"neosoul", "lofi", "chillhop"}))
        return "generic";
    if (containsAny(n, {"rnb", "soul", "quiet storm"}))
        return "rnb";
    if (containsAny(n, {"country", "folk", "americana", "bluegrass"}))
        return "country";
    if (containsAny(n, {"house", "techno"}) || n == "deep")
        return "house";
    if (containsAny(n, {"hiphop", "rap", "grime"}))
        return "hiphop";
    return "generic";
}

// Accepts "nydrill" and "chicagodrill" too, although toGenreId folds both into "drill". The whole
// normalised text must equal an id, so "hip hop" passes and "hip hop beat" does not.
bool isKnownGenreId(const juce::String& text)
{
    const auto n = normaliseGenreText(text);
    for (auto* id : {"hiphop", "trap", "boombap", "rnb", "country", "house", "drill", "ukdrill", "nydrill",
                     "chicagodrill", "generic"})
        if (n == id)
            return true;
    return false;
}

bool isCountryFamily(const juce::String& text)
{
    return text == "country" || text == "folk" || text == "americana";
}

// Lower-cases and trims but joins no spellings, so the text has to be an id already; "uk drill"
// with a blank is not recognised.
bool isDrillFamily(const juce::String& text)
{
    const auto n = lowerCaseText(text).trim();
    return n == "drill" || n == "ukdrill" || n == "nydrill" || n == "chicagodrill";
}
