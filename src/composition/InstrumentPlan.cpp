/*
 * Decides which melodic layers a beat gets and which instrument plays each one.
 * InstrumentPlan::build seeds a generator from the style, picks a pool of role slots by genre or
 * night mood, and lets selectSlots thin it out. Each remaining slot then gets a level, a family
 * word, a role name and an articulation, in that order, because the later values are derived from
 * the earlier ones. Country beats leave early with a fixed set of guitars. Selection and family
 * draws share one generator, so an added or removed draw changes the choices after it.
 */
#include "composition/InstrumentPlan.h"

#include "composition/GenreRouter.h"
#include "composition/GrooveStyle.h"
#include "composition/MelodicPatches.h"
#include "core/ComposerSwitches.h"
#include "core/Lcg48.h"
#include "style/GenreCatalogue.h"
#include "core/TextFolding.h"

#include <algorithm>

namespace
{
// One table entry for a possible layer; toSlot turns it into a RoleSlot. The order of rows within
// a pool matters, because selectSlots cuts surplus layers from the end and looks for an extra one
// from the front.
struct SlotRow
{
    const char* pool;
    MelodicRole role;
    float probability;
    const char* families; // joined by ","
    float level;
    int transpose;
};

// "hiphop-a" is the hip-hop pool while Phase A is on; "" is every other genre's.
static constexpr SlotRow rolePoolRows[] = {
    { "rnb", MelodicRole::Lead, 1.0f, "ep,piano,keys,guitar", 0.48f, 0 },
    { "rnb", MelodicRole::ChordBed, 0.92f, "ep,piano,pad,guitar", 0.58f, -5 },
    { "rnb", MelodicRole::Texture, 0.35f, "pad,ambient,strings", 0.35f, -7 },
    { "rnb", MelodicRole::CounterMelody, 0.22f, "guitar,pluck,bell", 0.4f, 5 },
    { "ukdrill", MelodicRole::Lead, 1.0f, "bell,keys,pluck", 0.38f, -2 },
    { "ukdrill", MelodicRole::Texture, 0.78f, "pad,ambient,texture", 0.22f, -10 },
    { "ukdrill", MelodicRole::ChordBed, 0.32f, "keys,pad", 0.24f, -6 },
    { "ukdrill", MelodicRole::CounterMelody, 0.2f, "pluck,bell", 0.28f, 4 },
    { "ukdrill", MelodicRole::Accent, 0.14f, "bell,mallet", 0.2f, 8 },
    { "drill", MelodicRole::Lead, 1.0f, "bell,pluck,keys", 0.42f, -1 },
    { "drill", MelodicRole::Texture, 0.72f, "pad,ambient,texture", 0.24f, -9 },
    { "drill", MelodicRole::CounterMelody, 0.24f, "pluck,bell", 0.3f, 5 },
    { "drill", MelodicRole::Accent, 0.16f, "bell,mallet", 0.22f, 9 },
    { "drill", MelodicRole::ChordBed, 0.22f, "keys,pad", 0.26f, -5 },
    { "trap", MelodicRole::Lead, 1.0f, "bell,pluck,keys,lead", 0.55f, 3 },
    { "trap", MelodicRole::Texture, 0.7f, "pad,ambient,texture", 0.28f, -8 },
    { "trap", MelodicRole::CounterMelody, 0.28f, "pluck,bell,lead", 0.35f, 7 },
    { "trap", MelodicRole::Accent, 0.18f, "bell,mallet", 0.25f, 10 },
    { "trap", MelodicRole::ChordBed, 0.2f, "keys,pad", 0.3f, -4 },
    { "hiphop-a", MelodicRole::Lead, 1.0f, "ep,keys,piano", 0.48f, 0 },
    { "hiphop-a", MelodicRole::ChordBed, 0.88f, "ep,piano,keys", 0.46f, -4 },
    { "hiphop-a", MelodicRole::Accent, 0.18f, "pluck,mallet,bell", 0.28f, 6 },
    { "hiphop-a", MelodicRole::Texture, 0.16f, "pad,ambient", 0.26f, -8 },
    { "hiphop-a", MelodicRole::CounterMelody, 0.12f, "pluck,lead", 0.3f, 5 },
    { "hiphop", MelodicRole::Lead, 1.0f, "keys,ep,piano,pluck,lead,guitar", 0.5f, 0 },
    { "hiphop", MelodicRole::ChordBed, 0.75f, "piano,ep,pad,strings", 0.48f, -4 },
    { "hiphop", MelodicRole::Bed, 0.4f, "pad,strings,guitar", 0.4f, -6 },
    { "hiphop", MelodicRole::CounterMelody, 0.3f, "pluck,lead,bell,guitar", 0.38f, 5 },
    { "hiphop", MelodicRole::Texture, 0.25f, "pad,ambient,texture", 0.3f, -8 },
    { "boombap", MelodicRole::Lead, 1.0f, "ep,piano,keys,sample,guitar", 0.42f, 0 },
    { "boombap", MelodicRole::ChordBed, 0.8f, "piano,ep,strings,guitar", 0.45f, -3 },
    { "boombap", MelodicRole::Accent, 0.35f, "piano,strings,brass,guitar", 0.35f, 2 },
    { "boombap", MelodicRole::Texture, 0.2f, "pad,ambient", 0.25f, -6 },
    { "", MelodicRole::Lead, 1.0f, "lead,keys,piano", 0.55f, 0 },
    { "", MelodicRole::Bed, 0.7f, "pad,piano", 0.5f, -5 },
};

// The night plan allows two layers, so Texture gets in only when ChordBed has lost its draw.
static constexpr SlotRow darkNightPhaseARows[] = {
    { "", MelodicRole::Lead, 1.0f, "ep,piano,keys", 0.36f, 0 },
    { "", MelodicRole::ChordBed, 0.7f, "ep,piano,keys", 0.32f, -5 },
    { "", MelodicRole::Texture, 0.35f, "pad", 0.28f, -8 },
};

static constexpr SlotRow darkNightRows[] = {
    { "", MelodicRole::Lead, 1.0f, "piano,keys,ep", 0.38f, 0 },
    { "", MelodicRole::Texture, 1.0f, "pad", 0.3f, -8 },
};

RoleSlot toSlot(const SlotRow& row)
{
    RoleSlot s;
    s.role = row.role;
    s.probability = row.probability;
    // Splits at commas with no quote characters, so the words in the table must be written without
    // spaces around them.
    s.families.addTokens(row.families, ",", "");
    s.level = row.level;
    s.transpose = row.transpose;
    return s;
}

// Taking the array by reference lets one function serve tables of different lengths. Rows keep
// their table order, and a pool name without rows gives an empty list. The juce::String makes the
// comparison one of text, not of pointers.
template <size_t N>
std::vector<RoleSlot> slotsOf(const SlotRow (&rows)[N], const char* pool)
{
    std::vector<RoleSlot> slots;
    for (const auto& row : rows)
        if (juce::String(row.pool) == pool)
            slots.push_back(toSlot(row));
    return slots;
}

// Compares the name exactly as passed. A name outside this list gets an empty style, including
// "phonk", which borrows its slots from trap.
juce::String interactionStyleFor(const juce::String& name)
{
    if (name == "boombap")
        return "chop";
    if (name == "ukdrill")
        return "sparse-tense";
    if (name == "drill")
        return "drill-cell";
    if (name == "trap")
        return "sparse";
    if (name == "rnb")
        return "lyrical";
    if (name == "hiphop")
        return isHipHopPhaseA("hiphop") ? "motif-converse" : "groove";
    return {};
}

// Texture is not a bed here, unlike in makeFamilyProfile.
bool isBedRole(MelodicRole role) { return role == MelodicRole::Bed || role == MelodicRole::ChordBed; }

bool isOneOf(const juce::String& word, std::initializer_list<const char*> words)
{
    for (auto* w : words)
        if (word == w)
            return true;
    return false;
}

// Overrides the general role word by genre. Where no rule matches, the incoming word passes
// through, so a trap Lead on "ep" keeps what roleWordFor gave it. The layer's role and familyWord
// must be set before the call.
juce::String applyGenreRoleRules(const juce::String& name, const InstrumentPlanLayer& layer, juce::String roleName)
{
    const auto& f = layer.familyWord;
    if (name == "boombap" && roleName == "lead")
        roleName = "piano";
    if ((name == "trap" || isDrillFamily(name)) && layer.role == MelodicRole::Lead)
    {
        // Matches on the drawn family word, so a trap or drill Lead on "mallet" is played as
        // "bells".
        if (isOneOf(f, { "bell", "mallet" }))
            roleName = "bells";
        else if (isOneOf(f, { "pluck", "lead" }))
            roleName = "lead";
        else if (isOneOf(f, { "keys", "piano" }))
            roleName = "piano";
    }
    // R&B beds are reduced to three words: "ep" becomes "piano", "guitar" stays, and "strings"
    // becomes "pad".
    if (name == "rnb" && isBedRole(layer.role))
        roleName = isOneOf(f, { "ep", "keys", "piano" }) ? "piano" : (f == "guitar" ? "guitar" : "pad");
    // With Phase A on, a hip-hop Lead on a word outside both lists, such as "guitar", keeps its
    // role name, while a bed outside the keyboard words becomes "pad".
    if (composerSwitches().phaseAEnabled && name == "hiphop")
    {
        if (layer.role == MelodicRole::Lead)
        {
            if (isOneOf(f, { "ep", "keys", "piano", "sample" }))
                roleName = "piano";
            else if (isOneOf(f, { "pluck", "lead" }))
                roleName = "lead";
        }
        else if (isBedRole(layer.role))
            roleName = isOneOf(f, { "ep", "keys", "piano" }) ? "piano" : "pad";
    }
    return roleName;
}

// Words without a test of their own, such as "keys", "piano", "sample" and "brass", are
// articulated as PianoKeys. This differs from familyForRole, which falls back to Generic.
InstrumentFamily articulationFamilyFor(const juce::String& f)
{
    if (f == "ep")
        return InstrumentFamily::RhodesEp;
    if (isOneOf(f, { "pad", "ambient", "texture" }))
        return InstrumentFamily::Pads;
    if (f == "pluck")
        return InstrumentFamily::Pluck;
    if (isOneOf(f, { "bell", "mallet" }))
        return InstrumentFamily::BellsMallets;
    if (f == "guitar")
        return InstrumentFamily::Guitar;
    if (f == "strings")
        return InstrumentFamily::Strings;
    if (f == "lead")
        return InstrumentFamily::SynthLead;
    return InstrumentFamily::PianoKeys;
}

struct WeightedWord
{
    juce::String word;
    float weight;
};

// The genre's own instrument pool decides among the slot's families when it names any;
// a word already given to an earlier layer keeps a quarter of its chance.
juce::String drawFamily(const RoleSlot& slot, const GenreProfile& profile, const juce::StringArray& usedWords,
                        Lcg48& rng)
{
    // Categories are matched without regard to case, and the word returned keeps the profile's
    // spelling.
    std::vector<WeightedWord> candidates;
    for (const auto& entry : profile.instrumentPool)
        if (slot.families.contains(entry.category, true))
            candidates.push_back({ entry.category, entry.weight });
    // When the profile names none of the slot's families, each of them gets the same weight.
    if (candidates.empty())
        for (const auto& f : slot.families)
            candidates.push_back({ f, 1.0f });

    float sum = 0.0f;
    for (auto& c : candidates)
    {
        if (usedWords.contains(c.word))
            c.weight *= 0.25f;
        // The floor comes after the cut for used words, so such a word stays possible: 0.1 falls
        // to 0.025 and is lifted to 0.05.
        c.weight = std::max(c.weight, 0.05f);
        sum += c.weight;
    }
    // Picks a point on the line of summed weights and walks along it. With weights 1.0 and 0.25, a
    // draw of 0.9 gives 1.125; taking off 1.0 leaves 0.125, so the second word wins.
    float r = rng.nextFloat() * std::max(sum, 0.01f);
    for (const auto& c : candidates)
    {
        r -= c.weight;
        if (r <= 0.0f)
            return c.word;
    }
    // Reached only if rounding leaves a remainder after the last weight. It needs at least one
    // candidate, which holds because build calls this for slots that name families.
    return candidates.front().word;
}

// Keeps the three name lists in step with the layers, index by index. The names are read before
// the layer is moved away.
void addLayer(InstrumentPlan& plan, InstrumentPlanLayer layer)
{
    plan.roleNames.add(melodicRoleName(layer.role));
    plan.familyWords.add(layer.familyWord);
    plan.articulationNames.add(layer.articulation.name);
    plan.layers.push_back(std::move(layer));
}

InstrumentPlanLayer guitarLayer(MelodicRole role, const char* roleName, float level, int transpose)
{
    InstrumentPlanLayer layer;
    layer.role = role;
    layer.roleName = roleName;
    layer.familyWord = "guitar";
    layer.level = level;
    layer.transpose = transpose;
    // The genre is fixed to "country" so that the loose timing and strong strum apply even when
    // the plan was chosen by the style's family and the profile has another name.
    layer.articulation = makeFamilyProfile(InstrumentFamily::Guitar, "country", role);
    return layer;
}

// Country keeps its strummed guitars whatever the pool says, and leaves the registry alone.
void buildCountryPlan(InstrumentPlan& plan, Lcg48& rng)
{
    addLayer(plan, guitarLayer(MelodicRole::Lead, "guitar", 0.45f, 0));
    addLayer(plan, guitarLayer(MelodicRole::Bed, "guitar", 0.7f, -12));
    // The one draw of the country plan: a counter guitar joins in about 35 of 100 beats. The layer
    // limit of the comping settings is not consulted here.
    if (rng.nextFloat() < 0.35f)
        addLayer(plan, guitarLayer(MelodicRole::CounterMelody, "counter", 0.4f, 0));
    plan.interactionStyle = "strum";
}

std::vector<RoleSlot> selectSlots(const std::vector<RoleSlot>& pool, const CompingParams& comping,
                                  const StyleProfile& style, Lcg48& rng)
{
    std::vector<RoleSlot> taken;
    // A Lead slot is taken without a draw; each other slot uses one, even if it is cut afterwards.
    // Adding a row to a pool therefore shifts the random numbers of everything that follows.
    for (const auto& slot : pool)
        if (slot.role == MelodicRole::Lead || slot.probability > rng.nextFloat())
            taken.push_back(slot);
    // Covers a pool without a Lead in which every draw failed.
    if (taken.empty() && !pool.empty())
        taken.push_back(pool.front());

    // A negative limit would turn into a huge size_t, so it is raised to 0, which leaves no layers
    // at all.
    const auto maxLayers = static_cast<size_t>(std::max(0, comping.maxLayers));
    // Cuts before sorting, so the pool order decides who stays. If all five drill slots were drawn
    // and three are allowed, Lead, Texture and CounterMelody remain.
    if (taken.size() > maxLayers)
        taken.resize(maxLayers);

    // A busy, energetic beat may bring in one more layer.
    if (taken.size() < maxLayers && style.energy > 0.72f && style.density > 0.55f && rng.nextFloat() < 0.4f)
    {
        const auto isTaken = [&taken](MelodicRole role) {
            return std::any_of(taken.begin(), taken.end(), [role](const RoleSlot& s) { return s.role == role; });
        };
        // Takes the first role in the pool not yet present, whatever its probability; the Lead is
        // passed over.
        for (const auto& slot : pool)
            if (slot.role != MelodicRole::Lead && !isTaken(slot.role))
            {
                taken.push_back(slot);
                break;
            }
    }

    // Sorts by enum value, which puts a Lead first. build relies on this when it treats the first
    // layer as the main one. Equal roles keep their pool order.
    std::stable_sort(taken.begin(), taken.end(), [](const RoleSlot& a, const RoleSlot& b) {
        return static_cast<int>(a.role) < static_cast<int>(b.role);
    });
    return taken;
}
} // namespace

std::vector<RoleSlot> defaultRolePool(const juce::String& profileName)
{
    const auto name = lowerCaseText(profileName);
    if (name == "hiphop")
        return slotsOf(rolePoolRows, isHipHopPhaseA("hiphop") ? "hiphop-a" : "hiphop");
    // Phonk has no rows of its own and uses those of trap.
    if (name == "phonk")
        return slotsOf(rolePoolRows, "trap");
    for (const auto* pool : { "rnb", "ukdrill", "drill", "trap", "boombap" })
        if (name == pool)
            return slotsOf(rolePoolRows, pool);
    // Any other genre gets the general pool of a Lead and a Bed.
    return slotsOf(rolePoolRows, "");
}

// Starts from the patch registry's word for the family and narrows it to words that suit the role.
// A ChordBed whose word is "bells" becomes "piano", and a Bed on "lead" becomes "pad".
juce::String roleWordFor(MelodicRole role, const juce::String& family)
{
    const auto f = patchFamilyWord(family);
    switch (role)
    {
        case MelodicRole::Lead:
            return f;
        case MelodicRole::Bed:
            return f == "lead" ? juce::String("pad") : f;
        case MelodicRole::CounterMelody:
            return "counter";
        case MelodicRole::ChordBed:
            if (f == "guitar" || f == "piano" || f == "pad" || f == "strings")
                return f;
            return "piano";
        case MelodicRole::Texture:
            return f == "strings" ? juce::String("strings") : juce::String("pad");
        case MelodicRole::Bass:
            return "bass";
        case MelodicRole::Accent:
            if (f == "bells" || f == "guitar")
                return f;
            return "piano";
    }
    // Reached only for a role value outside the enum, since each enumerator returns above.
    return f.isNotEmpty() ? f : juce::String("lead");
}

// The first part is the Lead whatever its word. For later parts a "pad" is a Texture rather than a
// Bed, and unlisted words end as Bed.
MelodicRole defaultMelodicRole(const juce::String& roleWord, int partIndex)
{
    if (partIndex == 0)
        return MelodicRole::Lead;
    if (roleWord == "pad")
        return MelodicRole::Texture;
    if (roleWord == "piano" || roleWord == "guitar")
        return MelodicRole::ChordBed;
    if (roleWord == "strings")
        return MelodicRole::Bed;
    if (roleWord == "counter" || roleWord == "arp" || roleWord == "bells")
        return MelodicRole::CounterMelody;
    return MelodicRole::Bed;
}

InstrumentPlan InstrumentPlan::build(const GenreProfile& genreProfile, const StyleProfile& style)
{
    InstrumentPlan plan;
    plan.genre = genreProfile.name;
    plan.comping = compingParamsFor(genreProfile);
    auto pool = defaultRolePool(genreProfile.name);
    // Unsigned arithmetic wraps, so every seed is valid, and the added constant keeps seed 0 from
    // starting the generator at 0. The same style seed repeats the same draws.
    Lcg48 rng(static_cast<uint32_t>(style.seed * 0x9E3779B1u + 0x9E3779B9u));

    // Tested before the night mood, so a dark country beat keeps its guitars. Either the style's
    // family or the profile's name is enough.
    if (isCountryFolk(style.family) || isCountryFolk(genreProfile.name))
    {
        buildCountryPlan(plan, rng);
        return plan;
    }

    if (style.darkNight)
    {
        const bool phaseA = composerSwitches().phaseAEnabled;
        // Replaces the genre's pool entirely. Of the comping settings only presence, space and the
        // layer limit change; the others stay as the genre set them.
        pool = phaseA ? slotsOf(darkNightPhaseARows, "") : slotsOf(darkNightRows, "");
        plan.comping.presence = phaseA ? 0.3f : 0.32f;
        plan.comping.space = phaseA ? 0.52f : 0.5f;
        plan.comping.maxLayers = 2;
        plan.interactionStyle = phaseA ? "sparse-keys" : "sparse";
    }
    else
        plan.interactionStyle = interactionStyleFor(genreProfile.name);

    const auto slots = selectSlots(pool, plan.comping, style, rng);
    juce::StringArray usedWords;
    for (size_t i = 0; i < slots.size(); ++i)
    {
        const auto& slot = slots[i];
        InstrumentPlanLayer layer;
        layer.role = slot.role;
        // Presence scales the slot's level from 0.75 upwards. With the Phase A night presence of
        // 0.3 the factor is 0.9, so the Lead's 0.36 becomes 0.324.
        layer.level = (plan.comping.presence * 0.5f + 0.75f) * slot.level;
        layer.transpose = slot.transpose;
        // Slots that name families use the shared generator. The registry gets a seed of its own
        // per layer instead: seed + 3 for the first, seed + 20 for the second.
        if (!slot.families.isEmpty())
            layer.familyWord = drawFamily(slot, genreProfile, usedWords, rng);
        else
            layer.familyWord = MelodicPatchRegistry::instance().choose(
                genreProfile, static_cast<int32_t>(style.seed + 3u + 17u * static_cast<uint32_t>(i)));
        // Recorded before the next slot is handled, so that later layers are less likely to repeat
        // the word.
        usedWords.add(layer.familyWord);
        layer.roleName = applyGenreRoleRules(genreProfile.name, layer, roleWordFor(layer.role, layer.familyWord));
        // Uses the family word, not the role name. An R&B bed on "ep" is therefore named "piano"
        // but still played with the RhodesEp articulation.
        layer.articulation = makeFamilyProfile(articulationFamilyFor(layer.familyWord), genreProfile.name, layer.role);
        addLayer(plan, std::move(layer));
    }

    // A layer limit of 0 leaves the plan empty, and front() must not be called then. After the
    // sort the first layer is the Lead whenever one was taken, so its word is the one remembered.
    if (!plan.layers.empty())
        MelodicPatchRegistry::instance().remember(genreProfile, plan.layers.front().familyWord,
                                                  static_cast<int32_t>(style.seed + 3u));
    return plan;
}
