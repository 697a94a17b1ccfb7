/*
 * Tests the plan of melodic layers chosen for a beat from its genre and style.
 * InstrumentPlan::build takes both profiles and returns layers with role, family word,
 * articulation, level and transpose, plus name lists that run parallel to them. The seed steers
 * the choices, so several tests sweep many seeds, both for rules that must hold throughout and for
 * layers that only some seeds produce. Some builds also leave an entry in the process-wide patch
 * registry, which is probed afterwards.
 */
#include "composition/InstrumentPlan.h"

#include "composition/MelodicPatches.h"
#include "core/ComposerSwitches.h"

#include <gtest/gtest.h>

namespace
{
class InstrumentPlanTest : public ::testing::Test
{
protected:
    // Both resets touch process-wide state. Without them, a switch changed or a patch remembered
    // in one test could alter the results of the next.
    void SetUp() override
    {
        resetComposerSwitchesForTesting();
        MelodicPatchRegistry::instance().resetForTesting();
    }
    // Repeating the reset afterwards also protects tests outside this fixture that run later in
    // the same process.
    void TearDown() override { SetUp(); }

    static GenreProfile genre(const char* name)
    {
        GenreProfile p;
        p.name = name;
        return p;
    }

    static StyleProfile style(uint32_t seed, const char* family = "trap")
    {
        StyleProfile s;
        s.seed = seed;
        s.family = family;
        // Energy and density stay fixed so that plans differ by seed and family, and so that the
        // exact level formulas in the night test hold.
        s.energy = 0.5f;
        s.density = 0.5f;
        return s;
    }

    // The registry holds an entry for the profile when a different take's choice is penalised.
    static bool registryRemembers(const GenreProfile& profile)
    {
        PatchChoice choice;
        // No test here builds with -12345 as its seed, so whatever an earlier build left counts as
        // a different take.
        MelodicPatchRegistry::instance().choose(profile, -12345, &choice);
        // A penalty on the chosen patch is enough. Otherwise the penalised patch may have lost, so
        // each score is compared with the candidate weight at the same index; the 1e-6 margin
        // keeps rounding from counting as a penalty.
        return choice.penalty > 0.0f || [&] {
            for (size_t i = 0; i < choice.scores.size(); ++i)
                if (choice.scores[i] < MelodicPatchRegistry::instance().candidates(profile)[i].second - 1e-6f)
                    return true;
            return false;
        }();
    }
};
} // namespace

TEST_F(InstrumentPlanTest, layersPerGenre)
{
    struct Case
    {
        const char* genre;
        const char* family;
        size_t minLayers, maxLayers;
        const char* style;
    };
    // Zero layers go with an empty interaction style. Country is the one row that promises two
    // layers; the others with layers may drop to one.
    const Case cases[] = {
        { "generic", "trap", 0, 0, "" }, { "house", "house", 0, 0, "" },   { "trap", "trap", 1, 3, "sparse" },
        { "ukdrill", "drill", 1, 3, "sparse-tense" }, { "drill", "drill", 1, 3, "drill-cell" },
        { "rnb", "rnb", 1, 3, "lyrical" }, { "boombap", "boombap", 1, 2, "chop" },
        { "hiphop", "hiphop", 1, 2, "motif-converse" }, { "country", "country", 2, 3, "strum" },
    };
    for (const auto& c : cases)
        for (uint32_t seed = 1; seed <= 40; ++seed)
        {
            const auto plan = InstrumentPlan::build(genre(c.genre), style(seed, c.family));
            SCOPED_TRACE(juce::String(c.genre) + " seed " + juce::String(seed));
            EXPECT_GE(plan.layers.size(), c.minLayers);
            EXPECT_LE(plan.layers.size(), c.maxLayers);
            EXPECT_EQ(plan.interactionStyle, c.style);
            EXPECT_EQ(plan.genre, c.genre);
            // A fatal check, because the loop below indexes the name lists by layer number.
            ASSERT_EQ(static_cast<size_t>(plan.roleNames.size()), plan.layers.size());
            for (size_t i = 0; i < plan.layers.size(); ++i)
            {
                const auto& layer = plan.layers[i];
                EXPECT_EQ(plan.roleNames[(int) i], melodicRoleName(layer.role));
                EXPECT_EQ(plan.familyWords[(int) i], layer.familyWord);
                EXPECT_EQ(plan.articulationNames[(int) i], layer.articulation.name);
                EXPECT_TRUE(layer.patchId.isEmpty());
                if (i > 0)
                {
                    // Layers follow the enum order of their roles. Equal neighbours pass, so the
                    // check doesn't forbid a repeated role.
                    EXPECT_LE(static_cast<int>(plan.layers[i - 1].role), static_cast<int>(layer.role));
                }
            }
            if (!plan.layers.empty())
            {
                EXPECT_EQ(plan.layers.front().role, MelodicRole::Lead);
            }
        }
    // House built no layers and left no entry, while the trap builds did.
    EXPECT_FALSE(registryRemembers(genre("house")));
    EXPECT_TRUE(registryRemembers(genre("trap")));
}

TEST_F(InstrumentPlanTest, sameSeedSamePlan)
{
    // The last seed is above the signed 32-bit maximum of 2147483647. The second build also runs
    // after the first has gone into the registry, so a remembered choice must not change the plan
    // for the same seed.
    for (uint32_t seed : { 1u, 77u, 4000000000u })
    {
        const auto a = InstrumentPlan::build(genre("trap"), style(seed));
        const auto b = InstrumentPlan::build(genre("trap"), style(seed));
        EXPECT_EQ(a.roleNames, b.roleNames);
        EXPECT_EQ(a.familyWords, b.familyWords);
        EXPECT_EQ(a.articulationNames, b.articulationNames);
        for (size_t i = 0; i < a.layers.size(); ++i)
        {
            EXPECT_FLOAT_EQ(a.layers[i].level, b.layers[i].level);
            EXPECT_EQ(a.layers[i].roleName, b.layers[i].roleName);
        }
    }
}

TEST_F(InstrumentPlanTest, darkNightAndCountryVariants)
{
    // Phase A is off so that the plain "sparse" style shows; the same night style gives
    // "sparse-keys" once it is on.
    composerSwitches().phaseAEnabled = false;
    auto night = style(5);
    night.darkNight = true;
    const auto plan = InstrumentPlan::build(genre("trap"), night);
    ASSERT_EQ(plan.layers.size(), 2u);
    EXPECT_EQ(plan.roleNames, juce::StringArray({ "Lead", "Texture" }));
    EXPECT_EQ(plan.interactionStyle, "sparse");
    EXPECT_EQ(plan.comping.maxLayers, 2);
    // With 0.5 from the style helper the shared factor is 0.32 x 0.5 + 0.75 = 0.91, so the lead
    // gets 0.91 x 0.38 = 0.3458 and the texture 0.91 x 0.3 = 0.273.
    EXPECT_FLOAT_EQ(plan.layers[0].level, (0.32f * 0.5f + 0.75f) * 0.38f);
    EXPECT_FLOAT_EQ(plan.layers[1].level, 0.91f * 0.3f);
    EXPECT_EQ(plan.layers[1].familyWord, "pad");
    EXPECT_EQ(plan.layers[1].transpose, -8);

    composerSwitches().phaseAEnabled = true;
    EXPECT_EQ(InstrumentPlan::build(genre("trap"), night).interactionStyle, "sparse-keys");

    bool sawCounter = false;
    for (uint32_t seed = 1; seed <= 30; ++seed)
    {
        // The style family "Country" overrides the trap genre: the layers are all guitars, and the
        // second is a bed an octave down. The third layer depends on the seed, so sawCounter has
        // to turn true just once in 30 seeds.
        const auto country = InstrumentPlan::build(genre("trap"), style(seed, "Country"));
        ASSERT_GE(country.layers.size(), 2u);
        EXPECT_EQ(country.layers[1].role, MelodicRole::Bed);
        EXPECT_EQ(country.layers[1].transpose, -12);
        for (const auto& layer : country.layers)
        {
            EXPECT_EQ(layer.familyWord, "guitar");
            EXPECT_EQ(layer.articulation.name, "Guitar");
        }
        sawCounter = sawCounter || country.layers.size() == 3;
        EXPECT_EQ(country.interactionStyle, "strum");
    }
    EXPECT_TRUE(sawCounter);
    // Neither the night plans nor the country plans leave a registry entry, although plain trap
    // builds do.
    EXPECT_FALSE(registryRemembers(genre("trap")));
}

TEST_F(InstrumentPlanTest, familiesComeFromTheGenrePoolIgnoringCase)
{
    auto profile = genre("trap");
    // The higher weight of 9 doesn't help organ, since weight can't bring in a family that the
    // slot doesn't list.
    profile.instrumentPool = { { "BELL", 5.0f }, { "organ", 9.0f } };
    for (uint32_t seed = 1; seed <= 20; ++seed)
    {
        const auto plan = InstrumentPlan::build(profile, style(seed));
        ASSERT_FALSE(plan.layers.empty());
        // The Lead slot lists bell, so the pool's "BELL" is its only candidate; "organ" never is.
        EXPECT_EQ(plan.layers[0].familyWord, "BELL");
        EXPECT_EQ(plan.layers[0].roleName, "bells"); // the broad family word folds the case
        EXPECT_EQ(plan.layers[0].articulation.name, "PianoKeys");
        EXPECT_FALSE(plan.familyWords.contains("organ"));
    }
}

TEST_F(InstrumentPlanTest, roleWordsAndDefaultRoles)
{
    struct Case
    {
        MelodicRole role;
        const char* family;
        const char* expected;
    };
    // The role decides how a family is worded: "bell" becomes "counter" for a counter melody but
    // "piano" for a chord bed. Role value 9 is out of range and falls back to "lead".
    const Case cases[] = {
        { MelodicRole::Lead, "mallet", "bells" },     { MelodicRole::Bed, "pluck", "pad" },
        { MelodicRole::Bed, "ep", "piano" },          { MelodicRole::CounterMelody, "bell", "counter" },
        { MelodicRole::ChordBed, "bell", "piano" },   { MelodicRole::ChordBed, "ambient", "pad" },
        { MelodicRole::Texture, "strings", "strings" }, { MelodicRole::Texture, "ep", "pad" },
        { MelodicRole::Bass, "808", "bass" },         { MelodicRole::Accent, "guitar", "guitar" },
        { MelodicRole::Accent, "pad", "piano" },      { static_cast<MelodicRole>(9), "", "lead" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(roleWordFor(c.role, c.family), c.expected) << c.family;

    // The index matters as much as the word: "pad" is the lead at 0 but a texture at 1.
    EXPECT_EQ(defaultMelodicRole("strings", 2), MelodicRole::Bed);
    EXPECT_EQ(defaultMelodicRole("pad", 0), MelodicRole::Lead);
    EXPECT_EQ(defaultMelodicRole("pad", 1), MelodicRole::Texture);
    EXPECT_EQ(defaultMelodicRole("guitar", 1), MelodicRole::ChordBed);
    EXPECT_EQ(defaultMelodicRole("bells", 3), MelodicRole::CounterMelody);
    EXPECT_EQ(defaultMelodicRole("lead", 3), MelodicRole::Bed);

    // An rnb chord bed of pads or strings is named "pad".
    bool sawPadBed = false;
    for (uint32_t seed = 1; seed <= 200 && !sawPadBed; ++seed)
        for (const auto& layer : InstrumentPlan::build(genre("rnb"), style(seed, "rnb")).layers)
            if (layer.role == MelodicRole::ChordBed && layer.familyWord == "pad")
            {
                EXPECT_EQ(layer.roleName, "pad");
                sawPadBed = true;
            }
    EXPECT_TRUE(sawPadBed);

    const auto pool = defaultRolePool("Phonk");
    ASSERT_EQ(pool.size(), 5u);
    EXPECT_EQ(pool[4].role, MelodicRole::ChordBed);
    EXPECT_EQ(pool[0].families, juce::StringArray({ "bell", "pluck", "keys", "lead" }));
    EXPECT_EQ(defaultRolePool("jazz").size(), 2u);
}
