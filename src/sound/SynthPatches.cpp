/*
 * Picks the SynthPatch, a set of envelope-like shape values, for a given SoundPreset. A table of
 * hand-set patches is searched by sound id first; an id found there takes its patch whole, while
 * any other gets one built from its family with the preset's own decay, and in the general case
 * its attack, worked in. A last step can replace either result for ids that begin with "ref-".
 * Nothing here keeps state between calls: the table is constant and the result is returned by
 * value, so the same preset fields give the same patch each time.
 */
#include "sound/SynthPatches.h"

namespace
{
// One row of the table: up to three ids that share a patch. The patch is filled by position, so
// the order of the sixteen values in each row has to match the order of the fields in SynthPatch.
// Reordering those fields, or inserting one, would shift values into the wrong place in every row
// and in the patches built further down.
struct FixedPatch
{
    // Slots a row leaves out become null: "bass-log" fills one and leaves two null, while
    // "gtr-electric" and its two companions fill all three. A fourth id in one row needs a larger
    // array here.
    const char* ids[3];
    SynthPatch patch;
};

// Sounds whose shape was tuned by ear: the row's own decay and attack are not used.
// clang-format off
static constexpr FixedPatch fixedPatches[] = {
    { { "bass-log" },                                     { 0.0f,   0.002f,  0.0f,   0.26f, 0.24f, 0.035f, 0.65f, 0.0f,  0.001f,  0.0f,   0.1f,  0.0f,  0.035f, 0.6f,  0.0f,  false } },
    { { "pad-analog" },                                   { 0.008f, 0.22f,   0.06f,  0.65f, 0.74f, 1.55f,  1.85f, 0.04f, 0.38f,   0.1f,   1.8f,  0.38f, 1.7f,   0.1f,  0.48f, false } },
    { { "pad-dark" },                                     { 0.018f, 0.3f,    0.08f,  0.85f, 0.8f,  1.9f,   2.1f,  0.06f, 0.48f,   0.12f,  2.4f,  0.22f, 2.1f,   0.07f, 0.4f,  false } },
    { { "pad-air" },                                      { 0.01f,  0.24f,   0.05f,  0.55f, 0.7f,  1.7f,   1.7f,  0.05f, 0.42f,   0.08f,  2.0f,  0.42f, 1.8f,   0.12f, 0.58f, false } },
    { { "pno-grand" },                                    { 0.0f,   0.0025f, 0.004f, 1.45f, 0.16f, 1.35f,  0.55f, 0.0f,  0.0015f, 0.0f,   0.28f, 0.12f, 0.9f,   0.48f, 0.38f, true } },
    { { "pno-rhodes", "mel-rhodes" },                     { 0.0f,   0.008f,  0.012f, 0.95f, 0.34f, 1.15f,  0.7f,  0.0f,  0.01f,   0.008f, 0.55f, 0.22f, 0.85f,  0.32f, 0.36f, true } },
    { { "pno-muted" },                                    { 0.0f,   0.003f,  0.002f, 0.2f,  0.06f, 0.16f,  0.5f,  0.0f,  0.002f,  0.0f,   0.1f,  0.05f, 0.12f,  0.28f, 0.42f, true } },
    { { "gtr-nylon" },                                    { 0.0f,   0.0035f, 0.006f, 0.48f, 0.12f, 0.38f,  0.6f,  0.0f,  0.002f,  0.0f,   0.16f, 0.1f,  0.28f,  0.3f,  0.4f,  true } },
    { { "gtr-electric", "ctr-guitar", "mel-guitar" },     { 0.0f,   0.0025f, 0.008f, 0.34f, 0.16f, 0.26f,  0.5f,  0.0f,  0.002f,  0.0f,   0.14f, 0.12f, 0.22f,  0.26f, 0.5f,  true } },
    { { "gtr-muted" },                                    { 0.0f,   0.0012f, 0.004f, 0.11f, 0.02f, 0.07f,  0.45f, 0.0f,  0.001f,  0.0f,   0.06f, 0.0f,  0.06f,  0.22f, 0.62f, true } },
    { { "str-ensemble" },                                 { 0.012f, 0.2f,    0.07f,  0.75f, 0.82f, 1.15f,  1.75f, 0.05f, 0.32f,   0.1f,   1.5f,  0.45f, 1.2f,   0.12f, 0.4f,  false } },
    { { "str-cello" },                                    { 0.018f, 0.16f,   0.05f,  0.62f, 0.76f, 0.95f,  1.65f, 0.04f, 0.24f,   0.08f,  1.2f,  0.38f, 1.0f,   0.1f,  0.34f, false } },
    { { "str-pizz" },                                     { 0.0f,   0.0012f, 0.003f, 0.14f, 0.0f,  0.12f,  0.42f, 0.0f,  0.001f,  0.0f,   0.08f, 0.0f,  0.1f,   0.34f, 0.55f, true } },
    { { "mel-pluck", "ctr-pluck" },                       { 0.0f,   0.0014f, 0.01f,  0.18f, 0.08f, 0.12f,  0.4f,  0.0f,  0.001f,  0.006f, 0.11f, 0.05f, 0.1f,   0.2f,  0.72f, true } },
    { { "arp-pluck" },                                    { 0.0f,   0.001f,  0.005f, 0.09f, 0.0f,  0.06f,  0.38f, 0.0f,  0.0008f, 0.003f, 0.05f, 0.0f,  0.05f,  0.22f, 0.78f, true } },
    { { "arp-saw" },                                      { 0.0f,   0.0016f, 0.006f, 0.1f,  0.04f, 0.07f,  0.45f, 0.0f,  0.0012f, 0.004f, 0.07f, 0.04f, 0.06f,  0.18f, 0.7f,  true } },
    { { "arp-bell" },                                     { 0.0f,   0.0012f, 0.004f, 0.16f, 0.04f, 0.14f,  0.42f, 0.0f,  0.001f,  0.0f,   0.08f, 0.04f, 0.12f,  0.36f, 0.5f,  true } },
    { { "mel-saw" },                                      { 0.0f,   0.011f,  0.018f, 0.28f, 0.6f,  0.24f,  0.75f, 0.0f,  0.008f,  0.012f, 0.32f, 0.26f, 0.28f,  0.16f, 0.62f, false } },
    { { "mel-square" },                                   { 0.0f,   0.004f,  0.01f,  0.16f, 0.48f, 0.14f,  0.55f, 0.0f,  0.003f,  0.006f, 0.14f, 0.2f,  0.16f,  0.2f,  0.55f, false } },
    { { "mel-flute" },                                    { 0.01f,  0.08f,   0.03f,  0.42f, 0.7f,  0.38f,  1.45f, 0.02f, 0.14f,   0.04f,  0.8f,  0.48f, 0.45f,  0.18f, 0.28f, false } },
    { { "mel-tape" },                                     { 0.014f, 0.07f,   0.04f,  0.5f,  0.66f, 0.48f,  1.35f, 0.02f, 0.12f,   0.05f,  0.9f,  0.4f,  0.55f,  0.16f, 0.32f, false } },
    { { "mel-bell", "ctr-bell", "mallet-soft" },          { 0.0f,   0.002f,  0.008f, 0.75f, 0.14f, 1.65f,  0.5f,  0.0f,  0.002f,  0.0f,   0.4f,  0.1f,  1.2f,   0.38f, 0.42f, true } },
    { { "bell-drill" },                                   { 0.0f,   0.0025f, 0.006f, 0.95f, 0.1f,  1.4f,   0.48f, 0.0f,  0.002f,  0.0f,   0.35f, 0.08f, 1.0f,   0.28f, 0.38f, true } },
    { { "bell-glass" },                                   { 0.0f,   0.0015f, 0.004f, 0.55f, 0.08f, 1.8f,   0.42f, 0.0f,  0.0015f, 0.0f,   0.25f, 0.06f, 1.4f,   0.45f, 0.55f, true } },
    { { "keys-dark-uk" },                                 { 0.0f,   0.004f,  0.006f, 1.1f,  0.22f, 0.95f,  0.55f, 0.0f,  0.002f,  0.0f,   0.22f, 0.1f,  0.7f,   0.28f, 0.36f, true } },
    { { "keys-soft-dusk" },                               { 0.0f,   0.004f,  0.006f, 1.1f,  0.22f, 0.95f,  0.55f, 0.0f,  0.002f,  0.0f,   0.22f, 0.1f,  0.7f,   0.4f,  0.36f, true } },
    { { "keys-chop" },                                    { 0.0f,   0.004f,  0.006f, 0.35f, 0.08f, 0.22f,  0.55f, 0.0f,  0.002f,  0.0f,   0.22f, 0.1f,  0.7f,   0.4f,  0.36f, true } },
    { { "ep-velvet" },                                    { 0.0f,   0.01f,   0.014f, 1.1f,  0.4f,  1.25f,  0.72f, 0.0f,  0.012f,  0.01f,  0.6f,  0.26f, 0.9f,   0.28f, 0.34f, true } },
    { { "ep-warm-glow" },                                 { 0.0f,   0.01f,   0.014f, 1.1f,  0.4f,  1.25f,  0.72f, 0.0f,  0.012f,  0.01f,  0.6f,  0.26f, 0.9f,   0.34f, 0.34f, true } },
    { { "pluck-trap-crystal" },                           { 0.0f,   0.0012f, 0.008f, 0.16f, 0.06f, 0.1f,   0.38f, 0.0f,  0.001f,  0.004f, 0.09f, 0.04f, 0.08f,  0.24f, 0.8f,  true } },
    { { "pluck-dark-mute" },                              { 0.0f,   0.0012f, 0.008f, 0.16f, 0.06f, 0.1f,   0.38f, 0.0f,  0.001f,  0.004f, 0.09f, 0.04f, 0.08f,  0.16f, 0.65f, true } },
    { { "pluck-warm-silk" },                              { 0.0f,   0.0012f, 0.008f, 0.28f, 0.06f, 0.1f,   0.38f, 0.0f,  0.001f,  0.004f, 0.09f, 0.04f, 0.08f,  0.24f, 0.65f, true } },
    { { "perc-melodic" },                                 { 0.0f,   0.0012f, 0.008f, 0.16f, 0.06f, 0.1f,   0.38f, 0.0f,  0.001f,  0.004f, 0.09f, 0.04f, 0.08f,  0.24f, 0.65f, true } },
    { { "pad-cold-air" },                                 { 0.012f, 0.26f,   0.06f,  0.7f,  0.72f, 1.7f,   1.8f,  0.05f, 0.4f,    0.1f,   2.0f,  0.35f, 1.8f,   0.14f, 0.45f, false } },
    { { "pad-warm-bloom", "keys-atm", "choir-soft-air" }, { 0.012f, 0.26f,   0.06f,  0.7f,  0.72f, 1.7f,   1.8f,  0.05f, 0.4f,    0.1f,   2.0f,  0.35f, 1.8f,   0.1f,  0.45f, false } },
    { { "texture-grain" },                                { 0.012f, 0.26f,   0.06f,  0.7f,  0.72f, 1.7f,   1.8f,  0.05f, 0.4f,    0.1f,   2.0f,  0.35f, 1.8f,   0.1f,  0.55f, false } },
    { { "gtr-clean-rnb" },                                { 0.0f,   0.003f,  0.008f, 0.4f,  0.14f, 0.3f,   0.55f, 0.0f,  0.002f,  0.0f,   0.16f, 0.12f, 0.28f,  0.28f, 0.42f, true } },
    { { "gtr-ambient-wash" },                             { 0.0f,   0.03f,   0.008f, 0.9f,  0.55f, 0.8f,   0.55f, 0.0f,  0.002f,  0.0f,   0.16f, 0.12f, 0.28f,  0.28f, 0.42f, false } },
    { { "str-dark-low" },                                 { 0.02f,  0.22f,   0.08f,  0.8f,  0.78f, 1.2f,   1.7f,  0.05f, 0.3f,    0.1f,   1.6f,  0.32f, 1.2f,   0.08f, 0.32f, false } },
    { { "bass-808-growl" },                               { 0.0f,   0.005f,  0.02f,  2.0f,  0.2f,  0.5f,   0.65f, 0.0f,  0.004f,  0.012f, 0.32f, 0.1f,  0.4f,   0.12f, 0.55f, true } },
    { { "808-short" },                                    { 0.0f,   0.003f,  0.028f, 0.68f, 0.26f, 0.36f,  0.62f, 0.0f,  0.002f,  0.012f, 0.22f, 0.14f, 0.28f,  0.12f, 0.38f, true } },
};
// clang-format on

const SynthPatch* fixedPatchFor(const juce::String& id) noexcept
{
    // A linear search in table order, so if an id stood in two rows the earlier one would win. The
    // id must match in full and in case; "pad-dark-2" would not find "pad-dark". The null test
    // skips a row's unused slots before they are compared. The pointer returned leads into the
    // static table, so it stays valid after the call.
    for (const auto& row : fixedPatches)
        for (const char* rowId : row.ids)
            if (rowId != nullptr && id == rowId)
                return &row.patch;
    // Null tells the caller that the id has no row and that the family patch is to be used.
    return nullptr;
}

// An 808 rings long and sags to a low floor; a bass holds more body under a quicker filter;
// every other sound takes a gentle keys-like shape from its row.
SynthPatch familyPatch(const SoundPreset& sound) noexcept
{
    // The preset's decay counts only above a floor of 0.55: a decay of 0.2 gives 0.55, while 1.2
    // stays 1.2. The attack is fixed at 0.004, whatever the preset says.
    if (sound.family == "808")
        return { 0.0f, 0.004f, 0.018f, std::max(sound.decay, 0.55f), 0.22f, 0.45f, 0.7f,
                 0.0f, 0.003f, 0.01f, 0.28f, 0.12f, 0.35f, 0.1f, 0.42f, true };
    // The decay is scaled before its floor applies, so the floor holds for presets up to 0.4: 0.3
    // gives 0.135, raised to 0.18, while 1.0 gives 0.45. The preset's attack is ignored here too.
    if (sound.family == "bass")
        return { 0.0f, 0.006f, 0.012f, std::max(0.45f * sound.decay, 0.18f), 0.58f, 0.14f, 0.65f,
                 0.0f, 0.004f, 0.008f, 0.16f, 0.18f, 0.16f, 0.11f, 0.68f, false };
    // Reached by every remaining family, including unknown or empty ones, so a patch always
    // results. The attack feeds two values, each with its own floor: an attack of 0 gives 0.003
    // and 0.004, and 0.1 gives 0.1 and 0.08. A decay of 0.2 gives 0.07, raised to 0.12, and 1.0
    // gives 0.35.
    return { 0.0f, std::max(sound.attack, 0.003f), 0.008f, std::max(0.35f * sound.decay, 0.12f), 0.45f, 0.28f, 1.0f,
             0.0f, std::max(0.8f * sound.attack, 0.004f), 0.004f, 0.22f, 0.25f, 0.25f, 0.2f, 0.45f, false };
}

// Sounds modelled on reference records keep their swell, their struck decay or their lead
// articulation whatever family they were filed under.
bool referencePatch(const SoundPreset& sound, SynthPatch& patch) noexcept
{
    // Returning false leaves patch exactly as it was passed in, here and in the final else, so the
    // caller's earlier choice stands.
    if (!sound.id.startsWith("ref-"))
        return false;
    // The order decides: synthType is tested before family, so a "lead" of type 9 takes the first
    // patch and not the lead one. Attack and decay go in without the floors used in familyPatch,
    // so an attack of 0 stays 0. In the second patch the tone scales one value: 0.5 gives 0.275.
    if (sound.synthType == 9)
        patch = { 0.0f, sound.attack, 0.03f, 0.65f, 0.68f, 0.65f, 1.4f,
                  0.0f, 0.2f, 0.0f, 0.7f, 0.3f, 0.6f, 0.1f, 0.25f, false };
    else if (sound.synthType == 5 || sound.synthType == 7)
        patch = { 0.0f, sound.attack, 0.01f, sound.decay, 0.12f, 0.28f, 0.65f,
                  0.0f, 0.006f, 0.0f, 0.3f, 0.12f, 0.25f, 0.18f, 0.55f * sound.tone, true };
    else if (sound.family == "lead")
        patch = { 0.0f, sound.attack, 0.015f, 0.24f, 0.52f, 0.18f, 0.8f,
                  0.0f, 0.018f, 0.0f, 0.28f, 0.25f, 0.18f, 0.14f, 0.32f, false };
    else
        return false;
    // True means that patch was overwritten as a whole; no value of the earlier patch survives.
    return true;
}
} // namespace

// Settles the patch in two stages, a base and then a possible replacement, and always returns a
// filled one.
SynthPatch synthPatchForSound(const SoundPreset& sound) noexcept
{
    SynthPatch patch;
    // The table goes before the family because its rows are more specific: "bass-log" gets its own
    // values even if its family is "bass".
    if (const auto* fixed = fixedPatchFor(sound.id))
        patch = *fixed;
    else
        patch = familyPatch(sound);
    // Must come after the base patch is set, or that assignment would undo it. The result can be
    // ignored because false means patch is unchanged. No id in the table begins with "ref-" now; a
    // row added with one could be replaced here, depending on its synthType and family.
    referencePatch(sound, patch);
    return patch;
}
