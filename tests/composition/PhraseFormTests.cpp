/*
 * Runs the phrase form builders, the form chooser and slotAt with seeded Lcg48 generators and
 * compares the slots that come out with literal tables. Most profiles come from silentArrangement,
 * which sets the arrangement chances to 0, so that a result shows the genre's rule and not a lucky
 * draw. The generator is passed by reference and advances with each draw, which is why the tests
 * build or copy one for each measurement: a draw more or less anywhere would shift what follows
 * it.
 */
#include "composition/PhraseForm.h"
#include "MotifEngineTestSupport.h"

#include "core/ComposerSwitches.h"

#include <gtest/gtest.h>

namespace
{
// Reduces a form to its (startBar, bars) pairs in slot order, so that one vector comparison checks
// the layout; roles, operations and energy are left out.
std::vector<std::pair<int, int>> tiling(const PhraseForm& form)
{
    std::vector<std::pair<int, int>> t;
    for (const auto& s : form.slots)
        t.emplace_back(s.startBar, s.bars);
    return t;
}

// Keeps the built-in profile apart from its name, which becomes the id asked for, and its
// arrangement, which is reset and then silenced.
GenreProfile silentArrangement(const char* id)
{
    auto p = builtinGenreProfile(id);
    p.name = id;
    p.arrangement = {};
    auto& a = p.arrangement;
    // The reset above restores the member defaults, which need not be 0, so the chances and the
    // two form preferences are zeroed one by one.
    a.enterProb = a.leaveProb = a.answerProb = a.doubleProb = a.octaveShiftProb = a.simplifyProb = 0.0f;
    a.preferAaba = a.preferQA = 0.0f;
    return p;
}

// The switches are shared by the whole test program, so they are reset on both sides of each test:
// neither an earlier test's settings nor this one's can leak.
class PhraseFormTest : public ::testing::Test
{
protected:
    void SetUp() override { resetComposerSwitchesForTesting(); }
    void TearDown() override { resetComposerSwitchesForTesting(); }
};
} // namespace

TEST_F(PhraseFormTest, buildersTileTheirBars)
{
    using T = std::vector<std::pair<int, int>>;
    struct Case
    {
        const char* genre;
        PhraseForm (*build)(int, const GenreProfile&, Lcg48&);
        int bars;
        const char* name;
        T slots;
    };
    // Slots are { first bar, length }. For 8 bars of A_A_ the sounding pairs start at 0, 3 and 6
    // with single bars between them: 2 + 1 + 2 + 1 + 2 = 8. A 10-bar ABAC keeps three slots of 2
    // and gives the last one the remaining 4.
    const Case cases[] = {
        { "generic", spaceForm, 8, "A_A_", { { 0, 2 }, { 2, 1 }, { 3, 2 }, { 5, 1 }, { 6, 2 } } },
        { "generic", spaceForm, 4, "A_A_", { { 0, 2 }, { 2, 1 }, { 3, 2 }, { 2, 1 } } },
        { "ukdrill", rhythmGenreForm, 8, "A_A'_", { { 0, 2 }, { 2, 1 }, { 3, 2 }, { 5, 1 }, { 6, 2 } } },
        { "drill", rhythmGenreForm, 8, "A_A'_", { { 0, 2 }, { 2, 1 }, { 3, 2 }, { 5, 1 }, { 6, 2 } } },
        { "trap", rhythmGenreForm, 8, "AABA", { { 0, 2 }, { 2, 2 }, { 4, 2 }, { 6, 2 } } },
        { "hiphop", rhythmGenreForm, 8, "A_A'_B_A", { { 0, 2 }, { 2, 2 }, { 4, 2 }, { 6, 2 } } },
        { "boombap", rhythmGenreForm, 8, "AAAB", { { 0, 2 }, { 2, 2 }, { 4, 2 }, { 6, 2 } } },
        { "generic", abacForm, 10, "ABAC", { { 0, 2 }, { 2, 2 }, { 4, 2 }, { 6, 4 } } },
        { "generic", qaqaForm, 4, "QAQA", { { 0, 1 }, { 1, 1 }, { 2, 1 }, { 3, 1 } } },
        { "generic", aabaForm, 16, "AABA", { { 0, 4 }, { 4, 4 }, { 8, 4 }, { 12, 4 } } },
        { "house", aaaaForm, 8, "AAAA", { { 0, 2 }, { 2, 2 }, { 4, 2 }, { 6, 2 } } },
        { "house", aaaaForm, 4, "AAAA", { { 0, 2 }, { 2, 2 } } },
    };
    for (const auto& c : cases)
    {
        // A new generator for each case keeps its result independent of the cases before it in the
        // table.
        Lcg48 rng(7);
        const auto form = c.build(c.bars, silentArrangement(c.genre), rng);
        EXPECT_EQ(form.name, c.name) << c.genre;
        EXPECT_EQ(form.bars, c.bars);
        EXPECT_EQ(tiling(form), c.slots) << c.genre << " " << c.name << " " << c.bars;
        // Only the last slot a builder makes holds its ending, and a short AAAA holds none.
        for (size_t i = 0; i < form.slots.size(); ++i)
            EXPECT_EQ(form.slots[i].holdEnding, i + 1 == form.slots.size() && form.slots.size() >= 4) << c.name;
    }
}

TEST_F(PhraseFormTest, genreRulesPickTheForm)
{
    struct Case
    {
        const char* genre;
        int bars;
        bool darkNight;
        const char* name; // prefix
        int slotBars;
    };
    // The same generic genre stands here twice at 8 bars, so only darkNight can account for the
    // change from ABAC to A_A_. Country at 8 and 16 bars shows four slots sharing the length: 8 /
    // 4 = 2 and 16 / 4 = 4.
    const Case cases[] = {
        { "country", 8, false, "AABA", 2 }, { "country", 16, false, "AABA", 4 }, { "house", 8, false, "AAAA", 2 },
        { "generic", 8, false, "ABAC", 2 }, { "rnb", 8, false, "ABAC", 2 },     { "generic", 8, true, "A_A_", 2 },
    };
    for (const auto& c : cases)
        for (uint64_t seed = 1; seed < 40; ++seed)
        {
            // Country keeps its real arrangement chances, so the checks for "+leave" and late
            // entries below are made with those chances in play; the other genres are silenced.
            auto profile = juce::String(c.genre) == "country" ? builtinGenreProfile("country")
                                                              : silentArrangement(c.genre);
            GrooveStyle groove;
            groove.bars = c.bars;
            groove.darkNight = c.darkNight;
            Lcg48 rng(seed);
            const auto form = choosePhraseForm(profile, groove, rng);
            // Only the start of the name is compared, since arrangement marks such as "+leave" may
            // follow the letters. The assertion ends the test at the first wrong form, before its
            // slots are read.
            ASSERT_TRUE(form.name.startsWith(c.name)) << c.genre << " " << form.name;
            EXPECT_EQ(form.slots[0].bars, c.slotBars) << c.genre;
            EXPECT_FALSE(form.name.contains("+sil")) << c.genre;
            if (juce::String(c.genre) == "country")
            {
                EXPECT_FALSE(form.name.contains("+leave"));
                for (const auto& s : form.slots)
                    EXPECT_FALSE(s.lateEntry);
            }
        }
}

// An 8-bar trap AABA that receives the pickup lists it before the third slot.
TEST_F(PhraseFormTest, trapPickupSitsBeforeTheThirdSlot)
{
    // The pickup does not come with every seed, so the loop counts the forms that have one and the
    // last line demands at least one; otherwise the test could pass without checking anything.
    int pickups = 0;
    for (uint64_t seed = 1; seed < 300; ++seed)
    {
        GrooveStyle groove;
        groove.bars = 8;
        Lcg48 rng(seed);
        const auto form = choosePhraseForm(silentArrangement("trap"), groove, rng);
        // The size is tested before slots[2] is read, so the order of these conditions matters.
        if (form.name != "AABA" || form.slots.size() < 3 || form.slots[2].role != PhraseRole::Pickup)
            continue;
        ++pickups;
        std::vector<int> starts;
        for (const auto& s : form.slots)
            starts.push_back(s.startBar);
        // A plain trap AABA starts its slots at 0, 2, 4 and 6; the pickup adds bar 3 at index 2
        // and leaves the other starts where they were.
        EXPECT_EQ(starts, (std::vector<int> { 0, 2, 3, 4, 6 })) << seed;
        EXPECT_EQ(form.slots[2].presetOp, DevelopmentOp::Fragmentation);
        EXPECT_FLOAT_EQ(form.slots[2].energy, 0.7f);
        EXPECT_FALSE(form.slots[2].holdEnding);
    }
    EXPECT_GT(pickups, 0);
}

TEST_F(PhraseFormTest, slotAtTakesTheFirstCoveringSlot)
{
    Lcg48 rng(3);
    const auto form = spaceForm(4, silentArrangement("generic"), rng); // slots 0-1, 2, 3-4, 2
    struct Case
    {
        int bar;
        int slotIndex; // -1: none
    };
    // Bar 2 is covered by slots 1 and 3, and the earlier one wins. Bar 4 still lies in slot 2,
    // which covers 3 and 4, although the form was asked for 4 bars. Bars 5 and -1 lie in no slot
    // and give null.
    const Case cases[] = { { 0, 0 }, { 1, 0 }, { 2, 1 }, { 4, 2 }, { 5, -1 }, { -1, -1 } };
    for (const auto& c : cases)
    {
        const auto* slot = form.slotAt(c.bar);
        if (c.slotIndex < 0)
        {
            // Below, the address is compared and not the contents, so slotAt must point into the
            // form's own slots; such a pointer lasts only as long as that vector is not
            // reallocated.
            EXPECT_EQ(slot, nullptr) << c.bar;
        }
        else
            EXPECT_EQ(slot, &form.slots[(size_t) c.slotIndex]) << c.bar;
    }
}

TEST_F(PhraseFormTest, drawsTakenByTheChoosersAndChances)
{
    const auto quiet = silentArrangement("generic");
    for (uint64_t seed = 1; seed <= 30; ++seed)
    {
        Lcg48 rng(seed);
        // A copy of the generator marks where the draws begin, for drawsBetween to count from.
        const Lcg48 start = rng;
        // With both flags set the cadence comes out without a draw, so it goes before the response
        // chance tested next.
        EXPECT_EQ(chooseDevelopmentOpDefault(quiet, rng, true, true), DevelopmentOp::TensionCadence);
        EXPECT_EQ(drawsBetween(start, rng), 0);

        // A response slot draws its answer chance (answerProb 0 + 0.1, raised to 0.35) first.
        Lcg48 probe = start;
        // The probe replays the first number that the chooser will see from the same state.
        const bool answers = probe.nextFloat() < 0.35f;
        Lcg48 response = start;
        const auto op = chooseDevelopmentOpDefault(quiet, response, true, false);
        // Holds in both directions: a first number below 0.35 must give CallResponse after exactly
        // one draw, and any other must not. CallResponse reached after more draws counts as no
        // answer.
        EXPECT_EQ(op == DevelopmentOp::CallResponse && drawsBetween(start, response) == 1, answers) << seed;

        // Every probability 0: five draws per sounding slot and one for the "+leave" test.
        Lcg48 plain(seed);
        auto form = spaceForm(8, quiet, plain); // three sounding slots, two silences
        const auto before = form;
        // The chances get a generator apart from the one that built the form, so the builder's own
        // draws stay out of the count.
        Lcg48 chances(seed);
        const Lcg48 chancesStart = chances;
        form.applyArrangementChances(quiet, chances);
        // 16 draws in all: a chance of 0 still uses up its number, while the form's name and
        // layout stay as they were.
        EXPECT_EQ(drawsBetween(chancesStart, chances), 3 * 5 + 1);
        EXPECT_EQ(form.name, before.name);
        EXPECT_EQ(tiling(form), tiling(before));
    }
}

// Each builder's slots carry the roles and preset operations of its table; "*" marks the slot
// whose operation the builder draws with the default chooser.
TEST_F(PhraseFormTest, builtSlotsCarryTheirRolesAndOperations)
{
    // Each word of slots is role:operation, with "/n" added for a sequence step other than 0;
    // "lift:sequence/1" is a lift moved by step 1. A "-" stands for ExactRepeat.
    struct Case
    {
        const char* genre;
        PhraseForm (*build)(int, const GenreProfile&, Lcg48&);
        const char* slots;
    };
    const Case cases[] = {
        { "generic", abacForm, "statement:- response:call_response lift:sequence/1 cadence:tension_cadence" },
        { "generic", qaqaForm, "statement:- response:call_response statement:* cadence:tension_cadence" },
        { "generic", aabaForm, "statement:- statement:* lift:melodic_variation cadence:tension_cadence" },
        { "house", aaaaForm, "statement:- statement:rhythmic_variation lift:* cadence:tension_cadence" },
        { "generic", spaceForm, "statement:- silence:- response:rhythmic_variation silence:- cadence:tension_cadence" },
        { "drill", rhythmGenreForm, "statement:- silence:- statement:rhythmic_variation silence:- cadence:tension_cadence" },
        { "trap", rhythmGenreForm, "statement:- statement:- response:call_response statement:rhythmic_variation" },
        { "hiphop", rhythmGenreForm, "statement:- statement:rhythmic_variation response:call_response statement:-" },
        { "boombap", rhythmGenreForm, "statement:- statement:- lift:melodic_variation cadence:tension_cadence" },
    };
    for (const auto& c : cases)
        for (uint64_t seed : { 7u, 8u, 9u })
        {
            const auto profile = silentArrangement(c.genre);
            Lcg48 rng(seed);
            const auto form = c.build(8, profile, rng);
            // Starting from the builder's seed gives the same operation only if the builder draws
            // nothing before its "*" slot, so this also pins the order of its draws.
            Lcg48 chooser(seed);
            const auto drawn = chooseDevelopmentOpDefault(profile, chooser, false, false);
            juce::StringArray expected, actual;
            expected.addTokens(c.slots, " ", {});
            for (auto& slot : expected)
                slot = slot.replace("*", developmentOpName(drawn));
            for (const auto& s : form.slots)
            {
                const bool preset = s.presetOp != DevelopmentOp::ExactRepeat;
                actual.add(phraseRoleName(s.role) + ":" + (preset ? developmentOpName(s.presetOp) : "-")
                           + (s.sequenceStep != 0 ? "/" + juce::String(s.sequenceStep) : ""));
            }
            EXPECT_EQ(actual.joinIntoString(" "), expected.joinIntoString(" ")) << c.genre << " " << form.name << " " << seed;
        }
}
