/*
 * Pins down how a melodic sound is chosen: the patch table, the scoring that picks a patch id, the
 * registry that draws a family word for a take, and the maps between family words. Selection gets
 * its whole input as arguments, while the registry also remembers takes and lowers the scores of
 * words used lately. That memory and the composer switches are shared state, so the fixture resets
 * both around each test. Inside the registry tests the order of calls matters, because a remember
 * call changes what later choose calls score.
 */
#include "composition/MelodicPatches.h"

#include "core/ComposerSwitches.h"

#include <gtest/gtest.h>

namespace
{
class MelodicPatchesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        resetComposerSwitchesForTesting();
        MelodicPatchRegistry::instance().resetForTesting();
    }
    // Running the same reset afterwards keeps a changed phase switch or remembered takes from
    // reaching tests outside this fixture.
    void TearDown() override { SetUp(); }

    // Only the name is filled in. With instrumentPool left alone, the registry takes its
    // candidates from the weights it holds for that name.
    static GenreProfile profileNamed(const juce::String& name)
    {
        GenreProfile p;
        p.name = name;
        return p;
    }
};
} // namespace

TEST_F(MelodicPatchesTest, tableHoldsThirtyEightRowsFoundByIdIgnoringCase)
{
    // This has to stop the test on failure, because the line for index 37 below reads the last of
    // the 38 rows.
    ASSERT_EQ(melodicPatchTable().size(), 38u);
    EXPECT_STREQ(melodicPatchTable()[0].genres, "rnb|boombap|hiphop|soul");
    EXPECT_STREQ(melodicPatchTable()[37].id, "pad-rnb-velvet");
    const auto grand = findMelodicPatch("PNO-GRAND");
    ASSERT_TRUE(grand.has_value());
    EXPECT_STREQ(grand->id, melodicPatchTable()[2].id);
    EXPECT_STREQ(grand->familyName, "PianoKeys");
    EXPECT_FALSE(findMelodicPatch("no-such-sound").has_value());
}

TEST_F(MelodicPatchesTest, selectionScoresGenreRoleFamilyLevelAndUsedSounds)
{
    struct Case
    {
        const char* genre;
        MelodicRole role;
        const char* family;
        uint32_t seed;
        juce::StringArray used;
        float level;
        const char* expected;
    };
    // The first two rows differ only in the used list: once the crystal pluck is taken, the same
    // request moves on to mel-pluck. The last row names no family and gets a pad for the bass
    // role, so the role alone does not shut pads out.
    const Case cases[] = {
        { "trap", MelodicRole::Lead, "pluck", 0, {}, 0.35f, "pluck-trap-crystal" },
        { "trap", MelodicRole::Lead, "pluck", 0, { "pluck-trap-crystal" }, 0.35f, "mel-pluck" },
        // The used-sound flags look ids up ignoring case: a bright lead in use pushes the
        // other bright leads down even when the exact-id penalty does not apply.
        { "TRAP", MelodicRole::Lead, "Pluck", 0, { "PLUCK-TRAP-CRYSTAL" }, 0.35f, "mel-pluck" },
        { "rnb", MelodicRole::Bed, "ep", 5, {}, 0.55f, "ep-velvet" },
        { "jazz", MelodicRole::Lead, "", 0, {}, 0.5f, "" },
        { "", MelodicRole::Bass, "808", 0, {}, 0.3f, "808-long" },
        { "ukdrill", MelodicRole::Bed, "keys", 0, {}, 0.28f, "keys-dark-uk" },
        { "drill", MelodicRole::Lead, "piano", 0, {}, 0.55f, "bell-drill" },
        { "ukdrill", MelodicRole::Bass, "", 0, {}, 0.3f, "pad-cold-air" },
    };
    for (const auto& c : cases)
        EXPECT_EQ(selectMelodicPatches(c.genre, c.role, c.family, c.seed, c.used, c.level), c.expected)
            << c.genre << " " << c.family;
}

TEST_F(MelodicPatchesTest, aSiblingDrillRowCompetesWithTheScoreOfAGenreMiss)
{
    // "808-long" lists drill but not ukdrill: it still competes, at 35 + 40 + 20 + 7.
    EXPECT_EQ(selectMelodicPatches("ukdrill", MelodicRole::Bass, "808", 0, {}, 0.3f), "bass-808-growl");
    // The sum above is 102. With nothing in use the growl patch holds its own against that; once
    // it is listed as used it drops behind, and the sibling row wins.
    EXPECT_EQ(selectMelodicPatches("ukdrill", MelodicRole::Bass, "808", 0, { "bass-808-growl" }, 0.3f), "808-long");
}

// The result is an id, so no tolerance can absorb a rounding change: moving the level arithmetic
// to double would swap the winner here.
TEST_F(MelodicPatchesTest, levelTermIsComputedInSinglePrecision)
{
    // 20 x (1 - |0.55 - 0.2|) is 13.000001 in single precision and 12.999999 in double:
    // the single-precision point lets "ep-velvet" beat "ep-warm-glow".
    EXPECT_EQ(selectMelodicPatches("rnb", MelodicRole::Lead, "ep", 0, {}, 0.2f), "ep-velvet");
}

TEST_F(MelodicPatchesTest, registryDrawsAFamilyAndRemembersTakes)
{
    auto& registry = MelodicPatchRegistry::instance();
    const auto generic = profileNamed("generic");

    PatchChoice first;
    // The total weight is 3.5, of which lead, pad and piano take the first 2.8 and pluck the last
    // 0.7. A draw of 0.8974 lands at about 3.14, inside the share of pluck.
    EXPECT_EQ(registry.choose(generic, 0, &first), "pluck");
    EXPECT_EQ(first.candidates, juce::StringArray({ "lead", "pad", "piano", "pluck" }));
    ASSERT_EQ(first.scores.size(), 4u);
    EXPECT_FLOAT_EQ(first.scores[3], 0.7f);
    EXPECT_FLOAT_EQ(first.weight, 0.7f);
    EXPECT_FLOAT_EQ(first.penalty, 0.0f);
    // The choice records the broad family, not the drawn word: pluck maps to lead, as
    // patchFamilyWord does in the last test.
    EXPECT_EQ(first.family, "lead");
    // Fixes the random generator itself, so that a change there shows up here and not only as a
    // different drawn word.
    EXPECT_NEAR(Lcg48(0x9E3779B9u).nextFloat(), 0.8974f, 5e-5f);

    registry.remember(generic, "pad", 1);
    PatchChoice later;
    EXPECT_EQ(registry.choose(generic, 3, &later), "pluck");
    // A word used in the newest remembered take loses 0.55 of its weight: 1.0 x (1 - 0.55) = 0.45.
    EXPECT_FLOAT_EQ(later.scores[1], 0.45f);
    float sum = 0.0f;
    for (float s : later.scores)
        sum += s;
    // Only the pad score moved, so the total falls from 3.5 by 0.55 to 2.95.
    EXPECT_FLOAT_EQ(sum, 2.95f);

    PatchChoice sameTake;
    // Take 1 is the one that was remembered. An entry does not count against its own take, so
    // asking again for the same take sees the full weight.
    registry.choose(generic, 1, &sameTake);
    EXPECT_FLOAT_EQ(sameTake.scores[1], 1.0f);

    // The memory is per profile name, exactly.
    PatchChoice otherName;
    registry.choose(profileNamed("Generic"), 3, &otherName);
    EXPECT_FLOAT_EQ(otherName.scores[1], 1.0f);
}

TEST_F(MelodicPatchesTest, penaltyFadesWithAgeAndTheMemoryKeepsSixTakes)
{
    auto& registry = MelodicPatchRegistry::instance();
    auto profile = profileNamed("custom");
    // A pool in the profile replaces the built-in weights. Its order and spelling are kept in the
    // candidates, yet the remembered "keys" still matches "Keys".
    profile.instrumentPool = { { "Keys", 2.0f }, { "pad", 1.0f } };

    registry.remember(profile, "keys", 10); // becomes position 1
    registry.remember(profile, "pad", 11);  // position 0
    PatchChoice choice;
    registry.choose(profile, 99, &choice);
    EXPECT_EQ(choice.candidates, juce::StringArray({ "Keys", "pad" }));
    // One position back the penalty has faded by 0.08 to 0.47, so Keys scores 0.53 x 2 = 1.06.
    EXPECT_FLOAT_EQ(choice.scores[0], (1.0f - (0.55f - 0.08f)) * 2.0f);
    EXPECT_FLOAT_EQ(choice.scores[1], 0.45f);

    // The same take's value moves its entry to the front with the new word.
    registry.remember(profile, "keys", 11);
    PatchChoice moved;
    registry.choose(profile, 99, &moved);
    // Keys now stands at the front and, from take 10, further back too. The score is 0.9, so the
    // front penalty of 0.55 counts alone and the two are not added up.
    EXPECT_FLOAT_EQ(moved.scores[0], 0.45f * 2.0f);
    // Take 11 holds one word at a time: writing keys over it removed pad from the memory.
    EXPECT_FLOAT_EQ(moved.scores[1], 1.0f);

    // Six newer takes push the oldest two entries out.
    for (int32_t value = 20; value < 26; ++value)
        registry.remember(profile, "strings", value);
    // Takes 20 to 25 fill all six places, so takes 11 and 10, both keys, are gone and the full
    // weight of 2.0 returns.
    PatchChoice forgotten;
    registry.choose(profile, 99, &forgotten);
    EXPECT_FLOAT_EQ(forgotten.scores[0], 2.0f);

    // A floor keeps every candidate possible.
    auto tiny = profileNamed("tiny");
    tiny.instrumentPool = { { "bell", 0.01f } };
    PatchChoice floor;
    EXPECT_EQ(registry.choose(tiny, 0, &floor), "bell");
    // The weight of 0.01 is lifted to 0.05. The penalty stays 0, which shows that the floor and
    // not the memory set this score.
    EXPECT_FLOAT_EQ(floor.score, 0.05f);
    EXPECT_FLOAT_EQ(floor.penalty, 0.0f);
}

TEST_F(MelodicPatchesTest, builtInWeightsFollowTheProfileAndPhaseA)
{
    auto& registry = MelodicPatchRegistry::instance();
    struct Case
    {
        const char* name;
        bool phaseA;
        size_t count;
        const char* firstWord;
        float firstWeight;
    };
    // The two hiphop rows differ only in the phase switch, which changes the length of the list as
    // well as its first entry. UKDrill finds its weights in mixed case, unlike the take memory,
    // which tells names apart by case.
    const Case cases[] = {
        { "trap", true, 8, "bell", 1.45f },   { "UKDrill", true, 12, "keys", 1.5f },
        { "drill", true, 7, "keys", 1.4f },   { "hiphop", false, 6, "keys", 1.4f },
        { "hiphop", true, 8, "ep", 1.7f },    { "boombap", true, 4, "ep", 1.8f },
        { "rnb", true, 8, "ep", 1.85f },      { "country", true, 3, "guitar", 2.4f },
        { "house", true, 4, "lead", 1.4f },   { "jazz", true, 4, "lead", 1.0f },
    };
    for (const auto& c : cases)
    {
        composerSwitches().phaseAEnabled = c.phaseA;
        const auto list = registry.candidates(profileNamed(c.name));
        // The size check must stop the test, because front() on an empty list is undefined.
        ASSERT_EQ(list.size(), c.count) << c.name;
        EXPECT_EQ(list.front().first, c.firstWord) << c.name;
        EXPECT_FLOAT_EQ(list.front().second, c.firstWeight) << c.name;
    }
}

TEST_F(MelodicPatchesTest, familyWordMaps)
{
    struct Broad
    {
        const char* word;
        const char* expected;
    };
    // Words are matched ignoring case, and the empty word ends up as lead.
    const Broad broad[] = {
        { "Keys", "piano" }, { "organ", "piano" },   { "guitar", "guitar" }, { "ambient", "pad" },
        { "texture", "pad" }, { "strings", "strings" }, { "mallet", "bells" }, { "bell", "bells" },
        { "pluck", "lead" }, { "sample", "lead" },   { "", "lead" },
    };
    for (const auto& c : broad)
        EXPECT_EQ(patchFamilyWord(c.word), c.expected) << c.word;

    struct Catalogue
    {
        const char* family;
        const char* id;
        int voiceType;
        const char* expected;
    };
    // The id can overrule the family: a lead called mel-tape becomes ambient. Within an id one
    // part can beat another, as keys-chop gives sample and not keys. The voice type settles the
    // row with family "" and id "x", where 10 means guitar.
    const Catalogue catalogue[] = {
        { "piano", "ep-velvet", 5, "ep" },         { "piano", "keys-soft-dusk", 12, "keys" },
        { "counter", "ctr-pluck", 6, "texture" },  { "lead", "mel-tape", 0, "ambient" },
        { "lead", "mel-saw", 8, "lead" },          { "lead", "mel-flute", 0, "lead" },
        { "", "Church-ORGAN", 0, "organ" },        { "bells", "x", 0, "bell" },
        { "", "vibes-soft", 0, "mallet" },         { "", "x", 10, "guitar" },
        { "", "texture-grain", 0, "texture" },     { "", "choir-soft-air", 0, "pad" },
        { "strings", "x", 0, "strings" },          { "", "keys-chop", 0, "sample" },
        { "arp", "x", 0, "lead" },                 { "", "pno-soft", 0, "ambient" },
        { "", "pno-upright", 0, "keys" },          { "brass", "horn", 0, "brass" },
        { "", "chip-square", 0, "lead" },
    };
    for (const auto& c : catalogue)
        EXPECT_EQ(familyWordForPatch(c.family, c.id, c.voiceType), c.expected) << c.id;
}
