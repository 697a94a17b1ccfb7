/*
 * Looks up equaliser, delay, reverb and limiter settings by preset name and compares chosen fields
 * with literal values. Each lookup is also given a name it does not know, because that must still
 * yield a definite set of values instead of failing. The tests share no state, so they can run in
 * any order, and a deliberate change to a preset's numbers has to be repeated here.
 */
#include "mixfx/MixFxPresets.h"

#include <gtest/gtest.h>

TEST(EffectPresets, eqNamesSelectTheirBands)
{
    struct Case
    {
        const char* name;
        int bands;
        EqFilterType firstType;
        float firstFreq;
        EqSlope firstSlope;
    };
    // Several spellings lead to one preset, whatever their case: "BASS" and "Bass Cleanup" both
    // start with a 30 Hz high-pass. "warm vocal" must land on the vocal bands at 90 Hz, not on the
    // 150 Hz shelf of "Warmth". Empty and unknown names share the three bands of "Flat".
    const Case cases[] = {
        { "", 3, EqFilterType::LowShelf, 180, 0 },         { "Flat", 3, EqFilterType::LowShelf, 180, 0 },
        { "PRESETS", 3, EqFilterType::LowShelf, 180, 0 },  { "Low Cut", 1, EqFilterType::HighPass, 80, 1 },
        { "HPF", 1, EqFilterType::HighPass, 80, 1 },       { "High Cut", 1, EqFilterType::LowPass, 12000, 1 },
        { "LPF", 1, EqFilterType::LowPass, 12000, 1 },     { "low pass", 1, EqFilterType::LowPass, 12000, 1 },
        { "Vocal Space", 3, EqFilterType::HighPass, 90, 1 }, { "warm vocal", 3, EqFilterType::HighPass, 90, 1 },
        { "Bass Cleanup", 3, EqFilterType::HighPass, 30, 0 }, { "BASS", 3, EqFilterType::HighPass, 30, 0 },
        { "Brightness", 2, EqFilterType::HighShelf, 6000, 0 }, { "Warmth", 3, EqFilterType::LowShelf, 150, 0 },
        { "nonsense", 3, EqFilterType::LowShelf, 180, 0 },
    };
    for (const auto& c : cases)
    {
        const auto eq = eqPresetByName(c.name);
        EXPECT_FALSE(eq.bypass) << c.name;
        // Stops the test on a wrong count, since the loop below uses numBands as its index limit.
        ASSERT_EQ(eq.numBands, c.bands) << c.name;
        EXPECT_EQ(eq.bands[0].type, c.firstType) << c.name;
        EXPECT_FLOAT_EQ(eq.bands[0].freqHz, c.firstFreq) << c.name;
        EXPECT_EQ(eq.bands[0].slope, c.firstSlope) << c.name;
        for (int i = 0; i < eq.numBands; ++i)
            EXPECT_FALSE(eq.bands[(size_t) i].bypass);
    }
    // The table sees only the first band, so gains and frequencies further along are sampled here.
    const auto warm = eqPresetByName("Warmth");
    EXPECT_FLOAT_EQ(warm.bands[1].gainDb, -2.0f);
    EXPECT_FLOAT_EQ(warm.bands[2].freqHz, 10000.0f);
    EXPECT_FLOAT_EQ(eqPresetByName("vocal").bands[2].gainDb, 2.5f);
}

TEST(EffectPresets, delayNamesAreTrimmedAndMatchedExactly)
{
    const auto slap = delayPresetByName("  Slap ");
    EXPECT_EQ(slap.timeMs, 95.0f);
    EXPECT_FALSE(slap.sync);
    EXPECT_FLOAT_EQ(slap.highCutHz, 9000.0f);
    EXPECT_FLOAT_EQ(slap.width, 0.85f);

    // Containing a known name is not enough: "slap back" gets the fallback's 375 ms, not the 95 ms
    // of "Slap".
    const auto unknown = delayPresetByName("slap back");
    EXPECT_FALSE(unknown.sync);
    EXPECT_EQ(unknown.timeMs, 375.0f);
    EXPECT_FLOAT_EQ(unknown.mix, 0.05f);

    struct Case
    {
        const char* name;
        bool sync;
        // A code, not the note's denominator: "1/8" gives 3 and "1/4 echo" gives 2. It is compared
        // even where sync is off, as for "throw".
        int division;
        float feedback;
        bool pingPong;
    };
    const Case cases[] = { { "1/8", true, 3, 0.35f, false },      { "1/8 D", true, 8, 0.32f, false },
                           { "1/4 echo", true, 2, 0.30f, false }, { "PingPong", true, 3, 0.40f, true },
                           { "dark", true, 8, 0.48f, false },     { "wide echo", true, 3, 0.36f, true },
                           { "throw", false, 3, 0.62f, false },   { "ambient", true, 6, 0.55f, false } };
    for (const auto& c : cases)
    {
        const auto d = delayPresetByName(c.name);
        EXPECT_EQ(d.sync, c.sync) << c.name;
        EXPECT_EQ(d.division, c.division) << c.name;
        EXPECT_FLOAT_EQ(d.feedback, c.feedback) << c.name;
        EXPECT_EQ(d.pingPong, c.pingPong) << c.name;
    }
    EXPECT_FLOAT_EQ(delayPresetByName("ambient").outputDb, -1.5f);
    EXPECT_FLOAT_EQ(delayPresetByName("dark echo").lowCutHz, 180.0f);
}

TEST(EffectPresets, reverbAndLimiterNames)
{
    const auto darkPlate = reverbPresetByName("dark plate ");
    EXPECT_EQ(darkPlate.type, ReverbType::Plate);
    EXPECT_FLOAT_EQ(darkPlate.highCutHz, 4500.0f);
    EXPECT_FLOAT_EQ(darkPlate.decaySec, 2.6f);

    // "dark" names a delay in the test above, but the reverb lookup does not know it and falls
    // back to a room at 0.1 wet.
    const auto notReverb = reverbPresetByName("dark");
    EXPECT_EQ(notReverb.type, ReverbType::Room);
    EXPECT_FLOAT_EQ(notReverb.wet, 0.1f);

    const auto largeHall = reverbPresetByName("Large Hall");
    EXPECT_EQ(largeHall.type, ReverbType::Hall);
    EXPECT_FLOAT_EQ(largeHall.highCutHz, 12000.0f); // left empty: the default
    EXPECT_FALSE(largeHall.sync);
    EXPECT_EQ(reverbPresetByName("short").type, ReverbType::Chamber);
    EXPECT_FLOAT_EQ(reverbPresetByName("dream").outputDb, -1.5f);

    const auto drums = limiterPresetByName("Drums");
    EXPECT_FLOAT_EQ(drums.stereoLink, 0.85f);
    EXPECT_FLOAT_EQ(drums.ceilingDb, -0.5f);
    EXPECT_TRUE(drums.truePeak);
    EXPECT_TRUE(limiterPresetByName("808").autoRelease);
    EXPECT_FLOAT_EQ(limiterPresetByName("master loud").inputDb, 5.0f);

    // True peak is on for "Drums" too, so the -1 dB ceiling, against -0.5 there, is what tells the
    // fallback apart.
    const auto none = limiterPresetByName("brickwall");
    EXPECT_TRUE(none.truePeak);
    EXPECT_FALSE(none.autoRelease);
    EXPECT_FLOAT_EQ(none.ceilingDb, -1.0f);
}
