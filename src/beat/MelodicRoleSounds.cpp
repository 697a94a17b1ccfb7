/*
 * Fills a style profile's melodic layers by one of three routes. A style variant takes a fixed
 * lead and second sound along with a bass, performer genres walk the layers of an instrument plan,
 * and the remaining genres draw instrument families and look up a sound for each. Each route
 * clears profile.referenceLayers before refilling it, so whichever runs last decides the layers.
 * Layers taken from a plan or a family list get gains built on one role table, while the variant
 * route sets its own. The plan and family routes end in a shared summary step that reads the
 * finished layers, so it has to come last.
 */
#include "beat/MelodicRoleSounds.h"

#include "beat/ComposerPrimitives.h"
#include "beat/SoundPalette.h"
#include "composition/GenreRouter.h"
#include "composition/InstrumentPlan.h"
#include "composition/MelodicPatches.h"
#include "core/Lcg48.h"
#include "style/GenreCatalogue.h"

#include <algorithm>
#include <initializer_list>

namespace
{
struct RoleGainRow
{
    const char* role;
    float gain;
};

constexpr RoleGainRow roleGains[] = {
    { "pad", 0.52f },     { "piano", 0.70f }, { "guitar", 0.60f }, { "strings", 0.48f },
    { "lead", 0.88f },    { "counter", 0.52f }, { "arp", 0.34f },  { "bells", 0.42f },
};

// The modulus in referencePairFor is written as a literal 7, so it must change together with the
// number of entries here. The same holds for streetLeads and its 8.
constexpr const char* trapLeads[] = {
    "keys-dark-uk", "ref-velvet-ep", "ref-silk-bell", "ref-trap-pluck", "ref-trap-strings", "trap-muted-mallet",
    "trap-air-reed",
};

constexpr const char* streetLeads[] = {
    "pno-grand", "ref-velvet-ep", "ref-clean-guitar", "ref-silk-bell", "ref-trap-pluck", "ref-trap-strings",
    "trap-muted-mallet", "keys-dark-uk",
};

// The slot is seed % 4, and pno-grand fills slots 0 and 3, so half of the seeds land on it.
constexpr const char* trapFirstLayerSounds[] = { "pno-grand", "keys-dark-uk", "gtr-muted", "pno-grand" };

// Searched from the front by unusedCountryGuitar, so the order is the order of preference.
constexpr const char* countryGuitars[] = { "gtr-nylon", "gtr-electric", "gtr-muted", "mel-guitar", "ctr-guitar" };

bool isOneOf(const juce::String& text, std::initializer_list<const char*> words)
{
    for (const auto* w : words)
        if (text == w)
            return true;
    return false;
}

bool isCountryGenre(const juce::String& genre)
{
    return isOneOf(genre, { "country", "folk", "americana" });
}

bool isClubGenre(const juce::String& genre)
{
    return isOneOf(genre, { "edm", "house", "dnb", "ukg", "jersey" });
}

// Folds the high bits of the seed into the low ones before the caller takes a modulo, so
// neighbouring seeds do not simply step through a list in order. The trap and street lists pass
// different salts, so one seed gives unrelated positions in the two.
uint32_t leadHash(uint32_t seed, uint32_t salt)
{
    uint32_t x = seed ^ salt;
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    return x;
}

struct ReferencePair
{
    juce::String lead;
    juce::String second;
    juce::String bass;
    bool short808 = false;
};

// Exact keys are tested one by one, apart from the trap variants, which share a prefix. A key that
// matches nothing still gets the last pair. Outside trap and street the lowest seed bit alone
// decides between two leads, so consecutive seeds alternate.
ReferencePair referencePairFor(const juce::String& key, uint32_t seed)
{
    const bool odd = (seed & 1u) != 0;
    if (key.startsWith("trap-"))
    {
        const juce::String lead = trapLeads[leadHash(seed, 0x74A93C21u) % 7u];
        return { lead, lead == "ref-trap-strings" ? "ref-velvet-ep" : "trap-shadow-ensemble", "ref-pulse-bass", true };
    }
    if (key == "street")
        return { streetLeads[leadHash(seed, 0x4C31A9E7u) % 8u], "ref-warm-pad", "ref-pulse-bass", true };
    if (key == "night")
        return { odd ? "ref-velvet-ep" : "ref-dusk-lead", "ref-warm-pad", "ref-sub-bass", false };
    if (key == "retro")
        return { odd ? "ref-neon-keys" : "ref-neon-lead", "ref-warm-pad", "ref-pulse-bass", false };
    if (key == "synth")
        return { odd ? "ref-neon-lead" : "ref-silk-bell", "ref-air-pad", "ref-pulse-bass", false };
    if (key == "silk")
        return { odd ? "ref-clean-guitar" : "ref-velvet-ep", "ref-warm-pad", "ref-sub-bass", false };
    if (key == "acoustic")
        return { odd ? "gtr-nylon" : "pno-grand", "ref-velvet-ep", "ref-pulse-bass", false };
    return { odd ? "ref-clean-guitar" : "ref-silk-bell", "ref-velvet-ep", "ref-pulse-bass", false };
}

// Leaves melodicRole, articulation, level and transpose at their defaults; callers that need them
// set them on the returned part. The gain is stored as passed, without a clamp.
TrackPart rolePart(const SoundPreset& sound, const juce::String& role, float gain)
{
    TrackPart part;
    part.instId = sound.id;
    part.name = sound.displayName;
    part.role = role;
    part.gain = gain;
    part.colour = melodicRoleColour(role);
    return part;
}

// The gain every layer path shares: the lead a touch hotter, pads and strings held back.
float layerGain(const juce::String& role, const SoundPreset& sound)
{
    // With the table's 0.88 this gives 0.92, whatever family the lead sound belongs to.
    if (role == "lead")
        return std::min(roleGain("lead") + 0.04f, 1.0f);
    // The base follows the family of the sound, while the held-back factor follows the role. A pad
    // role playing a pad sound gets 0.52 * 0.9 = 0.468, but a piano role playing that same sound
    // keeps 0.52.
    const float base = roleGain(sound.family);
    return role == "pad" || role == "strings" ? base * 0.9f : base;
}

// Performer genres sit their accompaniment further under the lead.
float planLayerGain(const StyleProfile& profile, const juce::String& role, const SoundPreset& sound)
{
    // The genre factor multiplies the shared layer gain, so a piano sound in a piano role drops
    // from 0.70 to 0.49 in a dark hiphop profile and to 0.546 in an ordinary one.
    float gain = layerGain(role, sound);
    const auto& genre = profile.family;
    if (role != "lead")
    {
        if (genre == "hiphop")
            gain *= profile.darkNight ? 0.70f : 0.78f;
        else if (genre == "boombap")
            gain *= 0.72f;
        else if (genre == "trap")
            gain *= 0.82f;
        else if (genre == "rnb")
            gain *= 0.88f;
    }
    if (profile.darkNight && role == "lead")
        gain = std::min(gain, 0.92f);
    return gain;
}

bool hasSound(const std::vector<TrackPart>& parts, const juce::String& id)
{
    return std::any_of(parts.begin(), parts.end(), [&](const TrackPart& p) { return p.instId == id; });
}

// Reads the lead from the part whose role is "lead"; if several carry it the last one wins, and if
// none does the first part stands in. An empty layer list leaves the patch id and both texts
// empty.
void writeLayerSummary(StyleProfile& profile)
{
    const auto& parts = profile.referenceLayers;
    const TrackPart* lead = parts.empty() ? nullptr : &parts.front();
    juce::StringArray names;
    for (const auto& p : parts)
    {
        if (p.role == "lead")
            lead = &p;
        names.add(p.name);
    }
    profile.melodyPatchId = lead != nullptr ? lead->instId : juce::String();
    profile.melodyPatchName = names.joinIntoString(" + ");
    profile.layerSummary = profile.melodyPatchName;
}

bool isDrawBelow(Lcg48& rng, float limit)
{
    return rng.nextFloat() < limit;
}

// The third family stays empty unless the genre's branch draws one, and familyList can still drop
// it when there is no room.
struct FamilyChoice
{
    juce::String lead, second, third;
};

// The patch registry's family word for this take, and that word folded into a broad family.
struct RememberedPatch
{
    juce::String chosen;
    juce::String family;
};

// Each branch consumes its own number of draws from the generator that familyList goes on using.
// Adding, removing or reordering a draw therefore changes the later picks for the same seed, even
// where the limits stay the same.
FamilyChoice familiesByGenre(const juce::String& genre, const RememberedPatch& patch, Lcg48& rng,
                             const GenreProfile& genreProfile, int32_t memoryValue)
{
    auto& registry = MelodicPatchRegistry::instance();
    const auto& patchWord = patch.family;
    FamilyChoice c;
    if (isCountryGenre(genre))
    {
        c.lead = "guitar";
        c.second = "guitar";
        if (isDrawBelow(rng, 0.35f))
            c.third = "counter";
        registry.remember(genreProfile, "guitar", memoryValue);
    }
    else if (isClubGenre(genre))
    {
        // A piano patch word settles the lead without a draw; any other word competes with "arp".
        if (patchWord == "piano")
            c.lead = "piano";
        else
            c.lead = isDrawBelow(rng, 0.55f) ? juce::String("arp") : patchWord;
        c.second = isDrawBelow(rng, 0.55f) ? "pad" : "piano";
        // A second chance that only house takes: a pad from the previous draw can still turn into
        // a piano, while a piano stays one. The genre test comes first so that the other club
        // genres do not spend a draw here.
        if (genre == "house" && isDrawBelow(rng, 0.4f))
            c.second = "piano";
        registry.remember(genreProfile, patch.chosen, memoryValue);
    }
    else if (genre == "rock")
    {
        c.lead = isDrawBelow(rng, 0.65f) ? "guitar" : "lead";
        c.second = "guitar";
    }
    else if (genre == "lofi" || genre == "jazz")
    {
        c.lead = isDrawBelow(rng, 0.6f) ? "piano" : "lead";
        c.second = isDrawBelow(rng, 0.55f) ? "piano" : "pad";
    }
    else if (genre == "funk")
    {
        c.lead = isDrawBelow(rng, 0.55f) ? "guitar" : "lead";
        c.second = rng.nextCoin() ? "guitar" : "piano";
    }
    else if (genre == "pop")
    {
        constexpr const char* leads[] = { "lead", "guitar", "piano", "arp" };
        constexpr const char* seconds[] = { "piano", "guitar", "pad", "strings" };
        c.lead = leads[rng.nextInt(4)];
        c.second = seconds[rng.nextInt(4)];
    }
    else if (genre == "amapiano" || genre == "afrobeats")
    {
        c.lead = isDrawBelow(rng, 0.45f) ? "bells" : "lead";
        c.second = isDrawBelow(rng, 0.5f) ? "piano" : "pad";
        if (isDrawBelow(rng, 0.35f))
            c.third = "guitar";
    }
    else if (genre == "reggaeton" || genre == "dancehall")
    {
        c.lead = isDrawBelow(rng, 0.5f) ? "lead" : "guitar";
        c.second = isDrawBelow(rng, 0.45f) ? "guitar" : "pad";
    }
    else
    {
        constexpr const char* seconds[] = { "piano", "guitar", "pad", "strings" };
        constexpr const char* leads[] = { "lead", "guitar", "piano", "bells", "arp" };
        // The second family is drawn before the lead, and swapping the two lines would change both
        // for a given seed.
        c.second = seconds[rng.nextInt(4)];
        c.lead = leads[rng.nextInt(5)];
    }
    return c;
}

juce::StringArray extraFamilies(const juce::String& genre)
{
    if (isCountryGenre(genre))
        return { "guitar", "counter" };
    if (isClubGenre(genre))
        return { "arp", "pad", "lead", "piano" };
    // "arp" is listed twice, which makes it likelier to come early in the shuffle. The contains
    // check in familyList keeps it from being added twice.
    if (genre == "pop")
        return { "strings", "pad", "counter", "arp", "bells", "guitar", "piano", "arp" };
    return { "strings", "pad", "counter", "arp", "bells", "guitar", "piano" };
}

juce::StringArray familyList(const StyleProfile& profile, const FamilyChoice& choice, Lcg48& rng)
{
    const auto& genre = profile.family;
    const bool country = isCountryGenre(genre);
    int layers = 2;
    // The draw happens only for profiles that are both energetic and dense, since the conditions
    // short-circuit.
    if (profile.energy > 0.7f && profile.density > 0.55f && isDrawBelow(rng, 0.45f))
        layers = 3;
    if (country)
        layers = std::max(layers, choice.third.isNotEmpty() ? 3 : 2);

    juce::StringArray list { choice.lead, choice.second };
    // The list already holds two entries, so a third family enters only when the layer count was
    // raised to 3. Country raises it whenever it drew a third; amapiano and afrobeats depend on
    // the draw above.
    if (choice.third.isNotEmpty() && !list.contains(choice.third) && list.size() < layers)
        list.add(choice.third);

    auto extras = extraFamilies(genre);
    // A shuffle from the end: each place swaps with a random one at or below it, and i + 1 lets an
    // entry stay where it is.
    for (int i = extras.size() - 1; i >= 1; --i)
        extras.getReference(i).swapWith(extras.getReference(rng.nextInt(i + 1)));
    for (const auto& f : extras)
        if (list.size() < layers && !list.contains(f))
            list.add(f);

    if (country)
    {
        // Runs backwards because removing an entry shifts the ones behind it.
        for (int i = list.size() - 1; i >= 0; --i)
            if (list[i] != "guitar" && list[i] != "counter")
                list.remove(i);
        while (list.size() < 2)
            list.add("guitar");
        // The first two country layers are forced to guitars, so a counter can appear only from
        // the third place on.
        list.set(0, "guitar");
        list.set(1, "guitar");
    }
    if (isClubGenre(genre))
    {
        // The first entry becomes the lead in addFamilyLayers, so removing a leading guitar
        // promotes the family behind it. For example guitar, piano becomes piano and is then
        // filled up to piano, pad.
        list.removeString("guitar");
        if (list.isEmpty())
            list.add("lead");
        if (list.size() == 1)
            list.add("pad");
    }
    return list;
}

// A second country guitar that the seeded picks could not tell apart from the first.
const SoundPreset* unusedCountryGuitar(const std::vector<TrackPart>& parts)
{
    for (const auto* id : countryGuitars)
        if (!hasSound(parts, id))
            return &findSoundPreset(id);
    return nullptr;
}

// Gives every family up to two seeded picks, the second with a different offset and stride. For
// the layer at index 1 these are seed + 60 and seed + 122.
void addFamilyLayers(StyleProfile& profile, const juce::StringArray& families)
{
    const auto& genre = profile.family;
    const bool country = isCountryGenre(genre);
    const uint32_t seed = profile.seed;
    auto& parts = profile.referenceLayers;
    parts.clear();
    for (int i = 0; i < families.size(); ++i)
    {
        const auto& f = families[i];
        const auto index = static_cast<uint32_t>(i);
        const SoundPreset* sound = &pickCatalogSound(genre, f, seed + 41u + 19u * index);
        if (hasSound(parts, sound->id))
        {
            sound = &pickCatalogSound(genre, f, seed + 91u + 31u * index);
            if (hasSound(parts, sound->id))
            {
                // When both picks are taken, a country guitar moves to an unused one. Otherwise
                // the duplicate is kept while there are fewer than two parts, so the lead still
                // gets company, and is skipped after that.
                const SoundPreset* other = country && f == "guitar" ? unusedCountryGuitar(parts) : nullptr;
                if (other != nullptr)
                    sound = other;
                else if (parts.size() >= 2)
                    continue;
            }
        }
        // Later layers are named after the family of the sound found, which need not be the family
        // asked for.
        const juce::String role = i == 0 ? juce::String("lead") : sound->family;
        auto part = rolePart(*sound, role, layerGain(role, *sound));
        if (country)
        {
            part.melodicRole = i == 0 ? "Lead" : (role == "counter" ? "CounterMelody" : "Bed");
            part.articulation = "Guitar";
        }
        parts.push_back(std::move(part));
    }
    // The first family has no earlier part to collide with, so this is reached only with an empty
    // family list.
    if (parts.empty())
    {
        const auto& fallback = findSoundPreset(country ? "gtr-nylon" : "mel-pluck");
        parts.push_back(rolePart(fallback, "lead", 0.88f));
    }
}

GenreProfile genreProfileFor(const StyleProfile& profile)
{
    const bool knownId = isKnownGenreId(profile.genreId) && profile.genreId != "generic";
    return loadGenreProfile(toGenreId(knownId ? profile.genreId : profile.family));
}
} // namespace

// Also called with a sound's family, not just a role. The match is exact, and unlisted words get
// 0.70, the same as piano.
float roleGain(const juce::String& role)
{
    for (const auto& row : roleGains)
        if (role == row.role)
            return row.gain;
    return 0.70f;
}

bool chooseReferenceSounds(StyleProfile& profile)
{
    const auto& key = profile.variant;
    if (key.isEmpty() || isCountryGenre(profile.family))
        return false;

    const auto pair = referencePairFor(key, profile.seed);
    const bool trapKey = key.startsWith("trap-");
    const bool streetKey = key == "street";
    if (pair.short808)
    {
        const auto& short808 = findSoundPreset("808-short");
        profile.eight08PatchId = short808.id;
        profile.eight08PatchName = short808.displayName;
    }
    const auto& bass = findSoundPreset(pair.bass);
    profile.bassPatchId = bass.id;
    profile.bassPatchName = bass.displayName;

    const auto& lead = findSoundPreset(pair.lead);
    const auto& second = findSoundPreset(pair.second);
    float leadGain = trapKey ? 0.68f : (streetKey ? 0.72f : 0.76f);
    if (trapKey || streetKey)
    {
        // ref-trap-strings also starts with "ref-", so it has to be tested first or it would get
        // 0.58. On a street variant pno-grand plays at 0.72, ref-silk-bell at 0.58 and
        // ref-trap-strings at 0.48.
        if (lead.id == "ref-trap-strings")
            leadGain = 0.48f;
        else if (lead.id.startsWith("ref-"))
            leadGain = 0.58f;
    }
    const float secondGain = trapKey ? 0.16f : (streetKey ? 0.32f : 0.34f);

    auto& parts = profile.referenceLayers;
    parts.clear();
    parts.push_back(rolePart(lead, "lead", leadGain));
    parts.back().melodicRole = "Lead";
    parts.push_back(rolePart(second, second.family, secondGain));
    parts.back().melodicRole = "ChordBed";

    // The patch name here is the lead's alone, unlike writeLayerSummary, which stores the joined
    // names of all layers in it.
    profile.melodyPatchId = lead.id;
    profile.melodyPatchName = lead.displayName;
    profile.layerSummary = lead.displayName + " + " + second.displayName;
    return true;
}

void chooseMelodySound(StyleProfile& profile)
{
    const auto genreProfile = genreProfileFor(profile);
    if (isPerformerGenre(profile.family))
    {
        chooseRoleSounds(profile, genreProfile);
        return;
    }

    const uint32_t seed = profile.seed;
    // The same value must go to choose and to the later remember call, which familiesByGenre makes
    // for country and club genres.
    const auto memoryValue = static_cast<int32_t>(seed + 3u);
    RememberedPatch patch;
    patch.chosen = MelodicPatchRegistry::instance().choose(genreProfile, memoryValue);
    patch.family = patchFamilyWord(patch.chosen);

    Lcg48 rng(seed * 1664525u + 1013904223u);
    auto choice = familiesByGenre(profile.family, patch, rng, genreProfile, memoryValue);
    // Two equal families are split, so piano twice becomes piano and pad, and arp twice becomes
    // arp and piano. Two guitars are left alone because addFamilyLayers looks for different sounds
    // within the family.
    if (choice.second == choice.lead && choice.lead != "guitar")
        choice.second = choice.lead == "piano" ? "pad" : "piano";

    addFamilyLayers(profile, familyList(profile, choice, rng));
    writeLayerSummary(profile);
}

// A layer's sound comes from the plan's own patch id, then from selectMelodicPatches, and last
// from the scoring in pickRoleSound. usedIds grows after each layer, so earlier layers get the
// first choice of sounds.
void chooseRoleSounds(StyleProfile& profile, const GenreProfile& genreProfile)
{
    const auto plan = InstrumentPlan::build(genreProfile, profile);
    const auto& layers = plan.layers;
    const auto& genre = profile.family;
    const uint32_t seed = profile.seed;
    auto& parts = profile.referenceLayers;
    parts.clear();
    juce::StringArray usedIds;

    for (size_t i = 0; i < layers.size(); ++i)
    {
        const auto& layer = layers[i];
        const auto index = static_cast<uint32_t>(i);
        const uint32_t firstSeed = seed + 41u + 19u * index;
        juce::String wanted = layer.patchId;
        // Replaces the first trap layer's patch even when the plan named one.
        if (genre == "trap" && i == 0)
            wanted = trapFirstLayerSounds[seed % 4u];
        if (wanted.isEmpty())
            wanted = selectMelodicPatches(genre, layer.role, layer.familyWord, firstSeed, usedIds, layer.level);

        const SoundPreset* sound = nullptr;
        // findSoundPreset returns a reference and cannot report a miss with null, so comparing the
        // ids shows whether the wanted sound was really found.
        if (wanted.isNotEmpty() && findSoundPreset(wanted).id.equalsIgnoreCase(wanted))
            sound = &findSoundPreset(wanted);
        else
            sound = &pickRoleSound(genre, layer.roleName, layer.familyWord, firstSeed, profile.darkNight, usedIds);

        // One more attempt with another seed. If it also ends on a used sound, the layer is kept
        // with the duplicate, so the plan's layer count survives.
        if (usedIds.contains(sound->id))
        {
            const uint32_t retrySeed = seed + 91u + 31u * index;
            const auto again = selectMelodicPatches(genre, layer.role, layer.familyWord, retrySeed, usedIds,
                                                    layer.level);
            if (again.isNotEmpty() && !usedIds.contains(again))
                sound = &findSoundPreset(again);
            else
                sound = &pickRoleSound(genre, layer.roleName, layer.familyWord, retrySeed, profile.darkNight,
                                       usedIds);
        }

        // The plan's role word ("piano", "pad", "counter" ...) names the part after the lead.
        const juce::String role = i == 0 ? juce::String("lead") : layer.roleName;
        auto part = rolePart(*sound, role, planLayerGain(profile, role, *sound));
        // Keeps the plan's role even for the first layer, whose role word was replaced by "lead".
        part.melodicRole = melodicRoleName(layer.role);
        part.articulation = layer.articulation.name;
        part.level = layer.level;
        part.transpose = layer.transpose;
        parts.push_back(std::move(part));
        usedIds.add(sound->id);
    }

    if (parts.empty())
    {
        parts.push_back(rolePart(findSoundPreset("mel-pluck"), "lead", 0.88f));
        parts.back().melodicRole = "Lead";
        parts.back().articulation = "Pluck";
    }
    writeLayerSummary(profile);
}

// Scores each candidate and keeps the best. An unused exact family match scores at least 40, above
// the 32 a related family can reach with both extras, so the seed only decides among sounds of
// equal fit.
const SoundPreset& pickRoleSound(const juce::String& genre, const juce::String& family,
                                 const juce::String& patchFamily, uint32_t seed, bool darkNight,
                                 const juce::StringArray& usedIds)
{
    auto candidates = catalogueCandidates(genre, family);
    if (candidates.empty())
        candidates.push_back(&soundCatalogue().front());

    const auto wantedFamily = patchFamily.toLowerCase();
    const SoundPreset* best = nullptr;
    int bestScore = 0;
    for (size_t j = 0; j < candidates.size(); ++j)
    {
        const auto& row = *candidates[j];
        const auto word = familyWordForPatch(row.family, row.id, row.synthType).toLowerCase();
        int match = 0;
        if (wantedFamily.isNotEmpty() && wantedFamily == word)
            match = 40;
        else if (((wantedFamily == "ep" || wantedFamily == "keys") && word == "piano")
                 || ((wantedFamily == "ambient" || wantedFamily == "texture") && word == "pad")
                 || (wantedFamily == "sample" && (word == "piano" || word == "ep")))
            match = 18;
        // The seeded part is 0 to 6. Since 17 % 7 is 3, a seed divisible by 7 gives 0, 3, 6, 2, 5,
        // 1, 4 for the first seven candidates.
        int score = static_cast<int>((seed + 17u * static_cast<uint32_t>(j)) % 7u) + match;
        // Outweighs an exact match: a used match ends between -10 and -4 before the tape bonus,
        // below any unused candidate. It stays eligible, so a family with nothing unused still
        // yields a sound.
        if (usedIds.contains(row.id))
            score -= 50;
        if (darkNight && row.id.contains("tape"))
            score += 8;
        // The null test is needed because scores can be negative and would not beat the initial 0.
        // On a tie the earlier candidate stays.
        if (best == nullptr || score > bestScore)
        {
            best = &row;
            bestScore = score;
        }
    }
    return *best;
}
