/*
 * Checks the effect settings of one stem, where a few macros and many detailed fields describe the
 * same sound. applyMacros writes the details from the macros and deriveMacros reads the macros
 * back from the details, so a directly changed field needs the matching call before the other side
 * agrees. The unit setters derive the macros themselves. A saved tree with bands trusts its
 * details, while one without bands is rebuilt from its macros. Each test builds its own record,
 * but the checks inside a test often build on values left by earlier steps.
 */
#include "mixfx/MixFxPresets.h"
#include "mixfx/StemFxParams.h"

#include <gtest/gtest.h>

namespace
{
// The order here is the order of the expected array in macrosDriveTheDetails: three EQ macros,
// which rest at 0.5, then four effect macros, which rest at 0.
std::array<float, 7> macrosOf(const StemFxParams& p)
{
    return { p.eqLow, p.eqMid, p.eqHigh, p.comp, p.delay, p.reverb, p.limit };
}

// The track is written into the tree too, so both sides must be given the same one; only the
// settings can then make the trees differ.
void expectSameRecord(const StemFxParams& a, const StemFxParams& b)
{
    // Every saved field: the written tree of each must be identical.
    EXPECT_TRUE(a.toValueTree(TrackId::Bass).isEquivalentTo(b.toValueTree(TrackId::Bass)));
}
} // namespace

TEST(StemFxParams, defaultsMatchTheStemUnitDefaults)
{
    const auto p = defaultStemFxParams();
    const auto comp = p.getCompressor();
    const auto stemComp = stemDefaultCompressor();
    EXPECT_EQ(comp.thresholdDb, stemComp.thresholdDb);
    EXPECT_EQ(comp.releaseMs, stemComp.releaseMs);
    EXPECT_EQ(comp.kneeDb, stemComp.kneeDb);
    EXPECT_EQ(p.getDelay().feedback, stemDefaultDelay().feedback);
    EXPECT_EQ(p.getReverb().lowCutHz, stemDefaultReverb().lowCutHz);
    EXPECT_EQ(p.getLimiter().ceilingDb, stemDefaultLimiter().ceilingDb);
    EXPECT_EQ(p.limitThresh, -0.5f);
}

TEST(StemFxParams, macrosDriveTheDetails)
{
    auto p = defaultStemFxParams();
    p.applyMacros();
    p.deriveMacros();
    EXPECT_EQ(macrosOf(p), (std::array<float, 7> { 0.5f, 0.5f, 0.5f, 0, 0, 0, 0 }));
    EXPECT_EQ(p.limitCeil, 0.0f);

    // Knee and mix get odd values first to prove the comp macro leaves them alone. Threshold,
    // ratio and release do follow it: half a turn gives -15 dB, 4.5 and 140 ms, a full turn -24
    // dB, 8 and 80 ms.
    p.compKnee = 10.0f;
    p.compMix = 0.4f;
    p.comp = 0.5f;
    p.applyMacros();
    EXPECT_FLOAT_EQ(p.compThresh, -15.0f);
    EXPECT_FLOAT_EQ(p.compRatio, 4.5f);
    EXPECT_FLOAT_EQ(p.compRelease, 140.0f);
    EXPECT_EQ(p.compKnee, 10.0f);
    EXPECT_EQ(p.compMix, 0.4f);

    p.comp = 1.0f;
    p.delay = 1.0f;
    p.reverb = 1.0f;
    p.limit = 1.0f;
    p.eqLow = 1.0f;
    // A fifth band lies beyond the three the EQ macros drive, so applying them must keep both the
    // count and this frequency.
    p.numEqBands = 5;
    p.eqBands[4].freqHz = 777.0f;
    p.applyMacros();
    EXPECT_FLOAT_EQ(p.compThresh, -24.0f);
    EXPECT_FLOAT_EQ(p.compRatio, 8.0f);
    EXPECT_FLOAT_EQ(p.compRelease, 80.0f);
    EXPECT_FLOAT_EQ(p.delayMix, 0.42f);
    EXPECT_FLOAT_EQ(p.delayFeedback, 0.57f);
    EXPECT_FLOAT_EQ(p.reverbWet, 0.55f);
    EXPECT_FLOAT_EQ(p.reverbRoom, 0.8f);
    EXPECT_FLOAT_EQ(p.limitInput, 6.0f);
    EXPECT_FLOAT_EQ(p.limitCeil, -1.6f);
    EXPECT_FLOAT_EQ(p.limitThresh, -4.0f);
    EXPECT_FLOAT_EQ(p.eqBands[0].gainDb, 8.0f);
    EXPECT_EQ(p.numEqBands, 5);
    EXPECT_EQ(p.eqBands[4].freqHz, 777.0f);

    // Deriving straight after applying must give back exactly the same macros, or they would drift
    // each time settings are saved and loaded.
    const auto turned = macrosOf(p);
    p.deriveMacros();
    EXPECT_EQ(macrosOf(p), turned);

    // Turning the delay off restores its details but keeps the free time.
    p.delayTime = 600.0f;
    p.delaySync = true;
    p.delay = 0.0f;
    p.applyMacros();
    EXPECT_EQ(p.delayTime, 600.0f);
    EXPECT_FALSE(p.delaySync);
    EXPECT_EQ(p.delayMix, 0.0f);
}

TEST(StemFxParams, deriveMacrosFromBandsAndConversions)
{
    auto p = defaultStemFxParams();
    p.eqBands[0].gainDb = 8.0f;
    p.deriveMacros();
    EXPECT_EQ(p.eqLow, 1.0f);
    // -16 dB is twice the cut the low macro can express, so the macro stops at 0 instead of going
    // negative.
    p.eqBands[0].gainDb = -16.0f;
    p.deriveMacros();
    EXPECT_EQ(p.eqLow, 0.0f);
    // With no bands there is no gain to derive from, so the macro keeps its value.
    p.numEqBands = 0;
    p.eqLow = 0.3f;
    p.deriveMacros();
    EXPECT_EQ(p.eqLow, 0.3f);

    EXPECT_FLOAT_EQ(macroToGain(1.5f, eqMidSpanDb), 6.0f);
    EXPECT_FLOAT_EQ(gainToMacro(3.5f, eqHighSpanDb), 0.75f);
    // A zero span would mean dividing by zero; the neutral 0.5 comes back instead.
    EXPECT_EQ(gainToMacro(3.0f, 0.0f), 0.5f);
}

TEST(StemFxParams, unitSettersSanitizeAndDeriveTheMacros)
{
    auto p = defaultStemFxParams();
    // Time and feedback are out of range and get limited. The mix of 0.21 is half the 0.42 that a
    // full delay macro gives, hence a macro of 0.5.
    p.setDelay({ 5000.0f, false, 3, 2.0f, 0.21f, 1.0f, false, 0.0f, 20000.0f, 0.0f, false });
    EXPECT_EQ(p.delayTime, 2000.0f);
    EXPECT_FLOAT_EQ(p.delayFeedback, 0.95f);
    EXPECT_FLOAT_EQ(p.delay, 0.5f);

    // 12 dB of input is twice what a full limit macro gives, so the macro stops at 1 while the
    // threshold goes on falling: -0.5 - 12 * 3.5 / 6 = -7.5.
    p.setLimiter({ 12.0f, -2.0f, 100.0f, 1.0f, 1.0f, false, 0.0f, false, false });
    EXPECT_EQ(p.limit, 1.0f);
    EXPECT_FLOAT_EQ(p.limitThresh, -7.5f);

    ParametricEqState eq;
    eq.numBands = 12;
    eq.bands[0].gainDb = -8.0f;
    p.setEq(eq);
    EXPECT_EQ(p.numEqBands, 8);
    EXPECT_FLOAT_EQ(p.eqLow, 0.0f);
    EXPECT_EQ(p.getEq().numBands, 8);
}

TEST(StemFxParams, presetsAndResetsOnAStem)
{
    auto p = defaultStemFxParams();
    // On a stem a preset's wet level is capped at 0.18; lower levels pass unchanged.
    p.applyReverbPreset("dream"); // wet 0.28
    EXPECT_FLOAT_EQ(p.reverbWet, 0.18f);
    EXPECT_EQ(p.reverbType, static_cast<int>(ReverbType::Ambient));
    p.applyReverbPreset("vocal"); // wet 0.18 stays
    EXPECT_FLOAT_EQ(p.reverbWet, 0.18f);
    p.applyReverbPreset("drums"); // wet 0.16 stays
    EXPECT_FLOAT_EQ(p.reverbWet, 0.16f);
    // Preset names match whatever their case and surrounding spaces.
    p.applyReverbPreset("  DeFault ");
    EXPECT_EQ(p.reverbWet, 0.0f);

    p.applyDelayPreset("Default");
    EXPECT_EQ(p.delayMix, 0.0f);
    p.applyDelayPreset("throw");
    EXPECT_FLOAT_EQ(p.delayMix, 0.45f);
    // The preset's mix of 0.45 exceeds the macro's full 0.42, so the macro reads 1 while the
    // detail keeps 0.45.
    EXPECT_EQ(p.delay, 1.0f);

    p.applyLimiterPreset("master loud"); // +5 dB into -0.8 dB
    EXPECT_FLOAT_EQ(p.limitInput, 3.0f);
    EXPECT_FLOAT_EQ(p.limitCeil, -0.8f);
    p.applyLimiterPreset("default");
    EXPECT_FLOAT_EQ(p.limitCeil, -0.1f);
    EXPECT_FALSE(p.limitTruePeak);

    p.applyEqPreset("Low Cut");
    EXPECT_EQ(p.numEqBands, 1);
    p.resetEq();
    EXPECT_EQ(p.numEqBands, 3);
    EXPECT_EQ(p.eqBands[0].type, EqFilterType::LowShelf);

    p.setCompressor({ -30.0f, 10.0f, 1.0f, 50.0f, 5.0f, 0.0f, 0.5f, true });
    p.resetCompressor();
    EXPECT_EQ(p.compThresh, -6.0f);
    EXPECT_EQ(p.comp, 0.0f);
}

TEST(StemFxParams, bandEditing)
{
    auto p = defaultStemFxParams();
    // A frequency of zero or below lets addEqBand choose one itself; the new band goes after the
    // three default ones.
    EXPECT_TRUE(p.addEqBand(0.0f));
    EXPECT_FLOAT_EQ(p.eqBands[3].freqHz, 5120.0f);
    EXPECT_EQ(p.eqBands[3].type, EqFilterType::Peak);
    EXPECT_FLOAT_EQ(p.eqBands[3].q, 0.8f);

    p.eqBands[3].freqHz = 9000.0f;
    EXPECT_TRUE(p.addEqBand(-1.0f));
    EXPECT_FLOAT_EQ(p.eqBands[4].freqHz, 12000.0f);
    while (p.numEqBands < maxEqBands)
        EXPECT_TRUE(p.addEqBand(300.0f));
    EXPECT_FALSE(p.addEqBand(300.0f));

    // Removing a band moves the later ones down, so the peak that was second is now first.
    EXPECT_TRUE(p.removeEqBand(0));
    EXPECT_EQ(p.eqBands[0].type, EqFilterType::Peak);
    EXPECT_EQ(p.numEqBands, 7);
    p.numEqBands = 1;
    // The last remaining band can't be removed, and an index past the end is refused.
    EXPECT_FALSE(p.removeEqBand(0));
    EXPECT_FALSE(p.removeEqBand(3));
}

TEST(StemFxParams, stemElementRoundTrips)
{
    auto p = defaultStemFxParams();
    p.enabled = false;
    p.setCompressor({ -20.0f, 4.0f, 5.0f, 300.0f, 2.0f, 6.0f, 0.8f, false });
    p.setDelay({ 420.0f, true, 8, 0.4f, 0.2f, 1.2f, true, 100.0f, 8000.0f, -1.0f, false });
    p.setReverb(reverbPresetByName("small hall"));
    p.setLimiter(limiterPresetByName("gentle"));
    for (int bands = 1; bands <= maxEqBands; ++bands)
    {
        ParametricEqState eq;
        eq.numBands = bands;
        for (int i = 0; i < bands; ++i)
        {
            auto& b = eq.bands[(size_t) i];
            // Eight bands step through all six filter types and, below, all three slopes, so each
            // saved form is read back at least once.
            b.type = static_cast<EqFilterType>((i + 1) % 6);
            b.freqHz = 60.0f * float(i + 1);
            b.gainDb = float(i) - 2.0f;
            b.slope = i % 3;
        }
        p.setEq(eq);
        const auto tree = p.toValueTree(TrackId::Eight08);
        EXPECT_EQ((int) tree["id"], 4);
        EXPECT_EQ(tree["name"].toString(), "808s");
        EXPECT_EQ(tree.getNumChildren(), bands);
        expectSameRecord(StemFxParams::fromValueTree(tree), p);
    }

    // No bands saved: three are rebuilt from the macros.
    auto none = defaultStemFxParams();
    none.eqLow = 0.75f;
    none.applyMacros();
    none.numEqBands = 0;
    const auto back = StemFxParams::fromValueTree(none.toValueTree(TrackId::Kick));
    EXPECT_EQ(back.numEqBands, 3);
    EXPECT_FLOAT_EQ(back.eqBands[0].gainDb, 4.0f);

    // Macros set without applying them read back as derived from the details.
    auto stale = defaultStemFxParams();
    // The wet level is still 0, and with bands saved the details win over this macro.
    stale.reverb = 0.9f;
    EXPECT_EQ(StemFxParams::fromValueTree(stale.toValueTree(TrackId::Kick)).reverb, 0.0f);
}

TEST(StemFxParams, olderAndPartialStemElements)
{
    juce::ValueTree macroOnly("Stem");
    macroOnly.setProperty("eqLow", 1.0, nullptr);
    auto p = StemFxParams::fromValueTree(macroOnly);
    EXPECT_TRUE(p.enabled);
    EXPECT_EQ(p.numEqBands, 3);
    EXPECT_FLOAT_EQ(p.eqBands[0].gainDb, 8.0f);

    juce::ValueTree detailedNoBands("Stem");
    // Without band children the macro wins: the saved -3 dB threshold is replaced by the -24 dB of
    // a full comp macro.
    detailedNoBands.setProperty("comp", 1.0, nullptr);
    detailedNoBands.setProperty("compThresh", -3.0, nullptr);
    detailedNoBands.setProperty("delayDivision", 40, nullptr);
    p = StemFxParams::fromValueTree(detailedNoBands);
    EXPECT_FLOAT_EQ(p.compThresh, -24.0f); // rebuilt from the macro
    EXPECT_EQ(p.numEqBands, 3);

    juce::ValueTree tenBands("Stem");
    // With no input gain saved, it is worked out from the threshold: (2.0 - 0.5) * 1.5 = 2.25 dB.
    tenBands.setProperty("limitThresh", -2.0, nullptr);
    tenBands.setProperty("reverbType", 9, nullptr);
    tenBands.setProperty("reverbDivision", -2, nullptr);
    tenBands.setProperty("delayDivision", 40, nullptr);
    for (int i = 0; i < 10; ++i)
    {
        juce::ValueTree b("EqBand");
        b.setProperty("type", "Low_Shelf", nullptr);
        // A slope outside the known choices falls back to 0, whereas the gain below is limited to
        // 24 dB.
        b.setProperty("slope", 48, nullptr);
        b.setProperty("gain", 99.0, nullptr);
        tenBands.appendChild(b, nullptr);
    }
    p = StemFxParams::fromValueTree(tenBands);
    EXPECT_EQ(p.numEqBands, 8);
    EXPECT_EQ(p.eqBands[7].type, EqFilterType::LowShelf);
    EXPECT_EQ(p.eqBands[7].slope, 0);
    EXPECT_EQ(p.eqBands[0].gainDb, 24.0f);
    EXPECT_FLOAT_EQ(p.limitInput, 2.25f);
    EXPECT_EQ(p.reverbType, 5);
    EXPECT_EQ(p.reverbDivision, 0);
    EXPECT_EQ(p.delayDivision, 13);
    EXPECT_EQ(p.eqLow, 1.0f);
}
