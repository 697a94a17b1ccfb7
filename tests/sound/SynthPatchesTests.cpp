/*
 * Pins the envelope, filter and one-shot values that synthPatchForSound derives from a SoundPreset
 * row. Rows are looked up by id with findSoundPreset, except in one test that fills its own row to
 * isolate the decay rule, so editing a palette row can fail these checks just as a change to the
 * patch code can. The tests share no state and can run in any order.
 */
#include "sound/SynthPatches.h"

#include "beat/SoundPalette.h"

#include <gtest/gtest.h>

namespace
{
TEST(SynthPatches, FamilyPatchesFollowTheRowWithTheirFloorsAndFixedRowsIgnoreIt)
{
    struct Case
    {
        const char* id;
        // Values are matched by position and all six are floats, so two swapped columns still
        // compile and show up only as failed expectations.
        float attack, decay, sustain, release, filterAttack, filterAmount;
        bool oneShot;
    };
    const Case cases[] = {
        { "808-long", 0.004f, 2.4f, 0.22f, 0.45f, 0.003f, 0.42f, true },
        { "808-short", 0.003f, 0.68f, 0.26f, 0.36f, 0.002f, 0.38f, true },
        { "bass-808-growl", 0.005f, 2.0f, 0.2f, 0.5f, 0.004f, 0.55f, true },
        { "bass-finger", 0.006f, 0.18f, 0.58f, 0.14f, 0.004f, 0.68f, false },
        { "modal-wood", 0.003f, 0.2275f, 0.45f, 0.28f, 0.004f, 0.45f, false },
        { "studio-grand", 0.005f, 0.63f, 0.45f, 0.28f, 0.004f, 0.45f, false },
        { "ref-velvet-ep", 0.012f, 1.25f, 0.12f, 0.28f, 0.006f, 0.209f, true },
        { "ref-warm-pad", 0.16f, 0.65f, 0.68f, 0.65f, 0.2f, 0.25f, false },
        { "bass-log", 0.002f, 0.26f, 0.24f, 0.035f, 0.001f, 0.0f, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        const auto& row = findSoundPreset(c.id);
        // Confirms the lookup returned the requested row before its numbers are compared. ASSERT
        // leaves the whole test, so cases after a mismatch don't run.
        ASSERT_EQ(row.id, juce::String(c.id));
        const auto patch = synthPatchForSound(row);
        EXPECT_FLOAT_EQ(patch.attack, c.attack);
        EXPECT_FLOAT_EQ(patch.decay, c.decay);
        EXPECT_FLOAT_EQ(patch.sustain, c.sustain);
        EXPECT_FLOAT_EQ(patch.release, c.release);
        EXPECT_FLOAT_EQ(patch.filterAttack, c.filterAttack);
        EXPECT_FLOAT_EQ(patch.filterAmount, c.filterAmount);
        EXPECT_EQ(patch.oneShot, c.oneShot);
    }
}

TEST(SynthPatches, AnEight08RowWithAShortDecayRingsAtLeastHalfASecond)
{
    SoundPreset row;
    row.id = "test-808";
    row.family = "808";
    row.decay = 0.2f;
    EXPECT_FLOAT_EQ(synthPatchForSound(row).decay, 0.55f);
    row.family = "bass";
    // Only family and decay change on the same row. The result, 0.7 * 0.45 = 0.315, lies below
    // 0.55, which shows that the 808 floor doesn't reach the bass family.
    row.decay = 0.7f;
    EXPECT_FLOAT_EQ(synthPatchForSound(row).decay, 0.315f);
}

TEST(SynthPatches, ReferenceSoundsTakeTheirReplacementOnlyWhereOneApplies)
{
    const auto lead = synthPatchForSound(findSoundPreset("ref-dusk-lead"));
    EXPECT_FLOAT_EQ(lead.decay, 0.24f);
    EXPECT_FLOAT_EQ(lead.filterAmount, 0.32f);
    for (const char* id : { "ref-trap-pluck", "ref-neon-lead" })
        EXPECT_FLOAT_EQ(synthPatchForSound(findSoundPreset(id)).hold, 0.015f) << id;
    // A bass and a string row keep their family's shape.
    EXPECT_FLOAT_EQ(synthPatchForSound(findSoundPreset("ref-pulse-bass")).sustain, 0.58f);
    // 0.58 is also the sustain expected of bass-finger in the first table, and 0.45 that of
    // studio-grand.
    EXPECT_FLOAT_EQ(synthPatchForSound(findSoundPreset("ref-sub-bass")).sustain, 0.58f);
    EXPECT_FLOAT_EQ(synthPatchForSound(findSoundPreset("ref-trap-strings")).sustain, 0.45f);
    EXPECT_FLOAT_EQ(synthPatchForSound(findSoundPreset("ref-clean-guitar")).sustain, 0.45f);
}

TEST(SynthPatches, PlucksAreOneShotAndPadsFollowTheNote)
{
    for (const char* id : { "str-pizz", "arp-pluck", "mel-pluck" })
        EXPECT_TRUE(synthPatchForSound(findSoundPreset(id)).oneShot) << id;
    for (const char* id : { "pad-analog", "pad-dark", "pad-air", "mel-tape" })
        EXPECT_FALSE(synthPatchForSound(findSoundPreset(id)).oneShot) << id;
}
} // namespace
