/*
 * Turns free text into musical settings by looking for substrings and then scattering the result
 * with a seeded generator. planLocally runs the whole path: keyword sums give a centre for each
 * quality, the climate pulls some of them, a draw around each centre fills the plan, and then
 * family and scale are settled. Later steps overwrite earlier ones, so their order decides which
 * source wins. All draws share one generator, and several are made only under a condition, so
 * moving a test can change every value after it.
 */
#include "composition/AiAssist.h"

#include "core/Lcg48.h"
#include "style/GenreCatalogue.h"

#include <algorithm>
#include <array>
#include <vector>

namespace
{
struct KeywordList
{
    // Added once for each listed word found, however often it occurs in the text. Words must be
    // lower case, because the text is lowered before the search.
    float weight;
    std::vector<const char*> words;
};

// Two made-up names stand for an artist and the short name of the artist's label whose
// music reads as dark and sparse.
const KeywordList calmWords { 0.07f, { "chill", "soft", "sad", "lofi", "calm", "slow", "ambient" } };
const KeywordList hypeWords { 0.08f, { "hype", "rage", "aggressive", "hard", "club", "party", "fast" } };
const KeywordList brightWords { 0.07f, { "bright", "happy", "summer", "gospel", "major", "uplifting" } };
// A name that also stands in sparseWords moves two centres at once: darkness up by 0.08 and
// density down by 0.05.
const KeywordList darkWords { 0.08f, { "dark", "drill", "horror", "minor", "cold", "noir", "trap", "vexmoor", "nullhaus" } };
const KeywordList sparseWords { 0.05f, { "sparse", "minimal", "space", "simple", "vexmoor", "nullhaus" } };
// A stem such as "syncop" catches both syncopated and syncopation.
const KeywordList busyWords { 0.06f, { "busy", "complex", "fill", "roll", "arp", "syncop" } };
const KeywordList swingWords { 0.05f, { "swing", "bounce", "groove", "shuffle", "rnb", "soul" } };
const KeywordList stepwiseWords { 0.04f, { "stepwise", "smooth", "legato" } };
const KeywordList bigWords { 0.06f, { "anthem", "hook", "big", "wide", "epic" } };

// Mood words plus six names (artists, a label, a song) that point at dark, moody hip-hop.
constexpr std::array<const char*, 10> darkHipHopWords { "dark",     "noir",     "moody",      "melanchol", "vexmoor",
                                                        "nullhaus", "grimwell", "sable crew", "ashen tapes",
                                                        "midnight ledger" };

// The table sizes are repeated as plain numbers in the nextInt calls, so a table and its bound
// must change together.
constexpr std::array<const char*, 8> randomFamilies { "trap", "drill", "hiphop", "rnb", "pop", "phonk", "boombap", "house" };
// Leaves out 0 and 1, the two scales that chooseScale picks by darkness.
constexpr std::array<int, 6> variedScales { 2, 3, 6, 5, 4, 7 };
constexpr std::array<int, 4> darkHipHopRhythms { 2, 3, 6, 7 };
constexpr std::array<int, 4> darkHipHopContours { 0, 2, 3, 4 };

float keywordSum(const juce::String& text, const KeywordList& list)
{
    float sum = 0.0f;
    for (const char* word : list.words)
        if (text.contains(word))
            sum += list.weight;
    return sum;
}

template <typename Words>
bool containsAny(const juce::String& text, const Words& words)
{
    return std::any_of(std::begin(words), std::end(words), [&](const char* w) { return text.contains(w); });
}

struct Centres
{
    float energy, darkness, density, swing, leap;
};

// Each centre is a neutral value plus one list and, except for swing, minus an opposing list. The
// text "hype dark club" gives energy 0.55 + 0.16 = 0.71 and darkness 0.58. Sums are not limited
// here; drawAround clamps the result.
Centres keywordCentres(const juce::String& text)
{
    return { keywordSum(text, hypeWords) + 0.55f - keywordSum(text, calmWords),
             keywordSum(text, darkWords) + 0.50f - keywordSum(text, brightWords),
             keywordSum(text, busyWords) + 0.55f - keywordSum(text, sparseWords),
             keywordSum(text, swingWords) + 0.12f,
             keywordSum(text, bigWords) + 0.40f - keywordSum(text, stepwiseWords) };
}

// Lcg48's own float draw is already capped below one.
float drawAround(Lcg48& rng, float centre, float spread, float lo, float hi)
{
    // The spread is the full width: a centre of 0.71 with a spread of 0.34 gives values from 0.54
    // up to 0.88.
    return std::clamp(centre + (rng.nextFloat() - 0.5f) * spread, lo, hi);
}

bool isHipHopText(const juce::String& text, const juce::String& genre)
{
    // These are substring tests, so a text with "trap" in it passes as well, through "rap".
    return text.contains("hiphop") || text.contains("hip hop") || text.contains("hip-hop") || text.contains("rap")
        || genre.toLowerCase().contains("hip");
}

juce::String familyFromText(const juce::String& text, bool darkHipHop, const UserTaste& taste)
{
    // The first match wins: a text with both drill and house gives drill. Dark hip-hop and the
    // learned family count only when no genre word was found.
    if (text.contains("drill"))
        return "drill";
    if (text.contains("amapiano"))
        return "amapiano";
    if (text.contains("house") || text.contains("edm"))
        return "house";
    if (text.contains("rnb") || text.contains("r&b"))
        return "rnb";
    if (text.contains("lofi"))
        return "lofi";
    if (text.contains("boom"))
        return "boombap";
    if (darkHipHop)
        return "hiphop";
    return taste.samples >= 1 ? taste.family : juce::String("trap");
}

// Dark, moody hip-hop keeps to a narrow, low-energy, minor space whatever was drawn.
void shapeDarkHipHop(AiPlan& plan, Lcg48& rng)
{
    plan.family = "hiphop";
    // Each value is scaled down and lifted before the clamp, so part of the draw can survive: an
    // energy of 0.2 becomes 0.49, while 0.8 would give 0.82 and is cut to 0.55.
    plan.energy = std::clamp(plan.energy * 0.55f + 0.38f, 0.28f, 0.55f);
    plan.darkness = std::clamp(plan.darkness * 0.4f + 0.78f, 0.68f, 0.92f);
    plan.density = std::clamp(plan.density * 0.45f + 0.38f, 0.30f, 0.52f);
    plan.leap = std::clamp(plan.leap * 0.4f + 0.26f, 0.18f, 0.34f);
    plan.swing = std::clamp(plan.swing, 0.08f, 0.22f);
    // Rhythm and contour were drawn before; they are replaced here at the cost of two more draws.
    plan.rhythm = darkHipHopRhythms[static_cast<size_t>(rng.nextInt(4))];
    plan.contour = darkHipHopContours[static_cast<size_t>(rng.nextInt(4))];
    plan.hookRepeat = true;
    plan.scaleIndex = 1;
    plan.isMinor = true;
}

void chooseScale(AiPlan& plan, Lcg48& rng)
{
    const int byDarkness = plan.darkness > 0.55f ? 1 : 0;
    // Without a hint darkness decides and nothing is drawn. A hinted scale is kept in 45 percent
    // of cases at this step.
    if (plan.scaleIndex < 0)
        plan.scaleIndex = byDarkness;
    else if (rng.nextFloat() < 0.55f)
        plan.scaleIndex = byDarkness;

    // May still replace either result with one of the rarer scales.
    if (rng.nextFloat() < 0.4f)
        plan.scaleIndex = variedScales[static_cast<size_t>(rng.nextInt(6))];

    // Darkness above 0.48 is enough by itself; scale indices 1 to 5 count as minor at any
    // darkness.
    plan.isMinor = plan.darkness > 0.48f || (plan.scaleIndex >= 1 && plan.scaleIndex <= 5);
}

juce::String planSummary(const AiPlan& plan)
{
    juce::String s = "Composition: " + plan.family + "  e" + juce::String(plan.energy, 2) + "  d"
                   + juce::String(plan.darkness, 2) + "  r" + juce::String(plan.rhythm) + "  c"
                   + juce::String(plan.contour);
    if (plan.hookRepeat)
        s << "  hook";
    return s;
}
} // namespace

namespace AiAssist
{
AiPlan planLocally(const juce::String& genre, const juce::String& emotion, const juce::String& reference,
                   const ChartClimate& climate, uint32_t seed, const UserTaste& taste)
{
    AiPlan plan;
    // The spaces keep the end of one field and the start of the next from forming a word together.
    const juce::String text = (genre + " " + emotion + " " + reference).toLowerCase();
    Centres c = keywordCentres(text);

    // Unsigned arithmetic wraps by definition, and the large odd factor sends neighbouring seeds
    // to distant starting points.
    Lcg48 rng(static_cast<uint32_t>(seed * 2654435761u + 2654435769u));

    if (climate.valid)
    {
        plan.scaleIndex = climate.scaleHint;
        if (climate.family.isNotEmpty() && rng.nextFloat() < 0.55f)
            plan.family = climate.family;
        // The climate weighs 35 percent: its energy of 0.9 against a centre of 0.55 gives 0.6725.
        // Density and swing are left to the text.
        c.energy = 0.35f * climate.energy + 0.65f * c.energy;
        c.darkness = 0.35f * climate.darkness + 0.65f * c.darkness;
        c.leap = 0.35f * climate.leap + 0.65f * c.leap;
    }

    plan.energy = drawAround(rng, c.energy, 0.34f, 0.15f, 0.98f);
    plan.darkness = drawAround(rng, c.darkness, 0.34f, 0.10f, 0.95f);
    plan.density = drawAround(rng, c.density, 0.36f, 0.22f, 0.95f);
    plan.swing = drawAround(rng, c.swing, 0.18f, 0.0f, 0.40f);
    plan.leap = drawAround(rng, c.leap, 0.32f, 0.12f, 0.92f);
    plan.rhythm = rng.nextInt(8);
    plan.contour = rng.nextInt(10);
    // Higher energy makes a hook likelier: 0.6 gives a chance of 56 percent. The draw comes before
    // the word tests, so those words do not shift later draws.
    const bool hookDrawn = plan.energy * 0.35f + 0.35f > rng.nextFloat();
    plan.hookRepeat = hookDrawn || text.contains("chorus") || text.contains("hook");

    const bool darkHipHop = isHipHopText(text, genre) && containsAny(text, darkHipHopWords);
    const bool genreGiven = genre.trim().isNotEmpty();

    // A family taken from the climate is already set and skips the text.
    if (plan.family.isEmpty())
        plan.family = familyFromText(text, darkHipHop, taste);

    // In 22 percent of open requests a random family replaces even the one found in the text or
    // climate.
    if (!genreGiven && !darkHipHop && rng.nextFloat() < 0.22f)
        plan.family = randomFamilies[static_cast<size_t>(rng.nextInt(8))];

    if (darkHipHop)
        shapeDarkHipHop(plan, rng);
    else
        chooseScale(plan, rng);

    // Comes after the shaping, so a recognised genre replaces the family "hiphop" while the dark
    // values stay. An unrecognised one leaves the family alone.
    if (genreGiven)
    {
        const juce::String id = canonicalGenreId(genre);
        if (id.isNotEmpty())
            plan.family = id;
    }

    // Written before the blend, because blending appends the taste's own text to it. The numbers
    // shown are therefore those before the taste.
    plan.summary = planSummary(plan);
    plan.blendWithTaste(taste);
    return plan;
}
} // namespace AiAssist
