/*
 * Checks the harmony built from a groove, its genre and its style, and the pitch choice made on
 * top of it. Building the context fixes scale, register and leap limit and prepares chord and
 * scale tones per bar; a tick then selects its bar, and choosePitch picks a note near a target.
 * The small helpers for folding, nearest pitch and leap limiting are tested alone as well.
 * Generators are copied before use, so draws can be counted or looked at in advance.
 */
#include "composition/HarmonyContext.h"
#include "MotifEngineTestSupport.h"

#include <gtest/gtest.h>

namespace
{
HarmonyContext cMajor(int low = 55, int high = 79)
{
    GrooveStyle g;
    g.rootNote = 0;
    g.scaleName = "Major";
    g.isMinor = false;
    // Degrees count from 0, so this is the first, fourth, fifth and first chord again.
    g.progressionDegrees = { 0, 3, 4, 0 };
    g.registerLow = low;
    g.registerHigh = high;
    return buildHarmonyContext(g, GenreProfile {}, StyleProfile {});
}
} // namespace

TEST(HarmonyContext, maxLeapFollowsTheLeapBias)
{
    struct Case
    {
        float leapBias;
        bool darkNight;
        int maxLeap;
    };
    // The limits fit 3 + 9 times the bias, rounded: 0.5 gives 7.5 and so 8, while 0.25 gives 5.25
    // and so 5. Dark night caps the limit at 5 but does not raise a smaller one, as the row with 3
    // shows.
    const Case cases[] = { { 0.5f, false, 8 }, { 0.0f, false, 3 }, { 1.0f, false, 12 }, { 0.5f, true, 5 },
                           { 1.0f, true, 5 },  { 0.0f, true, 3 },  { 0.25f, false, 5 } };
    for (const auto& c : cases)
    {
        GrooveStyle g;
        g.darkNight = c.darkNight;
        GenreProfile p;
        p.melody.leapBias = c.leapBias;
        p.melody.chromatic = 0.2f;
        const auto h = buildHarmonyContext(g, p, StyleProfile {});
        EXPECT_EQ(h.maxLeap, c.maxLeap) << c.leapBias << " " << c.darkNight;
        EXPECT_FLOAT_EQ(h.chromatic, c.darkNight ? 0.1f : 0.2f);
        if (c.darkNight)
        {
            EXPECT_GE(h.registerLow, 55);
            EXPECT_LE(h.registerHigh, 74);
        }
    }
}

// Without a scale name the style's kind decides; a kind outside the table is natural minor.
TEST(HarmonyContext, scaleKindOutsideTheTableReadsAsNaturalMinor)
{
    struct Case
    {
        int kind;
        ScaleKind scale;
        const char* name;
    };
    // The table ends at 7, so 8 is the first kind past it; a negative kind falls back in the same
    // way.
    const Case cases[] = { { 12, ScaleKind::NaturalMinor, "Minor" },
                           { -1, ScaleKind::NaturalMinor, "Minor" },
                           { 8, ScaleKind::NaturalMinor, "Minor" },
                           { 7, ScaleKind::Lydian, "Lydian" },
                           { 3, ScaleKind::Phrygian, "Phrygian" } };
    for (const auto& c : cases)
    {
        GrooveStyle groove;
        groove.scaleName = {};
        StyleProfile style;
        style.scaleKind = c.kind;
        const auto h = buildHarmonyContext(groove, GenreProfile {}, style);
        EXPECT_EQ(h.scale, c.scale) << c.kind;
        EXPECT_EQ(h.scaleName, c.name) << c.kind;
        EXPECT_EQ(h.barChords.front().scale, c.scale) << c.kind;
    }
}

TEST(HarmonyContext, chordTonesFillTheWindowInOctaveOrder)
{
    const auto h = cMajor();
    ASSERT_EQ(h.barChords.size(), 8u);
    const auto& bar0 = h.barChords[0];
    // The tones reach a little past the register of 55 to 79, from 52 up to 84. B is among them
    // (59, 71, 83), so the chord includes its seventh. The centre checked below is (55 + 79) / 2 =
    // 67.
    EXPECT_EQ(bar0.chordTones, (std::vector<int> { 52, 55, 59, 60, 64, 67, 71, 72, 76, 79, 83, 84 }));
    EXPECT_EQ(bar0.scaleTones.front(), 50);
    EXPECT_EQ(bar0.scaleTones.back(), 84);
    EXPECT_EQ(bar0.centrePitch, 67);
    // Membership goes by pitch class and not by the list: 48 counts as a chord tone although the
    // list starts at 52.
    EXPECT_TRUE(bar0.isChordTone(48) && bar0.isScaleTone(62) && !bar0.isScaleTone(61));
    EXPECT_EQ(h.barChords[1].chordDegree, 3);

    // A window above every octave the chord is built in holds no chord tone.
    const auto high = cMajor(120, 127);
    // One fallback pitch keeps the list from being empty, so a nearest-tone search still has
    // something to find.
    EXPECT_EQ(high.barChords[0].chordTones, std::vector<int> { 60 });
}

TEST(HarmonyContext, harmonyAtATick)
{
    const auto h = cMajor();
    struct Case
    {
        int tick, bar, tickInBar;
        bool strong;
        int chordDegree;
    };
    // A bar is 3840 ticks, and its start and middle are strong. The bar index is held within 0 to
    // 7 but the remainder is not wrapped: 8 * 3840 + 480 = 31200 lands in bar 7 at 31200 - 26880 =
    // 4320, and -100 stays -100 in bar 0.
    const Case cases[] = { { 1920, 0, 1920, true, 0 },   { 240, 0, 240, false, 0 },    { 0, 0, 0, true, 0 },
                           { 3840, 1, 0, true, 3 },      { -100, 0, -100, true, 0 },   { 8 * 3840 + 480, 7, 4320, false, 0 } };
    for (const auto& c : cases)
    {
        const auto chord = h.harmonyAt(c.tick);
        EXPECT_EQ(chord.bar, c.bar) << c.tick;
        EXPECT_EQ(chord.tickInBar, c.tickInBar) << c.tick;
        EXPECT_EQ(chord.strong, c.strong) << c.tick;
        EXPECT_EQ(chord.chordDegree, c.chordDegree) << c.tick;
    }
}

TEST(HarmonyContext, foldingMovesByOctavesTowardsTheRegister)
{
    struct Case
    {
        int low, high, pitch, folded;
    };
    // The pitch is first held within 0 to 127: -5 becomes 0 and climbs to 60, where -5 itself
    // would have reached 55. Likewise 200 becomes 127 and comes down to 79. In a register narrower
    // than an octave the result may lie outside, as 70 goes to 58 for 60 to 64.
    const Case cases[] = { { 55, 79, 30, 66 }, { 55, 79, 100, 76 }, { 60, 64, 70, 58 }, { 55, 79, -5, 60 },
                           { 55, 79, 200, 79 }, { 55, 79, 60, 60 } };
    for (const auto& c : cases)
        EXPECT_EQ(cMajor(c.low, c.high).foldIntoRegister(c.pitch), c.folded) << c.pitch;

    // With no candidates the target itself is returned, held to 127.
    EXPECT_EQ(nearestPitch({}, 140), 127);
    EXPECT_EQ(nearestPitch({ 58, 62 }, 60), 58); // a tie goes to the earlier member
    EXPECT_EQ(limitLeap(60, 72, 5), 65);
    EXPECT_EQ(limitLeap(60, 50, 5), 55);
    // A previous pitch of 0 means there is none, so the leap is not limited.
    EXPECT_EQ(limitLeap(0, 90, 5), 90);
    EXPECT_EQ(isAccentStep(8, 0.3f), true);
    EXPECT_EQ(isAccentStep(8, 0.5f), false);
    EXPECT_EQ(isAccentStep(-16, 0.5f), true);
}

TEST(HarmonyContext, choosePitchOnStrongAndWeakSteps)
{
    auto h = cMajor();
    // Chromatic and tension are set to zero to rule out those choices, leaving chord and scale
    // tones.
    h.chromatic = 0.0f;
    h.tension = 0.0f;
    h.maxLeap = 5;
    auto chord = h.harmonyAt(0);

    // Strong, no tension allowed: the nearest chord tone and not a single draw.
    Lcg48 rng(77);
    const Lcg48 start = rng;
    // 60 and 64 are both 2 away from 62, and the earlier one in the list wins.
    const auto strong = choosePitch(h, chord, 62, -1, false, rng);
    EXPECT_EQ(strong.pitch, 60);
    EXPECT_EQ(strong.role, NoteRole::ChordTone);
    EXPECT_EQ(drawsBetween(start, rng), 0);

    // A leap past maxLeap: the nearest chord tone 71 is still too far from 60, so 65.
    BarHarmony g7 = chord;
    g7.chordTones = { 55, 59, 62, 65, 67, 71, 74, 77 };
    // 60 + 5 = 65 happens to be in this chord's list as well, so the limited note still reports
    // the chord tone role.
    const auto limited = choosePitch(h, g7, 72, 60, false, rng);
    EXPECT_EQ(limited.pitch, 65);
    EXPECT_EQ(limited.role, NoteRole::ChordTone);

    // Weak step, no chromatic, a draw in 0.22..0.4 and no previous pitch: the nearest scale tone.
    auto weak = h.harmonyAt(240);
    int checked = 0;
    for (uint64_t n = 1; n <= 200 && checked < 5; ++n)
    {
        Lcg48 probe(n * 0x9E3779B9ull);
        // The draw is taken from a copy, so probe is still at the start of its stream when
        // choosePitch uses it.
        const float u = Lcg48(probe).nextFloat();
        if (u < 0.22f || u >= 0.4f)
            continue;
        ++checked;
        // 61 lies between the scale tones 60 and 62, and the tie again goes to the lower one. The
        // previous pitch 0 switches the leap limit off.
        const auto pick = choosePitch(h, weak, 61, 0, false, probe);
        EXPECT_EQ(pick.role, NoteRole::ScaleTone);
        EXPECT_EQ(pick.pitch, 60);
    }
    // Seeds outside the range are skipped, so this makes sure that at least one pick was really
    // checked.
    EXPECT_GT(checked, 0);
}
