/*
 * Checks the arithmetic from scale degrees to MIDI notes and the names that go with it. A kind
 * number selects a list of semitone steps above the root, and scaleDegreeToMidi takes one step
 * from it, moving by whole octaves when the degree lies outside the list. Kind numbers outside 0
 * to 7 are tried as well, because they have to fall back to natural minor instead of failing.
 */
#include "core/Scales.h"

#include <gtest/gtest.h>

#include <vector>

TEST(Scales, degreesBecomeMidiNotesInEveryScaleAndOctave)
{
    struct Case
    {
        int root;
        int kind;
        int degree;
        int octave;
        int expected;
    };
    // The note is root + 12 * octave + step, so root 9 in octave 4 with degree 7 gives 9 + 48 + 12
    // = 69. Negative degrees need division that rounds down: in kind 5, with five steps, degree -6
    // is step 4 two octaves lower, 60 + 10 - 24 = 46.
    const std::vector<Case> cases = {
        { 0, 0, 0, 5, 60 },  { 0, 0, -1, 5, 59 }, { 0, 0, 2, 5, 64 },  { 0, 0, 8, 5, 74 },
        { 0, 1, 2, 5, 63 },  { 0, 1, -1, 5, 58 }, { 0, 1, 9, 5, 75 },  { 9, 1, 7, 4, 69 },
        { 0, 2, 5, 5, 69 },  { 0, 2, -2, 5, 57 }, { 0, 3, 1, 5, 61 },  { 0, 3, -6, 5, 49 },
        { 0, 4, 6, 5, 71 },  { 0, 4, -1, 5, 59 }, { 0, 5, 5, 5, 72 },  { 0, 5, 3, 5, 67 },
        { 0, 5, -1, 5, 58 }, { 0, 5, -5, 5, 48 }, { 0, 5, -6, 5, 46 }, { 0, 6, 6, 5, 70 },
        { 0, 6, 13, 5, 82 }, { 0, 7, 3, 5, 66 },  { 0, 7, -4, 5, 54 }, { 7, 7, 3, 3, 49 },
        { 0, 12, 2, 5, 63 }, { 0, -1, 6, 5, 70 },
    };
    for (const auto& c : cases)
        EXPECT_EQ(scaleDegreeToMidi(c.root, c.kind, c.degree, c.octave), c.expected)
            << "root " << c.root << " kind " << c.kind << " degree " << c.degree << " octave " << c.octave;
}

TEST(Scales, intervalListsHaveSevenNotesExceptThePentatonic)
{
    for (int kind = -1; kind <= 9; ++kind)
    {
        const auto iv = scaleIntervals(kind);
        EXPECT_EQ(iv.size, kind == 5 ? 5 : 7) << kind;
        EXPECT_EQ(iv.semitones[0], 0) << kind;
        // Loops over the steps must go by iv.size, since kind 5 ends after five.
        for (int i = 1; i < iv.size; ++i)
            EXPECT_LT(iv.semitones[i - 1], iv.semitones[i]) << kind;
    }
}

TEST(Scales, everyScaleNameParsesBackToItsKind)
{
    for (int kind = 0; kind < 8; ++kind)
        EXPECT_EQ(static_cast<int>(parseScaleKind(scaleKindName(kind))), kind) << scaleKindName(kind);
    EXPECT_EQ(scaleKindName(9), "Minor");
    EXPECT_EQ(scaleKindName(ScaleKind::HarmonicMinor), "Harmonic Minor");
}

TEST(Scales, freeScaleTextsParseByTheirKeyWords)
{
    struct Case
    {
        const char* text;
        ScaleKind expected;
    };
    // The word mixolydian contains lydian, so the longer name has to be recognised first.
    // Pentatonic counts only together with minor, in either order, which is why major pentatonic
    // reads as Major.
    const std::vector<Case> cases = {
        { "harmonic major", ScaleKind::HarmonicMinor }, { "major pentatonic", ScaleKind::Major },
        { "mixolydian", ScaleKind::Mixolydian },        { "Lydian mode", ScaleKind::Lydian },
        { "", ScaleKind::NaturalMinor },                { "MINOR PENTATONIC", ScaleKind::MinorPentatonic },
        { "Pentatonic Minor", ScaleKind::MinorPentatonic }, { "phrygian dominant", ScaleKind::Phrygian },
        { "aeolian", ScaleKind::NaturalMinor },
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseScaleKind(c.text), c.expected) << c.text;
}

TEST(Scales, pitchClassNamesWrapInBothDirections)
{
    struct Case
    {
        int pitch;
        const char* name;
    };
    // The pitch wraps to 0 to 11: 61 is 5 * 12 + 1, and -13 is -2 * 12 + 11. The plain C++
    // remainder of -13 would be -1, which is no valid index.
    const std::vector<Case> cases = { { -1, "B" }, { 12, "C" }, { 61, "C#" }, { 70, "Bb" }, { 63, "Eb" },
                                      { 68, "Ab" }, { -13, "B" }, { 0, "C" } };
    for (const auto& c : cases)
        EXPECT_EQ(pitchClassName(c.pitch), c.name) << c.pitch;
}

TEST(Scales, minorThirdTellsMinorScalesFromMajorOnes)
{
    const bool expected[] = { false, true, true, true, true, true, false, false };
    for (int kind = 0; kind < 8; ++kind)
        EXPECT_EQ(scaleHasMinorThird(kind), expected[kind]) << kind;
    EXPECT_TRUE(scaleHasMinorThird(12)); // unknown kinds read as natural minor
}

TEST(Scales, noteRolesHaveTheirNamesAndUnknownRolesReadAsScaleTones)
{
    EXPECT_EQ(noteRoleName(NoteRole::ChordTone), "chord_tone");
    // The plain numbers pin the order of the roles: a role inserted before number 3 would shift
    // the names.
    EXPECT_EQ(noteRoleName(3), "neighbor");
    EXPECT_EQ(noteRoleName(7), "chromatic");
    EXPECT_EQ(noteRoleName(12), "scale_tone");
    EXPECT_EQ(noteRoleName(-1), "scale_tone");
}
