/*
 * Checks how a style profile is given its melodic sounds: the preset, role, gain and articulation
 * of each entry in referenceLayers, and the patch ids, names and summary derived from them. The
 * tests enter at several levels, from the fixed pairs of chooseReferenceSounds and the plan-driven
 * chooseRoleSounds up to chooseMelodySound and chooseSoundPalette. MelodicPatchRegistry is shared
 * by the whole process and changes later choices, so a test that compares scores or exact sounds
 * has to control when it is emptied. Instrument plans are built separately from the same profile
 * and serve as the expected result.
 */
#include "beat/MelodicRoleSounds.h"

#include "beat/ComposerPrimitives.h"
#include "beat/SoundPalette.h"
#include "composition/InstrumentPlan.h"
#include "composition/MelodicPatches.h"
#include "core/ComposerSwitches.h"
#include "style/GenreCatalogue.h"

#include <gtest/gtest.h>

namespace
{
StyleProfile profileFor(const juce::String& genre, const juce::String& variant, uint32_t seed)
{
    StyleProfile p;
    p.family = genre;
    p.variant = variant;
    p.seed = seed;
    return p;
}

// The patch registry remembers choices across takes; every test starts with it empty.
class MelodicRoleSounds : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetComposerSwitchesForTesting();
        MelodicPatchRegistry::instance().resetForTesting();
    }
    // Clearing again afterwards keeps this test's choices and switches away from whatever runs
    // next in the same process.
    void TearDown() override { SetUp(); }
};

// The score the registry gives a family word when asked with a value no take has used.
float registryScore(const GenreProfile& profile, const juce::String& word)
{
    PatchChoice choice;
    // The fixed value 987654 makes two calls comparable: with the same profile and value, a
    // changed score comes from what the registry has remembered in between.
    MelodicPatchRegistry::instance().choose(profile, 987654, &choice);
    const int i = choice.candidates.indexOf(word, true);
    // Scores run parallel to candidates, and the word is matched without regard to case. A word
    // that is no candidate gives -1.
    return i >= 0 ? choice.scores[static_cast<size_t>(i)] : -1.0f;
}
} // namespace

TEST_F(MelodicRoleSounds, styleVariantsGetTheirFixedSoundPair)
{
    struct Case
    {
        const char* variant;
        uint32_t seed;
        const char* lead;
        float leadGain;
        const char* second;
        float secondGain;
        const char* bass;
        const char* eight08;
    };
    const Case cases[] = {
        { "trap-air", 1, "trap-muted-mallet", 0.68f, "trap-shadow-ensemble", 0.16f, "ref-pulse-bass", "808-short" },
        { "street", 2, "pno-grand", 0.72f, "ref-warm-pad", 0.32f, "ref-pulse-bass", "808-short" },
        { "night", 2, "ref-dusk-lead", 0.76f, "ref-warm-pad", 0.34f, "ref-sub-bass", "808-dirty" },
        { "acoustic", 3, "gtr-nylon", 0.76f, "ref-velvet-ep", 0.34f, "ref-pulse-bass", "808-dirty" },
    };
    for (const auto& c : cases)
    {
        auto p = profileFor("trap", c.variant, c.seed);
        // Starting from 808-dirty shows which variants replace the 808: trap-air and street must
        // switch it to 808-short, while night and acoustic must end with 808-dirty.
        p.eight08PatchId = "808-dirty";
        ASSERT_TRUE(chooseReferenceSounds(p)) << c.variant;
        ASSERT_EQ(p.referenceLayers.size(), 2u);
        const auto& lead = p.referenceLayers[0];
        const auto& second = p.referenceLayers[1];
        EXPECT_EQ(lead.instId, c.lead) << c.variant;
        EXPECT_EQ(lead.role, "lead");
        EXPECT_EQ(lead.melodicRole, "Lead");
        EXPECT_FLOAT_EQ(lead.gain, c.leadGain) << c.variant;
        EXPECT_EQ(second.instId, c.second) << c.variant;
        // The second layer takes its role from its preset's family, unlike the first, which is the
        // lead whatever family its sound belongs to.
        EXPECT_EQ(second.role, findSoundPreset(c.second).family);
        EXPECT_EQ(second.melodicRole, "ChordBed");
        EXPECT_FLOAT_EQ(second.gain, c.secondGain) << c.variant;
        EXPECT_EQ(p.bassPatchId, c.bass) << c.variant;
        EXPECT_EQ(p.eight08PatchId, c.eight08) << c.variant;
        // The patch id names the lead sound alone, while the summary joins both layer names.
        EXPECT_EQ(p.melodyPatchId, c.lead);
        EXPECT_EQ(p.layerSummary, lead.name + " + " + second.name);
    }
}

TEST_F(MelodicRoleSounds, countryKeepsItsGuitarsEvenWithAStyleVariant)
{
    for (uint32_t seed : { 1u, 2u, 3u, 10u, 77u })
    {
        auto p = profileFor("country", "street", seed);
        // The street variant has a fixed pair in trap, but for country the function must decline
        // and leave the layers empty, so that the palette step can fill them with guitars.
        EXPECT_FALSE(chooseReferenceSounds(p));
        EXPECT_TRUE(p.referenceLayers.empty());
        chooseSoundPalette(p);
        ASSERT_GE(p.referenceLayers.size(), 2u) << seed;
        const auto& first = p.referenceLayers[0];
        const auto& second = p.referenceLayers[1];
        EXPECT_EQ(first.role, "lead");
        EXPECT_EQ(first.melodicRole, "Lead");
        EXPECT_EQ(findSoundPreset(first.instId).family, "guitar") << seed;
        EXPECT_EQ(findSoundPreset(second.instId).family, "guitar") << seed;
        // Two layers on the same guitar would merely double it, so the ids must differ even though
        // the family is the same.
        EXPECT_NE(first.instId, second.instId) << seed;
        for (const auto& part : p.referenceLayers)
            EXPECT_EQ(part.articulation, "Guitar");
    }
}

TEST_F(MelodicRoleSounds, aPlanWithoutLayersGetsOnePluckLead)
{
    // A genre profile without comping layers gives a plan with no layers.
    GenreProfile generic;
    generic.name = "generic";
    auto p = profileFor("rnb", "", 4);
    // Confirms the precondition: if this plan had layers, the checks below would be testing the
    // ordinary path instead of the fallback.
    ASSERT_TRUE(InstrumentPlan::build(generic, p).layers.empty());
    chooseRoleSounds(p, generic);
    ASSERT_EQ(p.referenceLayers.size(), 1u);
    EXPECT_EQ(p.referenceLayers[0].instId, "mel-pluck");
    EXPECT_EQ(p.referenceLayers[0].role, "lead");
    EXPECT_EQ(p.referenceLayers[0].melodicRole, "Lead");
    EXPECT_EQ(p.referenceLayers[0].articulation, "Pluck");
    // This is the plain role gain of a lead, with neither the 0.04 lift nor a genre factor added.
    EXPECT_FLOAT_EQ(p.referenceLayers[0].gain, 0.88f);
    EXPECT_EQ(p.melodyPatchId, "mel-pluck");
    EXPECT_EQ(p.melodyPatchName, "Pluck");
    EXPECT_EQ(p.layerSummary, "Pluck");
}

TEST_F(MelodicRoleSounds, aPerformerGenreGetsOnePartPerLayerOfItsPlan)
{
    // Phonk composes on the generic genre profile, whose plan has no layers.
    struct Case
    {
        const char* genre;
        bool darkNight;
        float energy;
        float density;
        bool planned;
    };
    // hiphop appears twice because darkNight may lead to a different plan for the same genre;
    // phonk is the row that has to end in the single pluck.
    const Case cases[] = {
        { "rnb", false, 0.5f, 0.5f, true },     { "trap", false, 0.8f, 0.6f, true },
        { "hiphop", false, 0.5f, 0.5f, true },  { "hiphop", true, 0.4f, 0.4f, true },
        { "boombap", false, 0.5f, 0.5f, true }, { "drill", false, 0.8f, 0.7f, true },
        { "ukdrill", false, 0.5f, 0.5f, true }, { "phonk", false, 0.6f, 0.5f, false },
    };
    int multiLayer = 0;
    for (const auto& c : cases)
        for (uint32_t seed : { 1u, 2u, 3u, 8u, 41u, 1234567u })
        {
            const juce::String where = juce::String(c.genre) + " seed " + juce::String(seed);
            auto p = profileFor(c.genre, "", seed);
            p.darkNight = c.darkNight;
            p.energy = c.energy;
            p.density = c.density;
            const auto genreProfile = loadGenreProfile(toGenreId(c.genre));
            // Built before chooseMelodySound writes its results into p, from the same energy,
            // density and seed, so the parts can be compared with the plan index by index.
            const auto plan = InstrumentPlan::build(genreProfile, p);
            // SetUp runs once for the whole test, not once per seed, so choices remembered in the
            // previous pass have to be cleared here.
            MelodicPatchRegistry::instance().resetForTesting();
            chooseMelodySound(p);

            const auto& parts = p.referenceLayers;
            ASSERT_EQ(plan.layers.empty(), !c.planned) << where;
            if (!c.planned)
            {
                ASSERT_EQ(parts.size(), 1u) << where;
                EXPECT_EQ(parts[0].instId, "mel-pluck") << where;
                continue;
            }
            ASSERT_EQ(parts.size(), plan.layers.size()) << where;
            multiLayer += parts.size() > 1 ? 1 : 0;
            juce::StringArray names;
            for (size_t i = 0; i < parts.size(); ++i)
            {
                const auto& part = parts[i];
                const auto& layer = plan.layers[i];
                // The first part is called "lead" whatever its plan layer is called, but its
                // melodicRole still comes from the plan. Its colour follows the part's own role,
                // so it gets the lead colour.
                EXPECT_EQ(part.role, i == 0 ? juce::String("lead") : layer.roleName) << where;
                EXPECT_EQ(part.melodicRole, melodicRoleName(layer.role)) << where;
                EXPECT_EQ(part.articulation, layer.articulation.name) << where;
                EXPECT_FLOAT_EQ(part.level, layer.level) << where;
                EXPECT_EQ(part.transpose, layer.transpose) << where;
                EXPECT_EQ(part.colour, melodicRoleColour(part.role)) << where;
                // Looking the id up must return a preset with that same id, which proves the part
                // names a sound that is in the catalogue.
                EXPECT_EQ(findSoundPreset(part.instId).id, part.instId) << where;
                names.add(part.name);
            }
            // Lead parts get no genre factor: 0.88 + 0.04, and no more than that at night.
            EXPECT_FLOAT_EQ(parts[0].gain, 0.92f) << where;
            EXPECT_EQ(p.melodyPatchId, parts[0].instId) << where;
            EXPECT_EQ(p.layerSummary, names.joinIntoString(" + ")) << where;
        }
    // Without at least one plan of several layers, the checks on later parts would pass without
    // ever having run.
    EXPECT_GT(multiLayer, 0);
}

TEST_F(MelodicRoleSounds, trapTakesItsFirstLayerSoundFromTheSeed)
{
    // The list is indexed by seed modulo 4, with the piano at both 0 and 3. Seed 101 gives 1 and
    // so keys-dark-uk; seed 4 wraps round to the piano.
    const char* expected[] = { "pno-grand", "keys-dark-uk", "gtr-muted", "pno-grand" };
    for (uint32_t seed : { 0u, 1u, 2u, 3u, 4u, 101u })
    {
        MelodicPatchRegistry::instance().resetForTesting();
        auto p = profileFor("trap", "", seed);
        chooseMelodySound(p);
        ASSERT_FALSE(p.referenceLayers.empty());
        EXPECT_EQ(p.referenceLayers[0].instId, expected[seed % 4u]) << seed;
        EXPECT_EQ(p.referenceLayers[0].melodicRole, "Lead") << seed;
    }
}

TEST_F(MelodicRoleSounds, accompanimentOfPerformerGenresSitsUnderTheLead)
{
    // Gain of a non-lead part: the role gain of its sound's family, pads and strings
    // x 0.9, then the genre's factor.
    struct Case
    {
        const char* genre;
        bool darkNight;
        float factor;
    };
    const Case cases[] = { { "rnb", false, 0.88f }, { "trap", false, 0.82f }, { "boombap", false, 0.72f },
                           { "hiphop", false, 0.78f }, { "hiphop", true, 0.70f }, { "ukdrill", false, 1.0f } };
    bool rnbPad = false;
    for (const auto& c : cases)
        for (uint32_t seed = 1; seed <= 40; ++seed)
        {
            MelodicPatchRegistry::instance().resetForTesting();
            auto p = profileFor(c.genre, "", seed);
            p.darkNight = c.darkNight;
            chooseMelodySound(p);
            // Starts at 1 because the first part is the lead, which takes no genre factor.
            for (size_t i = 1; i < p.referenceLayers.size(); ++i)
            {
                const auto& part = p.referenceLayers[i];
                const auto family = findSoundPreset(part.instId).family;
                // The 0.9 depends on the part's role, whereas roleGain is given the family of the
                // chosen preset. The two can differ, so swapping them would change the expected
                // gain.
                const bool held = part.role == "pad" || part.role == "strings";
                const float expected = roleGain(family) * (held ? 0.9f : 1.0f) * c.factor;
                EXPECT_FLOAT_EQ(part.gain, expected) << c.genre << " seed " << seed << " " << part.instId;
                if (juce::String(c.genre) == "rnb" && part.role == "pad" && family == "pad")
                {
                    // Worked out from plain numbers as well, about 0.412, so that this case does
                    // not lean on roleGain, the function that supplied the expectation above.
                    EXPECT_FLOAT_EQ(part.gain, 0.52f * 0.9f * 0.88f);
                    rnbPad = true;
                }
            }
        }
    // Makes sure that the forty rnb seeds really produced a pad part with a pad sound, since the
    // literal check above is otherwise skipped.
    EXPECT_TRUE(rnbPad);
}

TEST_F(MelodicRoleSounds, theRegistryRemembersWhatATakeSettledOn)
{
    // A performer genre's plan remembers its first layer's family for the take.
    {
        auto p = profileFor("trap", "", 5);
        const auto genreProfile = loadGenreProfile(toGenreId("trap"));
        // The plan is a temporary, so the family word is copied out of it before the registry is
        // cleared and the score taken.
        const auto first = InstrumentPlan::build(genreProfile, p).layers.at(0).familyWord;
        MelodicPatchRegistry::instance().resetForTesting();
        const float fresh = registryScore(genreProfile, first);
        chooseMelodySound(p);
        // Remembering a family lowers its score, which makes it less likely to win the next take.
        EXPECT_LT(registryScore(genreProfile, first), fresh) << first;
    }
    // Country remembers its guitar; a club genre the family word the registry chose.
    for (const char* genre : { "country", "house" })
    {
        MelodicPatchRegistry::instance().resetForTesting();
        auto p = profileFor(genre, "", 9);
        const auto genreProfile = loadGenreProfile(toGenreId(genre));
        // For house the expected word is asked for with the seed plus 3. This has to match the
        // draw that chooseMelodySound makes, or another word could be remembered and this score
        // would not fall.
        const auto chosen = juce::String(genre) == "country"
                                ? juce::String("guitar")
                                : MelodicPatchRegistry::instance().choose(genreProfile, 9 + 3);
        const float fresh = registryScore(genreProfile, chosen);
        // A word outside the candidates would score -1, so a positive score shows that there is
        // something to lower.
        ASSERT_GT(fresh, 0.0f) << genre << " " << chosen;
        chooseMelodySound(p);
        EXPECT_LT(registryScore(genreProfile, chosen), fresh) << genre << " " << chosen;
    }
    // Other family-list genres leave the registry as it was.
    MelodicPatchRegistry::instance().resetForTesting();
    auto pop = profileFor("pop", "", 9);
    const auto popProfile = loadGenreProfile(toGenreId("pop"));
    PatchChoice before;
    // Asking for scores must not count as using a family. If it did, this first query would itself
    // change the scores that the second one is compared with.
    MelodicPatchRegistry::instance().choose(popProfile, 987654, &before);
    chooseMelodySound(pop);
    PatchChoice after;
    MelodicPatchRegistry::instance().choose(popProfile, 987654, &after);
    EXPECT_EQ(after.scores, before.scores);
}

TEST_F(MelodicRoleSounds, familyLayersBeyondTheSecondNeverRepeatASound)
{
    for (const char* genre : { "pop", "house", "edm", "afrobeats", "funk", "lofi", "rock", "reggaeton", "gospel" })
        for (uint32_t seed : { 1u, 2u, 5u, 1234567u })
        {
            auto p = profileFor(genre, "", seed);
            // High energy and density are set to encourage additional layers, so that the check on
            // a third part has something to work on.
            p.energy = 0.9f;
            p.density = 0.8f;
            chooseSoundPalette(p);
            const auto& parts = p.referenceLayers;
            ASSERT_FALSE(parts.empty());
            EXPECT_LE(parts.size(), 3u);
            EXPECT_EQ(parts[0].role, "lead");
            juce::StringArray names;
            juce::String lastLead;
            for (size_t i = 0; i < parts.size(); ++i)
            {
                names.add(parts[i].name);
                // More than one part may carry the lead role. The last of them ends up in
                // melodyPatchId, so the loop keeps overwriting the id it has found.
                if (parts[i].role == "lead")
                    lastLead = parts[i].instId;
                // The i >= 2 condition restricts the comparison to the third part, which must
                // differ from both earlier ones. Nothing is required here of the first two against
                // each other.
                for (size_t j = 0; i >= 2 && j < i; ++j)
                    EXPECT_NE(parts[i].instId, parts[j].instId) << genre << " " << seed;
                const bool club = juce::String(genre) == "house" || juce::String(genre) == "edm";
                // The club genres house and edm must not receive a guitar in any layer, the lead
                // included.
                EXPECT_FALSE(club && findSoundPreset(parts[i].instId).family == "guitar") << genre;
            }
            EXPECT_EQ(p.layerSummary, names.joinIntoString(" + "));
            EXPECT_EQ(p.melodyPatchName, p.layerSummary);
            EXPECT_EQ(p.melodyPatchId, lastLead);
        }
}

TEST_F(MelodicRoleSounds, roleGainsAndRoleSoundScores)
{
    struct Case
    {
        const char* role;
        float gain;
    };
    const Case cases[] = { { "pad", 0.52f }, { "piano", 0.70f }, { "guitar", 0.60f }, { "strings", 0.48f },
                           { "lead", 0.88f }, { "counter", 0.52f }, { "arp", 0.34f }, { "bells", 0.42f },
                           { "choir", 0.70f } };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(roleGain(c.role), c.gain) << c.role;

    // With no patch family only the seeded spread decides; a used id loses to any other.
    const auto candidates = catalogueCandidates("trap", "lead");
    // Two candidates are needed, or excluding the first would leave nothing else to pick.
    ASSERT_GE(candidates.size(), 2u);
    const auto& first = pickRoleSound("trap", "lead", "", 6, false, {});
    EXPECT_EQ(first.id, candidates[0]->id);
    // Same role and seed as before, with the winner now listed as used, so the change of sound can
    // be put down to that list alone.
    const auto& avoided = pickRoleSound("trap", "lead", "", 6, false, { candidates[0]->id });
    EXPECT_NE(avoided.id, candidates[0]->id);
    // A role word that fits no sound still gets a preset back, 808-long, instead of failing.
    EXPECT_EQ(pickRoleSound("trap", "nothing", "", 6, false, {}).id, "808-long");
}
