/*
 * Chooses sounds for melodic layers in two separate ways. selectMelodicPatches scores the rows of
 * a fixed patch table against genre, role, family, level and the sounds already used, and returns
 * the best id. The registry instead draws a family word at random from a weighted pool, and lowers
 * the weight of families remembered for the same profile. Choosing does not update that memory:
 * remember must be called for a choice to count later. The two word functions at the end translate
 * between patch ids, family texts and the smaller set of family words.
 */
#include "composition/MelodicPatches.h"

#include "core/ComposerSwitches.h"

#include "composition/WordMatch.h"
#include "core/TextFolding.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
// The values are positional, so a new row must follow the same order. Genres and roles are lists
// joined by "|" and searched as substrings, not split into words. Row order matters too: when two
// rows reach the same score, the earlier one is selected.
static constexpr MelodicPatch patchRows[] = {
    { "pno-rhodes", "ep", "rnb|boombap|hiphop|soul", "bed|lead", 4, 0.42f, 0.42f, 0.35f, 0.55f, 0.55f, true, "RhodesEp" },
    { "mel-rhodes", "ep", "rnb|boombap|hiphop|soul", "lead|bed", 4, 0.44f, 0.44f, 0.35f, 0.55f, 0.5f, true, "RhodesEp" },
    { "pno-grand", "piano", "pop|rnb|gospel|hiphop|boombap", "lead|bed", 4, 0.5f, 0.54f, 0.7f, 0.35f, 0.55f, true, "PianoKeys" },
    { "mel-pluck", "pluck", "trap|drill|hiphop|phonk", "lead", 5, 0.62f, 0.6f, 0.85f, 0.15f, 0.4f, false, "Pluck" },
    { "mel-bell", "bell", "amapiano|afrobeats|pop|rnb|house", "lead|arp", 5, 0.7f, 0.7f, 0.9f, 0.2f, 0.35f, false, "BellsMallets" },
    { "pad-dark", "pad", "trap|drill|hiphop|phonk", "bed|texture", 4, 0.35f, 0.3f, 0.15f, 0.85f, 0.25f, true, "Pads" },
    { "gtr-nylon", "guitar", "country|folk|americana|rnb", "lead|bed", 4, 0.48f, 0.5f, 0.75f, 0.25f, 0.5f, true, "Guitar" },
    { "808-long", "808", "trap|drill|phonk", "808", 2, 0.1f, 0.2f, 0.2f, 0.9f, 0.3f, false, "Eight08" },
    { "keys-dark-uk", "keys", "ukdrill|drill|trap|hiphop", "lead|bed", 3, 0.32f, 0.28f, 0.45f, 0.4f, 0.28f, true, "PianoKeys" },
    { "keys-soft-dusk", "keys", "hiphop|rnb|boombap|ukdrill", "lead|bed", 4, 0.4f, 0.36f, 0.4f, 0.45f, 0.4f, true, "PianoKeys" },
    { "ep-velvet", "ep", "rnb|boombap|hiphop|soul", "bed|lead", 4, 0.4f, 0.38f, 0.3f, 0.62f, 0.55f, true, "RhodesEp" },
    { "ep-warm-glow", "ep", "rnb|boombap|gospel|hiphop", "bed|lead", 4, 0.44f, 0.46f, 0.32f, 0.58f, 0.52f, true, "RhodesEp" },
    { "bell-drill", "bell", "drill|ukdrill|trap", "lead|counter", 4, 0.55f, 0.48f, 0.88f, 0.18f, 0.3f, false, "BellsMallets" },
    { "bell-glass", "bell", "trap|ukdrill|hiphop|pop", "lead|arp", 5, 0.72f, 0.78f, 0.92f, 0.12f, 0.28f, false, "BellsMallets" },
    { "pluck-trap-crystal", "pluck", "trap|phonk|jersey", "lead", 5, 0.68f, 0.74f, 0.95f, 0.1f, 0.35f, false, "Pluck" },
    { "pluck-dark-mute", "pluck", "hiphop|drill|ukdrill|trap", "lead|counter", 4, 0.42f, 0.32f, 0.8f, 0.12f, 0.3f, false, "Pluck" },
    { "pluck-warm-silk", "pluck", "rnb|hiphop|boombap|pop", "lead|counter", 4, 0.5f, 0.48f, 0.7f, 0.22f, 0.42f, false, "Pluck" },
    { "keys-atm", "keys", "ukdrill|trap|hiphop|rnb", "texture|bed", 4, 0.38f, 0.34f, 0.25f, 0.7f, 0.25f, true, "Pads" },
    { "pad-cold-air", "pad", "ukdrill|trap|drill", "bed|texture", 4, 0.4f, 0.42f, 0.12f, 0.8f, 0.2f, true, "Pads" },
    { "pad-warm-bloom", "pad", "rnb|hiphop|boombap|pop", "bed", 4, 0.42f, 0.48f, 0.15f, 0.85f, 0.35f, true, "Pads" },
    { "texture-grain", "texture", "ukdrill|hiphop|drill|trap", "texture", 4, 0.36f, 0.3f, 0.2f, 0.6f, 0.22f, true, "Pads" },
    { "gtr-clean-rnb", "guitar", "rnb|pop|hiphop", "bed|lead", 4, 0.48f, 0.52f, 0.65f, 0.3f, 0.45f, true, "Guitar" },
    { "gtr-ambient-wash", "guitar", "rnb|hiphop|ukdrill|ambient", "texture|bed", 4, 0.4f, 0.38f, 0.25f, 0.75f, 0.25f, true, "Guitar" },
    { "str-dark-low", "strings", "ukdrill|trap|drill|hiphop", "bed|texture", 3, 0.28f, 0.3f, 0.18f, 0.8f, 0.22f, true, "Strings" },
    { "choir-soft-air", "choir", "rnb|hiphop|gospel|trap", "texture|bed", 4, 0.45f, 0.4f, 0.2f, 0.78f, 0.28f, true, "Pads" },
    { "keys-chop", "sample", "boombap|hiphop", "lead|arp", 4, 0.48f, 0.42f, 0.88f, 0.15f, 0.48f, true, "PianoKeys" },
    { "mallet-soft", "mallet", "trap|drill|ukdrill|hiphop", "counter|lead", 5, 0.6f, 0.55f, 0.85f, 0.18f, 0.32f, false, "BellsMallets" },
    { "perc-melodic", "perc", "trap|afrobeats|hiphop|ukdrill", "counter|arp", 5, 0.58f, 0.5f, 0.9f, 0.08f, 0.3f, false, "BellsMallets" },
    { "bass-808-growl", "808", "trap|drill|ukdrill|phonk", "808", 2, 0.12f, 0.28f, 0.25f, 0.88f, 0.28f, false, "Eight08" },
    { "bell-trap-chime", "bell", "trap|phonk", "lead", 4, 0.6f, 0.62f, 0.88f, 0.15f, 0.32f, false, "BellsMallets" },
    { "pluck-trap-wire", "pluck", "trap|phonk", "lead", 5, 0.58f, 0.58f, 0.9f, 0.12f, 0.34f, false, "Pluck" },
    { "pad-trap-haze", "pad", "trap|phonk|hiphop", "bed|texture", 4, 0.36f, 0.36f, 0.14f, 0.82f, 0.22f, true, "Pads" },
    { "keys-drill-ice", "keys", "ukdrill|drill", "lead|bed", 3, 0.28f, 0.24f, 0.42f, 0.38f, 0.26f, true, "PianoKeys" },
    { "mallet-drill-cold", "mallet", "ukdrill|drill|trap", "lead|counter", 4, 0.48f, 0.42f, 0.82f, 0.16f, 0.28f, false, "BellsMallets" },
    { "texture-drill-fog", "texture", "ukdrill|drill", "texture", 4, 0.3f, 0.26f, 0.18f, 0.65f, 0.2f, true, "Pads" },
    { "ep-rnb-silk", "ep", "rnb|soul|gospel", "bed|lead", 4, 0.42f, 0.44f, 0.32f, 0.6f, 0.55f, true, "RhodesEp" },
    { "organ-rnb-swell", "organ", "rnb|gospel|soul", "bed|texture", 3, 0.4f, 0.4f, 0.22f, 0.7f, 0.35f, true, "Pads" },
    { "pad-rnb-velvet", "pad", "rnb|soul|pop", "bed", 4, 0.44f, 0.48f, 0.14f, 0.84f, 0.36f, true, "Pads" },
};

struct FamilyWeight
{
    const char* word;
    float weight;
};

enum class PhaseA
{
    any,
    off,
    on,
};

// The array has a fixed size of 12, so count says how many entries are real. It must match the
// list, or empty filler would enter the pool or entries would be ignored.
struct CandidateRow
{
    const char* profile; // nullptr: any other profile
    PhaseA phaseA;
    int count;
    std::array<FamilyWeight, 12> entries;
};

// Searched from the top, first match wins, so the nullptr row must stay last: it accepts every
// profile and would hide whatever follows it. The two hiphop rows exclude each other through the
// phase setting.
static constexpr CandidateRow candidateRows[] = {
    { "trap", PhaseA::any, 8, { { { "bell", 1.45f }, { "pluck", 1.35f }, { "pad", 1.15f }, { "texture", 0.85f }, { "mallet", 0.55f }, { "keys", 0.45f }, { "lead", 0.4f }, { "strings", 0.35f } } } },
    { "ukdrill", PhaseA::any, 12, { { { "keys", 1.5f }, { "bell", 1.35f }, { "texture", 1.2f }, { "pluck", 1.1f }, { "pad", 0.95f }, { "ambient", 0.9f }, { "mallet", 0.85f }, { "strings", 0.55f }, { "guitar", 0.35f }, { "lead", 0.3f }, { "piano", 0.25f }, { "ep", 0.2f } } } },
    { "drill", PhaseA::any, 7, { { { "keys", 1.4f }, { "bell", 1.4f }, { "pluck", 1.2f }, { "texture", 1.1f }, { "pad", 0.9f }, { "mallet", 0.7f }, { "lead", 0.5f } } } },
    { "hiphop", PhaseA::off, 6, { { { "keys", 1.4f }, { "ep", 1.2f }, { "pluck", 1.3f }, { "pad", 1.0f }, { "piano", 1.1f }, { "lead", 0.9f } } } },
    { "hiphop", PhaseA::on, 8, { { { "ep", 1.7f }, { "keys", 1.6f }, { "piano", 1.4f }, { "sample", 0.55f }, { "pluck", 0.45f }, { "pad", 0.4f }, { "lead", 0.35f }, { "guitar", 0.25f } } } },
    { "boombap", PhaseA::any, 4, { { { "ep", 1.8f }, { "piano", 1.5f }, { "pad", 1.0f }, { "strings", 0.9f } } } },
    { "rnb", PhaseA::any, 8, { { { "ep", 1.85f }, { "piano", 1.25f }, { "pad", 1.1f }, { "guitar", 1.05f }, { "keys", 0.65f }, { "strings", 0.7f }, { "organ", 0.55f }, { "mallet", 0.4f } } } },
    { "country", PhaseA::any, 3, { { { "guitar", 2.4f }, { "piano", 0.6f }, { "strings", 0.4f } } } },
    { "house", PhaseA::any, 4, { { { "lead", 1.4f }, { "pad", 1.3f }, { "pluck", 1.1f }, { "piano", 0.8f } } } },
    { nullptr, PhaseA::any, 4, { { { "lead", 1.0f }, { "pad", 1.0f }, { "piano", 0.8f }, { "pluck", 0.7f } } } },
};

// A requested family also welcomes the sounds that do the same job.
struct FamilyAffinity
{
    const char* requested;
    std::array<const char*, 3> rowFamilies;
};

// The relation runs one way: asking for "keys" accepts a piano row, but asking for "piano" accepts
// only piano rows. No patch row has the family "lead", so that request matches solely through this
// table. nullptr fills unused places and is skipped.
static constexpr FamilyAffinity familyAffinities[] = {
    { "keys", { "keys", "piano", "ep" } },
    { "bell", { "bell", "mallet", nullptr } },
    { "pad", { "pad", "texture", "choir" } },
    { "texture", { "texture", "pad", "choir" } },
    { "ambient", { "pad", "texture", "guitar" } },
    { "sample", { "sample", "keys", nullptr } },
    { "mallet", { "mallet", "perc", "bell" } },
    { "lead", { "pluck", "bell", "keys" } },
};

struct GenreFavourite
{
    const char* genre;
    const char* id;
    int bonus;
};

// Bonuses share the scale of the selection score, where a family match adds 40, so 28 to 35 points
// can outweigh a modest level or role difference. Entries for the same genre and id add up.
static constexpr GenreFavourite genreFavourites[] = {
    { "ukdrill", "pno-grand", -100 },
    { "ukdrill", "keys-dark-uk", 35 },
    { "ukdrill", "bell-drill", 35 },
    { "ukdrill", "pad-cold-air", 35 },
    { "drill", "pno-grand", -100 },
    { "drill", "keys-dark-uk", 35 },
    { "drill", "bell-drill", 35 },
    { "drill", "pad-cold-air", 35 },
    { "trap", "pluck-trap-crystal", 28 },
    { "trap", "bell-glass", 28 },
    { "trap", "mallet-soft", 28 },
    { "rnb", "ep-velvet", 30 },
    { "rnb", "ep-warm-glow", 30 },
    { "rnb", "gtr-clean-rnb", 30 },
    { "boombap", "keys-chop", 28 },
    { "boombap", "ep-velvet", 28 },
};

// The words must be the ones used in the roles column of the patch table, because the result is
// searched for there. Bass therefore maps to "808", and ChordBed shares "bed" with Bed.
juce::String roleWordForPatch(MelodicRole role)
{
    switch (role)
    {
        case MelodicRole::Bed:
        case MelodicRole::ChordBed:
            return "bed";
        case MelodicRole::CounterMelody:
        case MelodicRole::Accent:
            return "counter";
        case MelodicRole::Texture:
            return "texture";
        case MelodicRole::Bass:
            return "808";
        case MelodicRole::Lead:
            break;
    }
    return "lead";
}

bool familyMatches(const juce::String& requested, const juce::String& rowFamily)
{
    if (rowFamily.equalsIgnoreCase(requested))
        return true;
    for (const auto& a : familyAffinities)
        if (requested == a.requested)
            for (auto* f : a.rowFamilies)
                if (f != nullptr && rowFamily == f)
                    return true;
    return false;
}

int favouriteBonus(const juce::String& genre, const juce::String& id)
{
    int bonus = 0;
    for (const auto& f : genreFavourites)
        if (genre == f.genre && id == f.id)
            bonus += f.bonus;
    return bonus;
}

// Goes by the roles the row lists, not by the role it was chosen for, so a bright "lead|arp" sound
// counts even when it plays an arpeggio.
bool isBrightLead(const MelodicPatch& p)
{
    return p.brightness > 0.65f && juce::String(p.roles).contains("lead");
}

struct UsedSounds
{
    bool brightLead = false;
    bool darkKeys = false;
};

// Ids that are not in the patch table are skipped, so they set neither flag. Each flag stays set
// once a single used sound has raised it.
UsedSounds usedSoundFlags(const juce::StringArray& usedIds)
{
    UsedSounds flags;
    for (const auto& id : usedIds)
        if (const auto row = findMelodicPatch(id))
        {
            flags.brightLead = flags.brightLead || isBrightLead(*row);
            flags.darkKeys = flags.darkKeys || (juce::String(row->family).contains("keys") && row->brightness < 0.4f);
        }
    return flags;
}
} // namespace

// The copy is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::vector<MelodicPatch>& melodicPatchTable()
{
    static const std::vector<MelodicPatch> table(std::begin(patchRows), std::end(patchRows));
    return table;
}

std::optional<MelodicPatch> findMelodicPatch(const juce::String& id)
{
    for (const auto& row : patchRows)
        if (id.equalsIgnoreCase(row.id))
            return row;
    return std::nullopt;
}

// Scores each row of a fitting genre and keeps the highest; the same arguments give the same id.
// The result is empty when no row fits the genre, while a poor role or family match only costs
// points. An empty genre admits every row.
juce::String selectMelodicPatches(const juce::String& genre, MelodicRole role, const juce::String& familyWord,
                                  uint32_t seed, const juce::StringArray& usedIds, float level)
{
    const auto g = lowerCaseText(genre);
    const auto f = lowerCaseText(familyWord);
    const auto roleWord = roleWordForPatch(role);
    const auto used = usedSoundFlags(usedIds);

    int best = -99999;
    const MelodicPatch* bestRow = nullptr;
    for (const auto& row : patchRows)
    {
        const juce::String genres(row.genres), roles(row.roles), family(row.family), id(row.id);
        // Being a substring search, "drill" also finds "ukdrill" and counts as a full hit. The
        // reverse does not hold: "ukdrill" against "trap|drill|hiphop|phonk" competes only as a
        // sibling.
        const bool genreHit = g.isEmpty() || genres.contains(g);
        // UK and US drill share their sounds: a row of the sibling style still competes.
        const bool sibling = (g == "ukdrill" && genres.contains("drill")) || (g == "drill" && genres.contains("ukdrill"));
        if (!genreHit && !sibling)
            continue;
        const bool roleHit = roles.contains(roleWord);
        // Role and genre together set the base. A sibling row with the right role (35) stays below
        // a genre row with the wrong one (40), so the sibling needs family, level or bonus points
        // to win.
        int score = genreHit ? (roleHit ? 65 : 40) : (roleHit ? 35 : 10);
        // A match is worth 48 points more than a miss. With no family requested, rows neither gain
        // nor lose.
        if (f.isNotEmpty())
            score += familyMatches(f, family) ? 40 : -8;
        // Up to 20 points for closeness in level, cut to a whole number: a difference of 0.25
        // gives 15.
        score += static_cast<int>(20.0f * (1.0f - std::fabs(row.level - level)));
        // A heavy penalty rather than a ban, so a used sound can still come back when the
        // alternatives score even lower.
        if (usedIds.contains(id))
            score -= 80;
        // Keeps layers apart in tone: after a bright lead, a second one loses 45 points while
        // darker pads, textures and keys gain 18.
        if (used.brightLead)
        {
            if (isBrightLead(row))
                score -= 45;
            if ((family == "pad" || family == "texture" || family == "keys") && row.brightness < 0.45f)
                score += 18;
        }
        if (used.darkKeys && family == "bell" && row.brightness > 0.7f)
            score -= 20;
        score += favouriteBonus(g, id);
        // Adds 0 to 8 points of seeded variation, enough to reorder close rows but not to cancel a
        // family match. It depends on the first letter of the id, so rows starting alike get the
        // same amount: with seed 0, "p" gives 5 and "b" gives 1.
        score += static_cast<int>((seed + 17u * static_cast<uint32_t>(static_cast<unsigned char>(row.id[0]))) % 9u);
        if (score > best)
        {
            best = score;
            bestRow = &row;
        }
    }
    return bestRow != nullptr ? juce::String(bestRow->id) : juce::String();
}

// Created on first use and shared by every caller, so families remembered in one place influence
// choices made in another.
MelodicPatchRegistry& MelodicPatchRegistry::instance()
{
    static MelodicPatchRegistry registry;
    return registry;
}

std::vector<std::pair<juce::String, float>> MelodicPatchRegistry::candidates(const GenreProfile& profile) const
{
    const auto key = lowerCaseText(profile.name);
    const bool phaseA = composerSwitches().phaseAEnabled;
    for (const auto& row : candidateRows)
    {
        // A row marked any ignores the switch; the others apply only when their state equals it.
        // With the phase off, hiphop gets the six-entry row.
        const bool phaseMatches = row.phaseA == PhaseA::any || (row.phaseA == PhaseA::on) == phaseA;
        if (row.profile != nullptr && (key != row.profile || !phaseMatches))
            continue;
        std::vector<std::pair<juce::String, float>> result;
        for (int i = 0; i < row.count; ++i)
            result.emplace_back(row.entries[static_cast<size_t>(i)].word, row.entries[static_cast<size_t>(i)].weight);
        return result;
    }
    return {};
}

// Builds the pool, lowers the weight of remembered families, then draws in proportion to the
// scores. The same value, pool and memory give the same word. If choice is given, candidates and
// scores are appended to its lists, so it should arrive empty.
juce::String MelodicPatchRegistry::choose(const GenreProfile& profile, int32_t value, PatchChoice* choice) const
{
    std::vector<std::pair<juce::String, float>> pool;
    // A pool in the profile replaces the built-in candidates completely; the two are not mixed.
    if (!profile.instrumentPool.empty())
        for (const auto& entry : profile.instrumentPool)
            pool.emplace_back(entry.category, entry.weight);
    else
        pool = candidates(profile);

    static const std::vector<Entry> noMemory;
    // The memory is keyed by the profile name exactly as written, unlike the candidate lookup,
    // which ignores case.
    const auto found = recent.find(profile.name);
    const auto& memory = found != recent.end() ? found->second : noMemory;

    std::vector<float> scores;
    float sum = 0.0f;
    for (const auto& [word, weight] : pool)
    {
        // A family heard in the last takes is less likely, the more recent the stronger.
        float c = 0.0f;
        // Entries with the same value are skipped, so repeating a choice is not penalised by its
        // own remembered result. Position 0 is the newest and costs 0.55, the next 0.47. The
        // largest penalty counts; they do not add up.
        for (size_t position = 0; position < memory.size(); ++position)
            if (memory[position].value != value && memory[position].word.equalsIgnoreCase(word))
                c = std::max(c, 0.55f - 0.08f * static_cast<float>(position));
        // A bell weighing 1.45 that was heard last drops to 0.45 * 1.45, about 0.65. The floor of
        // 0.05 keeps every family possible.
        const float score = std::max(0.05f, (1.0f - c) * weight);
        scores.push_back(score);
        if (choice != nullptr)
        {
            choice->candidates.add(word);
            choice->scores.push_back(score);
        }
        sum += score;
    }
    // With the floor on each score, the sum is positive for any pool that has entries, so this
    // covers the empty pool.
    if (pool.empty() || sum <= 0.0f)
        return "lead";

    // Unsigned arithmetic wraps, so negative values also give a well-defined start.
    const uint32_t start = 0x9E3779B9u - static_cast<uint32_t>(value) * 0x61C8864Fu;
    Lcg48 rng(start);
    float r = rng.nextFloat() * sum;
    // Subtracts the scores in turn until the draw is used up. With scores 0.65 and 1.35 and r at
    // 1.0, the first leaves 0.35 and the second goes below zero, so it is chosen. Index 0 remains
    // if rounding leaves a small rest after the last entry.
    size_t chosen = 0;
    for (size_t i = 0; i < pool.size(); ++i)
    {
        r -= scores[i];
        if (r <= 0.0f)
        {
            chosen = i;
            break;
        }
    }

    const auto& word = pool[chosen].first;
    if (choice != nullptr)
    {
        choice->patch = word;
        choice->weight = pool[chosen].second;
        choice->score = scores[chosen];
        // Recovers the share of the weight that was lost: 0.65 out of 1.45 gives about 0.55. The
        // lower bound on the divisor avoids division by zero for a weight of 0.
        choice->penalty = std::clamp(1.0f - choice->score / std::max(choice->weight, 0.01f), 0.0f, 1.0f);
        choice->family = patchFamilyWord(word);
    }
    return word;
}

// Removes an older entry with the same value before inserting, so a repeated take replaces its
// entry instead of filling the memory. New entries go to the front because choose reads the
// position as age.
void MelodicPatchRegistry::remember(const GenreProfile& profile, const juce::String& familyWord, int32_t value)
{
    auto& list = recent[profile.name];
    list.erase(std::remove_if(list.begin(), list.end(), [value](const Entry& e) { return e.value == value; }),
               list.end());
    list.insert(list.begin(), Entry { familyWord, value });
    if (list.size() > memorySize)
        list.resize(memorySize);
}

void MelodicPatchRegistry::resetForTesting() { recent.clear(); }

// Merges the pool words into fewer families. Words without a group of their own, such as "pluck"
// or "sample", become "lead".
juce::String patchFamilyWord(const juce::String& word)
{
    const auto w = lowerCaseText(word);
    if (w == "ep" || w == "keys" || w == "piano" || w == "organ")
        return "piano";
    if (w == "guitar")
        return "guitar";
    if (w == "pad" || w == "ambient" || w == "texture")
        return "pad";
    if (w == "strings")
        return "strings";
    if (w == "bell" || w == "mallet")
        return "bells";
    return "lead";
}

// Tests run from specific to general and the first hit wins, so their order is part of the result:
// "mallet-soft" must be caught as a mallet before "soft" would make it "ambient". The id is
// compared in lower case, the family text as given.
juce::String familyWordForPatch(const juce::String& familyText, const juce::String& soundId, int voiceType)
{
    const auto id = lowerCaseText(soundId);
    const auto& f = familyText;
    if (containsAnyOf(id, { "rhodes", "ep-velvet", "ep-warm" }) || f == "ep")
        return "ep";
    if (id.contains("organ"))
        return "organ";
    if (id.contains("bell") || f == "bells")
        return "bell";
    if (containsAnyOf(id, { "mallet", "marimba", "vibes", "perc-melodic" }))
        return "mallet";
    if (f == "guitar" || id.contains("gtr") || voiceType == 10)
        return "guitar";
    // Stands before the keys tests so that "keys-atm" becomes "pad" rather than "keys".
    if (f == "pad" || voiceType == 9 || containsAnyOf(id, { "pad", "choir", "texture-grain", "keys-atm" }))
        return id.contains("texture") ? "texture" : "pad";
    if (f == "strings" || voiceType == 11)
        return "strings";
    if (containsAnyOf(id, { "keys-chop", "sample" }))
        return "sample";
    if (containsAnyOf(id, { "keys-dark", "keys-soft" }))
        return "keys";
    if (f == "piano" || voiceType == 12)
        return "piano";
    if (f == "arp")
        return "lead";
    if (f == "counter")
        return "texture";
    if (id.contains("pluck") || voiceType == 6)
        return "pluck";
    if (containsAnyOf(id, { "tape", "soft", "ambient" }))
        return "ambient";
    // Synth-like ids and the family "lead" skip this block and end as "lead". Otherwise an
    // unrecognised family text is returned unchanged, so the result is not limited to the words
    // listed here.
    if (!containsAnyOf(id, { "saw", "square", "chip" }) && f != "lead")
    {
        if (id.contains("pno") || id.contains("keys"))
            return "keys";
        return f.isNotEmpty() ? f : juce::String("lead");
    }
    return "lead";
}
