/*
 * Pins the field values of a default-constructed ChartClimate, so a changed default shows up here.
 */
#include "core/ChartClimate.h"

#include <gtest/gtest.h>

// Composition starts from the default climate; it must not bias anything.
TEST(ChartClimate, defaultClimateIsNotValidAndNeutral)
{
    const ChartClimate c;
    EXPECT_FALSE(c.valid);
    EXPECT_EQ(c.audioCount, 0);
    EXPECT_EQ(c.key, -1);
    EXPECT_EQ(c.keyConfidence, 0.0f);
    EXPECT_FALSE(c.keyIsMinor);
    EXPECT_EQ(c.bpm, 0.0f);
    EXPECT_EQ(c.tempoConfidence, 0.0f);
    EXPECT_EQ(c.density, 0.0f);
    EXPECT_EQ(c.topSongCount, 0);
    EXPECT_EQ(c.signature, 0u);
    EXPECT_EQ(c.family, "trap");
    EXPECT_TRUE(c.summary.isEmpty());
    EXPECT_TRUE(c.genreKeys.isEmpty());
    // Exact comparison works because nothing is computed, but the f matters: 0.7f widened to
    // double is not equal to 0.7.
    EXPECT_EQ(c.energy, 0.7f);
    EXPECT_EQ(c.darkness, 0.55f);
    EXPECT_EQ(c.rhythm, -1);
    EXPECT_EQ(c.contour, -1);
    EXPECT_EQ(c.leap, 0.45f);
    EXPECT_FALSE(c.hookRepeat);
    EXPECT_EQ(c.scaleHint, -1);
    EXPECT_TRUE(c.isMinor);
}
