/*
 * Covers the plan made locally from request text, climate, seed and learned taste, and its use on
 * a style. The tests follow the data in that order: planLocally makes a plan, blendWithTaste pulls
 * it toward the taste, and applyAiPlanToStyle mixes it into a profile. Inputs are mostly set to
 * extremes, so a blended result shows its weight directly. Loops over fixed seeds check rules that
 * must hold whatever the seed picks.
 */
#include "composition/AiAssist.h"
#include "style/StyleProfile.h"

#include <gtest/gtest.h>

namespace
{
// Expected plan for one seed. The numbers are stored with three decimals, which is why the
// comparison allows 0.0005, half of the last place.
struct GoldenPlan
{
    uint32_t seed;
    float energy, darkness, density, swing, leap;
    int rhythm, contour;
    bool hookRepeat;
    const char* family;
    int scaleIndex;
    bool isMinor;
};

// Each value sits at an end of its range. Blending a plan value of 0 toward 1 therefore gives the
// blend rate itself, and blending 1 toward 0 gives one minus the rate.
UserTaste tasteWithSamples(int samples)
{
    UserTaste taste;
    taste.samples = samples;
    taste.energy = 1.0f;
    taste.darkness = 0.0f;
    taste.density = 1.0f;
    taste.swing = 0.0f;
    taste.leap = 1.0f;
    return taste;
}
} // namespace

TEST(AiAssistPlanLocally, emptyRequestsGiveTheStoredPlansOfSeedsOneAndTwo)
{
    const GoldenPlan golden[] = {
        { 1, 0.684f, 0.514f, 0.660f, 0.098f, 0.268f, 2, 8, true, "pop", 3, true },
        { 2, 0.649f, 0.469f, 0.460f, 0.186f, 0.274f, 5, 4, true, "trap", 0, false },
    };
    for (const auto& g : golden)
    {
        SCOPED_TRACE(g.seed);
        // The three text arguments are genre, mood and reference. With all of them empty, no valid
        // climate and no taste samples, the seed alone decides the plan.
        const AiPlan plan = AiAssist::planLocally({}, {}, {}, ChartClimate {}, g.seed, UserTaste {});
        EXPECT_TRUE(plan.valid);
        EXPECT_NEAR(plan.energy, g.energy, 0.0005f);
        EXPECT_NEAR(plan.darkness, g.darkness, 0.0005f);
        EXPECT_NEAR(plan.density, g.density, 0.0005f);
        EXPECT_NEAR(plan.swing, g.swing, 0.0005f);
        EXPECT_NEAR(plan.leap, g.leap, 0.0005f);
        EXPECT_EQ(plan.rhythm, g.rhythm);
        EXPECT_EQ(plan.contour, g.contour);
        EXPECT_EQ(plan.hookRepeat, g.hookRepeat);
        EXPECT_EQ(plan.family, g.family);
        EXPECT_EQ(plan.scaleIndex, g.scaleIndex);
        EXPECT_EQ(plan.isMinor, g.isMinor);
        EXPECT_FALSE(plan.tasteBlended);
        EXPECT_FALSE(plan.usedOnline);
        // The separator is what joins a taste summary to the plan's own, so it must be absent when
        // no taste was blended.
        EXPECT_FALSE(plan.summary.contains(" | "));
        EXPECT_TRUE(plan.summary.startsWith("Composition: " + juce::String(g.family) + "  e"));
    }
}

TEST(AiAssistPlanLocally, summaryNamesFamilyValuesTemplatesAndHook)
{
    const AiPlan plan = AiAssist::planLocally({}, {}, {}, ChartClimate {}, 1, UserTaste {});
    // The figures are those of seed 1 above cut to two decimals: energy 0.684 reads e0.68 and
    // darkness 0.514 reads d0.51, followed by rhythm 2, contour 8 and the hook flag.
    EXPECT_EQ(plan.summary, "Composition: pop  e0.68  d0.51  r2  c8  hook");
}

TEST(AiAssistPlanLocally, sameInputsGiveTheSamePlan)
{
    // A valid climate and a taste with samples are passed in so that repeatability is checked with
    // those inputs in play, at both ends of the 32-bit seed range too.
    ChartClimate climate;
    climate.valid = true;
    climate.family = "drill";
    climate.scaleHint = 4;
    for (uint32_t seed : { 0u, 7u, 123456u, 0xFFFFFFFFu })
    {
        const AiPlan a = AiAssist::planLocally("", "moody night", "", climate, seed, tasteWithSamples(3));
        const AiPlan b = AiAssist::planLocally("", "moody night", "", climate, seed, tasteWithSamples(3));
        EXPECT_EQ(a.summary, b.summary);
        // Exact float comparison is intended: the same inputs must give identical values, not just
        // close ones.
        EXPECT_EQ(a.energy, b.energy);
        EXPECT_EQ(a.leap, b.leap);
        EXPECT_EQ(a.scaleIndex, b.scaleIndex);
        EXPECT_EQ(a.family, b.family);
    }
}

// "rap" hides inside "trap": the request is dark hip-hop, and the named genre still wins the family.
TEST(AiAssistPlanLocally, trapWithDarkMoodIsShapedAsDarkHipHopButKeepsTrapFamily)
{
    for (uint32_t seed = 1; seed <= 20; ++seed)
    {
        SCOPED_TRACE(seed);
        // Two moods are named, and the dark one must keep its limits even with "confident" beside
        // it.
        const AiPlan plan = AiAssist::planLocally("trap", "dark, confident", "", ChartClimate {}, seed, UserTaste {});
        EXPECT_LE(plan.energy, 0.55f);
        EXPECT_GE(plan.darkness, 0.68f);
        EXPECT_LE(plan.density, 0.52f);
        EXPECT_EQ(plan.scaleIndex, 1);
        EXPECT_TRUE(plan.isMinor);
        EXPECT_TRUE(plan.hookRepeat);
        EXPECT_EQ(plan.family, "trap");
    }
}

TEST(AiAssistPlanLocally, invalidClimateIsIgnoredEvenItsFamily)
{
    ChartClimate climate;
    // The other fields are given striking values, so that any use of an invalid climate would show
    // in the plan.
    climate.valid = false;
    climate.family = "house";
    climate.energy = 0.1f;
    climate.scaleHint = 7;
    for (uint32_t seed : { 1u, 2u, 99u })
    {
        const AiPlan withClimate = AiAssist::planLocally({}, {}, {}, climate, seed, UserTaste {});
        const AiPlan plain = AiAssist::planLocally({}, {}, {}, ChartClimate {}, seed, UserTaste {});
        // The summary already carries family, energy, darkness, rhythm, contour and hook. Scale
        // and leap are missing from it, so they are compared on their own.
        EXPECT_EQ(withClimate.summary, plain.summary);
        EXPECT_EQ(withClimate.scaleIndex, plain.scaleIndex);
        EXPECT_EQ(withClimate.leap, plain.leap);
    }
}

TEST(AiAssistPlanLocally, validClimatePullsTheCentresAndCanLendItsFamily)
{
    ChartClimate climate;
    climate.valid = true;
    climate.family = "amapiano";
    climate.energy = 0.15f;
    climate.darkness = 0.95f;
    climate.leap = 0.9f;
    int borrowed = 0;
    float energySum = 0.0f;
    for (uint32_t seed = 1; seed <= 40; ++seed)
    {
        const AiPlan plan = AiAssist::planLocally({}, {}, {}, climate, seed, UserTaste {});
        borrowed += plan.family == "amapiano" ? 1 : 0;
        energySum += plan.energy;
    }
    // The climate's family must be taken for some seeds but not for all. The seeds are fixed, so
    // the count cannot change from run to run.
    EXPECT_GT(borrowed, 0);
    EXPECT_LT(borrowed, 40);
    // The pull is measured on the mean of 40 plans because single plans scatter around their
    // centre.
    EXPECT_LT(energySum / 40.0f, 0.50f); // the plain centre is 0.55
}

TEST(AiPlanBlendWithTaste, rateGrowsWithSamplesBetweenEightAndEighteenPercent)
{
    struct Case
    {
        int samples;
        float rate;
    };
    // One sample already gets the lowest rate, five lie in between, and fifteen have reached the
    // ceiling that 400 cannot pass. At five samples energy goes from 0 to 0.10 and darkness from 1
    // to 0.90.
    for (const Case c : { Case { 1, 0.08f }, Case { 5, 0.10f }, Case { 15, 0.18f }, Case { 400, 0.18f } })
    {
        SCOPED_TRACE(c.samples);
        AiPlan plan;
        plan.energy = 0.0f;
        plan.darkness = 1.0f;
        plan.blendWithTaste(tasteWithSamples(c.samples));
        EXPECT_NEAR(plan.energy, c.rate, 1e-6f);
        EXPECT_NEAR(plan.darkness, 1.0f - c.rate, 1e-6f);
        EXPECT_TRUE(plan.tasteBlended);
    }
}

TEST(AiPlanBlendWithTaste, tasteWithoutSamplesChangesNothing)
{
    AiPlan plan;
    // With no samples the taste must be ignored as a whole, although its values and its summary
    // are filled in.
    UserTaste taste = tasteWithSamples(0);
    taste.summary = "likes dark keys";
    plan.blendWithTaste(taste);
    EXPECT_EQ(plan.energy, AiPlan {}.energy);
    EXPECT_FALSE(plan.tasteBlended);
    EXPECT_TRUE(plan.summary.isEmpty());
}

TEST(AiPlanBlendWithTaste, fillsEmptyFamilyAndAppendsTasteSummary)
{
    UserTaste taste = tasteWithSamples(2);
    taste.family = "rnb";
    taste.summary = "taste";

    AiPlan empty;
    empty.blendWithTaste(taste);
    EXPECT_EQ(empty.family, "rnb");
    // An empty plan summary takes the taste text without a separator in front; the named plan
    // below gets " | " between the two.
    EXPECT_EQ(empty.summary, "taste");

    AiPlan named;
    named.family = "drill";
    named.summary = "plan";
    named.blendWithTaste(taste);
    EXPECT_EQ(named.family, "drill");
    EXPECT_EQ(named.summary, "plan | taste");
}

TEST(AiAssistPlanLocally, learnedTasteDecidesFamilyOfAnUnnamedGenreAndIsBlended)
{
    UserTaste taste = tasteWithSamples(4);
    taste.family = "phonk";
    taste.summary = "phonk nights";
    const AiPlan plan = AiAssist::planLocally("", "moody", "", ChartClimate {}, 2, taste);
    EXPECT_TRUE(plan.tasteBlended);
    EXPECT_TRUE(plan.summary.endsWith(" | phonk nights"));
    // Same text and same seed but without samples, so a difference in energy can only come from
    // the taste.
    const AiPlan unblended = AiAssist::planLocally("", "moody", "", ChartClimate {}, 2, UserTaste {});
    EXPECT_NE(plan.energy, unblended.energy);
}

TEST(ApplyAiPlanToStyle, invalidPlanLeavesTheStyleUntouched)
{
    StyleProfile style;
    style.styleSummary = "old";
    AiPlan plan;
    plan.valid = false;
    // Zero energy and a new summary would both be visible in the style if the invalid plan were
    // applied.
    plan.energy = 0.0f;
    plan.summary = "new";
    applyAiPlanToStyle(style, plan, false);
    EXPECT_EQ(style.styleSummary, "old");
    EXPECT_EQ(style.energy, StyleProfile {}.energy);
    EXPECT_FALSE(style.aiAssisted);
}

TEST(ApplyAiPlanToStyle, blendsFeelRewritesScaleNameAndPrefixesSummary)
{
    StyleProfile style;
    style.scaleKind = 1;
    style.scaleName = "whatever";
    style.isMinor = false;
    // Starting from 0 with a plan value of 1 makes each result equal to the plan's weight: 0.45
    // for energy and 0.6 for leap.
    style.energy = 0.0f;
    style.leap = 0.0f;
    style.styleSummary = "old";
    AiPlan plan;
    // A negative index offers no scale, so the style keeps its own scale kind 1. Name and minor
    // flag are then derived again from that kind, replacing the wrong values set above.
    plan.scaleIndex = -1;
    plan.energy = 1.0f;
    plan.leap = 1.0f;
    plan.rhythm = 4;
    plan.summary = "plan";
    applyAiPlanToStyle(style, plan, true);
    EXPECT_NEAR(style.energy, 0.45f, 1e-6f);
    EXPECT_NEAR(style.leap, 0.6f, 1e-6f);
    // Rhythm is a template index, so it is taken over whole and not averaged like the feel values.
    EXPECT_EQ(style.rhythm, 4);
    EXPECT_EQ(style.scaleName, "Natural Minor");
    EXPECT_TRUE(style.isMinor);
    EXPECT_TRUE(style.hookRepeat);
    EXPECT_EQ(style.styleSummary, "plan | old");
    EXPECT_TRUE(style.aiAssisted);
}

TEST(ApplyAiPlanToStyle, darkNightForcesHipHopAndItsRanges)
{
    StyleProfile style;
    style.darkNight = true;
    style.energy = 0.95f;
    style.darkness = 0.1f;
    AiPlan plan;
    plan.family = "house";
    plan.hookRepeat = false;
    // Style and plan agree on 0.95 energy and 0.1 darkness, so no blend of the two could reach the
    // limits; they have to be enforced afterwards.
    plan.energy = 0.95f;
    plan.darkness = 0.1f;
    // The false argument says that no genre was named, the case where a plan may offer its family,
    // and still "house" must lose to hiphop.
    applyAiPlanToStyle(style, plan, false);
    EXPECT_EQ(style.family, "hiphop");
    EXPECT_LE(style.energy, 0.55f);
    EXPECT_GE(style.darkness, 0.68f);
    EXPECT_TRUE(style.hookRepeat);
    EXPECT_TRUE(style.isMinor);
}

TEST(ApplyAiPlanToStyle, namedGenreIsNeverReplacedByThePlanFamily)
{
    for (uint32_t seed = 0; seed < 20; ++seed)
    {
        StyleProfile style;
        // The seed is varied in case it takes part in the choice of family; with a named genre no
        // seed may let the plan's family through.
        style.seed = seed;
        style.family = "rnb";
        AiPlan plan;
        plan.family = "drill";
        applyAiPlanToStyle(style, plan, true);
        EXPECT_EQ(style.family, "rnb");
    }
}
