#include "beat/MelodicRoleSounds.h"
#include "beat/SoundPalette.h"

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
} // namespace

TEST(MelodicRoleSounds, styleVariantsGetTheirFixedSoundPair)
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
        EXPECT_EQ(second.role, findSoundPreset(c.second).family);
        EXPECT_EQ(second.melodicRole, "ChordBed");
        EXPECT_FLOAT_EQ(second.gain, c.secondGain) << c.variant;
        EXPECT_EQ(p.bassPatchId, c.bass) << c.variant;
        EXPECT_EQ(p.eight08PatchId, c.eight08) << c.variant;
        EXPECT_EQ(p.melodyPatchId, c.lead);
        EXPECT_EQ(p.layerSummary, lead.name + " + " + second.name);
    }
}

TEST(MelodicRoleSounds, countryKeepsItsGuitarsEvenWithAStyleVariant)
{
    for (uint32_t seed : { 1u, 2u, 3u, 10u, 77u })
    {
        auto p = profileFor("country", "street", seed);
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
        EXPECT_NE(first.instId, second.instId) << seed;
        for (const auto& part : p.referenceLayers)
            EXPECT_EQ(part.articulation, "Guitar");
    }
}

TEST(MelodicRoleSounds, aPerformerGenreWithoutPlanLayersGetsOnePluckLead)
{
    auto p = profileFor("rnb", "", 4);
    chooseSoundPalette(p);
    ASSERT_EQ(p.referenceLayers.size(), 1u);
    EXPECT_EQ(p.referenceLayers[0].instId, "mel-pluck");
    EXPECT_EQ(p.referenceLayers[0].articulation, "Pluck");
    EXPECT_FLOAT_EQ(p.referenceLayers[0].gain, 0.88f);
    EXPECT_EQ(p.melodyPatchName, "Pluck");
    EXPECT_EQ(p.layerSummary, "Pluck");
}

TEST(MelodicRoleSounds, familyLayersBeyondTheSecondNeverRepeatASound)
{
    for (const char* genre : { "pop", "house", "edm", "afrobeats", "funk", "lofi", "rock", "reggaeton", "gospel" })
        for (uint32_t seed : { 1u, 2u, 5u, 1234567u })
        {
            auto p = profileFor(genre, "", seed);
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
                if (parts[i].role == "lead")
                    lastLead = parts[i].instId;
                for (size_t j = 0; i >= 2 && j < i; ++j)
                    EXPECT_NE(parts[i].instId, parts[j].instId) << genre << " " << seed;
                const bool club = juce::String(genre) == "house" || juce::String(genre) == "edm";
                EXPECT_FALSE(club && findSoundPreset(parts[i].instId).family == "guitar") << genre;
            }
            EXPECT_EQ(p.layerSummary, names.joinIntoString(" + "));
            EXPECT_EQ(p.melodyPatchName, p.layerSummary);
            EXPECT_EQ(p.melodyPatchId, lastLead);
        }
}

TEST(MelodicRoleSounds, roleGainsAndRoleSoundScores)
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
    ASSERT_GE(candidates.size(), 2u);
    const auto& first = pickRoleSound("trap", "lead", "", 6, false, {});
    EXPECT_EQ(first.id, candidates[0]->id);
    const auto& avoided = pickRoleSound("trap", "lead", "", 6, false, { candidates[0]->id });
    EXPECT_NE(avoided.id, candidates[0]->id);
    EXPECT_EQ(pickRoleSound("trap", "nothing", "", 6, false, {}).id, "808-long");
}
