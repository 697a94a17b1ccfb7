/*
 * Checks how a first motif is built: which builder a genre gets, what a second bar may contain,
 * how dark grooves limit the melody, and what the single tables of cells and figures return. Most
 * tests run many seeds and check rules that must hold whatever is drawn, using the cell and
 * contour texts to tell which path was taken. The composer switches are shared, so tests that go
 * through genre choice with fixed expectations reset them first.
 */
#include "composition/MotifBuilding.h"
#include "MotifEngineTestSupport.h"

#include "core/ComposerSwitches.h"

#include <gtest/gtest.h>

namespace
{
GenreProfile profileFor(const char* id, bool rhythmFirst)
{
    auto p = builtinGenreProfile(id);
    // The builder chooses by name, so the id is written over whatever name the built-in profile
    // carries.
    p.name = id;
    p.melody.rhythmFirstMotif = rhythmFirst;
    return p;
}

GrooveStyle plainGroove(bool darkNight = false)
{
    GrooveStyle g;
    // The middle value of 0.5 is the base for most tests; the shading test raises it to 0.8.
    g.darkness = 0.5f;
    g.energy = 0.6f;
    g.darkNight = darkNight;
    return g;
}
} // namespace

TEST(MotifBuilding, genreChoosesTheBuilder)
{
    resetComposerSwitchesForTesting();
    struct Case
    {
        const char* genre;
        bool rhythmFirst;
        bool darkNight;
        const char* cellPrefix;
        const char* contourPrefix; // before shading
    };
    // Boombap gets a rhythm cell even with the rhythm-first flag off, while trap falls back to a
    // figure. Rows with an empty contour prefix check the cell alone, since every text starts with
    // an empty one.
    const Case cases[] = {
        { "trap", true, false, "trp-rf-", "trap-hook" },
        { "ukdrill", true, false, "ukd-rf-", "ukdrill-rhythm" },
        { "trap", false, false, "g", "" },
        { "boombap", false, false, "rf-", "rhythm-first/boombap" },
        { "drill", true, false, "rf-", "drill-rhythm" },
        { "generic", true, true, "rf-", "rhythm-first/dark" },
        { "rnb", false, false, "g", "" },
    };
    for (const auto& c : cases)
        for (uint64_t seed = 1; seed <= 40; ++seed)
        {
            Lcg48 rng(seed);
            const auto m = buildMotifForGenre(profileFor(c.genre, c.rhythmFirst), plainGroove(c.darkNight), rng);
            EXPECT_TRUE(m.cell.startsWith(c.cellPrefix)) << c.genre << " " << m.cell;
            EXPECT_TRUE(m.contour.startsWith(c.contourPrefix)) << c.genre << " " << m.contour;
            if (juce::String(c.genre) == "generic")
            {
                // The prefix check above would also accept extra text after the name. This one
                // demands that nothing was appended.
                EXPECT_EQ(m.contour, "rhythm-first/dark");
            }
            if (juce::String(c.genre) == "trap" && !c.rhythmFirst)
            {
                // Reads the digits after the "g" and stops at the first other character, so a tag
                // added behind the number does not disturb it.
                const int figure = m.cell.substring(1).getIntValue();
                EXPECT_TRUE(figure == 10 || figure == 2 || figure == 3 || figure == 8 || figure == 9 || figure == 1);
            }
        }
}

TEST(MotifBuilding, secondBarsStayInTheirBounds)
{
    resetComposerSwitchesForTesting();
    struct Case
    {
        const char* genre;
        float repetition, variation;
        const char* tag;
        int low, high;
    };
    // A null tag means that the genre must never get a second bar of either kind, even with
    // repetition and variation both at 0.9.
    const Case cases[] = { { "house", 0.6f, 0.3f, "+ans", -2, 5 }, { "rnb", 0.3f, 0.7f, "+dev", -1, 4 },
                           { "trap", 0.9f, 0.9f, nullptr, 0, 0 },  { "drill", 0.9f, 0.9f, nullptr, 0, 0 } };
    for (const auto& c : cases)
    {
        int found = 0;
        for (uint64_t seed = 1; seed <= 200; ++seed)
        {
            auto p = profileFor(c.genre, false);
            p.melody.repetition = c.repetition;
            p.melody.variation = c.variation;
            Lcg48 rng(seed);
            const auto m = buildMotifForGenre(p, plainGroove(), rng);
            if (c.tag == nullptr)
            {
                EXPECT_FALSE(m.cell.contains("+ans") || m.cell.contains("+dev")) << c.genre;
                continue;
            }
            // The second bar depends on the draw, so seeds without the tag are skipped. The count
            // at the end makes sure that some seeds had it and the bounds were really tested.
            if (!m.cell.contains(c.tag))
                continue;
            ++found;
            EXPECT_EQ(m.bars, 2);
            bool restAt16 = false;
            for (const auto& n : m.notes)
            {
                // A bar has 16 steps, so onsets from 16 on belong to the second bar.
                if (n.onset >= 16 && !n.rest)
                {
                    EXPECT_GE(n.degree, c.low) << c.tag;
                    EXPECT_LE(n.degree, c.high) << c.tag;
                }
                restAt16 = restAt16 || (n.rest && n.onset == 16 && n.length == 2);
            }
            if (juce::String(c.tag) == "+dev")
            {
                EXPECT_TRUE(restAt16);
            }
        }
        if (c.tag != nullptr)
        {
            EXPECT_GT(found, 0) << c.tag;
        }
    }
}

TEST(MotifBuilding, darkShadingCapsDegreesAfterTheFirstNote)
{
    auto p = profileFor("generic", false);
    auto g = plainGroove();
    g.darkness = 0.8f;
    for (uint64_t seed = 1; seed <= 40; ++seed)
    {
        Lcg48 rng(seed);
        const auto m = buildMotifForGenre(p, g, rng);
        ASSERT_FALSE(m.notes.empty());
        for (size_t i = 1; i < m.notes.size(); ++i)
            if (!m.notes[i].rest)
            {
                // If the first note has degree 2, for example, no later sounding note may go above
                // 3.
                EXPECT_LE(m.notes[i].degree, m.notes[0].degree + 1) << m.contour;
            }
        EXPECT_TRUE(m.contour.contains("/dark") || m.contour.contains("descend")) << m.contour;
    }
}

TEST(MotifBuilding, cellsAndFiguresFromTheirTables)
{
    Lcg48 rng(5);
    // The generator is captured by reference, so the second call continues the stream of the
    // first. What is checked must therefore not depend on the draws.
    auto pocket = [&](float restBias) {
        return hipHopPocketMotif(4, 0.0f, restBias, 0.5f, rng, profileFor("generic", true));
    };
    // Kind 4's last step sounds with velocity 0 unless the rest bias is above 0.35.
    const auto keeps = pocket(0.3f);
    ASSERT_EQ(keeps.notes.size(), 5u);
    EXPECT_FALSE(keeps.notes.back().rest);
    EXPECT_EQ(keeps.notes.back().onset, 12);
    EXPECT_FLOAT_EQ(keeps.notes.back().velocity, 0.0f);
    EXPECT_TRUE(pocket(0.4f).notes.back().rest);

    struct LeapCase
    {
        float leapBias;
        int leap;
    };
    // The results fit 4 + (2 x bias - 1) with both halves going to 4: a bias of 0.25 gives 3.5 and
    // 0.75 gives 4.5. Rounding halves up would turn the second into 5.
    for (const auto& c : { LeapCase { 0.25f, 4 }, LeapCase { 0.75f, 4 }, LeapCase { 1.0f, 5 }, LeapCase { 0.0f, 3 } })
        EXPECT_EQ(figureMotif(3, 0.0f, 0.0f, 0.5f, c.leapBias).notes[1].degree, c.leap) << c.leapBias;

    // There is no figure 12. The result has no notes but keeps the default contour, and its cell
    // still shows the number asked for.
    const auto none = figureMotif(12, 0.0f, 0.0f, 0.5f, 0.5f);
    EXPECT_TRUE(none.notes.empty());
    EXPECT_EQ(none.contour, "arch");
    EXPECT_EQ(none.cell, "g12");

    // Syncopation pulls the off-beat eighths of a figure one sixteenth early.
    const auto straight = figureMotif(8, 0.0f, 0.0f, 0.5f, 0.5f);
    const auto pulled = figureMotif(8, 0.6f, 0.0f, 0.5f, 0.5f);
    EXPECT_EQ(straight.notes[1].onset, 2);
    EXPECT_EQ(pulled.notes[1].onset, 1);
    EXPECT_EQ(pulled.contour, "arp-frag");

    Lcg48 trapRng(11);
    const auto hook = trapHookMotif(9, 0.0f, 0.0f, trapRng); // read as the last kind
    EXPECT_EQ(hook.cell, "trp-rf-5");
    EXPECT_EQ(hook.notes.size(), 6u);
    // A negative kind is read as 0, just as 9 was read as 5, so the kind is held to the range 0 to
    // 5.
    EXPECT_EQ(trapHookMotif(-3, 0.0f, 0.0f, trapRng).describe(), "trp-rf-0 bars=1 n=5");
}

TEST(MotifBuilding, figureChoiceFollowsTheGenreRow)
{
    struct Case
    {
        const char* genre;
        bool darkNight;
        std::vector<int> allowed;
    };
    const Case cases[] = { { "country", false, { 5, 2 } }, { "house", false, { 8, 2 } },
                           { "rnb", false, { 1, 0, 6 } },  { "generic", false, { 0 } },
                           { "trap", true, { 7, 6 } },     { "boombap", false, { 7, 0, 4 } } };
    for (const auto& c : cases)
        for (uint64_t seed = 1; seed <= 30; ++seed)
        {
            GrooveStyle g;
            g.darkNight = c.darkNight;
            Lcg48 rng(seed);
            // The copy must be taken before the choice, because the generator advances in place.
            const Lcg48 start = rng;
            const int f = chooseFigure(c.genre, g, rng);
            EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), f), c.allowed.end()) << c.genre << " " << f;
            // One draw is used even for generic, where only figure 0 is possible. What is drawn
            // later from the stream then does not shift with the genre.
            EXPECT_EQ(drawsBetween(start, rng), 1);
        }
}
