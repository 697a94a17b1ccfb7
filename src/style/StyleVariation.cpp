/*
 * Gives a style profile its family's starting values and then varies them from two seeds.
 * applyGenreBaseStyle copies fixed table rows into the profile; varySeeded adds jitter to what the
 * profile already holds, so the base step has to come first, and a second varySeeded call would
 * drift away from the first result. The draws come from two generator streams, one for key, scale,
 * feel and melodic indices and one for patterns and hats, and the order of draws within each is
 * part of the result. Family rows come last and override or clamp much of what was drawn.
 */
#include "style/StyleVariation.h"

#include "core/Scales.h"
#include "core/Lcg48.h"

#include <algorithm>
#include <array>

namespace
{
struct ProgressionRow
{
    std::array<int, 4> degrees;
    const char* name;
};

// Sixteen rows, because pickProgression indexes with a four-bit number, 0 to 15, and makes no
// bounds check. Reordering rows changes which progression an existing seed gives.
static constexpr ProgressionRow minorProgressions[] = {
    { { 0, 5, 3, 6 }, "i-VI-III-VII" },  { { 0, 5, 3, 4 }, "i-VI-III-iv" },  { { 0, 6, 5, 6 }, "i-VII-VI-VII" },
    { { 0, 3, 4, 0 }, "i-III-IV-i" },    { { 0, 5, 0, 6 }, "i-VI-i-VII" },   { { 0, 4, 5, 3 }, "i-v-VI-IV" },
    { { 0, 6, 3, 5 }, "i-VII-III-VI" },  { { 0, 3, 5, 6 }, "i-III-VI-VII" }, { { 0, 2, 5, 6 }, "i-II-VI-VII" },
    { { 5, 0, 6, 3 }, "VI-i-VII-III" },  { { 0, 5, 6, 4 }, "i-VI-VII-v" },   { { 3, 0, 5, 6 }, "III-i-VI-VII" },
    { { 0, 6, 0, 5 }, "i-VII-i-VI" },    { { 0, 4, 0, 6 }, "i-v-i-VII" },    { { 6, 5, 0, 3 }, "VII-VI-i-III" },
    { { 0, 3, 6, 5 }, "i-III-VII-VI" },
};

// Must stay as long as the minor table: the same four-bit index is used on whichever of the two
// isMinor selects.
static constexpr ProgressionRow majorProgressions[] = {
    { { 0, 4, 5, 3 }, "I-V-vi-IV" },  { { 5, 3, 0, 4 }, "vi-IV-I-V" }, { { 0, 3, 5, 4 }, "I-IV-vi-V" },
    { { 0, 5, 3, 4 }, "I-vi-IV-V" },  { { 0, 4, 3, 4 }, "I-V-IV-V" },  { { 0, 4, 5, 0 }, "I-V-vi-I" },
    { { 3, 0, 4, 5 }, "IV-I-V-vi" },  { { 0, 5, 4, 3 }, "I-vi-V-IV" }, { { 1, 4, 0, 5 }, "ii-V-I-vi" },
    { { 0, 3, 0, 4 }, "I-IV-I-V" },   { { 5, 0, 3, 4 }, "vi-I-IV-V" }, { { 0, 2, 5, 4 }, "I-iii-vi-V" },
    { { 3, 4, 0, 5 }, "IV-V-I-vi" },  { { 0, 5, 1, 4 }, "I-vi-ii-V" }, { { 4, 5, 3, 0 }, "V-vi-IV-I" },
    { { 0, 4, 1, 5 }, "I-V-ii-vi" },
};

struct BaseRow
{
    const char* family;
    float bpm;
    float swing;
    float density;
    bool isMinor;
    int scaleKind;
    int bassPattern;
    int drumPattern;
    int melodyPattern;
};

// Family names are compared exactly and the first match wins. isMinor is stored beside scaleKind
// and copied as it stands, not worked out by setScale.
static constexpr BaseRow baseRows[] = {
    { "trap", 140.0f, 0.12f, 0.85f, true, 1, 1, 1, 0 },
    { "drill", 144.0f, 0.08f, 0.9f, true, 3, 1, 2, 1 },
    { "boombap", 90.0f, 0.32f, 0.46f, true, 2, 2, 3, 2 },
    { "hiphop", 98.0f, 0.14f, 0.58f, true, 2, 2, 1, 0 },
    { "rnb", 84.0f, 0.28f, 0.46f, true, 2, 3, 3, 3 },
    { "house", 124.0f, 0.0f, 0.72f, false, 6, 4, 4, 4 },
    { "edm", 128.0f, 0.0f, 0.84f, true, 1, 4, 4, 4 },
    { "dnb", 174.0f, 0.06f, 0.95f, true, 1, 5, 5, 1 },
    { "pop", 112.0f, 0.06f, 0.58f, false, 0, 2, 0, 0 },
    { "afrobeats", 106.0f, 0.08f, 0.72f, false, 6, 6, 6, 5 },
    { "amapiano", 113.0f, 0.05f, 0.62f, true, 2, 6, 6, 5 },
    { "reggaeton", 95.0f, 0.03f, 0.68f, true, 3, 6, 7, 5 },
    { "dancehall", 102.0f, 0.03f, 0.68f, true, 3, 6, 7, 5 },
    { "phonk", 138.0f, 0.14f, 0.78f, true, 3, 1, 1, 1 },
    { "jersey", 135.0f, 0.04f, 0.95f, true, 5, 1, 8, 1 },
    { "ukg", 132.0f, 0.22f, 0.8f, true, 2, 5, 9, 4 },
    { "lofi", 78.0f, 0.36f, 0.36f, true, 2, 2, 3, 2 },
    { "funk", 110.0f, 0.18f, 0.74f, false, 6, 7, 10, 5 },
    { "rock", 128.0f, 0.0f, 0.52f, true, 1, 2, 11, 0 },
    { "jazz", 96.0f, 0.42f, 0.42f, false, 2, 7, 3, 2 },
    { "gospel", 88.0f, 0.2f, 0.48f, false, 0, 2, 3, 3 },
    { "country", 116.0f, 0.1f, 0.44f, false, 0, 2, 0, 0 },
};

// Families are "|"-separated lists matched word for word.
struct HatBaseRow
{
    const char* families;
    int hatGrid;
    float hatOpenRate;
    bool hatTicks;
    bool hatRolls;
    bool rideHats;
};

static constexpr HatBaseRow hatBaseRows[] = {
    { "trap|phonk", 16, 0.08f, true, true, false },
    { "drill", 16, 0.05f, true, true, false },
    { "jersey", 32, 0.1f, true, true, false },
    { "dnb", 16, 0.22f, false, true, false },
    { "house|edm", 16, 0.85f, false, false, false },
    { "ukg", 16, 0.38f, true, false, false },
    { "boombap", 8, 0.08f, false, false, false },
    { "hiphop", 16, 0.14f, true, false, false },
    { "lofi|jazz", 8, 0.1f, false, false, false },
    { "rnb", 8, 0.16f, true, false, false },
    { "gospel", 8, 0.16f, false, false, true },
    { "amapiano", 16, 0.12f, true, false, false },
    { "afrobeats", 16, 0.2f, true, false, false },
    { "reggaeton|dancehall", 16, 0.18f, false, false, false },
    { "rock", 8, 0.42f, false, false, true },
    { "funk", 16, 0.2f, true, false, false },
    { "pop", 16, 0.22f, false, false, false },
    { "country", 8, 0.28f, false, false, false },
};

struct HatLevelRow
{
    const char* families;
    float hatLevel;
    float hatGhostRate;
    int hatPattern;
};

// Has no row for ukg or gospel, which therefore take the defaults set in applyGenreBaseStyle:
// level 0.5, ghost rate 0.14, pattern 0.
static constexpr HatLevelRow hatLevelRows[] = {
    { "trap|drill|phonk|jersey", 0.42f, 0.22f, 0 },
    { "house|edm|dnb", 0.5f, 0.06f, 0 },
    { "boombap", 0.42f, 0.16f, 0 },
    { "hiphop", 0.48f, 0.12f, 2 },
    { "lofi|jazz", 0.38f, 0.3f, 0 },
    { "rnb", 0.4f, 0.26f, 1 },
    { "pop|reggaeton|dancehall", 0.46f, 0.1f, 0 },
    { "country", 0.44f, 0.08f, 0 },
    { "rock", 0.48f, 0.08f, 0 },
    { "funk", 0.46f, 0.22f, 2 },
    { "afrobeats|amapiano", 0.44f, 0.18f, 0 },
};

// One random nudge: the field moves by (u - centre) * width for a draw u and is then held between
// low and high. The pointer to member lets one loop serve different profile fields.
struct Jitter
{
    float StyleProfile::*field;
    float centre;
    float width;
    float low;
    float high;
};

// Row order is draw order, so moving or inserting a row changes the outcome of existing seeds. The
// limits also bind the base value: dnb starts at density 0.95 but leaves this step at 0.9 or less.
static constexpr Jitter feelJitters[] = {
    { &StyleProfile::bpm, 0.5f, 10.0f, 60.0f, 200.0f },
    { &StyleProfile::swing, 0.5f, 0.12f, 0.0f, 0.48f },
    { &StyleProfile::density, 0.5f, 0.22f, 0.28f, 0.9f },
    { &StyleProfile::energy, 0.5f, 0.2f, 0.22f, 0.92f },
    { &StyleProfile::darkness, 0.5f, 0.18f, 0.15f, 0.9f },
    { &StyleProfile::syncopation, 0.5f, 0.18f, 0.15f, 0.9f },
};

// A centre other than 0.5 makes the nudge lopsided: for draws from 0 to 1 the ghost rate moves
// between -0.112 and +0.168.
static constexpr Jitter hatJitters[] = {
    { &StyleProfile::hatLevel, 0.55f, 0.18f, 0.28f, 0.62f },
    { &StyleProfile::hatGhostRate, 0.4f, 0.28f, 0.0f, 0.55f },
    { &StyleProfile::hatOpenRate, 0.5f, 0.28f, 0.02f, 0.92f },
};

// A "-" cell of the range table is a range that is off.
struct Range
{
    float low;
    float high;
    bool on;
};

constexpr Range keep { 0.0f, 0.0f, false };
constexpr Range within(float low, float high) { return { low, high, true }; }

// The last two values turn a switch on only when the draw kept in RawDraws::o is strictly under
// the limit.
enum class Switch
{
    Keep,
    Off,
    On,
    OnWhenOBelow055,
    OnWhenOBelow045,
};

enum class HatPatternRule
{
    Keep,
    RawMod3,
    RawAtMost4,
};

// How the bass pattern follows the raw draw D: D mod n when modulo > 0, else offset + D
// mod 4 when offset > 0, else the fixed value (negative: D itself).
struct BassRule
{
    int modulo;
    int offset;
    int fixed;
};

constexpr BassRule rawMod(int n) { return { n, 0, -1 }; }
constexpr BassRule fixedBass(int n) { return { 0, 0, n }; }
// With no modulo, no offset and a negative fixed value, applyBassRule falls through to D itself.
constexpr BassRule rawBass { 0, 0, -1 };
constexpr BassRule twoPlusRawMod4 { 0, 2, -1 };

struct FamilyRange
{
    const char* families;
    int hatGrid;
    Switch hatRolls;
    Switch hatTicks;
    HatPatternRule hatPattern;
    Range hatOpenRate;
    Range hatGhostRate;
    Range hatLevel;
    Range density;
    Range swing;
    Range energy;
    BassRule bass;
    int drumPattern; // negative keeps the drawn pattern
};

// Of the families in baseRows only jazz has no row here, so its drawn patterns, switches and
// jittered values stand. Tempo, darkness and syncopation have no column; of these,
// applyDarkNightPocket narrows the first two.
static constexpr FamilyRange familyRanges[] = {
    { "boombap", 8, Switch::Off, Switch::Off, HatPatternRule::RawMod3, within(0.04f, 0.16f), within(0.1f, 0.28f), within(0.34f, 0.5f), within(0.34f, 0.56f), within(0.24f, 0.4f), within(0.28f, 0.68f), rawMod(4), -1 },
    { "hiphop", 16, Switch::Off, Switch::OnWhenOBelow055, HatPatternRule::RawAtMost4, within(0.08f, 0.24f), within(0.06f, 0.2f), within(0.4f, 0.56f), within(0.46f, 0.7f), within(0.06f, 0.22f), within(0.35f, 0.78f), rawMod(4), -1 },
    { "lofi", 8, Switch::Off, Switch::Off, HatPatternRule::Keep, within(0.04f, 0.18f), within(0.16f, 0.34f), within(0.32f, 0.48f), within(0.28f, 0.48f), within(0.26f, 0.44f), within(0.2f, 0.52f), rawMod(4), -1 },
    { "trap", 16, Switch::On, Switch::On, HatPatternRule::Keep, within(0.04f, 0.16f), within(0.14f, 0.32f), within(0.36f, 0.52f), within(0.68f, 0.92f), within(0.06f, 0.2f), within(0.55f, 0.95f), rawMod(4), -1 },
    { "phonk", 16, Switch::On, Switch::On, HatPatternRule::Keep, within(0.04f, 0.16f), within(0.14f, 0.32f), within(0.36f, 0.52f), within(0.68f, 0.92f), within(0.1f, 0.2f), within(0.55f, 0.95f), rawMod(4), -1 },
    { "drill", 16, Switch::On, Switch::On, HatPatternRule::Keep, within(0.02f, 0.12f), within(0.12f, 0.3f), keep, within(0.72f, 0.95f), within(0.04f, 0.14f), within(0.6f, 0.98f), rawMod(4), -1 },
    { "rnb|gospel", 8, Switch::Off, Switch::OnWhenOBelow045, HatPatternRule::Keep, within(0.08f, 0.24f), within(0.16f, 0.36f), within(0.34f, 0.5f), within(0.34f, 0.58f), within(0.18f, 0.36f), within(0.28f, 0.65f), twoPlusRawMod4, -1 },
    { "pop", 16, Switch::Off, Switch::Off, HatPatternRule::RawMod3, within(0.12f, 0.32f), within(0.04f, 0.16f), within(0.4f, 0.54f), within(0.46f, 0.68f), within(0.02f, 0.14f), within(0.4f, 0.82f), rawMod(5), -1 },
    { "house|edm", 16, Switch::Off, Switch::Off, HatPatternRule::Keep, within(0.55f, 0.92f), within(0.02f, 0.12f), within(0.42f, 0.58f), within(0.62f, 0.9f), within(0.0f, 0.06f), within(0.55f, 0.95f), fixedBass(4), 4 },
    { "rock", 8, Switch::Off, Switch::Off, HatPatternRule::Keep, within(0.28f, 0.55f), within(0.02f, 0.14f), keep, within(0.4f, 0.64f), within(0.0f, 0.06f), within(0.5f, 0.92f), rawMod(4), 11 },
    { "country", 8, Switch::Off, Switch::Off, HatPatternRule::Keep, within(0.16f, 0.38f), within(0.02f, 0.14f), keep, within(0.34f, 0.56f), within(0.04f, 0.18f), within(0.35f, 0.75f), rawMod(4), -1 },
    { "funk", 16, Switch::Off, Switch::On, HatPatternRule::Keep, within(0.12f, 0.3f), within(0.14f, 0.34f), keep, within(0.58f, 0.84f), within(0.1f, 0.26f), within(0.45f, 0.88f), fixedBass(7), 10 },
    { "afrobeats", 16, Switch::Off, Switch::On, HatPatternRule::Keep, within(0.12f, 0.28f), within(0.1f, 0.26f), keep, within(0.58f, 0.82f), within(0.04f, 0.16f), keep, fixedBass(6), 6 },
    { "amapiano", 16, Switch::Off, Switch::On, HatPatternRule::Keep, within(0.08f, 0.2f), within(0.08f, 0.22f), keep, within(0.5f, 0.74f), within(0.02f, 0.12f), keep, fixedBass(6), 6 },
    { "reggaeton|dancehall", 16, Switch::Off, Switch::Off, HatPatternRule::Keep, within(0.1f, 0.26f), within(0.04f, 0.16f), keep, within(0.55f, 0.78f), within(0.0f, 0.08f), keep, fixedBass(6), 7 },
    { "dnb", 16, Switch::On, Switch::On, HatPatternRule::Keep, keep, keep, keep, within(0.7f, 0.96f), within(0.0f, 0.12f), keep, rawBass, -1 },
    { "ukg", 16, Switch::Keep, Switch::On, HatPatternRule::Keep, keep, keep, keep, within(0.7f, 0.96f), within(0.14f, 0.32f), keep, rawBass, -1 },
    { "jersey", 32, Switch::On, Switch::On, HatPatternRule::Keep, keep, keep, keep, within(0.7f, 0.96f), within(0.0f, 0.12f), keep, rawBass, -1 },
};

// Eight entries for the three-bit index taken in moveKey, each a step in semitones.
static constexpr int keyMoves[] = { 2, 3, 5, 7, -2, -3, -5, -7 };
static constexpr int variedScales[] = { 1, 2, 3, 0, 6, 5 };
// Repeats act as weights: 16 fills three of the five slots. The length must match the nextInt(5)
// in drawHatSwitches.
static constexpr int variedHatGrids[] = { 8, 16, 16, 16, 32 };
static constexpr int pocketRhythms[] = { 2, 3, 6, 7, 2, 6 };
// Handed on as a bare pointer, so the compiler can't check its length. redrawMelodicIndices picks
// from five entries, which darkNightContours has to supply as well.
static constexpr int boombapContours[] = { 0, 2, 4, 2, 0 };
static constexpr int hiphopRhythms[] = { 0, 1, 2, 4, 5, 6 };
static constexpr int darkNightContours[] = { 0, 2, 3, 4, 0 };

// Compares whole tokens with case, so "hop" is not found in "hiphop" as it would be by a substring
// search.
bool familyIn(const juce::String& family, const char* families)
{
    juce::StringArray names;
    names.addTokens(families, "|", "");
    return names.contains(family);
}

// Works on any table whose rows have a families member. The first matching row wins, and the
// pointer refers to the static table, so it stays valid; null means the family is not listed.
template <typename Row, size_t N>
const Row* rowForFamily(const Row (&rows)[N], const juce::String& family)
{
    for (const auto& row : rows)
        if (familyIn(family, row.families))
            return &row;
    return nullptr;
}

// The upper three bits of a draw: state >> 45.
int topBits(Lcg48& rng) noexcept { return static_cast<int>(rng.next32() >> 29); }

float clampRange(float value, float low, float high) { return std::clamp(value, low, high); }

void clampInto(float& field, Range range)
{
    if (range.on)
        field = clampRange(field, range.low, range.high);
}

// Takes one draw per row even when the value ends at a limit, so the stream's position afterwards
// depends on count alone. Trap at 140 bpm with u = 0.8 becomes 140 + 0.3 * 10 = 143.
void applyJitters(StyleProfile& p, Lcg48& rng, const Jitter* rows, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        const auto& j = rows[i];
        const float u = rng.nextFloat();
        p.*j.field = clampRange(p.*j.field + (u - j.centre) * j.width, j.low, j.high);
    }
}

// Keeps kind, minor flag and name in step. A caller that needs a matching progression has to call
// pickProgression afterwards, because the chord table is chosen by isMinor.
void setScale(StyleProfile& p, int kind)
{
    p.scaleKind = kind;
    p.isMinor = kind == 1 || kind == 2 || kind == 3 || kind == 5;
    p.scaleName = scaleKindName(kind);
}

// Both limits are exclusive. A draw of 0.5 turns ticks on for hiphop (below 0.55) but off for rnb
// (not below 0.45).
bool applySwitch(Switch rule, bool current, float o)
{
    switch (rule)
    {
    case Switch::Keep:
        return current;
    case Switch::Off:
        return false;
    case Switch::On:
        return true;
    case Switch::OnWhenOBelow055:
        return o < 0.55f;
    case Switch::OnWhenOBelow045:
        return o < 0.45f;
    }
    return current;
}

// Works from the raw draw, not from the profile's current pattern. A draw of 5 becomes 2 under
// RawMod3 and 4 under RawAtMost4.
int applyHatPattern(HatPatternRule rule, int current, int rawH)
{
    switch (rule)
    {
    case HatPatternRule::Keep:
        return current;
    case HatPatternRule::RawMod3:
        return rawH % 3;
    case HatPatternRule::RawAtMost4:
        return std::min(rawH, 4);
    }
    return current;
}

// The tests run in order of precedence: modulo, offset, fixed. For D = 6, rawMod(4) gives 2,
// twoPlusRawMod4 gives 2 + 2 = 4, fixedBass(7) gives 7 and rawBass gives 6.
int applyBassRule(BassRule rule, int rawD)
{
    if (rule.modulo > 0)
        return rawD % rule.modulo;
    if (rule.offset > 0)
        return rule.offset + rawD % 4;
    return rule.fixed >= 0 ? rule.fixed : rawD;
}

// The raw draws the family ranges work from.
struct RawDraws
{
    int bass = 0;   // D
    int melody = 0; // Y
    int hat = 0;    // H
    float o = 0.0f; // O
};

void applyFamilyRange(StyleProfile& p, const FamilyRange& r, const RawDraws& raw)
{
    // Dark-night hip-hop skips the three feel ranges below because applyDarkNightPocket sets its
    // own. A density of 0.40 would be lifted to 0.46 by the hiphop row, though the pocket allows
    // anything from 0.32 to 0.52.
    const bool darkHipHop = p.family == "hiphop" && p.darkNight;
    // Replaces whatever grid drawHatSwitches chose, so a drawn grid survives only for families
    // without a range row.
    p.hatGrid = r.hatGrid;
    p.hatRolls = applySwitch(r.hatRolls, p.hatRolls, raw.o);
    p.hatTicks = applySwitch(r.hatTicks, p.hatTicks, raw.o);
    p.hatPattern = applyHatPattern(r.hatPattern, p.hatPattern, raw.hat);
    clampInto(p.hatOpenRate, r.hatOpenRate);
    clampInto(p.hatGhostRate, r.hatGhostRate);
    clampInto(p.hatLevel, r.hatLevel);
    if (!darkHipHop)
    {
        clampInto(p.density, r.density);
        clampInto(p.swing, r.swing);
        clampInto(p.energy, r.energy);
    }
    // Set without a condition: even the families that use rawBass write the draw again.
    p.bassPattern = applyBassRule(r.bass, raw.bass);
    if (r.drumPattern >= 0)
        p.drumPattern = r.drumPattern;
}

// The melodic indices are drawn again from a family's own tables (stream M).
void redrawMelodicIndices(StyleProfile& p, Lcg48& m, bool redraw, const int (&rhythms)[6], const int* contours)
{
    // A seed above 1 replaces the values that drawMelodicIndices has just put in. For lower seeds
    // an index that is already zero or more is left alone and takes no draw.
    if (p.rhythm < 0 || redraw)
        p.rhythm = rhythms[m.nextInt(6)];
    // Without a contour table the draw itself is the contour, as for hip-hop outside the
    // dark-night case.
    if (p.contour < 0 || redraw)
        p.contour = contours != nullptr ? contours[m.nextInt(5)] : m.nextInt(5);
}

// Runs after the hiphop range row and narrows it further: the open rate, already held to 0.08 to
// 0.24, now ends at 0.16 or less. It must stay behind applyFamilyRange, which would otherwise set
// the ticks again.
void applyDarkNightPocket(StyleProfile& p, Lcg48& m, bool redraw, int rawMelody)
{
    p.hatTicks = false;
    clampInto(p.hatOpenRate, within(0.08f, 0.16f));
    clampInto(p.hatGhostRate, within(0.06f, 0.14f));
    clampInto(p.hatLevel, within(0.4f, 0.5f));
    clampInto(p.density, within(0.32f, 0.52f));
    clampInto(p.swing, within(0.08f, 0.22f));
    clampInto(p.energy, within(0.28f, 0.55f));
    clampInto(p.darkness, within(0.68f, 0.92f));
    // The family table has no tempo range, so this is where the tempo is bound. The hiphop base of
    // 98 plus a jitter of 4 would be cut from 102 to 100.
    clampInto(p.bpm, within(70.0f, 100.0f));
    redrawMelodicIndices(p, m, redraw, pocketRhythms, darkNightContours);
    p.leap = clampRange(p.leap, 0.18f, 0.34f);
    // Uses the raw draw to fold the pattern into 0 to 3; a draw of 5 gives 1.
    p.melodyPattern = rawMelody % 4;
    p.hookRepeat = true;
    // Kinds 0, 6 and 7 are ones setScale counts as not minor. They are swapped for kind 1, while
    // minor kinds that were drawn or set earlier are kept.
    if (p.scaleKind == 0 || p.scaleKind == 6 || p.scaleKind == 7)
        setScale(p, 1);
}

// One branch at most runs, so each family gets a single treatment. This has to follow
// drawMelodicIndices, whose leap of 0.22 to 0.62 is clamped here: a leap of 0.42 becomes 0.40 for
// boombap and 0.34 for dark-night hip-hop.
void applyFamilyExtras(StyleProfile& p, Lcg48& m, bool redraw, const RawDraws& raw)
{
    // Ride hats are settled by family here, whatever drawHatSwitches decided: on for gospel, off
    // for rnb.
    if (p.family == "rnb" || p.family == "gospel")
        p.rideHats = p.family == "gospel";
    else if (p.family == "rock" && raw.o < 0.55f)
        p.rideHats = true;
    else if (p.family == "boombap")
    {
        p.leap = clampRange(p.leap, 0.18f, 0.4f);
        redrawMelodicIndices(p, m, redraw, pocketRhythms, boombapContours);
    }
    else if (p.family == "hiphop" && !p.darkNight)
    {
        redrawMelodicIndices(p, m, redraw, hiphopRhythms, nullptr);
        p.leap = clampRange(p.leap, 0.22f, 0.52f);
    }
    else if (p.family == "hiphop")
        applyDarkNightPocket(p, m, redraw, raw.melody);
}

// Takes one draw when the key stays and three when it moves, which shifts the later draws of
// stream m but not those of stream s. A seed above 1 moves the key whatever the first draw says.
void moveKey(StyleProfile& p, Lcg48& m, uint32_t seed)
{
    const float d1 = m.nextFloat();
    if (!(d1 < 0.58f || seed > 1))
        return;
    const float d2 = m.nextFloat();
    const uint32_t k = m.next32();
    // A low second draw shifts the root by one table step, otherwise a new root is drawn outright.
    // The double modulo keeps the result in 0 to 11 for downward steps and negative roots: root 0
    // moved by -7 gives 5.
    if (d2 < 0.62f)
        p.rootNote = ((p.rootNote + 12 + keyMoves[k >> 29]) % 12 + 12) % 12;
    else
        p.rootNote = static_cast<int>((static_cast<uint64_t>(k) * 12u) >> 32);
}

// Each test takes its draw whether or not it succeeds, and the grid takes one more only on
// success. The O draw follows on the same stream, so changes here reach the family rules too.
void drawHatSwitches(StyleProfile& p, Lcg48& s)
{
    if (s.nextFloat() < 0.35f)
        p.hatTicks = !p.hatTicks;
    if (s.nextFloat() < 0.3f)
        p.hatRolls = !p.hatRolls;
    // The draw stands before the family check on purpose of order: with the operands swapped,
    // short-circuiting would skip it for other families and shift the stream.
    if (s.nextFloat() < 0.22f && familyIn(p.family, "jazz|rock|funk|gospel"))
        p.rideHats = true;
    if (s.nextFloat() < 0.25f)
        p.hatGrid = variedHatGrids[s.nextInt(5)];
}

// Indices that are already set survive seeds 0 and 1, while leap is drawn afresh for every seed.
// hookRepeat keeps its value unless the 0.35 test passes, and only then is a coin drawn.
void drawMelodicIndices(StyleProfile& p, Lcg48& m, bool redraw)
{
    if (p.rhythm < 0 || redraw)
        p.rhythm = topBits(m);
    if (p.contour < 0 || redraw)
        p.contour = m.nextInt(7);
    p.leap = 0.22f + 0.4f * m.nextFloat();
    if (m.nextFloat() < 0.35f)
        p.hookRepeat = m.nextCoin();
}
} // namespace

// Energy, darkness, syncopation and leap are not touched, so values set earlier by the caller
// carry through to the jitters.
void applyGenreBaseStyle(StyleProfile& p)
{
    p.bassPattern = p.melodyPattern = p.drumPattern = 0;
    for (const auto& row : baseRows)
    {
        if (p.family != row.family)
            continue;
        p.bpm = row.bpm;
        p.swing = row.swing;
        p.density = row.density;
        p.isMinor = row.isMinor;
        p.scaleKind = row.scaleKind;
        p.bassPattern = row.bassPattern;
        p.drumPattern = row.drumPattern;
        p.melodyPattern = row.melodyPattern;
        break;
    }
    // Outside the loop, so that an unknown family also gets a name that agrees with the scale kind
    // it keeps.
    p.scaleName = scaleKindName(p.scaleKind);

    // Defaults are written before the lookup, so hat settings left from an earlier family never
    // leak into one without a row.
    p.hatGrid = 16;
    p.hatRolls = p.rideHats = p.hatTicks = false;
    p.hatOpenRate = 0.14f;
    if (const auto* hats = rowForFamily(hatBaseRows, p.family))
    {
        p.hatGrid = hats->hatGrid;
        p.hatOpenRate = hats->hatOpenRate;
        p.hatTicks = hats->hatTicks;
        p.hatRolls = hats->hatRolls;
        p.rideHats = hats->rideHats;
    }

    p.hatLevel = 0.5f;
    p.hatGhostRate = 0.14f;
    p.hatPattern = 0;
    p.seedVariant = 0;
    if (const auto* level = rowForFamily(hatLevelRows, p.family))
    {
        p.hatLevel = level->hatLevel;
        p.hatGhostRate = level->hatGhostRate;
        p.hatPattern = level->hatPattern;
    }
}

void pickProgression(StyleProfile& p, uint32_t x)
{
    Lcg48 rng(static_cast<uint32_t>(x + 11u));
    // The upper four bits give 0 to 15, one index for each row of either table.
    const auto index = rng.next32() >> 28;
    const auto& row = p.isMinor ? minorProgressions[index] : majorProgressions[index];
    p.progression = row.degrees;
    p.progressionName = row.name;
}

void varySeeded(StyleProfile& p, uint32_t a, uint32_t b)
{
    // Separate streams keep the two groups independent: the varying number of draws in moveKey
    // does not disturb patterns or hats. The unsigned products wrap modulo 2^32, which is well
    // defined.
    Lcg48 m((b * 0x27D4EB2Du) ^ a ^ 0xA511E9B3u);
    Lcg48 s(static_cast<uint32_t>((b * 0xC2B2AE35u - 304246395u) ^ (a * 0x85EBCA6Bu)));
    const bool redraw = b > 1;

    // Seeds a generator of its own, so choosing a progression takes nothing from m or s.
    pickProgression(p, a ^ b ^ 0x51ED2701u);
    moveKey(p, m, b);
    if (m.nextFloat() < 0.22f)
    {
        setScale(p, variedScales[m.nextInt(6)]);
        // The new scale may have flipped isMinor, and the earlier pick would then come from the
        // wrong table. The different constant gives this pick its own seed.
        pickProgression(p, a ^ b ^ 0xCAFEBABEu);
    }
    applyJitters(p, m, feelJitters, std::size(feelJitters));

    // Keeps the draws as they were made, since the family rules need them after the profile fields
    // have been changed.
    RawDraws raw;
    p.melodyPattern = raw.melody = s.nextInt(6);
    p.bassPattern = raw.bass = topBits(s);
    p.drumPattern = s.nextInt(12);
    p.hatPattern = raw.hat = s.nextInt(6);
    p.seedVariant = s.nextInt(5);
    applyJitters(p, s, hatJitters, std::size(hatJitters));
    drawHatSwitches(p, s);
    raw.o = s.nextFloat();

    drawMelodicIndices(p, m, redraw);

    const auto* range = rowForFamily(familyRanges, p.family);
    // Unlisted families stop here with their draws limited only by the jitter bounds.
    if (range == nullptr)
        return;
    applyFamilyRange(p, *range, raw);
    applyFamilyExtras(p, m, redraw, raw);
}
