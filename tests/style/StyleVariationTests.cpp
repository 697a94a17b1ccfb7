/*
 * Covers the two stages that turn a family name into a playable style: applyGenreBaseStyle fills
 * in fixed starting values, then varySeeded changes them from two seed numbers. One test compares
 * complete results with numbers worked out separately, which ties down the order of the draws;
 * another runs many seeds per family and checks only the ranges. The rest cover the progression
 * tables, the melodic indices that low seeds leave alone, and repeatability. A profile must have
 * its family and base values before it is varied.
 */
#include "style/StyleVariation.h"

#include "core/Scales.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace
{
// The family has to be set first, because applyGenreBaseStyle chooses its values by it. Each call
// returns a new profile, so nothing drawn in one case leaks into the next.
StyleProfile baseProfile(const char* family)
{
    StyleProfile p;
    p.family = family;
    applyGenreBaseStyle(p);
    return p;
}

// Both ends belong to the range. With on set to false the bounds are not looked at, which lets a
// table row leave a value unchecked.
struct FloatRange
{
    float low;
    float high;
    bool on = true;
};

// Its bounds are both zero, so it works only because expectWithin looks at the switch before
// comparing.
constexpr FloatRange any { 0.0f, 0.0f, false };

// The checks are not fatal, so one run can report several values out of range. Family and seed go
// into the message because together they are enough to repeat the failing draw.
void expectWithin(float value, FloatRange range, const char* what, const juce::String& family, uint32_t seed)
{
    if (!range.on)
        return;
    EXPECT_GE(value, range.low) << what << " " << family << " seed " << seed;
    EXPECT_LE(value, range.high) << what << " " << family << " seed " << seed;
}
} // namespace

TEST(StyleVariation, baseValuesFollowTheFamily)
{
    struct Case
    {
        const char* family;
        float bpm;
        int scaleKind;
        const char* scaleName;
        int hatGrid;
        float hatOpenRate;
        bool hatTicks;
        bool hatRolls;
        bool rideHats;
        float hatLevel;
        int hatPattern;
        int drumPattern;
    };
    // The three flags in a row are ticks, rolls and ride, in that order. Gospel, for example, has
    // neither ticks nor rolls but rides on a grid of 8.
    const std::vector<Case> cases = {
        { "trap", 140.0f, 1, "Natural Minor", 16, 0.08f, true, true, false, 0.42f, 0, 1 },
        { "jersey", 135.0f, 5, "Minor Pentatonic", 32, 0.1f, true, true, false, 0.42f, 0, 8 },
        { "gospel", 88.0f, 0, "Major", 8, 0.16f, false, false, true, 0.5f, 0, 3 },
        { "hiphop", 98.0f, 2, "Dorian", 16, 0.14f, true, false, false, 0.48f, 2, 1 },
        { "dancehall", 102.0f, 3, "Phrygian", 16, 0.18f, false, false, false, 0.46f, 0, 7 },
        { "indie", 140.0f, 1, "Natural Minor", 16, 0.14f, false, false, false, 0.5f, 0, 0 },
    };
    for (const auto& c : cases)
    {
        const auto p = baseProfile(c.family);
        EXPECT_FLOAT_EQ(p.bpm, c.bpm) << c.family;
        EXPECT_EQ(p.scaleKind, c.scaleKind) << c.family;
        EXPECT_EQ(p.scaleName, c.scaleName) << c.family;
        EXPECT_EQ(p.hatGrid, c.hatGrid) << c.family;
        EXPECT_FLOAT_EQ(p.hatOpenRate, c.hatOpenRate) << c.family;
        EXPECT_EQ(p.hatTicks, c.hatTicks) << c.family;
        EXPECT_EQ(p.hatRolls, c.hatRolls) << c.family;
        EXPECT_EQ(p.rideHats, c.rideHats) << c.family;
        EXPECT_FLOAT_EQ(p.hatLevel, c.hatLevel) << c.family;
        EXPECT_EQ(p.hatPattern, c.hatPattern) << c.family;
        EXPECT_EQ(p.drumPattern, c.drumPattern) << c.family;
    }
}

TEST(StyleVariation, progressionsArePickedBySeedFromTheKeysTable)
{
    struct Case
    {
        uint32_t x;
        bool minor;
        const char* name;
        std::array<int, 4> degrees;
    };
    // The same number is tried with both keys, as the minor flag decides which table it indexes.
    // The degrees count from zero: "I-V-vi-IV" is stored as 0, 4, 5, 3.
    const std::vector<Case> cases = {
        { 0, true, "i-VI-III-VII", { 0, 5, 3, 6 } },
        { 0, false, "I-V-vi-IV", { 0, 4, 5, 3 } },
        { 123456789, true, "i-VII-III-VI", { 0, 6, 3, 5 } },
        { 123456789, false, "IV-I-V-vi", { 3, 0, 4, 5 } },
    };
    for (const auto& c : cases)
    {
        StyleProfile p;
        // Must come before the pick, which reads the flag to choose its table.
        p.isMinor = c.minor;
        pickProgression(p, c.x);
        EXPECT_EQ(p.progressionName, c.name) << c.x;
        EXPECT_EQ(p.progression, c.degrees) << c.x;
    }
}

// Expected values worked out apart from this code, by following the draw order on the generator's formula.
TEST(StyleVariation, seededVariationDrawsInItsFixedOrder)
{
    // Rows are filled by position, and many neighbours share a type, so two swapped numbers still
    // compile and show up only as a failed check.
    struct Case
    {
        uint32_t a, b;
        float bpm, swing, density, energy, darkness, syncopation, hatLevel, hatGhostRate, hatOpenRate, leap;
        int rootNote, scaleKind;
        bool isMinor;
        const char* progression;
        int melody, bass, drum, hatPattern, seedVariant, hatGrid;
        bool ticks, rolls, ride;
        int rhythm, contour;
        bool hookRepeat;
    };
    // The first two rows share their first number and differ in the second, yet the tempo moves
    // from 93.4 to 100.9, so both numbers feed the draws. The last row's hatOpenRate of 0.02 sits
    // exactly on the lower limit listed for jazz in the range test below. Since each value depends
    // on its place in the sequence, adding, removing or moving a draw in varySeeded can change the
    // values drawn after it, and these rows would need working out again.
    const std::vector<Case> cases = {
        { 7, 1, 93.36705f, 0.44264f, 0.44554f, 0.69251f, 0.6008f, 0.54017f, 0.40227f, 0.26314f, 0.08023f, 0.58142f,
          0, 2, false, "I-vi-IV-V", 0, 4, 4, 2, 0, 8, false, true, false, 0, 5, false },
        { 7, 2, 100.91167f, 0.36588f, 0.44503f, 0.6343f, 0.62899f, 0.49307f, 0.39542f, 0.38358f, 0.22102f, 0.30959f,
          5, 2, false, "I-vi-IV-V", 5, 7, 6, 3, 3, 8, false, false, true, 0, 2, false },
        { 12345, 67890, 96.84427f, 0.44039f, 0.42449f, 0.65926f, 0.69411f, 0.54743f, 0.28996f, 0.35608f, 0.21762f,
          0.27192f, 5, 2, false, "I-IV-vi-V", 2, 2, 4, 5, 4, 8, true, true, false, 0, 4, false },
        { 0xDEADBEEF, 3, 93.91319f, 0.38169f, 0.47248f, 0.66312f, 0.60602f, 0.55723f, 0.35376f, 0.42673f, 0.02f,
          0.35348f, 3, 3, true, "VII-VI-i-III", 2, 5, 6, 4, 4, 8, false, false, false, 4, 5, true },
    };
    for (const auto& c : cases)
    {
        // "jazz" has no family range, so every drawn value shows through.
        auto p = baseProfile("jazz");
        // Both numbers matter, and so does what the profile already holds: the variation starts
        // from the base values set just above.
        varySeeded(p, c.a, c.b);
        const auto where = "a " + std::to_string(c.a) + " b " + std::to_string(c.b);
        // The tempo gets a wider tolerance than the other values, because floats near 100 lie
        // about 0.000008 apart. The expected numbers are written with five decimals, so rounding
        // alone can put them off by up to 0.000005.
        EXPECT_NEAR(p.bpm, c.bpm, 1e-4) << where;
        EXPECT_NEAR(p.swing, c.swing, 1e-5) << where;
        EXPECT_NEAR(p.density, c.density, 1e-5) << where;
        EXPECT_NEAR(p.energy, c.energy, 1e-5) << where;
        EXPECT_NEAR(p.darkness, c.darkness, 1e-5) << where;
        EXPECT_NEAR(p.syncopation, c.syncopation, 1e-5) << where;
        EXPECT_NEAR(p.hatLevel, c.hatLevel, 1e-5) << where;
        EXPECT_NEAR(p.hatGhostRate, c.hatGhostRate, 1e-5) << where;
        EXPECT_NEAR(p.hatOpenRate, c.hatOpenRate, 1e-5) << where;
        EXPECT_NEAR(p.leap, c.leap, 1e-5) << where;
        EXPECT_EQ(p.rootNote, c.rootNote) << where;
        EXPECT_EQ(p.scaleKind, c.scaleKind) << where;
        // The name is compared with the one belonging to the drawn number, so a change of scale
        // that forgets to update the name is caught.
        EXPECT_EQ(p.scaleName, scaleKindName(c.scaleKind)) << where;
        EXPECT_EQ(p.isMinor, c.isMinor) << where;
        EXPECT_EQ(p.progressionName, c.progression) << where;
        EXPECT_EQ(p.melodyPattern, c.melody) << where;
        EXPECT_EQ(p.bassPattern, c.bass) << where;
        EXPECT_EQ(p.drumPattern, c.drum) << where;
        EXPECT_EQ(p.hatPattern, c.hatPattern) << where;
        EXPECT_EQ(p.seedVariant, c.seedVariant) << where;
        EXPECT_EQ(p.hatGrid, c.hatGrid) << where;
        EXPECT_EQ(p.hatTicks, c.ticks) << where;
        EXPECT_EQ(p.hatRolls, c.rolls) << where;
        EXPECT_EQ(p.rideHats, c.ride) << where;
        EXPECT_EQ(p.rhythm, c.rhythm) << where;
        EXPECT_EQ(p.contour, c.contour) << where;
        EXPECT_EQ(p.hookRepeat, c.hookRepeat) << where;
    }
}

TEST(StyleVariation, melodicIndicesFromTheClimateSurviveOnlyTheFirstSeeds)
{
    for (const char* family : { "jazz", "boombap", "hiphop" })
    {
        // A second number of 0 or 1 leaves rhythm and contour as the caller set them. From 2
        // upwards they are drawn again, as the loop below checks.
        for (uint32_t b : { 0u, 1u })
        {
            auto p = baseProfile(family);
            p.rhythm = 5; // not in the boombap table, so a redraw would show
            p.contour = 6;
            varySeeded(p, 99, b);
            EXPECT_EQ(p.rhythm, 5) << family << " b " << b;
            EXPECT_EQ(p.contour, 6) << family << " b " << b;
        }
    }
    // The starting values 5 and 6 are in neither set, so passing the two checks below also proves
    // that a new value was drawn, not just that the result is allowed.
    const std::set<int> boombapRhythms = { 2, 3, 6, 7 }, boombapContours = { 0, 2, 4 };
    for (uint32_t b = 2; b < 200; ++b)
    {
        auto p = baseProfile("boombap");
        p.rhythm = 5;
        p.contour = 6;
        varySeeded(p, 99, b);
        EXPECT_TRUE(boombapRhythms.count(p.rhythm) == 1) << b;
        EXPECT_TRUE(boombapContours.count(p.contour) == 1) << b;
    }
}

TEST(StyleVariation, everyFamilyStaysInsideItsRangesOverManySeeds)
{
    // Each row holds the limits that must hold after the variation, not the base values. Equal low
    // and high bass limits mean the pattern is fixed, as with 4 for house.
    struct Case
    {
        const char* family;
        bool darkNight;
        std::set<int> hatGrids;
        FloatRange density, swing, hatOpenRate, energy;
        int bassLow, bassHigh;
        int drumPattern; // -1: any drawn value
    };
    // The hiphop family appears twice because the darkNight flag narrows its limits: density falls
    // from 0.46-0.7 to 0.32-0.52, and the top of the energy range from 0.78 to 0.55. Phonk differs
    // from trap only in its swing, which starts at 0.1 and not 0.06. Jazz and indie carry the
    // widest limits and accept all three hat grids.
    const std::vector<Case> cases = {
        { "boombap", false, { 8 }, { 0.34f, 0.56f }, { 0.24f, 0.4f }, { 0.04f, 0.16f }, { 0.28f, 0.68f }, 0, 3, -1 },
        { "hiphop", false, { 16 }, { 0.46f, 0.7f }, { 0.06f, 0.22f }, { 0.08f, 0.24f }, { 0.35f, 0.78f }, 0, 3, -1 },
        { "hiphop", true, { 16 }, { 0.32f, 0.52f }, { 0.08f, 0.22f }, { 0.08f, 0.16f }, { 0.28f, 0.55f }, 0, 3, -1 },
        { "lofi", false, { 8 }, { 0.28f, 0.48f }, { 0.26f, 0.44f }, { 0.04f, 0.18f }, { 0.2f, 0.52f }, 0, 3, -1 },
        { "trap", false, { 16 }, { 0.68f, 0.92f }, { 0.06f, 0.2f }, { 0.04f, 0.16f }, { 0.55f, 0.95f }, 0, 3, -1 },
        { "phonk", false, { 16 }, { 0.68f, 0.92f }, { 0.1f, 0.2f }, { 0.04f, 0.16f }, { 0.55f, 0.95f }, 0, 3, -1 },
        { "drill", false, { 16 }, { 0.72f, 0.95f }, { 0.04f, 0.14f }, { 0.02f, 0.12f }, { 0.6f, 0.98f }, 0, 3, -1 },
        { "rnb", false, { 8 }, { 0.34f, 0.58f }, { 0.18f, 0.36f }, { 0.08f, 0.24f }, { 0.28f, 0.65f }, 2, 5, -1 },
        { "gospel", false, { 8 }, { 0.34f, 0.58f }, { 0.18f, 0.36f }, { 0.08f, 0.24f }, { 0.28f, 0.65f }, 2, 5, -1 },
        { "pop", false, { 16 }, { 0.46f, 0.68f }, { 0.02f, 0.14f }, { 0.12f, 0.32f }, { 0.4f, 0.82f }, 0, 4, -1 },
        { "house", false, { 16 }, { 0.62f, 0.9f }, { 0.0f, 0.06f }, { 0.55f, 0.92f }, { 0.55f, 0.95f }, 4, 4, 4 },
        { "edm", false, { 16 }, { 0.62f, 0.9f }, { 0.0f, 0.06f }, { 0.55f, 0.92f }, { 0.55f, 0.95f }, 4, 4, 4 },
        { "rock", false, { 8 }, { 0.4f, 0.64f }, { 0.0f, 0.06f }, { 0.28f, 0.55f }, { 0.5f, 0.92f }, 0, 3, 11 },
        { "country", false, { 8 }, { 0.34f, 0.56f }, { 0.04f, 0.18f }, { 0.16f, 0.38f }, { 0.35f, 0.75f }, 0, 3, -1 },
        { "funk", false, { 16 }, { 0.58f, 0.84f }, { 0.1f, 0.26f }, { 0.12f, 0.3f }, { 0.45f, 0.88f }, 7, 7, 10 },
        { "afrobeats", false, { 16 }, { 0.58f, 0.82f }, { 0.04f, 0.16f }, { 0.12f, 0.28f }, any, 6, 6, 6 },
        { "amapiano", false, { 16 }, { 0.5f, 0.74f }, { 0.02f, 0.12f }, { 0.08f, 0.2f }, any, 6, 6, 6 },
        { "reggaeton", false, { 16 }, { 0.55f, 0.78f }, { 0.0f, 0.08f }, { 0.1f, 0.26f }, any, 6, 6, 7 },
        { "dancehall", false, { 16 }, { 0.55f, 0.78f }, { 0.0f, 0.08f }, { 0.1f, 0.26f }, any, 6, 6, 7 },
        { "dnb", false, { 16 }, { 0.7f, 0.96f }, { 0.0f, 0.12f }, any, any, 0, 7, -1 },
        { "ukg", false, { 16 }, { 0.7f, 0.96f }, { 0.14f, 0.32f }, any, any, 0, 7, -1 },
        { "jersey", false, { 32 }, { 0.7f, 0.96f }, { 0.0f, 0.12f }, any, any, 0, 7, -1 },
        { "jazz", false, { 8, 16, 32 }, { 0.28f, 0.9f }, { 0.0f, 0.48f }, { 0.02f, 0.92f }, any, 0, 7, -1 },
        { "indie", false, { 8, 16, 32 }, { 0.28f, 0.9f }, { 0.0f, 0.48f }, { 0.02f, 0.92f }, any, 0, 7, -1 },
    };
    for (const auto& c : cases)
    {
        // Collected over all seeds of one row, so that the spread can be judged after the loop.
        std::set<int> bassSeen;
        for (uint32_t seed = 1; seed <= 300; ++seed)
        {
            // A new profile for each seed is needed, because varySeeded changes it in place and
            // would otherwise build on the previous result.
            auto p = baseProfile(c.family);
            // Set after the base values and before the variation, so it is varySeeded that has to
            // react to the flag.
            p.darkNight = c.darkNight;
            // The unsigned product wraps around at 32 bits, which is well defined, and spreads
            // neighbouring seeds far apart: 1 gives 2654435761 and 2 gives 1013904226. The factor
            // is odd, so no two seeds share a product.
            varySeeded(p, seed * 2654435761u, seed);
            expectWithin(p.density, c.density, "density", c.family, seed);
            expectWithin(p.swing, c.swing, "swing", c.family, seed);
            expectWithin(p.hatOpenRate, c.hatOpenRate, "hatOpenRate", c.family, seed);
            expectWithin(p.energy, c.energy, "energy", c.family, seed);
            expectWithin(p.bpm, { 60.0f, 200.0f }, "bpm", c.family, seed);
            expectWithin(p.hatLevel, { 0.28f, 0.62f }, "hatLevel", c.family, seed);
            expectWithin(p.hatGhostRate, { 0.0f, 0.55f }, "hatGhostRate", c.family, seed);
            expectWithin(p.leap, { 0.18f, 0.62f }, "leap", c.family, seed);
            EXPECT_TRUE(c.hatGrids.count(p.hatGrid) == 1) << c.family << " seed " << seed;
            EXPECT_GE(p.bassPattern, c.bassLow) << c.family << " seed " << seed;
            EXPECT_LE(p.bassPattern, c.bassHigh) << c.family << " seed " << seed;
            bassSeen.insert(p.bassPattern);
            // A negative entry means the pattern is free; it still has to pass the general check
            // from 0 to 11 below.
            if (c.drumPattern >= 0)
            {
                EXPECT_EQ(p.drumPattern, c.drumPattern) << c.family;
            }
            EXPECT_TRUE(p.drumPattern >= 0 && p.drumPattern < 12) << c.family;
            EXPECT_TRUE(p.melodyPattern >= 0 && p.melodyPattern < 6) << c.family;
            EXPECT_TRUE(p.hatPattern >= 0 && p.hatPattern < 6) << c.family;
            EXPECT_TRUE(p.seedVariant >= 0 && p.seedVariant < 5) << c.family;
            EXPECT_TRUE(p.rootNote >= 0 && p.rootNote < 12) << c.family;
            EXPECT_TRUE(p.rhythm >= 0 && p.rhythm < 8) << c.family;
            EXPECT_TRUE(p.contour >= 0 && p.contour < 7) << c.family;
            EXPECT_EQ(p.scaleName, scaleKindName(p.scaleKind)) << c.family;
            // Degrees are zero-based steps of a seven-note scale, so 6 is the highest.
            for (int degree : p.progression)
                EXPECT_TRUE(degree >= 0 && degree < 7) << c.family;
            // These limits come on top of the general ones: the tempo must lie within 70 to 100 as
            // well as 60 to 200, and the melody pattern stays below 4 where other rows allow up to
            // 5.
            if (c.darkNight)
            {
                EXPECT_TRUE(p.hookRepeat && !p.hatTicks && p.isMinor && p.melodyPattern < 4) << seed;
                expectWithin(p.darkness, { 0.68f, 0.92f }, "darkness", c.family, seed);
                expectWithin(p.bpm, { 70.0f, 100.0f }, "bpm", c.family, seed);
            }
        }
        // Families without a range keep the whole drawn spread of low-end patterns.
        if (c.bassLow == 0 && c.bassHigh == 7)
        {
            // Eight different values within 0 to 7 mean that each pattern turned up at least once.
            // A range check alone would also pass if the draw were stuck on one pattern.
            EXPECT_EQ(bassSeen.size(), 8u) << c.family;
        }
    }
}

TEST(StyleVariation, sameInputsGiveTheSameVariation)
{
    // The last seed is larger than a signed 32-bit int can hold, so a signed conversion on the way
    // would be put to the test too.
    for (uint32_t seed : { 2u, 77u, 4000000000u })
    {
        auto first = baseProfile("trap");
        auto second = baseProfile("trap");
        varySeeded(first, 31, seed);
        varySeeded(second, 31, seed);
        first.summaryLine();
        second.summaryLine();
        // The summary covers family, key, scale, progression and rounded tempo in one comparison.
        // Hat pattern, contour and open rate do not appear in it and are compared separately.
        EXPECT_EQ(first.styleSummary, second.styleSummary);
        EXPECT_EQ(first.hatPattern, second.hatPattern);
        EXPECT_EQ(first.contour, second.contour);
        EXPECT_FLOAT_EQ(first.hatOpenRate, second.hatOpenRate);
    }
}
