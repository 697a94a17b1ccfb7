/*
 * Checks the plain setting records of the effects chain without running any audio. Records are
 * filled with values outside their ranges and sanitized, or written to a juce::ValueTree and read
 * back into a fresh record, and then compared with literal expectations. The two helpers build EQ
 * input in its two forms, a band in memory and a band in a tree. Tests share no state, so each can
 * run alone, but inside a test one EQ state is often reused on purpose, so the order of its steps
 * matters.
 */
#include "mixfx/MixFxSettings.h"

#include <gtest/gtest.h>

namespace
{
// The numbers go in as frequency, gain, Q. Slope and bypass default to off, so an expected value
// written without them also asserts that both were cleared.
EqBand band(EqFilterType type, float freq, float gain, float q, EqSlope slope = 0, bool bypass = false)
{
    EqBand b;
    b.type = type;
    b.freqHz = freq;
    b.gainDb = gain;
    b.q = q;
    b.slope = slope;
    b.bypass = bypass;
    return b;
}

// Gain, Q and bypass are left out on purpose, so trees built here also exercise reading with
// missing keys. The slope is given in the saved form, such as 36 or 48, and not as the index 0 to
// 2 that a band holds in memory.
juce::ValueTree bandTree(const char* type, double freq, int slope)
{
    juce::ValueTree t("EqBand");
    t.setProperty("type", type, nullptr);
    t.setProperty("freq", freq, nullptr);
    t.setProperty("slope", slope, nullptr);
    return t;
}
} // namespace

TEST(EffectSettings, bandSanitizeClampsRangesAndKeepsSlopeOnlyForPasses)
{
    // Every number is past its limit: 5 Hz rises to 20, 40 dB falls to 24, Q 50 falls to 20, and
    // slope 2 becomes 0 because a shelf does not keep one.
    auto shelf = band(EqFilterType::LowShelf, 5.0f, 40.0f, 50.0f, 2);
    shelf.sanitize();
    EXPECT_EQ(shelf, band(EqFilterType::LowShelf, 20.0f, 24.0f, 20.0f, 0));

    // The opposite ends: 30000 Hz falls to 20000, -40 dB rises to -24 and Q 0.01 rises to 0.1. The
    // slope stays 2 because this is a pass filter.
    auto pass = band(EqFilterType::HighPass, 30000.0f, -40.0f, 0.01f, 2);
    pass.sanitize();
    EXPECT_EQ(pass, band(EqFilterType::HighPass, 20000.0f, -24.0f, 0.1f, 2));

    // Equality tolerates float noise but not a different slope or bypass.
    EXPECT_EQ(band(EqFilterType::Peak, 1000.0f, 1.0f, 0.7f), band(EqFilterType::Peak, 1000.000001f, 1.0f, 0.7f));
    EXPECT_NE(band(EqFilterType::Peak, 1000.0f, 1.0f, 0.7f), band(EqFilterType::Peak, 1000.0f, 1.0f, 0.7f, 0, true));
}

TEST(EffectSettings, filterTypeTextsAndAliases)
{
    // Parsing ignores case and accepts names with or without the underscore as well as short
    // aliases. The digit text "3" also gives a peak.
    const std::pair<const char*, EqFilterType> cases[] = {
        { "lowshelf", EqFilterType::LowShelf }, { "LOW_SHELF", EqFilterType::LowShelf },
        { "HiGh_ShElF", EqFilterType::HighShelf }, { "lp", EqFilterType::LowPass },
        { "Low_Pass", EqFilterType::LowPass }, { "hp", EqFilterType::HighPass },
        { "high_pass", EqFilterType::HighPass }, { "notch", EqFilterType::Notch },
        { "bell", EqFilterType::Peak }, { "3", EqFilterType::Peak },
    };
    for (const auto& [text, type] : cases)
        EXPECT_EQ(parseEqFilterType(text), type) << text;
    EXPECT_EQ(eqFilterTypeName(EqFilterType::HighShelf), "highshelf");
    // A value cast from outside the named types still yields a usable name, which matters when
    // such a band is saved.
    EXPECT_EQ(eqFilterTypeName(static_cast<EqFilterType>(7)), "peak");
}

TEST(EffectSettings, unitRecordsClampEveryField)
{
    // The braces fill the fields by position, so reordering the members of the record would
    // silently change what is tested here. In order, the values aim at threshold, ratio, attack,
    // release, makeup, knee and mix.
    CompressorParams c { 10.0f, 0.5f, 0.0f, 2000.0f, -3.0f, 30.0f, 2.0f, false };
    c.sanitize();
    EXPECT_EQ(c.thresholdDb, 0.0f);
    EXPECT_EQ(c.ratio, 1.0f);
    EXPECT_FLOAT_EQ(c.attackMs, 0.1f);
    EXPECT_EQ(c.releaseMs, 1000.0f);
    EXPECT_EQ(c.makeupDb, 0.0f);
    EXPECT_EQ(c.kneeDb, 24.0f);
    EXPECT_EQ(c.mix, 1.0f);

    // Filter cut-offs: 0 and 20000 mean off, anything between has a floor.
    struct CutCase
    {
        float low, expectedLow, high, expectedHigh;
    };
    // The off value at the top has a small catch zone: 19999 snaps to 20000, while 19998 is kept
    // as a real cut-off. At the bottom, 10 is lifted to the floor of 20, but 0 and anything
    // negative mean off. 500 is lifted to the upper filter's floor of 1000, and 5000 is held at
    // the lower filter's top of 2000.
    const CutCase cuts[] = { { 10, 20, 19999, 20000 }, { 0, 0, 500, 1000 }, { -5, 0, 30000, 20000 },
                             { 5000, 2000, 19998, 19998 } };
    for (const auto& cut : cuts)
    {
        DelayParams d;
        d.lowCutHz = cut.low;
        d.highCutHz = cut.high;
        d.sanitize();
        EXPECT_EQ(d.lowCutHz, cut.expectedLow) << cut.low;
        EXPECT_EQ(d.highCutHz, cut.expectedHigh) << cut.high;
    }

    // Feedback stops at 0.95, below one, so each echo is weaker than the last. Division 20 falls
    // back to the last index, 13.
    DelayParams d { 0.0f, true, 20, 1.2f, -1.0f, 2.0f, false, 0.0f, 20000.0f, 9.0f, false };
    d.sanitize();
    EXPECT_EQ(d.timeMs, 1.0f);
    EXPECT_EQ(d.division, 13);
    EXPECT_FLOAT_EQ(d.feedback, 0.95f);
    EXPECT_EQ(d.mix, 0.0f);
    EXPECT_EQ(d.width, 1.5f);
    EXPECT_EQ(d.outputDb, 6.0f);

    // The limits differ from the delay's: width stops at 1.0 here and at 1.5 there. An unknown
    // type number lands on Spring, and a negative division on index 0.
    ReverbParams r;
    r.type = static_cast<ReverbType>(9);
    r.preDelayMs = 400.0f;
    r.division = -3;
    r.decaySec = 0.0f;
    r.width = 1.4f;
    r.outputDb = -20.0f;
    r.sanitize();
    EXPECT_EQ(r.type, ReverbType::Spring);
    EXPECT_EQ(r.preDelayMs, 250.0f);
    EXPECT_EQ(r.division, 0);
    EXPECT_FLOAT_EQ(r.decaySec, 0.1f);
    EXPECT_EQ(r.width, 1.0f);
    EXPECT_EQ(r.outputDb, -12.0f);

    // By position these are input, ceiling, release, look-ahead, stereo link, true peak and
    // output, followed by two flags. Release is the one time that is too short: 5 ms rises to 20.
    LimiterParams l { 30.0f, 2.0f, 5.0f, 20.0f, -1.0f, true, 6.0f, false, false };
    l.sanitize();
    EXPECT_EQ(l.inputDb, 18.0f);
    EXPECT_EQ(l.ceilingDb, 0.0f);
    EXPECT_EQ(l.releaseMs, 20.0f);
    EXPECT_EQ(l.lookaheadMs, 10.0f);
    EXPECT_EQ(l.stereoLink, 0.0f);
    EXPECT_EQ(l.outputDb, 3.0f);
}

TEST(EffectSettings, syncedTimesClampTempoAndLength)
{
    // At 120 BPM a quarter note lasts 500 ms, so division 3, an eighth, gives 250.
    EXPECT_DOUBLE_EQ(delayMsFor(120.0, 3), 250.0);
    // A very slow tempo with the first division ends at the longest delay, 2000 ms.
    EXPECT_DOUBLE_EQ(delayMsFor(10.0, 0), 2000.0);
    // A quarter at 140 BPM is 428.57 ms, and three quarters of that, a dotted eighth, is 321.43.
    EXPECT_NEAR(delayMsFor(140.0, 8), 321.43, 0.01);
    // The pre-delay has its own, much lower maximum of 250 ms.
    EXPECT_DOUBLE_EQ(preDelayMsFor(30.0, 3), 250.0);
    EXPECT_DOUBLE_EQ(preDelayMsFor(120.0, 1), 62.5);
}

TEST(EffectSettings, eqStateDefaultsAndBandEditing)
{
    const auto flat = flatParametricEqState();
    EXPECT_FALSE(flat.bypass);
    EXPECT_EQ(flat.numBands, 3);
    EXPECT_EQ(flat.bands[0], band(EqFilterType::LowShelf, 180.0f, 0.0f, 0.7f));
    EXPECT_EQ(flat.bands[1], band(EqFilterType::Peak, 1200.0f, 0.0f, 0.8f));
    EXPECT_EQ(flat.bands[2], band(EqFilterType::HighShelf, 3200.0f, 0.0f, 0.7f));
    // Slots past numBands hold a neutral peak and not leftovers, so the whole array can be read
    // without surprises.
    EXPECT_EQ(flat.bands[7], band(EqFilterType::Peak, 1000.0f, 0.0f, 0.7f));

    const auto master = defaultMasterEqState();
    EXPECT_FLOAT_EQ(master.bands[0].gainDb, 0.8f);
    EXPECT_FLOAT_EQ(master.bands[1].gainDb, -0.24f);
    EXPECT_FLOAT_EQ(master.bands[2].gainDb, 1.12f);

    auto eq = flat;
    // A new band goes into the first free slot, index 3 after the three defaults, with its
    // frequency clamped. Its Q is 0.8, unlike the 0.7 of an untouched slot.
    EXPECT_TRUE(eq.addBand(50000.0f));
    EXPECT_EQ(eq.bands[3], band(EqFilterType::Peak, 20000.0f, 0.0f, 0.8f));
    while (eq.numBands < maxEqBands)
        EXPECT_TRUE(eq.addBand(500.0f));
    // This copy of the full state is the reference for the refused add and for the shift after a
    // removal.
    const auto full = eq;
    EXPECT_FALSE(eq.addBand(500.0f));
    EXPECT_EQ(eq.numBands, full.numBands);

    // With eight bands the valid indices are 0 to 7, so -1 and 8 must both be refused. Removing
    // index 0 moves the later bands down by one.
    EXPECT_FALSE(eq.removeBand(-1));
    EXPECT_FALSE(eq.removeBand(8));
    EXPECT_TRUE(eq.removeBand(0));
    EXPECT_EQ(eq.bands[0], full.bands[1]);
    EXPECT_EQ(eq.numBands, 7);

    // The last remaining band cannot be removed, so an EQ state keeps at least one.
    ParametricEqState one;
    one.numBands = 1;
    EXPECT_FALSE(one.removeBand(0));

    // Neutral means zero gain, Q 0.7, the gentlest slope and bypass off. Type and frequency stay,
    // so the band keeps its place and its kind.
    ParametricEqState pass;
    pass.bands[1] = band(EqFilterType::HighPass, 90.0f, 3.0f, 4.0f, 2, true);
    pass.resetBandToNeutral(1);
    EXPECT_EQ(pass.bands[1], band(EqFilterType::HighPass, 90.0f, 0.0f, 0.7f, 0));
}

TEST(EffectSettings, eqTreeRoundTripsOneToEightBands)
{
    for (int count = 1; count <= maxEqBands; ++count)
    {
        ParametricEqState eq;
        // Bypass alternates with the count, so a reader that left it at a fixed value would fail
        // on one of the two parities.
        eq.bypass = (count % 2) == 0;
        eq.numBands = count;
        for (int i = 0; i < count; ++i)
            eq.bands[(size_t) i] = band(static_cast<EqFilterType>(i % 6), 100.0f * float(i + 1), float(i) - 3.5f,
                                        0.5f + 0.25f * float(i), i % 3);
        // The loop hands slopes to all filter types, and sanitizing drops them where they do not
        // apply. Without this step the comparison would start from values that are not in their
        // final form.
        eq.sanitize();

        const auto tree = eq.toValueTree("MasterEq");
        EXPECT_TRUE(tree.hasType("MasterEq"));
        EXPECT_EQ(tree.getNumChildren(), count);

        ParametricEqState back;
        back.fromValueTree(tree);
        EXPECT_EQ(back.bypass, eq.bypass) << count;
        // This must stop the test on failure, because the loop below compares band by band up to
        // count.
        ASSERT_EQ(back.numBands, count);
        for (int i = 0; i < count; ++i)
            EXPECT_EQ(back.bands[(size_t) i], eq.bands[(size_t) i]) << count << " band " << i;
    }
}

TEST(EffectSettings, eqTreeReadingCountsChildrenAndFallsBackToFlat)
{
    // The stored count of 5 is wrong on purpose. The reader counts EqBand children instead and
    // skips the foreign child, so the high shelf lands at index 1 and the low pass at index 2.
    juce::ValueTree three("ParametricEq");
    three.setProperty("numBands", 5, nullptr);
    three.appendChild(bandTree("peak", 300, 12), nullptr);
    three.appendChild(juce::ValueTree("Other"), nullptr);
    three.appendChild(bandTree("HIGH_SHELF", 5000, 12), nullptr);
    three.appendChild(bandTree("lowpass", 8000, 36), nullptr);
    ParametricEqState eq;
    eq.fromValueTree(three);
    EXPECT_EQ(eq.numBands, 3);
    EXPECT_EQ(eq.bands[1].type, EqFilterType::HighShelf);
    EXPECT_EQ(eq.bands[2].slope, 1);

    // Only the first eight children are taken: the last one kept has 100 * 8 = 800 Hz. Its slope
    // of 48 becomes index 2, where 36 above became index 1.
    juce::ValueTree ten("ParametricEq");
    for (int i = 0; i < 10; ++i)
        ten.appendChild(bandTree("highpass", 100.0 * (i + 1), 48), nullptr);
    eq.fromValueTree(ten);
    EXPECT_EQ(eq.numBands, 8);
    EXPECT_FLOAT_EQ(eq.bands[7].freqHz, 800.0f);
    EXPECT_EQ(eq.bands[7].slope, 2);

    // A tree without bands counts as no EQ at all, so even its bypass flag is ignored and the
    // state from the previous read is replaced by the flat one.
    juce::ValueTree empty("MasterEq");
    empty.setProperty("bypass", true, nullptr);
    eq.fromValueTree(empty);
    EXPECT_FALSE(eq.bypass);
    EXPECT_EQ(eq.numBands, 3);
    EXPECT_EQ(eq.bands[0], flatParametricEqState().bands[0]);

    // An invalid tree changes nothing; a band of an unknown type is saved as a peak.
    auto before = eq;
    // The odd type works as a marker: had the invalid tree triggered the flat fallback, a low
    // shelf would stand here afterwards.
    before.bands[0].type = static_cast<EqFilterType>(7);
    eq = before;
    eq.fromValueTree({});
    EXPECT_EQ(eq.bands[0].type, static_cast<EqFilterType>(7));
    EXPECT_EQ(before.toValueTree("MasterEq").getChild(0)["type"].toString(), "peak");
}

TEST(EffectSettings, unitTreesRoundTripAndKeepCurrentValuesForMissingKeys)
{
    const CompressorParams comp { -20.0f, 6.0f, 3.0f, 300.0f, 4.0f, 2.0f, 0.6f, true };
    CompressorParams compBack;
    compBack.fromValueTree(comp.toValueTree("Compressor"));
    EXPECT_EQ(compBack.thresholdDb, comp.thresholdDb);
    EXPECT_EQ(compBack.ratio, comp.ratio);
    EXPECT_EQ(compBack.releaseMs, comp.releaseMs);
    EXPECT_EQ(compBack.mix, comp.mix);
    EXPECT_TRUE(compBack.bypass);

    const DelayParams delay { 500.0f, true, 11, 0.7f, 0.3f, 1.3f, true, 150.0f, 6000.0f, -2.0f, true };
    DelayParams delayBack;
    delayBack.fromValueTree(delay.toValueTree("Delay"));
    EXPECT_EQ(delayBack.timeMs, 500.0f);
    EXPECT_TRUE(delayBack.sync);
    EXPECT_EQ(delayBack.division, 11);
    EXPECT_EQ(delayBack.width, delay.width);
    EXPECT_TRUE(delayBack.pingPong);
    EXPECT_EQ(delayBack.lowCutHz, 150.0f);
    EXPECT_EQ(delayBack.highCutHz, 6000.0f);
    EXPECT_EQ(delayBack.outputDb, -2.0f);

    ReverbParams reverb;
    reverb.type = ReverbType::Hall;
    reverb.division = 7;
    reverb.wet = 0.33f;
    reverb.early = 0.2f;
    reverb.decaySec = 4.0f;
    const auto reverbTree = reverb.toValueTree("Reverb");
    // The wet level is stored under the key "mix". It is the float widened to double, so the
    // expected value is (double) 0.33f and not 0.33, and reading it back gives the same float
    // exactly.
    EXPECT_DOUBLE_EQ((double) reverbTree["mix"], (double) 0.33f);
    ReverbParams reverbBack;
    reverbBack.fromValueTree(reverbTree);
    EXPECT_EQ(reverbBack.type, ReverbType::Hall);
    EXPECT_EQ(reverbBack.division, 7);
    EXPECT_EQ(reverbBack.wet, 0.33f);
    EXPECT_EQ(reverbBack.decaySec, 4.0f);

    // Present keys are clamped like any other input, while size, which the tree lacks, keeps the
    // value set before reading.
    juce::ValueTree odd("Reverb");
    odd.setProperty("type", 9, nullptr);
    odd.setProperty("division", -2, nullptr);
    ReverbParams kept;
    kept.size = 0.8f;
    kept.fromValueTree(odd);
    EXPECT_EQ(kept.type, ReverbType::Spring);
    EXPECT_EQ(kept.division, 0);
    EXPECT_EQ(kept.size, 0.8f);

    const LimiterParams limiter { 4.0f, -0.5f, 300.0f, 3.0f, 0.4f, false, -1.0f, true, true };
    LimiterParams limiterBack;
    const auto limiterTree = limiter.toValueTree("Limiter");
    // The old threshold key must not be written, because a reader that finds it without an input
    // gain derives one from it.
    EXPECT_FALSE(limiterTree.hasProperty("thresh"));
    limiterBack.fromValueTree(limiterTree);
    EXPECT_EQ(limiterBack.inputDb, 4.0f);
    EXPECT_EQ(limiterBack.ceilingDb, -0.5f);
    EXPECT_EQ(limiterBack.stereoLink, 0.4f);
    EXPECT_FALSE(limiterBack.truePeak);
    EXPECT_TRUE(limiterBack.autoRelease);
}

TEST(EffectSettings, olderLimiterTreesReadTheirThresholdAndCeiling)
{
    struct Case
    {
        // The flags are needed because a missing key and a key holding 0 are read differently.
        bool hasThresh;
        double thresh;
        bool hasInput;
        double input;
        bool hasCeiling;
        double ceiling;
        float expectedInput, expectedCeiling;
    };
    // In turn: a threshold of -3 becomes 2.5 dB of input gain; an explicit input gain wins over
    // the threshold; a threshold of -30 would ask for too much and stops at 18; a ceiling of -9
    // alone rises to the lower limit of -6 and leaves the input at 0.
    const Case cases[] = {
        { true, -3.0, false, 0, false, 0, 2.5f, -1.0f },
        { true, -3.0, true, 1.0, false, 0, 1.0f, -1.0f },
        { true, -30.0, false, 0, true, -2.0, 18.0f, -2.0f },
        { false, 0, false, 0, true, -9.0, 0.0f, -6.0f },
    };
    for (const auto& c : cases)
    {
        juce::ValueTree t("Limiter");
        if (c.hasThresh)
            t.setProperty("thresh", c.thresh, nullptr);
        if (c.hasInput)
            t.setProperty("inputDb", c.input, nullptr);
        if (c.hasCeiling)
            t.setProperty("ceiling", c.ceiling, nullptr);
        LimiterParams l;
        l.fromValueTree(t);
        EXPECT_FLOAT_EQ(l.inputDb, c.expectedInput) << c.thresh;
        EXPECT_FLOAT_EQ(l.ceilingDb, c.expectedCeiling) << c.ceiling;
    }
}

TEST(EffectSettings, stemDefaultsAndEmptyMeters)
{
    // A ratio of 1 means no reduction, and the zero mix and wet levels below keep delay and reverb
    // silent, so a new stem starts without audible effects from these units.
    const auto comp = stemDefaultCompressor();
    EXPECT_EQ(comp.thresholdDb, -6.0f);
    EXPECT_EQ(comp.ratio, 1.0f);
    EXPECT_EQ(comp.releaseMs, 200.0f);
    EXPECT_EQ(comp.kneeDb, 3.0f);
    EXPECT_EQ(stemDefaultDelay().mix, 0.0f);
    EXPECT_FLOAT_EQ(stemDefaultDelay().feedback, 0.22f);
    EXPECT_EQ(stemDefaultReverb().lowCutHz, 120.0f);
    EXPECT_EQ(stemDefaultReverb().wet, 0.0f);
    const auto lim = stemDefaultLimiter();
    EXPECT_FLOAT_EQ(lim.ceilingDb, -0.1f);
    EXPECT_EQ(lim.lookaheadMs, 1.0f);
    EXPECT_FALSE(lim.truePeak);

    // Meters that nothing has written yet still show plausible values.
    EXPECT_EQ(LimiterMeterSnapshot {}.ceilingDb, -1.0f);
    EXPECT_EQ(DelayMeterSnapshot {}.bpm, 140.0f);
    EXPECT_EQ(CompMeterSnapshot {}.historyCount, 0);
}
