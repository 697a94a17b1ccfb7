/*
 * Rates sample paths for a drum role and genre family, turns a variant number into a repeatable
 * pick, and names the drum role a note plays. A score is a plain sum: a base from the folder, a
 * bonus for the family's name, the matching rows of a constant table, then either the hi-hat terms
 * or the terms of the other roles. The pick and the note lookup stand apart from the scoring and
 * from each other. No state is kept between calls.
 */
#include "sound/KitSampleChoice.h"

#include "sound/DrumKitScan.h"
#include "style/GenreCatalogue.h"

#include <cstring>
#include <initializer_list>

namespace
{
constexpr int kickTrack = 0, snareTrack = 1, hatsTrack = 2, percTrack = 3, eight08Track = 4;

// An exact, case-sensitive match against whole words, unlike the searches inside a path elsewhere
// in the scoring.
bool isOneOf(const juce::String& text, std::initializer_list<const char*> words)
{
    for (const auto* w : words)
        if (text == w)
            return true;
    return false;
}

// One rule: when the family is in the first list and the path holds a word of the second, the
// change is added. The lists don't own their arrays, which last here because the rows are
// constants at namespace scope; a row filled from a temporary list would dangle.
struct FamilyKeywordRow
{
    std::initializer_list<const char*> families;
    std::initializer_list<const char*> keywords;
    int change;
};

// How much a path word makes a sample suit a family, in the order the rows apply.
const FamilyKeywordRow familyBonusRows[] = {
    { { "boombap" }, { "boom", "boom bap", "boom-bap", "boom_bap" }, 26 },
    { { "hiphop" }, { "hip-hop", "hip hop", "hip_hop", "rap" }, 22 },
    { { "rnb" }, { "r&b", "r and b", "neo soul", "neosoul" }, 22 },
    { { "country", "folk", "americana" }, { "country", "americana", "folk", "nashville", "acoustic", "brush" }, 24 },
    { { "trap", "drill", "phonk", "jersey" }, { "trap", "808", "drill", "phonk", "jersey" }, 20 },
    { { "house", "edm", "ukg" }, { "house", "909", "edm", "ukg", "garage", "techno" }, 18 },
    { { "lofi", "jazz" }, { "lofi", "lo-fi", "jazz", "dust", "tape", "vintage" }, 18 },
    { { "rock" }, { "rock", "live" }, 16 },
    { { "funk", "gospel" }, { "funk", "soul", "gospel" }, 16 },
    { { "afrobeats", "amapiano", "reggaeton", "dancehall" }, { "afro", "amapiano", "reggaeton", "dembow", "dancehall" }, 16 },
    { { "pop" }, { "pop", "billboard", "chart", "top 40" }, 14 },
    { { "country", "folk", "americana" }, { "trap", "drill", "phonk" }, -18 },
    { { "trap", "drill", "phonk" }, { "acoustic", "brush", "country" }, -12 },
    { { "boombap", "lofi" }, { "festival", "edm" }, -10 },
};

// Hi-hat character each family wants, for every hi-hat role.
const FamilyKeywordRow hatFamilyRows[] = {
    { { "trap", "drill", "phonk", "jersey" }, { "808", "dark", "tight" }, 18 },
    { { "trap", "drill", "phonk", "jersey" }, { "acoustic", "jazz" }, -8 },
    { { "house", "edm", "ukg" }, { "909", "house", "analog", "crisp" }, 16 },
    { { "boombap", "lofi", "jazz" }, { "dust", "vintage", "tape", "swing" }, 14 },
    { { "hiphop" }, { "clean", "tight", "modern", "punch" }, 14 },
    { { "hiphop" }, { "dust", "vintage", "tape" }, -6 },
    { { "rnb", "pop" }, { "silk", "soft", "dark", "closed" }, 12 },
    { { "country", "folk", "americana" }, { "acoustic", "brush", "wood", "soft" }, 14 },
    { { "funk" }, { "ghost", "tight", "funk", "crisp" }, 14 },
    { { "rock" }, { "rock", "live", "acoustic", "punch" }, 14 },
    { { "afrobeats", "amapiano", "reggaeton" }, { "perc", "rim", "wood", "tight" }, 12 },
};

// Every matching row counts, but each only once however many of its words occur. With the bonus
// rows and family "trap", a path holding "trap", "808" and "acoustic" gets 20 - 12 = 8.
template <size_t N>
int familyRowsChange(const FamilyKeywordRow (&rows)[N], const juce::String& p, const juce::String& family)
{
    int change = 0;
    for (const auto& row : rows)
        if (isOneOf(family, row.families) && containsAny(p, row.keywords))
            change += row.change;
    return change;
}

int roleTermsScore(const juce::String& p, const juce::String& role, const juce::String& family)
{
    int change = 0;
    if (role == "808")
    {
        if (containsAny(p, { "808", "sub", "bass" }))
            change += 12;
        // This comes on top of the 12 above, so a boombap path with "808" still gains 8.
        if (family == "boombap" && p.contains("808"))
            change -= 4;
    }
    else if (role == "kick")
    {
        if (containsAny(p, { "punch", "hard", "thump" }))
            change += 8;
        if (isOneOf(family, { "boombap", "lofi" }) && containsAny(p, { "dust", "soft" }))
            change += 10;
    }
    else if (isOneOf(role, { "snare", "clap", "rim" }))
    {
        if (containsAny(p, { "snap", "crack", "rim" }))
            change += 6;
        if (isOneOf(family, { "house", "edm", "pop" }) && p.contains("clap"))
            change += 10;
    }
    // Roles without a branch, such as "cowbell" or "shaker", leave with 0 and are ranked by folder
    // and family alone.
    return change;
}

// Compares C strings so that the lookup builds no juce::String.
int roleIndexOf(const char* role) noexcept
{
    const auto* roles = drumRoles();
    for (int i = 0; i < numDrumRoles; ++i)
        if (std::strcmp(roles[i], role) == 0)
            return i;
    return -1;
}

// Drum notes that name their own role; "perc" is not among them, so it goes by its pitch.
bool patchIdIsRole(const juce::String& patchId) noexcept
{
    return patchId.startsWith("hat_")
        || isOneOf(patchId, { "kick", "snare", "clap", "rim", "cowbell", "shaker", "clave", "conga", "808" });
}

// Returns a string literal, or null for a track outside 0 to 4, which callers must check.
const char* trackRole(const juce::String& kitId, int track, int pitch) noexcept
{
    switch (track)
    {
        case kickTrack:
            return "kick";
        case snareTrack:
            if (pitch == 39)
                return "clap";
            if (pitch == 37)
                return "rim";
            // Reached only when the pitch named no role: in a kit called "House 1", pitch 38
            // becomes a clap while 37 stays a rim.
            for (const auto* word : { "house", "edm", "pop", "ukg", "jersey" })
                if (kitId.containsIgnoreCase(word))
                    return "clap";
            return "snare";
        case hatsTrack:
            return pitch == 46 ? "hat_open" : pitch == 44 ? "hat_tick" : pitch == 51 ? "hat_ride" : "hat_closed";
        case percTrack:
            if (pitch == 56)
                return "cowbell";
            if (pitch == 63)
                return "rim";
            if (pitch == 75)
                return "clave";
            // The single pitches are tested first; of the rest, 70 to 74 are congas and any other
            // pitch, such as 69 or 76, is a shaker.
            return (pitch >= 70 && pitch <= 74) ? "conga" : "shaker";
        case eight08Track:
            return "808";
        default:
            return nullptr;
    }
}
} // namespace

// For "808" the steps are 56, then 56 x 31 + 48 = 1784, then 1784 x 31 + 56 = 55360. Changing the
// formula would move the picks of kitPickIndex.
uint32_t roleHash(const juce::String& text) noexcept
{
    uint32_t h = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty();)
        h = h * 31u + (uint32_t) p.getAndAdvance();
    return h;
}

int kitPickIndex(uint32_t variant, const juce::String& role, int count) noexcept
{
    if (count <= 0)
        return 0;
    // Unsigned arithmetic wraps by definition, so the remainder stays within 0 to count - 1.
    // Variant 0, role "808" and count 4 give 1013959583 mod 4 = 3; variant 1 gives 1015624108 mod
    // 4 = 0.
    return (int) ((variant * 1664525u + 1013904223u + roleHash(role)) % (uint32_t) count);
}

// Penalties and bonuses add up: "closed_808.wav" as "hat_closed" for "trap" gets 22 + 12 + 18 =
// 52.
int hatSampleScore(const juce::String& path, const juce::String& role, const juce::String& family)
{
    // Lowered here as well because this function can be called on its own, and the words are
    // matched in lower case.
    const auto p = path.toLowerCase();
    int change = 0;
    if (isOneOf(role, { "hat_closed", "hat_tick", "hat_roll" }))
    {
        if (p.contains("open"))
            change -= 42;
        if (containsAny(p, { "ride", "crash" }))
            change -= 48;
        if (p.contains("loop"))
            change -= 28;
        if (containsAny(p, { "closed", "close" }))
            change += 22;
        if (containsAny(p, { "tight", "short", "crisp", "dry" }))
            change += 16;
        if (containsAny(p, { "tick", "pedal" }))
            change += 14;
        if (containsAny(p, { "808", "trap", "drill" }))
            change += 12;
    }
    else if (role == "hat_open")
    {
        change += p.contains("open") ? 20 : -10;
        if (p.contains("closed"))
            change -= 20;
    }
    else if (role == "hat_ride")
    {
        if (p.contains("ride"))
            change += 30;
        else if (p.contains("hat"))
            change -= 15;
    }
    return change + familyRowsChange(hatFamilyRows, p, family);
}

// The family must arrive in lower case, since it is compared exactly and searched for in a lowered
// path. "trap 808.wav" as "808" for "trap" scores 10 + 28 + 20 + 12 = 70.
int scoreKitSample(const juce::String& path, const juce::String& role, const juce::String& family)
{
    const auto p = path.toLowerCase();
    const auto g = family.isEmpty() ? juce::String() : genreFolderName(family).toLowerCase();
    // The slashes around the folder name keep a genre from matching a longer name that merely
    // begins with it.
    int score = (g.isNotEmpty() && withForwardSlashes(p).contains("/genres/" + g + "/kits")) ? 58 : 10;
    if (p.contains(family))
        score += 28;
    score += familyRowsChange(familyBonusRows, p, family);
    if (role.startsWith("hat_"))
        return score + hatSampleScore(path, role, family);
    return score + roleTermsScore(p, role, family);
}

// Must test the patch id before track and pitch, just as noteDrumRole does, or the index and the
// text would disagree.
int noteDrumRoleIndex(const juce::String& kitId, int track, int pitch, const juce::String& patchId) noexcept
{
    if (patchIdIsRole(patchId))
        return drumRoleIndex(patchId);
    const auto* role = trackRole(kitId, track, pitch);
    return role == nullptr ? -1 : roleIndexOf(role);
}

juce::String noteDrumRole(const juce::String& kitId, int track, int pitch, const juce::String& patchId)
{
    if (patchIdIsRole(patchId))
        return patchId;
    const auto* role = trackRole(kitId, track, pitch);
    return role == nullptr ? juce::String() : juce::String(role);
}
