/*
 * Checks how a motif is developed into a variant. A budget says for each operation and genre what
 * may change and how similar the result must stay; developmentOpTag applies the operation and
 * marks it in the contour or cell text; developMotif does both and returns the plain copy when the
 * result is too far from its source. The tests read those texts to see which path ran, and seed
 * their generators so that each result can be repeated.
 */
#include "composition/MotifDevelopment.h"
#include "MotifEngineTestSupport.h"

#include "core/ComposerSwitches.h"

#include <gtest/gtest.h>

namespace
{
using Op = DevelopmentOp;

GenreProfile profileNamed(const char* id)
{
    GenreProfile p;
    p.name = id;
    return p;
}

// Five notes, the third a rest. No contour or cell is set, so the texts expected below build on
// the defaults "arch" and "cell-a".
const Motif hook = motifOf({ { 0, 2, 0, 0.95f }, { 3, 2, 2, 0.78f }, { 7, 1, 0, 0.0f, true }, { 9, 2, 0, 0.88f },
                             { 13, 2, 3, 0.70f } });
} // namespace

TEST(MotifDevelopment, budgetsDescribeTheirGenreAndOp)
{
    resetComposerSwitchesForTesting();
    struct Case
    {
        Op op;
        const char* genre;
        bool phaseA;
        const char* text;
    };
    // The two hiphop call-response rows show the switch at work: with phase A on, contour may no
    // longer change and the minimum rises from 0.55 to 0.64. In the last row the operation value
    // gets no tag and allows no change, yet the genre's name and minimum are still given.
    const Case cases[] = {
        { Op::RhythmicVariation, "trap", true, "trap-hook/rvar{rhythm+length}/min=0.58" },
        { Op::ExactRepeat, "country", true, "default/exact{}/min=0.50" },
        { Op::CallResponse, "hiphop", true, "hh-phase-a/resp{pitch+cadence}/min=0.64" },
        { Op::CallResponse, "hiphop", false, "hh-broad/resp{pitch+contour+cadence}/min=0.55" },
        { Op::Fragmentation, "hiphop", true, "hh-phase-a/frag{rhythm+length}/min=0.64" },
        { Op::Sequence, "drill", true, "drill-sparse/seq{pitch+contour}/min=0.55" },
        { Op::TensionCadence, "rnb", true, "rnb-lyric/cad{pitch+cadence}/min=0.58" },
        { Op::OctaveDisplace, "house", true, "default/oct{register}/min=0.52" },
        { static_cast<Op>(14), "boombap", true, "boombap-chop{}/min=0.55" },
    };
    for (const auto& c : cases)
    {
        composerSwitches().phaseAEnabled = c.phaseA;
        EXPECT_EQ(opBudgetTag(c.op, c.genre).describe(), c.text);
    }
    // The loop leaves the switch at its last value, so it is reset before the lookups that follow.
    resetComposerSwitchesForTesting();
    EXPECT_FLOAT_EQ(genreMinSimilarity("ukdrill"), 0.55f);
    const auto b = opBudgetTag(Op::Extension, "trap");
    EXPECT_TRUE(b.changes(1) && b.changes(3));
    // The texts above use six words for what may change, so 6 and -1 lie outside the range and
    // must answer false.
    EXPECT_FALSE(b.changes(0) || b.changes(6) || b.changes(-1));
}

TEST(MotifDevelopment, operationsTagAndReshapeTheMotif)
{
    struct Case
    {
        Op op;
        int step;
        const char* contour;
        const char* cell;
        size_t notes;
    };
    // Only the sequence rows use the step, which shows up in the contour with its sign.
    // Contraction keeps all five notes because it turns one into a rest and does not remove it.
    const Case cases[] = {
        { Op::ExactRepeat, 0, "arch", "cell-a", 5 },    { Op::Sequence, -1, "arch/seq-1", "cell-a", 5 },
        { Op::Sequence, 2, "arch/seq2", "cell-a", 5 },  { Op::OctaveDisplace, 0, "arch/oct", "cell-a", 5 },
        { Op::Extension, 0, "arch", "cell-a/ext", 6 },  { Op::Contraction, 0, "arch", "cell-a/con", 5 },
        { Op::Fragmentation, 0, "arch/frag", "cell-a/frag", 2 }, { Op::TensionCadence, 0, "arch/cad", "cell-a", 5 },
        { Op::RhythmicVariation, 0, "arch", "cell-a/rvar", 5 },  { Op::MelodicVariation, 0, "arch/mvar", "cell-a", 5 },
    };
    for (const auto& c : cases)
    {
        // A new generator for each row keeps the results independent of the order of the table.
        Lcg48 rng(21);
        const auto m = developmentOpTag(hook, c.op, "trap", rng, c.step);
        EXPECT_EQ(m.contour, c.contour) << static_cast<int>(c.op);
        EXPECT_EQ(m.cell, c.cell) << static_cast<int>(c.op);
        EXPECT_EQ(m.notes.size(), c.notes) << static_cast<int>(c.op);
    }

    Lcg48 rng(4);
    const auto diat = developmentOpTag(hook, Op::DiatonicTranspose, "trap", rng, 0);
    EXPECT_TRUE(diat.contour == "arch/diat2" || diat.contour == "arch/diat-2") << diat.contour;
    // With a step of 0 the direction is drawn. The second note has degree 2, so it must end on 4
    // or on 0, in agreement with the tag.
    const int t = diat.contour.endsWith("-2") ? -2 : 2;
    EXPECT_EQ(diat.notes[1].degree, 2 + t);

    const auto eight = motifOf({ { 0, 1, 0, 0.9f }, { 2, 1, 1, 0.5f }, { 4, 1, 2, 0.5f }, { 6, 1, 3, 0.5f },
                                 { 8, 1, 4, 0.5f }, { 10, 1, 0, 0.0f, true }, { 12, 1, 1, 0.5f }, { 14, 1, 0, 0.9f } });
    // Eight notes are cut to four, where the five-note hook above was cut to two.
    EXPECT_EQ(developmentOpTag(eight, Op::Fragmentation, "trap", rng, 0).notes.size(), 4u);

    // The cadence ends on the root, held and accented, after a step above it.
    const auto cad = developmentOpTag(hook, Op::TensionCadence, "trap", rng, 0);
    // In the hook these two notes had degrees 0 and 3, so both are rewritten, and the last one
    // grows from length 2 to 3.
    EXPECT_EQ(cad.notes[3].degree, 1);
    EXPECT_EQ(cad.notes[4].degree, 0);
    EXPECT_EQ(cad.notes[4].length, 3);
    EXPECT_FLOAT_EQ(cad.notes[4].velocity, 0.95f);

    // Contraction rests the latest soft note before the last.
    const auto con = developmentOpTag(hook, Op::Contraction, "trap", rng, 0);
    // The note before the last has velocity 0.88 and is not soft enough, and the third is already
    // a rest, so the choice falls on the second with 0.78.
    EXPECT_TRUE(con.notes[1].rest);
    EXPECT_FALSE(con.notes[3].rest);
}

// Every response variant on a motif of zero or one sounding note stays inside the list.
TEST(MotifDevelopment, responsesOfTinyMotifsStayInBounds)
{
    // No notes, one sounding note, and one rest: the three inputs where code that looks for a last
    // or second sounding note could run off the list.
    const Motif tiny[] = { Motif {}, motifOf({ { 4, 2, 3, 0.7f } }), motifOf({ { 4, 2, 0, 0.0f, true } }) };
    // The response variant is drawn, so many seeds are needed to reach the different ones.
    for (const auto& m : tiny)
        for (uint64_t seed = 1; seed <= 60; ++seed)
        {
            Lcg48 rng(seed);
            const auto r = developmentOpTag(m, Op::CallResponse, "trap", rng, 0);
            EXPECT_LE(r.notes.size(), m.notes.size() + 1);
            if (r.contour.endsWith("/resp-open"))
            {
                // This text shows onsets, lengths and rests but no degrees. That is why the degree
                // gets its own loop below.
                EXPECT_EQ(motifNotesText(r), motifNotesText(m));
            }
            Lcg48 cadRng(seed);
            EXPECT_EQ(developmentOpTag(m, Op::TensionCadence, "trap", cadRng, 0).notes.size(), m.notes.size());
        }
    // The one-note motif under the open response keeps its degree (h = 1 leaves nothing to change).
    for (uint64_t seed = 1; seed <= 60; ++seed)
    {
        Lcg48 rng(seed);
        const auto r = developmentOpTag(tiny[1], Op::CallResponse, "trap", rng, 0);
        if (r.contour == "arch/resp-open")
        {
            EXPECT_EQ(r.notes[0].degree, 3);
        }
    }
}

TEST(MotifDevelopment, lowSimilarityFallsBackToASaferVariant)
{
    resetComposerSwitchesForTesting();
    // Phase-A hip-hop asks 0.64. An octave move of a one-note motif changes its only degree and
    // so its start, which leaves 0.62: below the minimum exactly when the note moved (the
    // operation's first draw, p = 0.7), and then the plain copy is taken. Trap asks 0.58, which
    // the same move of a two-note motif keeps (0.64); an extension only lengthens, and what is
    // never replaced is never replaced.
    enum class Fallback
    {
        never,
        whenMoved
    };
    struct Case
    {
        Op op;
        const char* genre;
        Motif source;
        Fallback fallback;
    };
    const auto one = motifOf({ { 0, 2, 1, 0.6f } });
    const auto two = motifOf({ { 0, 2, 1, 0.6f }, { 4, 2, 2, 0.6f } });
    const Case cases[] = {
        { Op::OctaveDisplace, "hiphop", one, Fallback::whenMoved }, { Op::OctaveDisplace, "trap", two, Fallback::never },
        { Op::Extension, "hiphop", one, Fallback::never },          { Op::ExactRepeat, "hiphop", one, Fallback::never },
        { Op::TensionCadence, "hiphop", one, Fallback::never },
    };
    for (const auto& c : cases)
    {
        int fallbacks = 0;
        for (uint64_t seed = 1; seed <= 40; ++seed)
        {
            Lcg48 rng(seed);
            // A second generator with the same seed foretells the first draw of the operation
            // without using up the one passed in. It only works while that draw stays first.
            Lcg48 probe(seed);
            const bool moved = probe.nextFloat() < 0.7f;
            FingerprintMatch match;
            juce::String text;
            const auto dev = developMotif(c.source, c.op, profileNamed(c.genre), rng, 0, &match, &text);
            const bool fellBack = text.endsWith("/fallback");
            EXPECT_EQ(fellBack, c.fallback == Fallback::whenMoved && moved) << text << " seed " << seed;
            if (fellBack)
            {
                ++fallbacks;
                EXPECT_EQ(motifNotesText(dev), motifNotesText(c.source));
                EXPECT_EQ(dev.contour, c.source.contour);
                // The match describes the motif that is returned, not the rejected one, so a
                // fallback reports full similarity.
                EXPECT_FLOAT_EQ(match.similarity, 1.0f);
            }
            EXPECT_EQ(match.similarity, motifSimilarity(c.source, dev).similarity);
        }
        // Guards against a table row that passes without a fallback ever having happened.
        EXPECT_EQ(fallbacks > 0, c.fallback == Fallback::whenMoved) << c.genre << " op " << (int) c.op;
    }

    // The plain copy keeps the degree the move would have changed.
    int fallbacks = 0;
    for (uint64_t seed = 1; seed <= 40; ++seed)
    {
        Lcg48 rng(seed * 0x9E3779B9ull);
        juce::String text;
        // The match pointer may be null when the caller does not need the scores.
        const auto dev = developMotif(one, Op::OctaveDisplace, profileNamed("hiphop"), rng, 0, nullptr, &text);
        // Degree 1 is right on both paths: either the note was not moved, or the move was
        // rejected. The note text could not show this, as it leaves degrees out.
        EXPECT_EQ(dev.notes[0].degree, 1) << "an octave move below the minimum was kept";
        fallbacks += text == "hh-phase-a/oct{register}/min=0.64/fallback" ? 1 : 0;
    }
    EXPECT_GT(fallbacks, 0);
}
