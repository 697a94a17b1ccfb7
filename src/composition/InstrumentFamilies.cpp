/*
 * Works out how a melodic layer is articulated and applies that to single notes. profileForPart
 * first turns a role word, sound id and voice type into a family, then makeFamilyProfile fills the
 * numbers in four stages: table row, genre and bed values, role scaling, genre limits. Later
 * stages overwrite or scale what earlier ones wrote, so their order shapes the result. The
 * finished profile then yields timing offsets, note lengths and velocities, with random numbers
 * drawn from the caller's generator.
 */
#include "composition/InstrumentFamilies.h"

#include "composition/WordMatch.h"
#include "core/TextFolding.h"

#include <algorithm>
#include <cmath>

namespace
{
// Indexed by the enum value, so the order must follow MelodicRole.
static constexpr const char* melodicRoleNames[] = {
    "Lead", "Bed", "CounterMelody", "ChordBed", "Texture", "Bass", "Accent",
};

// Indexed by the enum value and bounded by the size of familyTable, so it needs the same order and
// as many entries as that table.
static constexpr const char* instrumentFamilyNames[] = {
    "PianoKeys", "RhodesEp", "Guitar", "BellsMallets", "Pluck", "Pads", "SynthLead", "Eight08", "Strings", "Generic",
};

// Where a family's value depends on the genre or the role, the row holds the value used
// when that condition does not hold; applyConditionalValues sets the other one.
struct FamilyRow
{
    std::array<float, 4> accent;
    float accentBump;
    float sustain;
    float legato;
    float humanize;
    float strum;
    float arpeggioChance;
    float holdLength;
    bool richVoicing;
    int32_t timingSpread;
};

// The row number is the InstrumentFamily value. A new family needs its row and its name at the
// same index.
static constexpr FamilyRow familyTable[] = {
    { { 1.0f, 0.82f, 1.08f, 0.9f }, 0.1f, 0.85f, 0.4f, 0.22f, 0.25f, 0.12f, 0.45f, false, 4 },  // PianoKeys
    { { 0.95f, 0.88f, 1.02f, 0.9f }, 0.06f, 1.05f, 0.62f, 0.28f, 0.35f, 0.08f, 0.55f, true, 5 }, // RhodesEp
    { { 1.08f, 0.9f, 1.1f, 0.92f }, 0.14f, 1.15f, 0.45f, 0.22f, 0.9f, 0.0f, 0.45f, false, 6 },   // Guitar
    { { 1.0f, 0.75f, 0.95f, 0.7f }, 0.18f, 0.55f, 0.15f, 0.12f, 0.0f, 0.22f, 0.45f, false, 3 },  // BellsMallets
    { { 1.05f, 0.8f, 1.0f, 0.78f }, 0.15f, 0.45f, 0.12f, 0.14f, 0.0f, 0.18f, 0.45f, false, 3 },  // Pluck
    { { 0.92f, 0.9f, 0.98f, 0.88f }, 0.04f, 1.35f, 0.85f, 0.08f, 0.0f, 0.0f, 0.7f, false, 2 },   // Pads
    { { 1.0f, 0.85f, 1.06f, 0.88f }, 0.12f, 0.8f, 0.4f, 0.16f, 0.0f, 0.0f, 0.45f, false, 4 },    // SynthLead
    { { 1.0f, 0.92f, 0.98f, 0.9f }, 0.08f, 0.55f, 0.2f, 0.06f, 0.0f, 0.0f, 0.45f, false, 1 },    // Eight08
    { { 0.9f, 0.88f, 1.0f, 0.92f }, 0.05f, 1.25f, 0.8f, 0.1f, 0.0f, 0.0f, 0.65f, false, 3 },     // Strings
    { { 1.0f, 0.88f, 1.05f, 0.92f }, 0.12f, 1.0f, 0.35f, 0.2f, 0.0f, 0.0f, 0.45f, false, 4 },    // Generic
};

constexpr int numFamilies = static_cast<int>(std::size(familyTable));

// Guards both family tables against values cast from integers outside the enum.
bool isKnownFamily(InstrumentFamily family) noexcept
{
    const auto v = static_cast<int>(family);
    return v >= 0 && v < numFamilies;
}

bool isDrillWord(const juce::String& g) { return g == "drill" || g == "ukdrill"; }

// Overwrites the articulation numbers but leaves family and name alone, so it has to run before
// the stages that adjust them.
void applyRow(const FamilyRow& row, InstrumentFamilyProfile& p)
{
    p.accent = row.accent;
    p.accentBump = row.accentBump;
    p.sustain = row.sustain;
    p.legato = row.legato;
    p.humanize = row.humanize;
    p.strum = row.strum;
    p.arpeggioChance = row.arpeggioChance;
    p.holdLength = row.holdLength;
    p.richVoicing = row.richVoicing;
    p.timingSpread = row.timingSpread;
}

// Expects p.family to be set and g to be lower case, since the words are compared exactly. The
// values here replace those of the row rather than scale them.
void applyConditionalValues(InstrumentFamilyProfile& p, const juce::String& g, bool bed)
{
    switch (p.family)
    {
        case InstrumentFamily::PianoKeys:
            if (bed)
            {
                // Written before the drill block, which therefore wins: a drill bed ends with
                // sustain 0.7 and strum 0.12, not 0.95 and 0.45.
                p.sustain = 0.95f;
                p.strum = 0.45f;
            }
            if (g == "rnb")
                p.legato = 0.55f;
            if (g == "boombap")
                p.arpeggioChance = 0.35f;
            p.richVoicing = g == "rnb" || g == "hiphop";
            // Drill keys are short and stiff: no lush voicings under a sparse hook.
            if (isDrillWord(g))
            {
                p.sustain = 0.7f;
                p.legato = 0.28f;
                p.strum = 0.12f;
                p.humanize = 0.14f;
                p.richVoicing = false;
            }
            break;
        case InstrumentFamily::RhodesEp:
            if (g == "rnb")
            {
                p.legato = 0.72f;
                p.strum = 0.48f;
                p.holdLength = 0.62f;
            }
            break;
        case InstrumentFamily::Guitar:
            if (g == "country")
            {
                // Timing loosens clearly: 8 * 0.35 * 2 is 5.6, so timingJitter reaches 6 ticks
                // each way, against 3 for the plain guitar row (6 * 0.22 * 2 = 2.64).
                p.humanize = 0.35f;
                p.strum = 1.35f;
                p.timingSpread = 8;
            }
            break;
        case InstrumentFamily::BellsMallets:
            if (isDrillWord(g))
            {
                p.sustain = 0.48f;
                p.arpeggioChance = 0.08f;
                p.accentBump = 0.22f;
            }
            else if (g == "trap")
            {
                p.sustain = 0.42f;
                p.arpeggioChance = 0.3f;
            }
            break;
        case InstrumentFamily::Pluck:
            if (g == "trap")
                p.arpeggioChance = 0.4f;
            if (isDrillWord(g))
            {
                p.sustain = 0.38f;
                p.arpeggioChance = 0.1f;
            }
            break;
        case InstrumentFamily::Pads:
            // Already below the 0.4 limit that applyGenreCaps puts on trap beds, so that limit
            // leaves it unchanged.
            if (g == "trap")
                p.holdLength = 0.35f;
            p.richVoicing = g == "rnb";
            break;
        case InstrumentFamily::Eight08:
            // A trap 808 rings and glides; elsewhere it is a short punch.
            if (g == "trap")
            {
                p.sustain = 1.4f;
                p.legato = 0.7f;
            }
            break;
        case InstrumentFamily::Strings:
            p.richVoicing = g == "rnb" || g == "hiphop";
            break;
        case InstrumentFamily::SynthLead:
        case InstrumentFamily::Generic:
            break;
    }
}

// Mostly multiplies what the family and genre stages left, so it must run once and after them. An
// Accent on plain bells goes from sustain 0.55 to about 0.30 and from accentBump 0.18 to 0.28.
void applyRoleAdjustments(InstrumentFamilyProfile& p, MelodicRole role)
{
    switch (role)
    {
        case MelodicRole::Texture:
            p.sustain *= 1.15f;
            // Replaces the family's accents outright, so a texture has the same flat pattern on
            // whatever instrument plays it.
            p.accent = { { 0.72f, 0.7f, 0.78f, 0.68f } };
            p.accentBump *= 0.5f;
            break;
        case MelodicRole::Accent:
            p.sustain *= 0.55f;
            p.accentBump += 0.1f;
            p.legato *= 0.4f;
            break;
        case MelodicRole::CounterMelody:
            p.sustain *= 0.85f;
            p.humanize = std::min(p.humanize + 0.05f, 1.0f);
            break;
        case MelodicRole::Lead:
        case MelodicRole::Bed:
        case MelodicRole::ChordBed:
        case MelodicRole::Bass:
            break;
    }
}

// Runs after the role scaling so that the limits hold for the final values. A trap pad as Texture
// is first raised from 1.35 to about 1.55 and then cut to 0.85; before the scaling, the cut would
// have ended near 0.98.
void applyGenreCaps(InstrumentFamilyProfile& p, const juce::String& g, bool bed)
{
    // Trap beds stay short so the 808 and the hook keep the space.
    if (g == "trap" && bed)
    {
        p.holdLength = std::min(p.holdLength, 0.4f);
        p.sustain = std::min(p.sustain, 0.85f);
    }
    if (g == "boombap")
    {
        // A floor, not a cap: a guitar row with 0 rises to 0.28, while boombap piano keeps its
        // 0.35.
        p.arpeggioChance = std::max(p.arpeggioChance, 0.28f);
        p.sustain *= 0.85f;
    }
}

// In the default rounding mode ties go to the even number: 2.5 gives 2 and 3.5 gives 4.
int roundHalfEven(float v) { return static_cast<int>(std::nearbyint(v)); }
} // namespace

juce::String melodicRoleName(MelodicRole role)
{
    const auto v = static_cast<int>(role);
    return v >= 0 && v < static_cast<int>(std::size(melodicRoleNames)) ? melodicRoleNames[v] : "Lead";
}

juce::String instrumentFamilyName(InstrumentFamily family)
{
    return isKnownFamily(family) ? instrumentFamilyNames[static_cast<int>(family)] : "Generic";
}

InstrumentFamilyProfile makeFamilyProfile(InstrumentFamily family, const juce::String& genre, MelodicRole role)
{
    InstrumentFamilyProfile p;
    // An unknown family becomes Generic here, before it is used as a table index below.
    p.family = isKnownFamily(family) ? family : InstrumentFamily::Generic;
    p.name = instrumentFamilyName(p.family);
    const auto g = lowerCaseText(genre);
    // Texture counts as a bed here, so the piano bed values and the trap limits reach it too.
    const bool bed = role == MelodicRole::Bed || role == MelodicRole::ChordBed || role == MelodicRole::Texture;

    applyRow(familyTable[static_cast<int>(p.family)], p);
    applyConditionalValues(p, g, bed);
    applyRoleAdjustments(p, role);
    applyGenreCaps(p, g, bed);
    return p;
}

// The first match wins, so the order of the tests is the priority: an id with both "808" and
// "bell" is an Eight08. The sound id is lower-cased, but the role word is compared as given.
InstrumentFamily familyForRole(const juce::String& roleWord, const juce::String& soundId, int voiceType)
{
    const auto id = lowerCaseText(soundId);
    const auto& r = roleWord;
    if (r == "808" || id.contains("808"))
        return InstrumentFamily::Eight08;
    if (containsAnyOf(id, { "rhodes", "ep-velvet", "ep-warm" }) || r == "ep")
        return InstrumentFamily::RhodesEp;
    if (r == "guitar" || voiceType == 10 || id.contains("gtr"))
        return InstrumentFamily::Guitar;
    if (r == "bells" || voiceType == 7 || containsAnyOf(id, { "bell", "mallet", "perc-melodic" }))
        return InstrumentFamily::BellsMallets;
    if (voiceType == 6 || id.contains("pluck") || r == "arp")
        return InstrumentFamily::Pluck;
    // The id words match anywhere in the text, even inside a longer word. "keys-atm" is taken
    // here, ahead of the other keys ids in the piano test.
    if (r == "pad" || voiceType == 9 || containsAnyOf(id, { "pad", "air", "texture", "choir", "keys-atm" }))
        return InstrumentFamily::Pads;
    if (r == "strings" || voiceType == 11 || id.contains("str-dark"))
        return InstrumentFamily::Strings;
    if (r == "piano" || voiceType == 12 || containsAnyOf(id, { "pno", "keys-dark", "keys-soft", "keys-chop" }))
        return InstrumentFamily::PianoKeys;
    // Tested last, so a telling id or voice type beats these general roles: a counter with "pluck"
    // in its id is a Pluck.
    if (r == "lead" || r == "counter")
        return InstrumentFamily::SynthLead;
    return InstrumentFamily::Generic;
}

InstrumentFamilyProfile profileForPart(const juce::String& roleWord, const juce::String& soundId, int voiceType,
                                       const juce::String& genre, MelodicRole role)
{
    return makeFamilyProfile(familyForRole(roleWord, soundId, voiceType), genre, role);
}

// Gives a whole number of ticks around zero. The default profile has 4 * 0.2 * 2 = 1.6, rounded to
// a reach of 2. A reach of 0, as with the plain Eight08 row (0.12), returns without drawing, so
// the generator does not advance.
int InstrumentFamilyProfile::timingJitter(Lcg48& rng) const
{
    const int a = roundHalfEven(static_cast<float>(timingSpread) * humanize * 2.0f);
    if (a <= 0)
        return 0;
    return -a + rng.nextInt(2 * a + 1);
}

// Length is a share of the slot that grows with sustain and legato. The default profile gives
// 0.895 of the slot, or about 0.75 when fullLength is false, so 480 ticks become about 360. The
// draw shifts the share by at most 0.03 either way.
int InstrumentFamilyProfile::noteLength(int slotTicks, bool fullLength, Lcg48& rng) const
{
    float base = sustain * (0.65f + 0.7f * legato);
    if (!fullLength)
        base *= 0.75f + 0.25f * legato;
    const float f = rng.nextFloat();
    const int length = roundHalfEven(static_cast<float>(slotTicks) * (base + (f - 0.5f) * 0.06f));
    // Keeps short articulations from shrinking below a quarter of the slot.
    return std::max(length, slotTicks / 4);
}

// Positions outside 0..3 use the nearest end of the accent pattern. With the default profile, a
// base of 100 on an accented position 0 gives a factor of 1.12, so about 110 to 114 after the
// random part.
int InstrumentFamilyProfile::velocity(int position, int baseVelocity, bool accented, Lcg48& rng) const
{
    float factor = accent[static_cast<size_t>(std::clamp(position, 0, 3))];
    if (accented)
        factor += accentBump;
    const float f = rng.nextFloat();
    const int v = roundHalfEven(static_cast<float>(baseVelocity) * (factor + (f - 0.5f) * 0.04f));
    // The lower bound of 1 matters because MIDI reads a note-on with velocity 0 as a note-off.
    return std::clamp(v, 1, 120);
}
