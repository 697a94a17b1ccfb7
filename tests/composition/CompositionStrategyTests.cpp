/*
 * Checks which strategy serves a genre, which development operation it picks for a phrase slot,
 * and how many random draws that choice costs. Draw counts matter because the choices share one
 * generator stream: an extra draw would alter what follows. The tests therefore run a second
 * generator from the same seed beside the one under test and compare results and states. A golden
 * document then guards the motif text as a whole.
 */
#include "composition/CompositionStrategy.h"
#include "MotifEngineTestSupport.h"

#include "core/ComposerSwitches.h"
#include "composition/MotifDump.h"

#include <gtest/gtest.h>

TEST(CompositionStrategy, genreIdsMapToTheirStrategy)
{
    struct Case
    {
        const char* genre;
        const char* id;
    };
    // The lookup is exact: "Trap" with a capital, an empty id and an id without its own strategy
    // end up at the default one. "drill" and "ukdrill" share a strategy.
    const Case cases[] = { { "hiphop", "strategy.hiphop.v1" },          { "trap", "strategy.trap.rebuild" },
                           { "ukdrill", "strategy.ukdrill.rebuild" },   { "drill", "strategy.ukdrill.rebuild" },
                           { "rnb", "strategy.rnb.harmony-first" },     { "boombap", "strategy.boombap.chop-groove" },
                           { "country", "strategy.country.preserve" }, { "generic", "strategy.default.v1" },
                           { "house", "strategy.default.v1" },         { "", "strategy.default.v1" },
                           { "Trap", "strategy.default.v1" } };
    for (const auto& c : cases)
    {
        EXPECT_EQ(strategyForGenre(c.genre).id(), c.id) << c.genre;
        // Comparing addresses shows that repeated lookups give the same object, so the reference
        // can be kept, as the tests below do.
        EXPECT_EQ(&strategyForGenre(c.genre), &strategyForGenre(c.genre));
    }
}

TEST(CompositionStrategy, developmentChoicesDrawInTheirOrder)
{
    // The switches are shared by the whole process, so a value left behind by another test has to
    // be cleared first.
    resetComposerSwitchesForTesting();
    const auto& trap = strategyForGenre("trap");
    const auto profile = builtinGenreProfile("trap");
    int responses = 0;
    for (uint64_t seed = 1; seed <= 50; ++seed)
    {
        Lcg48 rng(seed);
        const Lcg48 start = rng;
        // With both flags set the cadence wins over the response, and it does so without touching
        // the stream. The generator is therefore still at its start for the response check below.
        EXPECT_EQ(trap.chooseDevelopmentOp(profile, rng, true, true), DevelopmentOp::TensionCadence);
        EXPECT_EQ(drawsBetween(start, rng), 0);

        // The copy looks at the first draw without advancing the real generator. Below 0.42 that
        // single draw settles on CallResponse; other seeds are skipped here.
        Lcg48 probe = start;
        if (probe.nextFloat() < 0.42f)
        {
            ++responses;
            EXPECT_EQ(trap.chooseDevelopmentOp(profile, rng, true, false), DevelopmentOp::CallResponse);
            EXPECT_EQ(drawsBetween(start, rng), 1);
        }
        // Country and the default strategy choose alike from the same stream.
        const auto country = builtinGenreProfile("country");
        for (bool response : { false, true })
        {
            Lcg48 a(seed), b(seed);
            EXPECT_EQ(strategyForGenre("country").chooseDevelopmentOp(country, a, response, false),
                      strategyForGenre("generic").chooseDevelopmentOp(country, b, response, false));
            EXPECT_EQ(a.getState(), b.getState());
        }
    }
    // Without this the response check could pass by not having run for a single seed.
    EXPECT_GT(responses, 0);
}

// The fall-through of the R&B and hip-hop tables draws the response chance once more.
TEST(CompositionStrategy, fallThroughRepeatsTheResponseDraw)
{
    resetComposerSwitchesForTesting();
    auto profile = builtinGenreProfile("rnb");
    for (uint64_t n = 1; n <= 500; ++n)
    {
        const uint64_t seed = n * 0x9E3779B9ull; // spread: neighbouring small seeds start alike
        Lcg48 probe(seed);
        const float f = probe.nextFloat();
        // The declarators are evaluated from left to right, so d1, d2 and d3 are the second, third
        // and fourth draws of the stream.
        const float d1 = probe.nextFloat(), d2 = probe.nextFloat(), d3 = probe.nextFloat();
        // A seed is useful only if the four earlier chances all miss; a hit on one of them would
        // end the choice before the fall-through.
        if (f < 0.40f || d1 < 0.35f || d2 < 0.5f || d3 < 0.45f)
            continue;
        // The fifth draw is held against the answer probability plus 0.1, kept within 0.35 to
        // 0.75. A probability of 0.2 would give 0.3 and be raised to 0.35, while 0.5 would give
        // 0.6.
        if (!(probe.nextFloat() < std::clamp(profile.arrangement.answerProb + 0.1f, 0.35f, 0.75f)))
            continue;
        Lcg48 rng(seed);
        EXPECT_EQ(strategyForGenre("rnb").chooseDevelopmentOp(profile, rng, true, false), DevelopmentOp::CallResponse);
        // Five draws are the four misses plus the repeated response chance. One matching seed is
        // enough, so the test returns here and the failure after the loop means that none was
        // found.
        EXPECT_EQ(drawsBetween(Lcg48(seed), rng), 5);
        return;
    }
    FAIL() << "no seed reached the fall-through";
}

TEST(CompositionStrategy, goldenMotifDocumentIsReproducedExactly)
{
    resetComposerSwitchesForTesting();
    const auto golden = juce::File(ZARVIK_SOURCE_DIR).getChildFile("tests/golden/line-motifs.txt");
    ASSERT_TRUE(golden.existsAsFile()) << "make it with: zarvik-dev motifs --write-golden tests/golden/line-motifs.txt";
    juce::StringArray actual, expected;
    actual.addLines(motifGoldenDocument());
    expected.addLines(golden.loadFileAsString());
    // Going line by line stops at the first difference and names it, counting from 0. The shorter
    // length bounds the loop, so a missing or extra tail is left to the size check.
    for (int i = 0; i < std::min(actual.size(), expected.size()); ++i)
        ASSERT_EQ(actual[i], expected[i]) << "line " << i;
    ASSERT_EQ(actual.size(), expected.size());
    // Splitting into lines drops the line endings, so the raw texts are compared as well. The
    // document is also generated a second time here, which would expose state carried over from
    // the first run.
    EXPECT_EQ(motifGoldenDocument(), golden.loadFileAsString());
}

// The line engine's development step for one slot: a preset wins and a statement repeats, both
// without a draw; any other role asks the strategy, telling it whether the slot answers or
// closes. A sequence steps by the slot's own step, else by one derived from its start bar.
TEST(CompositionStrategy, slotsTakeTheirPresetOrTheStrategysOpAndASequenceStep)
{
    resetComposerSwitchesForTesting();
    using Op = DevelopmentOp;
    using Role = PhraseRole;
    struct Case
    {
        Role role;
        Op preset;
        int startBar, sequenceStep;
        bool asksStrategy, isResponse, isCadence;
    };
    // ExactRepeat counts as no preset for roles other than Statement, which is why those rows ask
    // the strategy. A Statement with ExactRepeat is taken as it stands.
    const Case cases[] = {
        { Role::Statement, Op::ExactRepeat, 0, 0, false, false, false },
        { Role::Statement, Op::Sequence, 4, 0, false, false, false },
        { Role::Lift, Op::Sequence, 4, 1, false, false, false },
        { Role::Cadence, Op::TensionCadence, 6, 0, false, false, false },
        { Role::Response, Op::Contraction, 2, 0, false, false, false },
        { Role::Response, Op::ExactRepeat, 2, 0, true, true, false },
        { Role::Cadence, Op::ExactRepeat, 6, 0, true, false, true },
        { Role::Lift, Op::ExactRepeat, 4, 0, true, false, false },
        { Role::Pickup, Op::ExactRepeat, 3, 0, true, false, false },
    };
    for (const char* genre : { "trap", "ukdrill", "hiphop", "generic" })
    {
        const auto& strategy = strategyForGenre(genre);
        const auto profile = builtinGenreProfile(genre);
        for (const auto& c : cases)
            for (uint64_t seed = 1; seed <= 20; ++seed)
            {
                const PhraseSlot slot(c.startBar, 2, c.role, 'A', c.preset, 1.0f);
                // Both generators start from the same seed: one goes through the slot function,
                // the other straight to the strategy with the flags the slot should have produced.
                Lcg48 rng(seed), asked(seed);
                const Lcg48 start = rng;
                const auto op = slotDevelopmentOp(strategy, slot, profile, rng);
                const auto expected
                    = c.asksStrategy ? strategy.chooseDevelopmentOp(profile, asked, c.isResponse, c.isCadence) : c.preset;
                EXPECT_EQ(op, expected) << genre << " " << phraseRoleName(c.role) << " " << seed;
                // When the strategy is not asked, the state must equal the starting state, which
                // proves that a preset costs no draw.
                EXPECT_EQ(rng.getState(), c.asksStrategy ? asked.getState() : start.getState())
                    << genre << " " << phraseRoleName(c.role) << " " << seed;
            }
    }

    struct StepCase
    {
        Op op;
        int startBar, sequenceStep, step;
    };
    // With no step of its own, a slot gets its start bar halved and taken modulo 3: bar 4 gives 2,
    // bar 6 gives 0, and bar 11 gives 5 modulo 3, which is 2. A non-zero own step wins, also when
    // negative. Operations other than Sequence yield 0 even if the slot carries a step.
    const StepCase steps[] = {
        { Op::Sequence, 0, 0, 0 },  { Op::Sequence, 1, 0, 0 },  { Op::Sequence, 2, 0, 1 },
        { Op::Sequence, 3, 0, 1 },  { Op::Sequence, 4, 0, 2 },  { Op::Sequence, 5, 0, 2 },
        { Op::Sequence, 6, 0, 0 },  { Op::Sequence, 11, 0, 2 }, { Op::Sequence, 4, 1, 1 },
        { Op::Sequence, 0, -1, -1 }, { Op::DiatonicTranspose, 4, 0, 0 }, { Op::ExactRepeat, 4, 1, 0 },
        { Op::MelodicVariation, 2, 2, 0 },
    };
    for (const auto& c : steps)
    {
        PhraseSlot slot(c.startBar, 2, PhraseRole::Lift, 'A', c.op, 1.0f);
        slot.sequenceStep = c.sequenceStep;
        EXPECT_EQ(slotSequenceStep(slot, c.op), c.step)
            << developmentOpName(c.op) << " at bar " << c.startBar << " step " << c.sequenceStep;
    }
}
