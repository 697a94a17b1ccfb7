/*
 * Checks the motif type and the two things derived from it: a fingerprint, which sums up the
 * sounding notes, and a similarity score between two motifs. The expected values are worked out by
 * hand from short note lists, with rests mixed in because they count in some features and not in
 * others.
 */
#include "composition/Motif.h"
#include "MotifEngineTestSupport.h"

#include <gtest/gtest.h>

TEST(Motif, describeAndNoteTextsNameEveryNote)
{
    auto m = motifOf({ { 0, 2, 0, 0.9f }, { 4, 2, 0, 0.0f, true }, { 8, 2, 2, 0.8f }, { 12, 0, 3, 0.7f } });
    m.cell = "trp-rf-0";
    m.addNote(14, 1, 0, 0.6f, false);
    // The count of 5 includes the rest.
    EXPECT_EQ(m.describe(), "trp-rf-0 bars=1 n=5");
    EXPECT_EQ(m.notes[3].length, 1); // a length of 0 is stored as 1
    EXPECT_EQ(motifNotesText(m), "s0:2,r4:2,s8:2,s12:1,s14:1");
    EXPECT_EQ(motifNotesText(Motif {}), "");
}

TEST(Motif, fingerprintFeaturesOfSoundingNotes)
{
    struct Case
    {
        Motif motif;
        std::vector<int> anchors, intervals, signs;
        const char* runs;
        float restRatio;
    };
    // In the second row the rest is skipped before anything is counted: anchors number the three
    // sounding notes 0 to 2, and the two notes of degree 0 form one run across it. Only the rest
    // ratio sees it, as 1 of 4.
    const Case cases[] = {
        { motifOf({ { 0, 1, 3, 0.7f }, { 2, 1, 1, 0.9f }, { 4, 1, 4, 0.6f }, { 6, 1, 6, 0.6f } }),
          { 0, 1, 2, 3 }, { -2, 3, 2 }, { -1, 1, 1 }, "3x1,1x1,4x1,6x1", 0.0f },
        { motifOf({ { 0, 1, 0, 0.5f }, { 2, 1, 0, 0.5f, true }, { 4, 1, 0, 0.5f }, { 6, 1, 2, 0.5f } }),
          { 0, 1, 2 }, { 0, 2 }, { 0, 1 }, "0x2,2x1", 0.25f },
        { motifOf({ { 0, 1, 0, 0.0f, true }, { 4, 1, 0, 0.0f, true } }), {}, {}, {}, "-", 1.0f },
        { motifOf({ { 0, 1, 5, 0.5f } }), { 0 }, {}, {}, "5x1", 0.0f },
    };
    for (const auto& c : cases)
    {
        const MotifFingerprint fp(c.motif);
        EXPECT_EQ(fp.anchors, c.anchors) << fp.notesText;
        EXPECT_EQ(fp.intervals, c.intervals) << fp.notesText;
        EXPECT_EQ(fp.contourSigns, c.signs) << fp.notesText;
        EXPECT_EQ(fp.degreeRuns, c.runs) << fp.notesText;
        EXPECT_FLOAT_EQ(fp.restRatio, c.restRatio) << fp.notesText;
        EXPECT_EQ(fingerprintAnchors(c.motif), c.anchors);
    }
}

TEST(Motif, idIsTheContourAndAHashOfTheNotes)
{
    auto a = motifOf({ { 0, 2, 0, 0.9f }, { 4, 2, 2, 0.8f } });
    auto b = a;
    b.contour = "trap-hook";
    const MotifFingerprint fa(a), fb(b);
    EXPECT_TRUE(fa.id.startsWith("arch#"));
    EXPECT_TRUE(fb.id.startsWith("trap-hook#"));
    // The two motifs have the same notes, so only the part before the "#" may differ.
    EXPECT_EQ(fa.id.fromFirstOccurrenceOf("#", false, false), fb.id.fromFirstOccurrenceOf("#", false, false));
    // Hash over (degree + 50 + onset): 50, then 56; the low 16 bits in hex.
    uint32_t h = 2166136261u;
    // The second note gives 2 + 50 + 4 = 56. Length and velocity do not enter, so motifs differing
    // only in those share an id.
    for (uint32_t v : { 50u, 56u })
        h = (h ^ v) * 16777619u;
    EXPECT_EQ(fa.id, "arch#" + juce::String::toHexString((int) (h % 65536u)));
}

TEST(Motif, similarityScoresAgreeInBothOrders)
{
    const auto a = motifOf({ { 0, 2, 0, 0.9f }, { 4, 2, 2, 0.8f }, { 8, 2, 4, 0.7f } });
    const auto b = motifOf({ { 0, 2, 0, 0.9f }, { 5, 2, 1, 0.8f } });
    const auto rests = motifOf({ { 0, 2, 0, 0.0f, true } });

    const auto empty = motifSimilarity(Motif {}, Motif {});
    for (float v : { empty.degreeMatch, empty.onsetMatch, empty.contourMatch, empty.sameStart, empty.lengthRatio,
                     empty.restMatch, empty.similarity })
        EXPECT_FLOAT_EQ(v, 1.0f);
    EXPECT_FLOAT_EQ(motifSimilarity(a, a).similarity, 1.0f);

    const auto ab = motifSimilarity(a, b);
    const auto ba = motifSimilarity(b, a);
    EXPECT_EQ(ab.similarity, ba.similarity);
    // Of the two degree pairs, 0 and 0 agree while 2 and 1 do not.
    EXPECT_FLOAT_EQ(ab.degreeMatch, 0.5f);
    // Only onset 0 is shared, one of the two in the shorter motif.
    EXPECT_FLOAT_EQ(ab.onsetMatch, 0.5f);
    EXPECT_FLOAT_EQ(ab.contourMatch, 1.0f);
    EXPECT_FLOAT_EQ(ab.lengthRatio, 2.0f / 3.0f);
    EXPECT_FLOAT_EQ(ab.restMatch, 1.0f);
    // The weights add up to 1, and this case comes to about 0.723. The terms are added one by one
    // because the comparison below is exact and float sums depend on the order.
    float expected = 0.22f * 0.5f;
    expected += 0.28f * 0.5f;
    expected += 0.22f;
    expected += 0.10f;
    expected += 0.08f * (2.0f / 3.0f);
    expected += 0.10f;
    EXPECT_EQ(ab.similarity, expected);

    // All rests: nothing sounding to disagree with.
    const auto r = motifSimilarity(rests, a);
    EXPECT_FLOAT_EQ(r.degreeMatch, 1.0f);
    EXPECT_FLOAT_EQ(r.sameStart, 1.0f);
    EXPECT_FLOAT_EQ(r.onsetMatch, 1.0f);
    EXPECT_FLOAT_EQ(r.contourMatch, 1.0f);
    // The ratio counts sounding notes, so it is 0 of 3 and not 1 of 3.
    EXPECT_FLOAT_EQ(r.lengthRatio, 0.0f);
    EXPECT_FLOAT_EQ(r.restMatch, 0.0f);
}
