#include "mixfx/MelodyVoice.h"

#include "mixfx/RendererVoices.h"
#include "support/BaselineKernels.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
constexpr double twoPi = 6.283185307179586;

TEST(StringVoice, PlucksAreClampedToTheLineAndFallSilentAfterTheirDecay)
{
    StringVoice s;
    s.prepare(44100.0);
    s.pluck(20.0, 0.8, 0.5);
    EXPECT_DOUBLE_EQ(s.getDelayLength(), 2204.5);
    EXPECT_EQ(s.getFillLength(), 2207);
    s.pluck(30000.0, 0.8, 0.5);
    EXPECT_DOUBLE_EQ(s.getDelayLength(), 44100.0 / 11025.0 - 0.5);

    s.pluck(220.0, 1.0, 0.2);
    EXPECT_TRUE(s.isSounding());
    float peak = 0.0f;
    int samples = 0;
    while (s.isSounding() && samples < 44100 * 5)
    {
        peak = std::max(peak, std::abs(s.next()));
        ++samples;
    }
    EXPECT_GT(peak, 0.05f);
    EXPECT_FALSE(s.isSounding());
    EXPECT_GT(samples, 4410); // never before 0.1 s
    EXPECT_EQ(s.next(), 0.0f);
}

TEST(StringVoice, APluckIsTheSameWheneverItHappens)
{
    StringVoice a, b;
    a.prepare(44100.0);
    b.prepare(44100.0);
    a.pluck(330.0, 0.7, 0.6);
    for (int i = 0; i < 1000; ++i)
        a.next();
    a.pluck(330.0, 0.7, 0.6);
    b.pluck(330.0, 0.7, 0.6);
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(a.next(), b.next());
}

// A string taken in runs gives the floats of its samples one by one, on the wide build and on
// the baseline: lines long and short (below five samples the fours step one by one), read
// points that cross the line's end, and the sample the string falls silent on.
TEST(StringVoice, ARunOfSamplesIsTheSameFloatsAsItsSamplesOneByOne)
{
    for (const bool baselineOnly : { false, true })
    {
        const zarvik::test::BaselineKernels kernels(baselineOnly);
        for (const double freq : { 20.0, 110.0, 440.7, 3100.0, 5000.0, 7300.0, 9000.0, 30000.0 })
        {
            StringVoice bySample, inRuns;
            bySample.prepare(44100.0);
            inRuns.prepare(44100.0);
            bySample.pluck(freq, 0.6, 0.1);
            inRuns.pluck(freq, 0.6, 0.1);
            std::vector<float> run(300);
            int samples = 0, b = 0;
            while (bySample.isSounding() && samples < 44100 * 4)
            {
                const int length = std::array { 1, 3, 4, 7, 64, 13, 256, 5 }[(size_t) (b++ % 8)];
                int soundingFor = length;
                for (int k = 0; k < length; ++k)
                {
                    const bool was = bySample.isSounding();
                    run[(size_t) k] = bySample.next();
                    if (was && !bySample.isSounding())
                        soundingFor = k;
                }
                std::vector<float> taken((size_t) length);
                StringVoice::Steps steps(inRuns);
                ASSERT_EQ(steps.take(taken.data(), length, simd::useAvx2()), soundingFor)
                    << freq << " Hz at sample " << samples;
                steps.finish();
                for (int k = 0; k < length; ++k)
                    ASSERT_EQ(std::memcmp(&taken[(size_t) k], &run[(size_t) k], sizeof(float)), 0)
                        << freq << " Hz, sample " << samples + k << (baselineOnly ? " on the baseline" : "");
                ASSERT_EQ(inRuns.isSounding(), bySample.isSounding());
                samples += length;
            }
            EXPECT_FALSE(bySample.isSounding()) << freq << " Hz";
        }
    }
}

// The held samples' times go four at a time inside a binade of the time; they must be the
// doubles of adding the step one sample after another: over whole notes from their start,
// across binades' tops and the gate, at steps that lie halfway between two of the time's ulps
// and steps too small to move it.
TEST(HeldTimes, AreTheSumsOfTheStepOneSampleAfterAnother)
{
    const struct
    {
        double t, dt, gate;
        int samples;
    } cases[] = {
        { 0.0, 1.0 / 44100.0, 1.7, 80000 },       { 0.0, 1.0 / 48000.0, 1e9, 300000 },
        { 0.0, 1.0 / 8000.0, 2.0, 20000 },        { 1.0 - 1e-4, 1.0 / 96000.0, 1e9, 40000 },
        { 3.9999, 1.0 / 22050.0, 4.0001, 9000 }, { 1.0 + 0x1p-52, 3.0 * 0x1p-53, 2.0, 5000 },
        { 1.0, 0x1p-53, 2.0, 300 },               { 1.5, 5.0 * 0x1p-54, 2.0, 5000 },
        { 1000.7, 1.0 / 44100.0, 1001.0, 30000 }, { 2.0 - 1e-12, 0x1p-60, 3.0, 300 },
        { -0.01, 1.0 / 44100.0, 0.5, 30000 },     { 0x1p-1060, 0x1p-1070, 1.0, 300 },
    };
    for (const auto& c : cases)
    {
        std::vector<double> inRuns, bySample;
        double t = c.t;
        for (int k = 0; k < c.samples && t + c.dt < c.gate; ++k)
            bySample.push_back(t += c.dt);
        t = c.t;
        for (int b = 0; inRuns.size() < bySample.size(); ++b)
        {
            double times[64];
            const int upTo = std::array { 64, 3, 17, 4, 61, 1, 8 }[(size_t) (b % 7)];
            const int held = heldTimes(times, t, c.dt, c.gate, upTo);
            inRuns.insert(inRuns.end(), times, times + held);
            if (held < upTo)
                break;
            t = times[held - 1];
        }
        inRuns.resize(std::min(inRuns.size(), bySample.size()));
        ASSERT_EQ(inRuns.size(), bySample.size()) << "from " << c.t;
        for (size_t k = 0; k < bySample.size(); ++k)
            ASSERT_EQ(std::memcmp(&inRuns[k], &bySample[k], sizeof(double)), 0)
                << "from " << c.t << " by " << c.dt << ", sample " << k;
    }
}

TEST(StringVoice, AnUnpreparedStringStaysSilent)
{
    StringVoice s;
    s.pluck(220.0, 1.0, 1.0);
    EXPECT_FALSE(s.isSounding());
    EXPECT_EQ(s.next(), 0.0f);
}

TEST(LowEndWaveforms, EveryTypeHasItsShapeAndUnknownTypesAreSines)
{
    struct Case
    {
        int type;
        double phase, expected;
    };
    const double a = 1.0; // M = 1 / 2 pi
    const double m = a / twoPi;
    const Case cases[] = {
        { 1, a, 0.7 },
        { 1, 4.0, -0.7 },
        { 2, a, 2 * m - 1 },
        { 3, a, 4 * std::abs(m - 0.5) - 1 },
        { 4, a, 0.9 * std::tanh(0.85 * std::sin(a) + std::sin(a)) },
        { 5, a, 0.22 * std::sin(2 * a) + 0.7 * std::sin(a) + 0.08 * std::sin(3 * a) },
        { 6, a, 0.45 * std::sin(a) + 0.55 * (2 * m - 1) },
        { 7, a, 0.28 * std::sin(2.76 * a) + 0.6 * std::sin(a) + 0.12 * std::sin(5.4 * a) },
        { 8, a, 0.22 * std::sin(a) + 0.38 * (2 * m - 1) + 0.42 * (2 * m - 1) },
        { 9, a, 0.38 * std::sin(a) + 0.28 * (2 * m - 1) + 0.34 * std::sin(a) },
        { 10, a, 0.14 * std::sin(2.02 * a) + 0.52 * std::sin(a) + 0.28 * (2 * m - 1) + 0.06 * std::sin(3.07 * a) },
        { 11, a, 0.42 * std::sin(a) + 0.22 * (2 * m - 1) + 0.36 * std::sin(a) },
        { 12, a, 0.24 * std::sin(2.003 * a) + 0.48 * std::sin(a) + 0.12 * std::sin(3.011 * a) + 0.08 * std::sin(4.04 * a) + 0.05 * std::sin(5.09 * a) },
        { 0, a, std::sin(a) },
        { 13, a, std::sin(a) },
        { -1, a, std::sin(a) },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(synthWaveform(c.type, c.phase, c.phase), c.expected, 1e-6) << "type " << c.type;
}

// A voice's output is a sum of a dozen sines at most, through gains below one and tanh, so an
// error of 1e-15 per sine stays some 280 dB below full scale.
TEST(BandLimitedOscillators, TheVoiceSineFollowsTheLibrarySineOverEveryPhaseAVoiceReaches)
{
    const struct
    {
        double from, to, tolerance;
    } ranges[] = { { -1.0, 1.0, 2e-16 }, { -7.0, 7.0, 4e-16 }, { 0.0, 2900.0, 1e-15 }, { -2900.0, 0.0, 1e-15 },
                   { 1.0e5, 1.6e6, 1e-15 } };
    for (const auto& range : ranges)
    {
        double worst = 0.0;
        constexpr int steps = 200003;
        for (int i = 0; i <= steps; ++i)
        {
            const double x = range.from + (range.to - range.from) * i / steps;
            worst = std::max(worst, std::abs(sineOf(x) - std::sin(x)));
        }
        for (const double x : { range.from, range.to })
            worst = std::max(worst, std::abs(sineOf(x) - std::sin(x)));
        EXPECT_LE(worst, range.tolerance) << range.from << ".." << range.to;
    }
}

TEST(BandLimitedOscillators, TheSawAndPulseAreSmoothedOnlyAtTheirJumps)
{
    const double inc = twoPi * 440.0 / 44100.0;
    EXPECT_NEAR(polyBlepSaw(twoPi * 0.25, inc), -0.5, 1e-9);
    EXPECT_NEAR(polyBlepPulse(twoPi * 0.25, inc), 0.7, 1e-9);
    EXPECT_NEAR(polyBlepPulse(twoPi * 0.75, inc), -0.7, 1e-9);
    // Right at the wrap the saw sits between its two extremes instead of jumping.
    EXPECT_NEAR(polyBlepSaw(0.0, inc), 0.0, 1e-9);
    EXPECT_DOUBLE_EQ(polyBlep(0.5, 0.01), 0.0);
}

TEST(VoiceEnvelopes, SegmentsFollowDelayAttackHoldDecayAndFloors)
{
    struct Case
    {
        double t, expected;
    };
    // delay 0.01, attack 0.02 (curve 1), hold 0.01, decay 0.1 toward 0.5.
    const Case cases[] = {
        { 0.005, 0.0 }, { 0.02, 0.5 }, { 0.035, 1.0 }, { 0.04 + 0.1, 0.5 + 0.5 * std::exp(-1.0) },
    };
    for (const auto& c : cases)
        EXPECT_NEAR(envelopeValue(c.t, 0.01, 0.02, 0.01, 0.1, 0.5, 1.0), c.expected, 1e-9) << c.t;
    // Zero times fall back to their floors: attack 0.8 ms, decay 40 ms, sustain clamped.
    EXPECT_NEAR(envelopeValue(0.0004, 0.0, 0.0, 0.0, 0.0, 2.0, 1.0), 0.5, 1e-9);
    EXPECT_NEAR(envelopeValue(0.0408, 0.0, 0.0, 0.0, 0.0, -1.0, 1.0), std::exp(-1.0), 1e-9);

    SynthPatch patch;
    patch.release = 0.0f;
    double amp = 0.8, filter = 0.4;
    voiceEnvelopes(1.0, 0.5, 0.001, 1.0, patch, amp, filter);
    EXPECT_NEAR(amp, 0.8 * std::exp(-0.001 / 0.03), 1e-12);
    EXPECT_NEAR(filter, 0.4 * std::exp(-0.001 / 0.28), 1e-7);

    // A short note never spends its whole length in the attack, unless the sound is one-shot.
    patch.attack = 1.0f;
    voiceEnvelopes(0.02, 0.05, 0.001, 1.0, patch, amp, filter);
    EXPECT_NEAR(amp, 1.0, 1e-9);
    patch.oneShot = true;
    voiceEnvelopes(0.02, 0.05, 0.001, 1.0, patch, amp, filter);
    EXPECT_LT(amp, 0.1);
}

bool sameBits(double a, double b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A modal, string or SoundFont voice never reads its filter envelope, so the voice leaves it
// while the note is held; whenever it is read, and all through the release, it must be the
// value a voice working it out every sample holds.
TEST(VoiceEnvelopes, AFilterEnvelopeLeftWhileHeldIsTheSameWheneverItIsRead)
{
    SynthPatch plain;
    SynthPatch shaped;
    shaped.delay = shaped.filterDelay = 0.01f;
    shaped.attack = 0.3f;
    shaped.hold = shaped.filterHold = 0.02f;
    shaped.curve = 2.0f;
    shaped.filterAttack = 0.05f;
    shaped.filterSustain = 0.6f;
    shaped.release = 0.6f;
    SynthPatch oneShot = shaped;
    oneShot.oneShot = true;
    struct Case
    {
        const SynthPatch* patch;
        double velocity, gate;
        int readsEvery; // 0: never while held
        double cutAt; // a later note cuts the gate to this time; 0: never
    };
    const Case cases[] = {
        { &plain, 0.8, 0.5, 0, 0.0 },      { &plain, 1.0, 0.012, 0, 0.0 },   { &shaped, 0.3, 0.05, 0, 0.0 },
        { &shaped, 0.6, 1.2, 997, 0.0 },   { &oneShot, 0.9, 0.02, 0, 0.0 },  { &shaped, 0.7, 2.0, 0, 0.4 },
        { &plain, 0.5, 1.0, 1, 0.25 },     { &shaped, 0.5, 1.0, 4410, 0.61 },
    };
    const double dt = 1.0 / 44100.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "gate " << c.gate << ", read every " << c.readsEvery << ", cut "
                                        << c.cutAt);
        RendererVoice voice;
        voice.patch = *c.patch;
        voice.velocity = c.velocity;
        voice.gateTime = c.gate;
        ReleaseSteps steps;
        double amp = 0.0, filter = 0.0, gate = c.gate, t = 0.0;
        for (int i = 0; i < (int) ((c.gate + 0.4) / dt); ++i)
        {
            t += dt;
            if (c.cutAt > 0.0 && t > c.cutAt && gate > c.cutAt)
                gate = voice.gateTime = c.cutAt;
            const bool reads = c.readsEvery > 0 && i % c.readsEvery == 0;
            voiceEnvelopes(t, gate, dt, c.velocity, *c.patch, steps, amp, filter);
            voiceEnvelopes(voice, t, dt, reads);
            ASSERT_TRUE(sameBits(voice.ampEnv, amp)) << "sample " << i;
            if (reads || t >= gate)
            {
                ASSERT_TRUE(sameBits(voice.filterEnv, filter)) << "sample " << i;
            }
        }
        EXPECT_GT(filter, 0.0); // the release ran on from a real value
    }
}

TEST(KeyAlignedRatio, APitchedDrumMovesToTheNearestRootOfTheKey)
{
    struct Case
    {
        double pitch;
        int root;
        double semitones;
    };
    // Half an octave away rounds away from zero, upward here.
    const Case cases[] = { { 62.3, 0, -2.3 }, { 60.0, 0, 0.0 }, { 66.0, 0, 6.0 }, { 54.0, 0, 6.0 }, { 40.0, 7, 3.0 } };
    for (const auto& c : cases)
        EXPECT_NEAR(12.0 * std::log2(keyAlignedRatio(c.pitch, c.root)), c.semitones, 1e-9) << c.pitch;
}

TEST(SampleAt, ReadsBetweenSamplesAndNeverOutsideTheBuffer)
{
    SampleSlot slot;
    auto buffer = std::make_shared<juce::AudioBuffer<float>>(1, 3);
    buffer->setSample(0, 0, 0.0f);
    buffer->setSample(0, 1, 1.0f);
    buffer->setSample(0, 2, 0.5f);
    slot.buffer = buffer;
    EXPECT_FLOAT_EQ(sampleAt(slot, 0.5, 0), 0.5f);
    EXPECT_FLOAT_EQ(sampleAt(slot, 1.5, 1), 0.75f); // the channel falls back to the last one
    EXPECT_FLOAT_EQ(sampleAt(slot, 10.0, 0), 0.5f);
    EXPECT_FLOAT_EQ(sampleAt(slot, -3.0, 0), 0.0f);
    slot.buffer = std::make_shared<juce::AudioBuffer<float>>(1, 1);
    EXPECT_EQ(sampleAt(slot, 0.0, 0), 0.0f);
}
} // namespace
