/*
 * Runs the real-time effects chain and some of its units on synthetic signals and checks the
 * samples and meters that come out. Most tests start from a chain in which nothing is audible,
 * switch on one unit, push a signal through in blocks and measure the settled part. Others compare
 * two runs bit for bit: different block sizes, a reset unit against a fresh one, a shortcut
 * against the full work, or the baseline kernels against the AVX2 ones. Processing works in place,
 * so a test that needs its input afterwards copies it first.
 */
#include "mixfx/MixFx.h"

#include "core/SimdDispatch.h"
#include "support/BaselineKernels.h"

#include <gtest/gtest.h>

#include <array>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

namespace
{
constexpr double fs = 44100.0;

// A chain whose units are all switched off, so one unit can be looked at alone.
std::unique_ptr<MixFx> quietChain(int blockSize = 512)
{
    // The units are silenced in different ways: the EQ by zero gains, the compressor by a ratio of
    // 1, delay and reverb by a zero mix, and the limiter by its bypass, since its own defaults
    // would act on loud signals. Settings go in before prepare, so the first block already uses
    // them.
    auto fx = std::make_unique<MixFx>();
    fx->setEqState(flatParametricEqState());
    fx->setCompressor(stemDefaultCompressor());
    auto delay = stemDefaultDelay();
    fx->setDelay(delay);
    auto reverb = stemDefaultReverb();
    fx->setReverb(reverb);
    LimiterParams limiter;
    limiter.bypass = true;
    fx->setLimiter(limiter);
    fx->prepare(fs, blockSize);
    return fx;
}

// All channels carry the same wave, so measuring one of them is enough.
juce::AudioBuffer<float> sine(float amplitude, float hz, int numSamples, int channels = 2)
{
    juce::AudioBuffer<float> buffer(channels, numSamples);
    for (int c = 0; c < channels; ++c)
        for (int n = 0; n < numSamples; ++n)
            buffer.setSample(c, n, amplitude * std::sin(2.0f * fxmath::pi * hz * float(n) / float(fs)));
    return buffer;
}

// Runs a long signal through the chain block by block.
void processInBlocks(MixFx& fx, juce::AudioBuffer<float>& signal, int blockSize = 512)
{
    for (int start = 0; start < signal.getNumSamples(); start += blockSize)
    {
        // The last piece may be shorter than a full block.
        const int n = std::min(blockSize, signal.getNumSamples() - start);
        // The view points into the signal's own memory, so the processed samples land in the
        // caller's buffer without a copy back.
        juce::AudioBuffer<float> view(signal.getArrayOfWritePointers(), signal.getNumChannels(), start, n);
        fx.process(view);
    }
}

float rms(const juce::AudioBuffer<float>& buffer, int channel, int start, int numSamples)
{
    // Summing in double keeps rounding small over the long windows used here. The window must not
    // be empty, because the sum is divided by its length.
    double sum = 0.0;
    for (int n = start; n < start + numSamples; ++n)
        sum += double(buffer.getSample(channel, n)) * double(buffer.getSample(channel, n));
    return float(std::sqrt(sum / numSamples));
}
} // namespace

TEST(MixFxChain, syncedEighthDelayEchoesEveryQuarterSecondHalvingEachTime)
{
    auto fx = quietChain();
    DelayParams d;
    d.sync = true;
    d.division = 3;
    d.feedback = 0.5f;
    d.mix = 1.0f;
    fx->setDelay(d);
    fx->setTempo(120.0f);
    // Delay and tempo were changed after prepare, so the chain is reset before the first sample.
    fx->reset();
    EXPECT_FLOAT_EQ(fx->delayTimeMs(), 250.0f);

    // 250 ms at 44100 Hz is 11025 samples, so echoes fall at 11025 and 22050. The next one, at
    // 33075, lies past the end of this buffer.
    juce::AudioBuffer<float> signal(2, 30000);
    signal.clear();
    signal.setSample(0, 0, 1.0f);
    signal.setSample(1, 0, 1.0f);
    processInBlocks(*fx, signal);

    const float first = signal.getSample(0, 11025);
    const float second = signal.getSample(0, 22050);
    // The level of the first echo only has a lower bound, while the ratio of two echoes is pinned
    // tightly, because that ratio is the feedback.
    EXPECT_GT(first, 0.5f);
    EXPECT_NEAR(second / first, 0.5f, 1.0e-4f);
    EXPECT_NEAR(signal.getSample(0, 0), 0.0f, 1.0e-6f); // mix 1 leaves no dry signal
    // The sample just before the echo is still silent, so the delay is exact to the sample.
    EXPECT_NEAR(signal.getSample(0, 11024), 0.0f, 1.0e-6f);
    EXPECT_NEAR(signal.getSample(1, 22050), second, 1.0e-6f);
    EXPECT_GT(fx->getDelayMeter().levelLeft, 0.0f);
}

TEST(MixFxChain, limiterHoldsItsCeilingOnALoudSine)
{
    for (const bool truePeak : { false, true })
    {
        auto fx = quietChain();
        LimiterParams l;
        l.ceilingDb = -1.0f;
        l.truePeak = truePeak;
        fx->setLimiter(l);
        fx->reset();
        // 12 dB is an amplitude of about 3.98 against a ceiling of about 0.891. The limiter
        // therefore has to take off roughly 13 dB, which is why the meter must show more than 10.
        auto signal = sine(fxmath::dbToGain(12.0f), 997.0f, 44100);
        processInBlocks(*fx, signal);
        const float ceiling = fxmath::dbToGain(-1.0f);
        // The whole signal is searched, attack included, with two per cent of tolerance.
        EXPECT_LE(signal.getMagnitude(0, signal.getNumSamples()), 1.02f * ceiling + 1.0e-6f) << truePeak;
        // The lower bound rules out a limiter that passes the test by turning the sound down too
        // far. It looks at the second half only, when the gain has settled.
        EXPECT_GT(signal.getMagnitude(0, 22050, 22050), 0.95f * ceiling) << truePeak;
        const auto meter = fx->getLimiterMeter();
        EXPECT_GT(meter.gainReductionDb, 10.0f);
        // A second of audio is long enough to fill the history, whose count stops at its size.
        EXPECT_EQ(meter.historyCount, meterHistorySize);
    }
}

TEST(MixFxChain, limiterLookAheadDelaysTheReducedPeak)
{
    auto fx = quietChain();
    LimiterParams l;
    l.truePeak = false;
    fx->setLimiter(l);
    fx->reset();
    juce::AudioBuffer<float> signal(2, 512);
    signal.clear();
    signal.setSample(0, 10, 1.0f);
    signal.setSample(1, 10, 1.0f);
    fx->process(signal);
    // 1.5 ms is 66.15 samples: the peak, reduced to about the ceiling (the gain has begun
    // to release), spreads over samples 76 and 77.
    const float ceiling = fxmath::dbToGain(-1.0f);
    EXPECT_NEAR(signal.getSample(0, 76) + signal.getSample(0, 77), ceiling, 3.0e-3f);
    // 10 + 66.15 = 76.15, so the fractional delay puts about 85 per cent of the peak into sample
    // 76 and 15 per cent into 77.
    EXPECT_GT(signal.getSample(0, 76), signal.getSample(0, 77));
    EXPECT_NEAR(signal.getSample(0, 10), 0.0f, 1.0e-6f);
    // Silence on both sides of the pair shows that the delayed impulse is spread over two samples
    // and no more.
    EXPECT_NEAR(signal.getSample(0, 75), 0.0f, 1.0e-6f);
    EXPECT_NEAR(signal.getSample(0, 78), 0.0f, 1.0e-6f);
}

TEST(MixFxChain, truePeakEstimateSeesBetweenSamples)
{
    std::array<float, 4> state {};
    float peak = 0.0f;
    // The state carries the recent samples from call to call. The estimate is overwritten each
    // turn, so only the last one counts, when both neighbours of the two ones are known. A cubic
    // through 0, 1, 1, 0 reaches (9 + 9) / 16 = 1.125 in the middle, above both samples.
    for (const float s : { 0.0f, 1.0f, 1.0f, 0.0f })
        peak = truePeakEstimate(s, state);
    EXPECT_FLOAT_EQ(peak, 1.125f);
}

TEST(MixFxChain, eqPeakMeasuresAsItsMagnitudeCurve)
{
    EqBand peak;
    peak.freqHz = 2000.0f;
    peak.gainDb = 6.0f;
    peak.q = 1.5f;
    EqBand pass;
    pass.type = EqFilterType::HighPass;
    pass.freqHz = 100.0f;
    pass.slope = 2;
    const EqBand bands[] = { peak, pass };

    // The three tones sit on the peak, on its side, and near the corner of the high pass.
    for (const float hz : { 2000.0f, 1200.0f, 150.0f })
    {
        auto fx = quietChain();
        fx->setEqBands(bands, 2);
        auto signal = sine(0.1f, hz, 44100);
        processInBlocks(*fx, signal);
        // The first half second is skipped so that the filters have settled. The RMS is divided by
        // that of the input sine, amplitude over the square root of two, which leaves the gain.
        const float measured = rms(signal, 0, 22050, 22050) / (0.1f / std::sqrt(2.0f));
        const float expected = eqMagnitudeAt(bands, 2, hz, fs);
        EXPECT_NEAR(fxmath::gainToDb(measured), fxmath::gainToDb(expected), 0.05f) << hz;
    }

    // A four-section high pass is the fourth power of one section.
    auto one = pass;
    one.slope = 0;
    EXPECT_NEAR(eqMagnitudeAt(&pass, 1, 100.0f, fs), std::pow(eqMagnitudeAt(&one, 1, 100.0f, fs), 4.0f), 1.0e-5f);
    // Without a valid sample rate no curve can be worked out, so the answer is unity gain.
    EXPECT_EQ(eqMagnitudeAt(bands, 2, 1000.0f, 0.0), 1.0f);
    // Counts above eight read eight bands, and frequencies clamp below Nyquist.
    std::array<EqBand, 12> many {};
    for (size_t i = 0; i < many.size(); ++i)
    {
        many[i] = peak;
        many[i].bypass = i > 0 && i < 8; // bands 8..11 would change the result if they were read
    }
    // Band 0 is the only active one among the first eight, so the result must equal that of a
    // single peak. 30000 Hz is held at 0.49 of the sample rate, which is 21609 Hz.
    EXPECT_NEAR(eqMagnitudeAt(many.data(), 12, 30000.0f, fs), eqMagnitudeAt(&peak, 1, 21609.0f, fs), 1.0e-5f);
}

TEST(MixFxChain, nearlyFlatEqPassesTheSignalThroughUnchanged)
{
    auto fx = quietChain();
    EqBand tiny;
    // 0.04 dB would be a factor of about 1.0046 and would change the samples. Exact equality shows
    // that the band counts as flat and is skipped, and also that the other silenced units leave
    // the samples untouched.
    tiny.gainDb = 0.04f;
    fx->setEqBands(&tiny, 1);
    auto signal = sine(0.5f, 440.0f, 2048);
    const auto original = signal;
    processInBlocks(*fx, signal);
    for (int n = 0; n < 2048; ++n)
        ASSERT_EQ(signal.getSample(0, n), original.getSample(0, n)) << n;
}

TEST(MixFxChain, compressorStaticCurve)
{
    struct Case
    {
        float levelDb, thresholdDb, ratio, kneeDb, expected;
    };
    // Inside the knee the reduction is (1 - 1/ratio) * (over + knee/2)^2 / (2 * knee). At -1.5 dB
    // with ratio 2 and knee 6 that is 0.5 * 1.5^2 / 12 = 0.09375. At the upper edge, 3 dB over, it
    // meets the straight line: 0.5 * 3 = 1.5. A knee of 0.04 counts as hard, since a soft one
    // would give about 0.0009 at -20.01. A ratio of 1.0005 counts as none, since it would
    // otherwise give 0.015.
    const Case cases[] = {
        { -1.5f, 0.0f, 2.0f, 6.0f, 0.09375f }, { 0.0f, 0.0f, 2.0f, 6.0f, 0.375f },
        { 3.0f, 0.0f, 2.0f, 6.0f, 1.5f },      { -4.0f, 0.0f, 2.0f, 6.0f, 0.0f },
        { -10.0f, -20.0f, 4.0f, 0.04f, 7.5f }, { -20.01f, -20.0f, 4.0f, 0.04f, 0.0f },
        { 0.0f, -30.0f, 1.0005f, 0.0f, 0.0f }, { -6.0f, -30.0f, 20.0f, 0.0f, 22.8f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(Compressor::gainReductionDb(c.levelDb, c.thresholdDb, c.ratio, c.kneeDb), c.expected, 1.0e-4f)
            << c.levelDb << " " << c.ratio << " " << c.kneeDb;

    // A steady tone on the left only is reduced on both channels alike, as the curve says.
    auto fx = quietChain();
    fx->setCompressor(-20.0f, 4.0f, 1.0f, 50.0f, 0.0f, 0.0f, 1.0f, false);
    // A constant level has no ripple, so the detector settles on one value. The left is -6.02 dB,
    // 13.98 over the threshold, which gives 10.48 dB of reduction at ratio 4. The right, at -20
    // dB, only just touches the threshold, yet must drop by the same amount.
    juce::AudioBuffer<float> dc(2, 44100);
    for (int n = 0; n < dc.getNumSamples(); ++n)
    {
        dc.setSample(0, n, 0.5f);
        dc.setSample(1, n, 0.1f);
    }
    processInBlocks(*fx, dc);
    const float expectedGain = fxmath::dbToGain(-Compressor::gainReductionDb(fxmath::gainToDb(0.5f), -20.0f, 4.0f, 0.0f));
    EXPECT_NEAR(dc.getSample(0, 44099), 0.5f * expectedGain, 1.0e-4f);
    EXPECT_NEAR(dc.getSample(1, 44099), 0.1f * expectedGain, 1.0e-4f);
    EXPECT_GT(fx->getCompMeter().gainReductionDb, 10.0f);
}

// The units work sample by sample, so with every one of them busy the sound must not change
// when the same signal arrives cut into other blocks: each unit hands its lines, positions and
// states on whole from one block, and one piece of a block, to the next.
TEST(MixFxChain, outputDoesNotDependOnHowTheSignalIsCutIntoBlocks)
{
    // Both chains come from the same recipe, so any difference in the output can only come from
    // the cutting.
    const auto busyChain = [] {
        auto fx = std::make_unique<MixFx>();
        auto eq = defaultMasterEqState();
        // The new band takes the slot after the three default ones, which is why index 3 is edited
        // next.
        eq.addBand(6000.0f);
        eq.bands[3].gainDb = 2.0f;
        fx->setEqState(eq);
        fx->setCompressor(-18.0f, 4.0f, 5.0f, 80.0f, 3.0f, 6.0f, 1.0f, false);
        DelayParams delay;
        delay.mix = 0.3f;
        delay.lowCutHz = 120.0f;
        delay.highCutHz = 8000.0f;
        fx->setDelay(delay);
        ReverbParams reverb;
        reverb.type = ReverbType::Hall;
        reverb.wet = 0.4f;
        reverb.preDelayMs = 30.0f;
        fx->setReverb(reverb);
        fx->prepare(fs, 512);
        return fx;
    };

    constexpr int length = 3 * 44100;
    juce::AudioBuffer<float> signal(2, length);
    // The fixed seed makes a failure repeat at the same sample.
    juce::Random random(1234);
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < length; ++n)
            signal.setSample(c, n, 0.4f * std::sin(0.031f * float(n) * float(c + 1)) + 0.3f * (random.nextFloat() - 0.5f));

    auto whole = signal;
    auto first = busyChain();
    processInBlocks(*first, whole, 512);

    auto cut = signal;
    auto second = busyChain();
    // 1000 is larger than the 512 the chain was prepared for, so it has to be worked through in
    // pieces. The odd lengths and the single sample move the block borders around, away from the
    // regular 512 grid.
    constexpr int sizes[] = { 1, 7, 129, 300, 1000, 64, 2 };
    for (int start = 0, i = 0; start < length; ++i)
    {
        const int n = std::min(sizes[i % 7], length - start);
        juce::AudioBuffer<float> view(cut.getArrayOfWritePointers(), 2, start, n);
        second->process(view);
        start += n;
    }

    // The comparison is exact, because even a last-bit difference would mean that some state was
    // not handed on whole.
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < length; ++n)
            ASSERT_EQ(whole.getSample(c, n), cut.getSample(c, n)) << c << " " << n;
    // Two silent outputs would also be equal, so the last second must still contain sound.
    EXPECT_GT(rms(whole, 0, length - 44100, 44100), 0.05f);
}

TEST(MixFxChain, brokenInputNeverSticks)
{
    // The EQ, delay and reverb all feed earlier results back, so a single broken sample that got
    // into one of them could circulate without end.
    auto fx = std::make_unique<MixFx>();
    EqBand boost;
    boost.gainDb = 6.0f;
    fx->setEqBands(&boost, 1);
    auto d = DelayParams {};
    d.mix = 0.5f;
    fx->setDelay(d);
    auto r = ReverbParams {};
    r.wet = 0.5f;
    fx->setReverb(r);
    fx->prepare(fs, 512);

    auto poisoned = sine(0.5f, 440.0f, 512);
    // Left and right get different kinds of broken value at different places, so each channel has
    // to be cleaned for itself.
    poisoned.setSample(0, 100, std::numeric_limits<float>::quiet_NaN());
    poisoned.setSample(1, 200, std::numeric_limits<float>::infinity());
    fx->process(poisoned);
    for (int block = 0; block < 20; ++block)
    {
        auto next = sine(0.5f, 440.0f, 512);
        fx->process(next);
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < 512; ++n)
                ASSERT_TRUE(std::isfinite(next.getSample(c, n)));
        // Finite output alone would also be met by a chain that had fallen silent, so the tone
        // must still be heard in each block.
        EXPECT_GT(next.getMagnitude(0, 512), 0.1f) << block;
    }
    // The block that carried the broken samples must itself come out finite.
    for (int c = 0; c < 2; ++c)
        for (int n = 0; n < 512; ++n)
            ASSERT_TRUE(std::isfinite(poisoned.getSample(c, n)));
}

TEST(MixFxChain, developerBypassMask)
{
    struct Case
    {
        const char* text;
        int before, expected;
    };
    // Each unit has one bit: EQ 1, compressor 2, delay 4, reverb 8, limiter 16, so all of them
    // make 31 and "compressor, limit" makes 2 + 16 = 18. Case and separators do not matter. Text
    // that names no unit returns the mask passed in, as with the 5.
    const Case cases[] = { { "Delay+REVERB", 0, 12 }, { "aLL", 0, 31 },       { "compressor, limit", 0, 18 },
                           { "nothing here", 5, 5 },  { "", 3, 3 },           { "EQ", 0, 1 } };
    for (const auto& c : cases)
        EXPECT_EQ(MixFx::bypassMaskFromText(c.text, c.before), c.expected) << c.text;

    ::setenv("ZARVIK_DEV_BYPASS_FX", "All", 1);
    // The variable must be set before the chain exists, and it is removed at the end so that later
    // tests in the same process do not inherit the bypass.
    MixFx fx;
    fx.prepare(fs, 512);
    EXPECT_EQ(fx.bypassMask(), 31);
    auto signal = sine(3.0f, 440.0f, 512);
    // With everything bypassed even a broken sample is passed through as it is. The comparison
    // uses memcmp because NaN is not equal to itself.
    signal.setSample(0, 3, std::numeric_limits<float>::quiet_NaN());
    const auto original = signal;
    fx.process(signal);
    EXPECT_EQ(std::memcmp(signal.getReadPointer(0), original.getReadPointer(0), 512 * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(signal.getReadPointer(1), original.getReadPointer(1), 512 * sizeof(float)), 0);
    // -100 dB is the value of a meter that has not been fed, so metering is skipped along with the
    // processing.
    EXPECT_EQ(fx.getLimiterMeter().inputLeftDb, -100.0f);
    ::unsetenv("ZARVIK_DEV_BYPASS_FX");
}

TEST(MixFxChain, buffersOutsideTheWorkAreLeftAlone)
{
    MixFx fx;
    fx.prepare(fs, 512);
    // A block with channels but no samples must return before any meter is touched.
    juce::AudioBuffer<float> empty(2, 0);
    fx.process(empty);
    EXPECT_EQ(fx.getLimiterMeter().inputLeftDb, -100.0f);

    // Switching the chain off leaves both sound and meters alone, although the level of 2.0 would
    // set off the limiter.
    fx.setEnabled(false);
    auto signal = sine(2.0f, 440.0f, 512);
    const auto original = signal;
    fx.process(signal);
    EXPECT_EQ(signal.getSample(0, 37), original.getSample(0, 37));
    EXPECT_EQ(fx.getLimiterMeter().inputLeftDb, -100.0f);

    // A mono block runs every unit on its one channel.
    fx.setEnabled(true);
    auto mono = sine(6.0f, 440.0f, 2048, 1);
    processInBlocks(fx, mono);
    // The input peaks at 6.0, so staying near 1 shows that the default limiter also works with a
    // single channel.
    EXPECT_LE(mono.getMagnitude(0, 0, 2048), 1.02f);
    EXPECT_GT(fx.getLimiterMeter().gainReductionDb, 3.0f);
}

TEST(MixFxChain, tempoAndTimeChanges)
{
    MixFx fx;
    DelayParams d;
    d.sync = true;
    d.division = 8;
    fx.setDelay(d);
    fx.prepare(fs, 512);
    // No tempo has been set yet, and 321.43 ms is a dotted eighth at 140 BPM, the starting tempo.
    EXPECT_NEAR(fx.delayTimeMs(), 321.43f, 0.01f);
    // A change this small is ignored and the old value stays exactly, so jitter in the reported
    // tempo does not move the delay time.
    fx.setTempo(140.0005f);
    EXPECT_EQ(fx.tempo(), 140.0f);
    fx.setTempo(141.0f);
    EXPECT_NEAR(fx.delayTimeMs(), 319.15f, 0.01f);
    // The tempo is held at 400: a quarter is then 150 ms, and three quarters of it 112.5.
    fx.setTempo(1000.0f);
    EXPECT_EQ(fx.tempo(), 400.0f);
    EXPECT_FLOAT_EQ(fx.delayTimeMs(), 112.5f);

    ReverbParams r;
    r.sync = true;
    r.division = 3;
    fx.setReverb(r);
    fx.setTempo(120.0f);
    EXPECT_FLOAT_EQ(fx.reverbPreDelayMs(), 250.0f);
    // Half the tempo would double the synced time, but the pre-delay was already at its maximum of
    // 250 ms.
    fx.setTempo(60.0f);
    EXPECT_FLOAT_EQ(fx.reverbPreDelayMs(), 250.0f);
}

TEST(MixFxChain, reverbVoicing)
{
    Reverb hall;
    ReverbParams r;
    r.type = ReverbType::Hall;
    hall.set(r);
    hall.prepare(fs);
    EXPECT_EQ(hall.combLength(0, 0), 1291);
    EXPECT_EQ(hall.earlyTapCount(), 6);

    Reverb room;
    room.set(ReverbParams {});
    room.prepare(fs);
    const int length = room.combLength(0, 0);
    // The feedback is chosen so that the comb falls by 60 dB in 1.12 seconds. That time holds 1.12
    // * fs / length passes, and their product is 10^-3. The length is read back from the unit
    // because the right gain depends on it.
    EXPECT_NEAR(room.combFeedback(0), std::pow(10.0, -3.0 * length / fs / 1.12), 1.0e-6);
    EXPECT_EQ(room.earlyTapCount(), 7);

    // A reverb tail dies out and the unit resets itself, so a new note never meets an old tail.
    auto fx = quietChain();
    r.wet = 0.5f;
    fx->setReverb(r);
    juce::AudioBuffer<float> impulse(2, 8192);
    impulse.clear();
    // Only the left channel gets the impulse, so sound on the right must have crossed over inside
    // the reverb.
    impulse.setSample(0, 0, 1.0f);
    processInBlocks(*fx, impulse);
    EXPECT_GT(impulse.getMagnitude(1, 2048, 4096), 1.0e-3f); // the tail reaches the right channel too
    EXPECT_GT(fx->getReverbMeter().levelLeft, 0.0f);
    r.bypass = true;
    fx->setReverb(r);
    juce::AudioBuffer<float> silence(2, 512);
    // 400 blocks are about 4.6 seconds. The bypassed reverb must add exactly nothing from the
    // first of them, while its meter has this long to fall to zero.
    for (int block = 0; block < 400; ++block)
    {
        silence.clear();
        fx->process(silence);
        ASSERT_EQ(silence.getMagnitude(0, 512), 0.0f);
    }
    EXPECT_EQ(fx->getReverbMeter().levelLeft, 0.0f);
}

TEST(MixFxChain, eqHandOverFromAnotherThreadArrivesWhole)
{
    auto fx = quietChain();
    std::atomic<bool> done { false };
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i)
        {
            EqBand bands[2];
            // Both bands carry the same gain within one hand-over, and it changes from one to the
            // next while the audio loop keeps reading.
            bands[0].gainDb = float(i % 7);
            bands[1].gainDb = float(i % 7);
            fx->setEqBands(bands, 2);
        }
        // The final set has one band where the earlier ones had two. A second band left over from
        // the last turn, 1999 % 7 = 4 dB, would show as about -8 dB instead of -12 in the
        // measurement below.
        EqBand cut;
        cut.gainDb = -12.0f;
        fx->setEqBands(&cut, 1);
        // The flag is raised after the last hand-over, so once the loop has ended and the thread
        // is joined, the next block must pick up the cut.
        done = true;
    });
    auto signal = sine(0.1f, 1000.0f, 512);
    while (!done)
    {
        fx->process(signal);
        for (int n = 0; n < 512; ++n)
            ASSERT_TRUE(std::isfinite(signal.getSample(0, n)));
    }
    writer.join();
    auto tone = sine(0.1f, 1000.0f, 22050);
    processInBlocks(*fx, tone);
    EXPECT_NEAR(fxmath::gainToDb(rms(tone, 0, 11025, 11025) / (0.1f / std::sqrt(2.0f))), -12.0f, 0.05f);
}

// A reset leaves the delay as a freshly prepared one, whatever played before it: an echo of
// the earlier sound must not come back after it, however many resets came between.
TEST(MixFxChain, delayResetLeavesNoEchoOfWhatPlayedBefore)
{
    DelayParams params;
    // 120 ms are 5292 samples, so the first echo starts only after the 3000 samples of the burst
    // are over, and later ones are heard on their own.
    params.timeMs = 120.0f;
    params.feedback = 0.6f;
    params.mix = 0.5f;
    // The position is counted from the start of the run and not of the block, so the two sines
    // continue smoothly across blocks and stop at sample 3000.
    const auto burst = [](std::vector<float>& l, std::vector<float>& r, int from) {
        for (size_t n = 0; n < l.size(); ++n)
        {
            const float t = float(from + (int) n);
            l[n] = 0.7f * std::sin(0.031f * t) * (from + (int) n < 3000 ? 1.0f : 0.0f);
            r[n] = 0.5f * std::sin(0.017f * t) * (from + (int) n < 3000 ? 1.0f : 0.0f);
        }
    };
    const auto play = [&](Delay& delay, int blocks) {
        std::vector<float> l(512), r(512), out;
        for (int b = 0; b < blocks; ++b)
        {
            // The buffers are filled again for each block because the delay overwrites them with
            // its output.
            burst(l, r, b * 512);
            delay.process(l.data(), r.data(), 512);
            out.insert(out.end(), l.begin(), l.end());
            out.insert(out.end(), r.begin(), r.end());
        }
        return out;
    };
    Delay fresh;
    fresh.prepare(44100.0);
    fresh.set(params);
    fresh.reset();
    // 40 blocks are 20480 samples, enough for three echoes of the burst.
    const auto expected = play(fresh, 40);

    struct Case
    {
        const char* name;
        int blocksBefore;
        int resets;
    };
    // 12 blocks are 6144 samples, past the first echo, so the line is feeding back when the reset
    // comes. 3 blocks stop in the middle of the burst, before any echo.
    for (const Case c : { Case { "nothing played", 0, 1 }, Case { "played", 12, 1 }, Case { "played, reset twice", 12, 2 },
                          Case { "played, reset, played", 3, 3 } })
    {
        SCOPED_TRACE(c.name);
        Delay delay;
        delay.prepare(44100.0);
        delay.set(params);
        delay.reset();
        // Each turn plays and then resets, so the cases with several resets also have sound
        // between them.
        for (int i = 0; i < c.resets; ++i)
        {
            (void) play(delay, c.blocksBefore);
            delay.reset();
        }
        const auto heard = play(delay, 40);
        ASSERT_EQ(heard.size(), expected.size());
        EXPECT_EQ(std::memcmp(heard.data(), expected.data(), heard.size() * sizeof(float)), 0);
    }
}

// A reset leaves the limiter as a freshly prepared one, sound and meters to the bit, whatever
// came before it: nothing, loud playing, resting, preparing again, or more resets.
TEST(MixFxChain, limiterResetSoundsAndMetersAsAFreshOne)
{
    const auto params = stemDefaultLimiter();
    const auto play = [](Limiter& limiter, int blocks) {
        std::vector<float> l(512), r(512), heard;
        for (int b = 0; b < blocks; ++b)
        {
            for (size_t n = 0; n < l.size(); ++n)
            {
                const float t = float(b * 512 + (int) n);
                // The left starts at 1.6, well over the ceiling, and decays below it after about
                // 2400 samples, so one run covers attack, release and rest. The quieter right
                // channel shows what the limiter does to a channel that did not trigger it.
                l[n] = 1.6f * std::sin(0.031f * t) * std::exp(-0.0002f * t);
                r[n] = 0.4f * std::sin(0.017f * t);
            }
            limiter.process(l.data(), r.data(), 512);
            const auto m = limiter.meter();
            heard.insert(heard.end(), l.begin(), l.end());
            heard.insert(heard.end(), r.begin(), r.end());
            // The meters are recorded after each block next to the sound, so a difference in a
            // falling meter is caught even where the samples agree.
            heard.insert(heard.end(), { m.gainReductionDb, m.inputLeftDb, m.outputRightDb, m.over ? 1.0f : 0.0f });
            heard.insert(heard.end(), m.history.begin(), m.history.end());
        }
        return heard;
    };
    Limiter fresh;
    fresh.prepare(44100.0);
    fresh.set(params);
    fresh.reset();
    const auto expected = play(fresh, 30);

    struct Case
    {
        const char* name;
        int blocksBefore;
        int restsBefore;
        bool preparedAgain;
        int resets;
    };
    const Case cases[] = {
        { "nothing played", 0, 0, false, 1 },     { "played", 12, 0, false, 1 },
        { "played, reset twice", 12, 0, false, 2 }, { "rested only", 0, 3, false, 1 },
        { "played, rested", 5, 3, false, 1 },     { "played, prepared again", 12, 0, true, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Limiter limiter;
        limiter.prepare(44100.0);
        limiter.set(params);
        limiter.reset();
        (void) play(limiter, c.blocksBefore);
        // The order is playing, resting, preparing again, then resetting, so the reset has to
        // clear whatever the earlier steps left behind.
        for (int i = 0; i < c.restsBefore; ++i)
            limiter.rest(512);
        if (c.preparedAgain)
            limiter.prepare(44100.0);
        for (int i = 0; i < c.resets; ++i)
            limiter.reset();
        const auto heard = play(limiter, 30);
        ASSERT_EQ(heard.size(), expected.size());
        EXPECT_EQ(std::memcmp(heard.data(), expected.data(), heard.size() * sizeof(float)), 0);
    }
}

// A settled limiter rests through the silences of a song, for the most part with its meters
// standing still, which the rests after it need not work out again: block by block they show, to
// the bit, what a limiter shows that works out every rest in full (taking its settings again
// before each, which changes nothing in it but makes it do so), however the silence is cut and
// whatever falls between the rests, and the sound after is the same.
TEST(MixFxChain, restingLimiterMetersAsOneThatWorksOutEveryRest)
{
    // The variants change what the limiter must keep up during a rest: the true-peak estimate,
    // channels that are only partly linked with an automatic release, and gains before and after
    // the limiting.
    auto truePeak = stemDefaultLimiter();
    truePeak.truePeak = true;
    auto unlinked = stemDefaultLimiter();
    unlinked.stereoLink = 0.3f;
    unlinked.autoRelease = true;
    auto driven = stemDefaultLimiter();
    driven.inputDb = 9.0f;
    driven.outputDb = 2.0f;
    const LimiterParams cases[] = { stemDefaultLimiter(), truePeak, unlinked, driven };
    // A long piece leaves a count that makes the short one after it reach more points than the
    // ring holds.
    const int blocks[] = { 512, 7, 300, 1, 4096, 100000, 16, 513, 64 };
    // The meter is flattened into one vector so that a single comparison covers each value and the
    // whole history.
    const auto snapshot = [](const Limiter& limiter) {
        const auto m = limiter.meter();
        std::vector<float> shown { m.gainReductionDb, m.inputLeftDb,  m.inputRightDb, m.outputLeftDb,
                                   m.outputRightDb,   m.over ? 1.0f : 0.0f, m.ceilingDb };
        shown.insert(shown.end(), m.history.begin(), m.history.end());
        return shown;
    };
    // Fewer blocks than fill the meter's history leave some of what the rests wrote in it.
    const auto burst = [](Limiter& limiter, int count) {
        std::vector<float> l(512), r(512), heard;
        for (int b = 0; b < count; ++b)
        {
            for (size_t n = 0; n < l.size(); ++n)
            {
                const float t = float(b * 512 + (int) n);
                l[n] = 1.7f * std::sin(0.029f * t);
                r[n] = 0.9f * std::sin(0.013f * t);
            }
            limiter.process(l.data(), r.data(), 512);
            heard.insert(heard.end(), l.begin(), l.end());
            heard.insert(heard.end(), r.begin(), r.end());
        }
        return heard;
    };
    // Decaying values end differently with denormals flushed to zero than without, so the meters
    // may come to a standstill at another moment. Both ways must agree.
    for (const bool flush : { false, true })
        for (const auto& params : cases)
        {
            SCOPED_TRACE(::testing::Message() << "flush " << flush << " link " << params.stereoLink
                                              << " peak " << params.truePeak << " drive " << params.inputDb);
            // The guard sits in a pointer so that it can exist conditionally and still last until
            // the end of the turn.
            std::unique_ptr<juce::ScopedNoDenormals> noDenormals;
            if (flush)
                noDenormals = std::make_unique<juce::ScopedNoDenormals>();
            Limiter working, resting;
            std::vector<float> silence(512), silenceRight(512);
            for (auto* limiter : { &working, &resting })
            {
                limiter->prepare(fs);
                limiter->set(params);
                limiter->reset();
                (void) burst(*limiter, 12);
                // Processed silence carries the burst out of the line and lets the gain come back;
                // the rests begin with the meters still falling.
                for (int b = 0; b < 2 || !limiter->hasSettled(); ++b)
                {
                    // This ends the test if the limiter never settles, instead of looping forever.
                    ASSERT_LT(b, 200);
                    std::fill(silence.begin(), silence.end(), 0.0f);
                    std::fill(silenceRight.begin(), silenceRight.end(), 0.0f);
                    limiter->process(silence.data(), silenceRight.data(), 512);
                }
            }
            // The output meter must still be well above its floor, otherwise the rests would start
            // with nothing left to fall and the moving phase would go untested.
            ASSERT_GT(resting.meter().outputLeftDb, -70.0f);
            for (int step = 0; step < 3000; ++step)
            {
                const int n = blocks[step % (int) std::size(blocks)];
                // By now the meters have stood still for a while, with flushing or without.
                if (step == 1700)
                {
                    // Without this check the test could pass although the shortcut was never
                    // taken.
                    EXPECT_TRUE(resting.restsWithMetersStill());
                    // This happens to both limiters in the middle of the standstill, so the
                    // resting one has to notice the change and start moving its meters again.
                    for (auto* limiter : { &working, &resting })
                        limiter->letHeldReductionFall();
                }
                // A lower ceiling moves what the meter shows.
                auto now = params;
                if (step >= 2300)
                    now.ceilingDb = -3.0f;
                // The resting limiter takes the new ceiling once, while the other takes its
                // settings on each step, which is what forces it to do the full work.
                if (step == 2300)
                    resting.set(now);
                working.set(now);
                working.rest(n);
                resting.rest(n);
                ASSERT_EQ(snapshot(resting), snapshot(working)) << "step " << step;
            }
            // After thousands of rests the sound must also match, so the skipped work has left no
            // trace in the gain or the delay line.
            EXPECT_EQ(burst(resting, 3), burst(working, 3));
            EXPECT_EQ(snapshot(resting), snapshot(working));
        }
}

// The quiet test and the broken-sample guard have a 256-bit build: both builds must give the
// magnitude's answer and the same chain output for every length, at every place a sample
// stands out (below, at and above the rest level, a denormal, infinity, not a number).
TEST(MixFxChain, quietTestAndBrokenSampleGuardAnswerAlikeOnBothBuilds)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    // The values just below and just above the rest level come with negative signs too, so a test
    // that forgot the absolute value would be caught.
    const float standouts[] = { 0.0f, 0.9e-6f, -0.9e-6f, MixFx::restLevel, -1.1e-6f, 1.0e-40f, 0.5f, -inf, nan };
    // A 256-bit register holds eight floats. The lengths lie below, on and just beside multiples
    // of that, so both the wide loop and the leftover samples at the end are reached.
    const int lengths[] = { 1, 3, 4, 15, 16, 17, 31, 512, 1000, 4096 };
    for (const int length : lengths)
        for (const float standout : standouts)
            for (const int at : { 0, length / 2, length - 1 })
            {
                juce::AudioBuffer<float> buffer(2, length);
                // The background stays at a tenth of a millionth, under the rest level, so the
                // standout alone decides the answer.
                for (int c = 0; c < 2; ++c)
                    for (int n = 0; n < length; ++n)
                        buffer.setSample(c, n, 1.0e-7f * (float) std::sin(0.37 * n + c));
                // The channel follows from whether the position is odd or even, so the standout
                // also turns up on the right.
                buffer.setSample(at % 2, at, standout);
                const bool magnitudeSays = buffer.getMagnitude(0, length) < MixFx::restLevel;

                std::array<juce::AudioBuffer<float>, 2> outputs;
                for (const bool baseline : { true, false })
                {
                    // The wide build can only be run on a processor that has AVX2. Elsewhere only
                    // the baseline is checked.
                    if (!baseline && !simd::cpuHasAvx2())
                        continue;
                    const zarvik::test::BaselineKernels forced(baseline);
                    EXPECT_EQ(MixFx::isQuiet(buffer, length), magnitudeSays)
                        << "length " << length << " at " << at << " standout " << standout << " baseline " << baseline;
                    // Each build gets a new chain, so no state from the other run can reach its
                    // output.
                    MixFx fx;
                    fx.prepare(fs, length);
                    auto& out = outputs[baseline ? 0 : 1];
                    // The chain works in place, so it gets a copy and the second build still sees
                    // the same input.
                    out.makeCopyOf(buffer);
                    fx.process(out);
                }
                // Without AVX2 the second output was never filled, so there is nothing to compare.
                if (!simd::cpuHasAvx2())
                    continue;
                for (int c = 0; c < 2; ++c)
                    EXPECT_EQ(std::memcmp(outputs[0].getReadPointer(c), outputs[1].getReadPointer(c),
                                          (size_t) length * sizeof(float)),
                              0)
                        << "length " << length << " at " << at;
            }
    // A JUCE buffer remembers that it was cleared, and such a buffer must count as quiet too.
    juce::AudioBuffer<float> cleared(2, 64);
    cleared.clear();
    EXPECT_TRUE(MixFx::isQuiet(cleared, 64));
}
