/*
 * Builds a full style profile from genre, emotion, reference, seed and chart climate by laying
 * rules over one StyleProfile, later ones overriding earlier ones. The family comes first, because
 * base style, mood and dark pocket depend on it; a known song may replace it, and a valid climate
 * is then mixed in. After that the inputs are hashed into a seed for the key and the seeded
 * variation, and a reference style or the trap default may still overwrite feel and progression.
 * All steps share the same profile, so moving one changes the result even if its own code stays
 * the same.
 */
#include "beat/StyleProfileBuilder.h"

#include "beat/SoundPalette.h"
#include "core/Scales.h"
#include "core/Lcg48.h"
#include "style/GenreCatalogue.h"
#include "style/StyleVariation.h"

#include <algorithm>

namespace
{
// Alternatives in phrases are split by '|', and the row order is a ranking: text that matches both
// the pop and the trap row is pop.
struct FamilyRule
{
    const char* phrases;
    const char* family;
};

// First match wins, so the specific drill and UK spellings come before the bare words.
static constexpr FamilyRule familyRules[] = {
    { "uk drill|ukdrill|british drill|london drill", "drill" },
    { "uk hiphop|uk rap|grime", "hiphop" },
    { "drill", "drill" },
    { "boombap|90s rap|old school rap|oldschool rap", "boombap" },
    { "amapiano|log drum", "amapiano" },
    { "afro", "afrobeats" },
    { "reggaeton|dembow|latin", "reggaeton" },
    { "dancehall", "dancehall" },
    { "phonk|memphis", "phonk" },
    { "jersey", "jersey" },
    { "garage|ukg", "ukg" },
    { "house|techno|deep", "house" },
    { "edm|dubstep|festival|future bass", "edm" },
    { "dnb|jungle|breakbeat", "dnb" },
    { "rnb|soul|quiet storm", "rnb" },
    { "lofi|chillhop", "lofi" },
    { "funk|disco", "funk" },
    { "rock|punk|metal", "rock" },
    { "jazz|swing", "jazz" },
    { "country|folk|americana|bluegrass", "country" },
    { "pop|top 40|radio", "pop" },
    { "trap|808|rage", "trap" },
    { "hiphop|rap", "hiphop" },
    { "gospel", "gospel" },
};

// One invented artist's world: the artist, the label, associates, the home city, albums
// and songs. A reference naming any of them asks for the dark pocket.
constexpr const char* darkArtistPattern =
    "velmo krane|velmokrane|krane|hollow tide records|hollowtide|dusk syndicate|marrow lane|greyport|"
    "grey port|ashes of the harbour|ashes of the harbor|lanterns out|low tide sermons|quiet ward|"
    "the fog ledger|fog ledger|salt and static|concrete psalms|night ferry|cold meridian|pier nine|"
    "rust hymnal|harbour lights out";

// Two producers' tags (one of them spelled two ways) and an artist whose references lean
// to the shadowed trap sound.
constexpr const char* shadowProducerKeywords[] = { "k0rvid", "korvid", "lumen saint", "tavi mercer" };

constexpr const char* hipHopAliases[] = { "Hip Hop/Trap/Rap", "Hip-Hop", "Hip Hop", "hiphop" };

// Compares the whole trimmed text, ignoring case, so " hip hop " is an alias while "uk hiphop" is
// not and goes on to the family rules.
bool isHipHopAlias(const juce::String& genre)
{
    const auto g = genre.trim();
    return std::any_of(std::begin(hipHopAliases), std::end(hipHopAliases),
                       [&](const char* alias) { return g.equalsIgnoreCase(alias); });
}

// Mixes in the low 8 bits of each character, then the length. The length marks where a text ends,
// so "ab" followed by "c" is folded differently from "a" followed by "bc", and an empty text still
// changes the hash.
uint32_t foldTextHash(uint32_t h, const juce::String& text)
{
    int length = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++length)
        h = (h ^ (static_cast<uint32_t>(p.getAndAdvance()) & 0xFFu)) * 0x01000193u;
    return (h ^ (static_cast<uint32_t>(length) * 0x9E3779B9u)) * 0x01000193u;
}

// bits must be 1 to 31: with 0 the right shift would be by 32, which is undefined for a 32-bit
// value.
uint32_t rotateLeft(uint32_t x, int bits)
{
    return (x << bits) | (x >> (32 - bits));
}

uint32_t styleSeedFor(int seed, const ChartClimate& climate, const juce::String& genre, const juce::String& emotion,
                      const juce::String& reference)
{
    // The signature takes part even when the climate is not valid. Only the XOR of the two counts:
    // seed 1 with signature 3 acts like seed 2 with signature 0.
    const uint32_t x = static_cast<uint32_t>(seed) ^ climate.signature;
    uint32_t h = 0x811C9DC5u;
    h = foldTextHash(h, genre);
    h = foldTextHash(h, emotion);
    h = foldTextHash(h, reference);
    const uint32_t y = rotateLeft(x, 13) ^ (((x * 0x85EBCA6Bu) ^ h) * 0x01000193u);
    const uint32_t z = y * 0xC2B2AE35u;
    const uint32_t s = z ^ (z >> 16);
    return s == 0 ? 1u : s;
}

// A climate may come from a user-edited genre file: its indices and amounts are held to
// what the tables behind them can take.
ChartClimate heldClimate(ChartClimate c)
{
    c.energy = std::clamp(c.energy, 0.0f, 1.0f);
    c.darkness = std::clamp(c.darkness, 0.0f, 1.0f);
    c.leap = std::clamp(c.leap, 0.0f, 1.0f);
    // The lower bound of -1 keeps "no choice" intact: applyDarkPocket fills in a negative rhythm
    // or contour, and blendClimate ignores a negative scaleHint.
    c.rhythm = std::clamp(c.rhythm, -1, 7);
    c.contour = std::clamp(c.contour, -1, 9);
    c.scaleHint = std::clamp(c.scaleHint, -1, 7);
    return c;
}

// Keeps number and name in step. The mood groups write scaleKind alone, so the name may lag until
// setScale runs again at the end of buildStyleProfile.
void setScale(StyleProfile& p, int kind)
{
    p.scaleKind = kind;
    p.scaleName = scaleKindName(kind);
}

// Runs after the mood and the first dark-pocket test, because darkNight decides how much of the
// chart gets in: all of its rhythm, contour, leap and repetition, or only what fits the pocket.
void blendClimate(StyleProfile& p, const ChartClimate& c, const juce::String& genre, const juce::String& emotion,
                  const juce::String& reference, bool hintFound)
{
    p.chartSummary = c.summary;
    if (!p.darkNight)
    {
        p.rhythm = c.rhythm;
        p.contour = c.contour;
        p.leap = c.leap;
        p.hookRepeat = c.hookRepeat;
    }
    else
    {
        // Other rhythms, and contours outside 0 to 4, leave the pocket's own choice standing.
        if (c.rhythm == 2 || c.rhythm == 3 || c.rhythm == 6 || c.rhythm == 7)
            p.rhythm = c.rhythm;
        if (c.contour >= 0 && c.contour <= 4)
            p.contour = c.contour;
        // A chart leap of 1.0 against 0.2 gives 0.45 + 0.11 = 0.56, which is held to 0.36.
        p.leap = std::clamp(c.leap * 0.45f + p.leap * 0.55f, 0.18f, 0.36f);
        p.hookRepeat = true;
    }
    // Energy 0.42 with a chart at 0.9 becomes about 0.60. In the dark pocket that is over the 0.55
    // limit, which the later applyDarkPocket call in buildStyleProfile restores.
    p.energy = p.energy * 0.62f + c.energy * 0.38f;
    p.darkness = p.darkness * 0.62f + c.darkness * 0.38f;

    if (genre.trim().isNotEmpty() || reference.trim().isNotEmpty())
        return;
    // Nothing typed: the chart's own family and scale lead.
    if (!p.darkNight)
        p.family = c.family;
    // The family may have just changed, so base style and mood are applied again, in this order
    // because moods scale the tempo, density and swing they find.
    applyGenreBaseStyle(p);
    applyMoodGroups(p, emotion);
    if (isDarkHipHop(p.family, emotion, reference))
        applyDarkPocket(p);
    // applyMoodGroups has restarted energy and darkness at its own values, so the chart is mixed
    // in afresh, now at one half: 0.65 with a chart at 0.85 gives 0.75.
    p.energy = (c.energy + p.energy) * 0.5f;
    p.darkness = (c.darkness + p.darkness) * 0.5f;
    if (c.scaleHint >= 0 && !hintFound && !p.darkNight)
    {
        setScale(p, c.scaleHint);
        p.isMinor = c.isMinor;
    }
}

// Degrees are stored from 0 and shown from 1: { 0, 5, 3, 6 } reads "1-6-4-7".
juce::String progressionLabel(const std::array<int, 4>& degrees)
{
    juce::StringArray parts;
    for (int d : degrees)
        parts.add(juce::String(d + 1));
    return parts.joinIntoString("-");
}

juce::String genreIdFor(const juce::String& genre, const juce::String& emotion, const juce::String& reference,
                        const juce::String& family)
{
    const auto& text = genre.isNotEmpty() ? genre : (reference.isNotEmpty() ? reference : family);
    auto id = toGenreId(text);
    // A plain drill id is tried again with the emotion in front, and the longer id is kept only if
    // it still belongs to the drill family.
    if (id == "drill" && emotion.isNotEmpty())
    {
        const auto withMood = toGenreId(emotion + " " + text);
        if (isDrillFamily(withMood))
            id = withMood;
    }
    return id;
}

// Searches the lower-cased raw text for substrings, so keywords must be lower case and also match
// inside longer words.
bool mentionsShadowProducer(const juce::String& reference)
{
    const auto r = reference.toLowerCase();
    return std::any_of(std::begin(shadowProducerKeywords), std::end(shadowProducerKeywords),
                       [&](const char* k) { return r.contains(k); });
}
} // namespace

juce::String regionalFamily(const juce::String& text)
{
    const auto t = normaliseStyleText(text);
    for (const auto& rule : familyRules)
        if (matchesAnyWord(t, rule.phrases))
            return rule.family;
    return "trap";
}

// Needs the final family, since two groups branch on it. Darkness and energy are reset even when
// the emotion is empty or matches nothing; other fields then stay as they are. Groups are tried in
// order, so "dark love" takes the dark group and never reaches the romantic one.
void applyMoodGroups(StyleProfile& p, const juce::String& emotion)
{
    p.darkness = 0.5f;
    p.energy = 0.65f;
    const auto t = normaliseStyleText(emotion);
    if (matchesAnyWord(t, "dark|evil|sinister|horror|night|shadow"))
    {
        p.isMinor = true;
        if (p.family == "hiphop")
        {
            p.darkness = 0.82f;
            p.energy = 0.42f;
            p.density *= 0.72f;
            p.scaleKind = 1;
            // 140 BPM becomes 131.6 and is held to 100; 72 becomes 67.7 and is raised to 70.
            p.bpm = std::clamp(p.bpm * 0.94f, 70.0f, 100.0f);
            // Purely menacing words take scale 3. They are also missing from the isDarkHipHop
            // list, so the emotion alone does not trigger the pocket, which would turn scale 3
            // back into 1.
            if (matchesAnyWord(t, "evil|sinister|horror") && !matchesAnyWord(t, "dark|night|shadow|noir|moody"))
            {
                p.scaleKind = 3;
                p.energy = 0.55f;
            }
        }
        else
        {
            p.darkness = 0.9f;
            p.energy = 0.7f;
            p.scaleKind = 3;
        }
    }
    else if (matchesAnyWord(t, "aggressive|rage|angry|hard|heavy|violent|drill"))
    {
        p.darkness = 0.8f;
        p.energy = 0.95f;
        p.density = std::min(p.density + 0.2f, 1.0f);
        p.scaleKind = 3;
        p.isMinor = true;
        p.bpm *= 1.04f;
    }
    else if (matchesAnyWord(t, "euphoric|happy|joy|uplifting|summer|party|hype|energetic|confident"))
    {
        p.darkness = 0.2f;
        p.energy = 0.9f;
        // Only "hype" or "confident" on a trap family stays minor; every other case in this group
        // is major.
        p.isMinor = matchesAnyWord(t, "hype|confident") && p.family.contains("trap");
        p.scaleKind = p.isMinor ? 2 : 0;
        p.bpm *= 1.03f;
    }
    else if (matchesAnyWord(t, "sad|melanchol|heartbreak|lonely|cry|blue|grief"))
    {
        p.darkness = 0.75f;
        p.energy = 0.35f;
        p.density *= 0.7f;
        p.swing += 0.06f;
        p.scaleKind = 1;
        p.isMinor = true;
        p.bpm *= 0.92f;
    }
    else if (matchesAnyWord(t, "romantic|love|sensual|sexy|intimate|soft"))
    {
        p.darkness = 0.4f;
        p.energy = 0.45f;
        p.swing += 0.08f;
        p.scaleKind = 2;
        p.isMinor = true;
        p.bpm *= 0.94f;
    }
    else if (matchesAnyWord(t, "chill|calm|relaxed|lofi|laid|smooth|hazy"))
    {
        p.darkness = 0.45f;
        p.energy = 0.3f;
        p.density *= 0.65f;
        p.swing += 0.1f;
        p.scaleKind = 2;
        p.bpm *= 0.9f;
    }
    else if (matchesAnyWord(t, "nostalg|retro|memory|throwback|80s|90s"))
    {
        p.darkness = 0.4f;
        p.energy = 0.55f;
        p.scaleKind = 6;
    }
    else if (matchesAnyWord(t, "anxious|tense|paranoid|uneasy"))
    {
        p.darkness = 0.7f;
        p.energy = 0.6f;
        p.scaleKind = 4;
        p.isMinor = true;
    }
    else if (matchesAnyWord(t, "triumph|epic|anthem|glory|cinematic"))
    {
        p.darkness = 0.25f;
        p.energy = 0.85f;
        p.scaleKind = 0;
        p.isMinor = false;
    }
}

// The family must already be exactly "hiphop"; a mood word or a name from the artist pattern is
// then enough. The text may be the typed emotion or a known song's mood.
bool isDarkHipHop(const juce::String& family, const juce::String& text, const juce::String& reference)
{
    if (family != "hiphop")
        return false;
    return matchesAnyWord(normaliseStyleText(text), "dark|noir|moody|melanchol|lonely|night|shadow|heartbreak|sad")
           || matchesAnyWord(normaliseStyleText(reference), darkArtistPattern);
}

// Made of limits and fallbacks, so calling it again on its own result changes nothing.
// buildStyleProfile relies on that to restore the pocket after later steps.
void applyDarkPocket(StyleProfile& p)
{
    p.darkNight = true;
    p.family = "hiphop";
    p.isMinor = true;
    const bool darkScale = p.scaleKind == 1 || p.scaleKind == 2 || p.scaleKind == 4 || p.scaleKind == 5;
    setScale(p, darkScale ? p.scaleKind : 1);
    p.bpm = std::clamp(p.bpm, 70.0f, 100.0f);
    p.density = std::clamp(p.density, 0.32f, 0.52f);
    p.energy = std::clamp(p.energy, 0.28f, 0.55f);
    p.darkness = std::max(p.darkness, 0.72f);
    p.swing = std::clamp(p.swing, 0.08f, 0.22f);
    p.leap = std::clamp(p.leap, 0.18f, 0.36f);
    p.hookRepeat = true;
    // Fills in only unset values, and both fallbacks are ones blendClimate would accept from a
    // chart.
    if (p.rhythm < 0)
        p.rhythm = 2;
    if (p.contour < 0)
        p.contour = 3;
}

// Leaves the profile untouched for country, folk and americana even when forced, and for families
// that take no variants. A trap profile accepts only the "street" tag unless forced.
void applyVariant(StyleProfile& p, const StyleVariant& v, bool force)
{
    if (p.family == "country" || p.family == "folk" || p.family == "americana")
        return;
    const bool takesVariants = force || p.family == "pop" || p.family == "rnb" || p.family == "hiphop";
    const juce::String tag(v.tag);
    if (!takesVariants && !(p.family == "trap" && tag == "street"))
        return;

    if (force)
        p.family = v.genre;
    p.variant = tag;
    p.matchedReference = v.label;
    // Decided anew from the tag, so an earlier dark pocket does not survive another variant.
    p.darkNight = p.family == "hiphop" && tag == "night";

    Lcg48 rng(p.seed ^ 0x07A36B12u);
    // The + 1 counts both ends of the range: 84 to 92 passes 9. Tempo moves in whole BPM from
    // tempoMin, and tempoMax must not lie below it.
    p.bpm = v.tempoMin + static_cast<float>(rng.nextInt(static_cast<int>(v.tempoMax - v.tempoMin + 1.0f)));
    const float u = rng.nextFloat();
    // Centres density on the variant's feel: u = 0.75 adds 0.02.
    p.density = (u - 0.5f) * 0.08f + v.feel;
    p.swing = v.swing;
    p.isMinor = v.minor;
    setScale(p, v.minor ? 1 : 0);

    p.hookRepeat = true;
    p.leap = 0.28f;
    p.hatRolls = false;
    p.hatTicks = false;
    p.hatGrid = 16;
    p.hatLevel = 0.4f;
    p.hatGhostRate = 0.1f;
    p.energy = v.feel + 0.12f;
    p.darkness = v.minor ? 0.68f : 0.35f;

    static constexpr std::array<int, 4> progressions[] = { { 0, 5, 3, 6 }, { 0, 3, 5, 4 }, { 0, 4, 5, 3 }, { 5, 3, 0, 4 } };
    // The drawn value is dropped; the call only advances the state, whose bits 46 and 47 then pick
    // one of the four progressions. An extra draw before this point would change the choice for
    // existing seeds.
    rng.next32();
    p.progression = progressions[(rng.getState() >> 46) & 3u];

    if (tag == "street")
    {
        p.progression = { 0, 0, 5, 5 };
        p.hatRolls = true;
        p.energy = 0.72f;
        p.darkness = 0.82f;
    }
    // Labelled last, so that the street override is named "1-1-6-6" and not the drawn progression.
    p.progressionName = progressionLabel(p.progression);
}

StyleProfile buildStyleProfile(const juce::String& genre, const juce::String& emotion,
                               const juce::String& reference, int seed, const ChartClimate& givenClimate)
{
    // "Trap" is no alias, so this recurses once. The seed then hashes "Trap", which gives all
    // alias spellings the same profile.
    if (isHipHopAlias(genre))
        return buildStyleProfile("Trap", emotion, reference, seed, givenClimate);

    const auto climate = heldClimate(givenClimate);
    StyleProfile p;
    p.family = regionalFamily(genre.isNotEmpty() ? genre : reference);
    applyGenreBaseStyle(p);

    const auto hint = findReferenceSongHint(reference);
    // A known song outranks even a typed genre here. Its family needs its own base style first, or
    // that would overwrite the song's tempo, swing and scale. A negative key leaves the root note
    // alone.
    if (hint)
    {
        p.family = hint->genre;
        applyGenreBaseStyle(p);
        p.bpm = hint->tempo;
        p.swing = hint->swing;
        p.isMinor = hint->minor;
        setScale(p, hint->scale);
        if (hint->key >= 0)
            p.rootNote = hint->key;
        p.matchedReference = hint->displayName();
    }

    applyMoodGroups(p, emotion);
    if (hint)
        p.bpm = hint->tempo; // a known song's tempo beats the mood's tempo factor

    if (isDarkHipHop(p.family, emotion, reference) || (hint && isDarkHipHop(p.family, hint->mood, reference)))
        applyDarkPocket(p);

    if (climate.valid)
        blendClimate(p, climate, genre, emotion, reference, hint.has_value());

    const uint32_t styleSeed = styleSeedFor(seed, climate, genre, emotion, reference);
    p.seed = styleSeed;
    // A known song keeps the root it has; otherwise the key is drawn from the seed, so it follows
    // every input text.
    if (!hint)
    {
        Lcg48 keyDraw(styleSeed);
        p.rootNote = keyDraw.nextInt(12);
    }
    varySeeded(p, styleSeed, seed == 0 ? 1u : static_cast<uint32_t>(seed));
    // Brings whatever the seeded variation moved back inside the pocket.
    if (p.darkNight)
        applyDarkPocket(p);

    // The song's tempo is taken again after the variation, yet the dark pocket still limits it: a
    // 140 BPM song plays at 100.
    float tempo = hint ? hint->tempo : p.bpm;
    if (p.darkNight)
        tempo = std::clamp(tempo, 70.0f, 100.0f);
    // Unsigned arithmetic wraps here, so a large seedVariant is fine. Zero is replaced, as in
    // styleSeedFor.
    p.seed ^= 0x85EBCA6Bu - static_cast<uint32_t>(p.seedVariant) * 0x7A143595u;
    if (p.seed == 0)
        p.seed = 1;
    p.bpm = std::clamp(tempo, 60.0f, 200.0f);
    p.swing = std::clamp(p.swing, 0.0f, 0.5f);
    p.bars = 8;

    p.genreId = genreIdFor(genre, emotion, reference, p.family);

    // Without a reference, a trap genre looks up the style stored under "trap". That includes
    // unknown genre text, since trap is the fallback family.
    const auto styleKey = reference.trim().isEmpty() && regionalFamily(genre) == "trap" ? juce::String("trap")
                                                                                          : reference;
    if (const auto variant = findReferenceStyle(styleKey))
    {
        const auto genreFamily = regionalFamily(genre);
        const bool genreGiven = genre.trim().isNotEmpty();
        if (genreGiven && isCountryFamily(genreFamily))
        {
            // A country genre keeps its family: the reference is dropped rather than obeyed.
            if (p.family != genreFamily)
                return buildStyleProfile(genre, emotion, "", seed, givenClimate);
        }
        else
        {
            // A typed genre takes the family back from a known song, and the variant is then not
            // forced. With no genre, the variant brings its own.
            if (genreGiven)
                p.family = genreFamily;
            applyVariant(p, *variant, !genreGiven);
            // The earlier id came from the typed text; once a variant is set, the id follows the
            // final family.
            if (p.variant.isNotEmpty())
                p.genreId = toGenreId(p.family);
        }
    }

    // Trap without a variant gets fixed harmony, density and swing, replacing what mood and
    // climate chose for them; tempo, energy and darkness are kept.
    if (p.family == "trap" && p.variant.isEmpty())
    {
        p.variant = mentionsShadowProducer(reference) ? "trap-shadow" : "trap-air";
        p.progression = { 0, 0, 5, 5 };
        p.progressionName = "i - VI (slow pedal)";
        setScale(p, 1);
        p.isMinor = true;
        p.density = 0.38f;
        p.swing = 0.025f;
    }

    // Refreshes the name for moods that set only the number. The scale also has the last word on
    // isMinor, as some moods change one without the other.
    setScale(p, p.scaleKind);
    p.isMinor = scaleHasMinorThird(p.scaleKind);
    // Comes after the last change to family, variant and seed, so the sounds are chosen for the
    // finished profile.
    chooseSoundPalette(p);
    p.summaryLine();
    return p;
}
