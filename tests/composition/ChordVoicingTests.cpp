/*
 * Pins down the notes, tags and generator use of buildVoicing, and the octave fit of
 * nearestOctaveToLast. A voicing depends on random draws, so the helpers search for a seed whose
 * opening draws fall in a wanted range, and the test builds its generator from that seed. Where
 * generator states are compared too, a changed number of draws fails even if the notes still
 * agree.
 */
#include "composition/ChordVoicing.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
// The first seed whose stream passes the test, so a case can ask for "m = 0.3" without
// hard-coding generator internals.
uint64_t seedWhere(const std::function<bool(Lcg48&)>& accept)
{
    for (uint64_t seed = 1; seed < 100000; ++seed)
    {
        // A fresh generator per candidate lets the predicate see the stream from its first draw,
        // so a caller who builds one from the returned seed meets the same draws.
        Lcg48 rng(seed);
        if (accept(rng))
            return seed;
    }
    // This failure does not end the test; the caller carries on with seed 0.
    ADD_FAILURE() << "no seed found";
    return 0;
}

uint64_t seedWithDraws(float lo, float hi, float secondLo = 0.0f, float secondHi = 1.0f)
{
    return seedWhere([=](Lcg48& rng) {
        const float m = rng.nextFloat();
        const float second = rng.nextFloat();
        // Both ranges are half-open, so 0.0 to 0.55 and 0.55 to 1.0 meet without sharing a value.
        return m >= lo && m < hi && second >= secondLo && second < secondHi;
    });
}

using Notes = std::vector<int>;
} // namespace

TEST(ChordVoicing, lowComplexityGivesShellOrStabWhateverTheFullness)
{
    for (float fullness : { 0.0f, 0.5f, 1.0f })
    {
        Lcg48 shellRng(seedWithDraws(0.0f, 0.55f));
        const auto shell = buildVoicing(60, 63, 67, 70, fullness, 0.2f, false, -1, shellRng);
        EXPECT_EQ(shell.tag, "shell");
        EXPECT_EQ(shell.notes, (Notes { 48, 63 }));

        Lcg48 stabRng(seedWithDraws(0.55f, 1.0f));
        const auto stab = buildVoicing(60, 63, 67, 70, fullness, 0.2f, false, -1, stabRng);
        EXPECT_EQ(stab.style, VoicingStyle::stab);
        EXPECT_EQ(stab.notes, (Notes { 60, 67 }));
    }
}

TEST(ChordVoicing, stylesLayoutsAndThinning)
{
    struct Case
    {
        const char* name;
        float fullness, complexity;
        bool extensions;
        float mLo, mHi, secondLo, secondHi;
        const char* tag;
        Notes notes;
        int draws;
    };
    // The chord is 60, 64, 67, 71. The open row gives 48, 67, 76: root an octave down, fifth as it
    // is, third an octave up. The ninth, 74, is the root plus 14 and needs a second draw below
    // 0.35.
    const Case cases[] = {
        { "seventh with ninth", 0.9f, 0.9f, true, 0.25f, 0.35f, 0.0f, 0.35f, "seventh", { 48, 64, 67, 71, 74 }, 2 },
        { "seventh without ninth", 0.9f, 0.9f, true, 0.25f, 0.35f, 0.35f, 1.0f, "seventh", { 48, 64, 67, 71 }, 2 },
        { "spread thinned to three", 0.9f, 0.45f, true, 0.45f, 0.55f, 0.0f, 1.0f, "spread", { 48, 64, 67 }, 1 },
        { "spread thinned to two", 0.9f, 0.38f, true, 0.45f, 0.55f, 0.0f, 1.0f, "spread", { 48, 64 }, 1 },
        { "open without extensions", 0.9f, 0.9f, false, 0.0f, 0.55f, 0.0f, 1.0f, "open", { 48, 67, 76 }, 1 },
        { "triad drops its root", 0.5f, 0.6f, false, 0.0f, 0.45f, 0.0f, 1.0f, "triad", { 48, 64, 67 }, 1 },
        { "broken with seventh", 0.5f, 0.9f, true, 0.75f, 1.0f, 0.0f, 1.0f, "broken", { 60, 64, 67, 71 }, 1 },
        { "shell adds seventh", 0.3f, 0.9f, true, 0.0f, 0.5f, 0.0f, 0.45f, "shell", { 48, 64 }, 1 },
        { "clamped controls", 7.0f, -3.0f, true, 0.55f, 1.0f, 0.0f, 1.0f, "stab", { 60, 67 }, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto seed = seedWithDraws(c.mLo, c.mHi, c.secondLo, c.secondHi);
        Lcg48 rng(seed);
        const auto v = buildVoicing(60, 64, 67, 71, c.fullness, c.complexity, c.extensions, -1, rng);
        EXPECT_EQ(v.tag, c.tag);
        EXPECT_EQ(v.notes, c.notes);
        // Advancing a second generator by the expected number of steps and comparing states
        // catches one draw too many or too few, which would shift whatever is drawn next from the
        // same stream.
        Lcg48 counted(seed);
        for (int i = 0; i < c.draws; ++i)
            counted.next32();
        EXPECT_EQ(rng.getState(), counted.getState());
    }

    // A full shell draws for its seventh, which the thinning of a simple part then drops.
    const auto shellSeed = seedWithDraws(0.0f, 0.55f, 0.0f, 0.45f);
    Lcg48 full(shellSeed);
    EXPECT_EQ(buildVoicing(60, 64, 67, 71, 0.6f, 0.2f, true, -1, full).notes, (Notes { 48, 64 }));
    Lcg48 twice(shellSeed);
    twice.next32();
    twice.next32();
    EXPECT_EQ(full.getState(), twice.getState());
}

TEST(ChordVoicing, lowRootsClampAndCollapse)
{
    Lcg48 rng(seedWithDraws(0.0f, 0.55f));
    // The open layout would give 5 - 12 = -7, -4 and 0 + 12 = 12. The two negative pitches are
    // raised to 0 and the duplicate is dropped, leaving 0 and 12.
    const auto v = buildVoicing(5, 0, -4, 10, 0.9f, 0.9f, false, -1, rng);
    EXPECT_EQ(v.tag, "open");
    EXPECT_EQ(v.notes, (Notes { 0, 12 }));
}

TEST(ChordVoicing, octaveFitFollowsThePreviousTop)
{
    struct Case
    {
        Notes notes;
        int reference;
        Notes expected;
    };
    // The top note decides the shift: 79 is 7 away from 72 but 67 is 5 away, so the chord drops an
    // octave. References 0 and -1 mean no previous top. From 20 towards 100 the shift stops at two
    // octaves, giving 44.
    const Case cases[] = {
        { { 60, 67, 79 }, 72, { 48, 55, 67 } },
        { { 60, 66 }, 72, { 60, 66 } }, // 66 and 78 are both 6 away: the lower shift stays
        { { 60, 67 }, 0, { 60, 67 } },
        { { 60, 67 }, -1, { 60, 67 } },
        { { 10, 20 }, 100, { 34, 44 } },
        { {}, 60, {} },
    };
    for (const auto& c : cases)
    {
        auto notes = c.notes;
        nearestOctaveToLast(notes, c.reference);
        EXPECT_EQ(notes, c.expected) << c.reference;
    }

    Lcg48 rng(seedWithDraws(0.0f, 0.55f));
    // The open layout is first 55, 74, 83. Its top is 11 above the reference 72, and an octave
    // lower it is 1 below, so the whole voicing moves down by 12.
    EXPECT_EQ(buildVoicing(67, 71, 74, 77, 0.9f, 0.9f, false, 72, rng).notes, (Notes { 43, 62, 71 }));
    EXPECT_EQ(voicingStyleName(static_cast<VoicingStyle>(9)), "triad");
}
