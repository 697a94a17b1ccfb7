// The spoken producer tag: its clips, its stretch, where it lands before the drop and how
// loud it plays.

#include "generation/ProducerTag.h"
#include "generation/TagClips.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// A new juce::AudioBuffer holds undefined samples, so clear() is what makes the take silent.
juce::AudioBuffer<float> silence(double seconds, double rate)
{
    juce::AudioBuffer<float> take(2, (int) (seconds * rate));
    take.clear();
    return take;
}

// Noise at one RMS level before `dropSeconds` and a loud low-heavy section after it.
juce::AudioBuffer<float> takeWithDrop(double seconds, double dropSeconds, double rate)
{
    juce::AudioBuffer<float> take(2, (int) (seconds * rate));
    // A fixed seed gives the same noise on every run, so the drop position found in it is
    // repeatable.
    juce::Random random(3);
    const int drop = (int) (dropSeconds * rate);
    for (int i = 0; i < take.getNumSamples(); ++i)
    {
        // Uniform noise of this width has an RMS near 0.017, while the 55 Hz tone plus noise below
        // comes to about 0.37, a clear jump in level.
        const float quiet = 0.03f * (random.nextFloat() * 2.0f - 1.0f);
        const float loud = 0.5f * (float) std::sin(2.0 * juce::MathConstants<double>::pi * 55.0 * i / rate)
                         + 0.2f * (random.nextFloat() * 2.0f - 1.0f);
        for (int c = 0; c < 2; ++c)
            take.setSample(c, i, i < drop ? quiet : loud);
    }
    return take;
}

// Needs at least one sample: an empty vector would give 0 / 0, which is NaN.
double rmsOf(const std::vector<float>& v)
{
    double sum = 0.0;
    for (const float x : v)
        sum += (double) x * x;
    return std::sqrt(sum / (double) v.size());
}
} // namespace

TEST(ProducerTag, refusesOddTemposRatesAndShortTakes)
{
    struct Case { double seconds, rate, bpm; };
    // Each case breaks one limit and keeps the other values valid: tempo just under 30 and just
    // over 300, a rate under 8000, a take under 2 s, then a NaN rate and an infinite tempo.
    const Case cases[] = {
        { 10.0, 44100.0, 29.9 }, { 10.0, 44100.0, 300.1 }, { 10.0, 7999.0, 140.0 }, { 1.9, 44100.0, 140.0 },
        { 10.0, std::numeric_limits<double>::quiet_NaN(), 140.0 }, { 10.0, 44100.0, std::numeric_limits<double>::infinity() },
    };
    for (const auto& c : cases)
    {
        // A NaN rate cannot size a buffer, so the take is made at 44100 while buildProducerTag
        // still receives the NaN.
        const auto take = silence(c.seconds, std::isfinite(c.rate) ? c.rate : 44100.0);
        const auto tag = buildProducerTag(take, c.rate, c.bpm);
        EXPECT_EQ(tag.clipIndex, -1) << c.seconds << " s " << c.rate << " Hz " << c.bpm << " BPM";
        EXPECT_EQ(tag.audio.getNumSamples(), 0);
    }
    // The upper tempo limit is inclusive: 300 passes where 300.1 was refused.
    EXPECT_NE(buildProducerTag(silence(10.0, 44100.0), 44100.0, 300.0).clipIndex, -1);

    // One beat of 77,200 samples is the only length three clips stretch to; it must leave a
    // quarter second of the take free.
    const double bpm = 60.0 * 44100.0 / 77200.0;
    // 2.0 s is 88,200 samples, which leaves 11,000 after the tag, just short of the 11,025 in a
    // quarter second. 2.01 s leaves about 11,440 and fits.
    EXPECT_EQ(buildProducerTag(silence(2.0, 44100.0), 44100.0, bpm).clipIndex, -1);
    const auto fits = buildProducerTag(silence(2.01, 44100.0), 44100.0, bpm);
    EXPECT_NE(fits.clipIndex, -1);
    EXPECT_EQ(fits.audio.getNumSamples(), 77200);
}

TEST(ProducerTag, builtInClipsDecodeAtTheirExactLengths)
{
    for (int clip = 0; clip < numTagClips; ++clip)
    {
        const auto at44 = decodeTagClip(clip, 44100.0);
        EXPECT_EQ((int) at44.size(), tagClipLengths[clip]) << clip;
        EXPECT_GT(rmsOf(at44), 0.02) << clip;
        const auto at48 = decodeTagClip(clip, 48000.0);
        // Resampling rounds to the nearest sample: clip 0 has 66,371 samples at 44.1 kHz and gets
        // 72,241 at 48 kHz.
        EXPECT_EQ((int) at48.size(), (int) std::lround(tagClipLengths[clip] * 48000.0 / 44100.0)) << clip;
    }
    EXPECT_TRUE(decodeTagClip(4, 44100.0).empty());
    EXPECT_TRUE(decodeTagClip(-1, 44100.0).empty());
}

TEST(ProducerTag, stretchGivesTheExactLengthAndKeepsThePitch)
{
    constexpr double rate = 44100.0;
    std::vector<float> tone(44100);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.5f * (float) std::sin(2.0 * juce::MathConstants<double>::pi * 440.0 * (double) i / rate);
    // Covers a stretch to 0.82, an unchanged length, a stretch to 1.2, and a target of 7 samples,
    // where only the length can be checked.
    for (const int target : { 36162, 44100, 52920, 7 })
    {
        const auto out = stretchToLength(tone, target, rate);
        ASSERT_EQ((int) out.size(), target);
        if (target < 1000)
            continue;
        EXPECT_EQ(out.front(), 0.0f);
        // A sine changes sign twice per cycle, so half the crossings over the measured time is its
        // frequency. Plain resampling to 36,162 samples would read about 537 Hz and to 52,920
        // about 367 Hz, both far outside the tolerance of 8. The 1000 samples at each end are left
        // out.
        int crossings = 0;
        for (int i = 1000; i < target - 1000; ++i)
            crossings += (out[(size_t) i - 1] < 0.0f) != (out[(size_t) i] < 0.0f);
        const double hz = crossings / 2.0 / ((target - 2000) / rate);
        EXPECT_NEAR(hz, 440.0, 8.0) << target;
    }
}

TEST(ProducerTag, clipZeroFitsThreeAndAHalfBeatsAt140Bpm)
{
    constexpr double rate = 44100.0;
    // A take as loud as clip 0, so that its level match costs nothing.
    const auto clip = decodeTagClip(0, rate);
    // A sine's RMS is its amplitude divided by the square root of 2, so the take is given level
    // times that root to match the clip.
    const double level = rmsOf(clip);
    juce::AudioBuffer<float> take(2, (int) (20.0 * rate));
    for (int i = 0; i < take.getNumSamples(); ++i)
        for (int c = 0; c < 2; ++c)
            take.setSample(c, i, (float) (level * std::sqrt(2.0)
                                          * std::sin(2.0 * juce::MathConstants<double>::pi * 220.0 * i / rate)));
    const auto tag = buildProducerTag(take, rate, 140.0);
    EXPECT_EQ(tag.clipIndex, 0);
    EXPECT_EQ(tag.beats, 3.5);
    // One beat at 140 BPM is 60 / 140 * 44100 = 18,900 samples, and 3.5 of them make 66,150. The
    // ratio below is this target over the clip's own length.
    EXPECT_EQ(tag.audio.getNumSamples(), 66150);
    EXPECT_NEAR(tag.stretchRatio, 66150.0 / 66371.0, 1.0e-12);
}

TEST(ProducerTag, aSilentTakeFallsBackToSixteenBeatsAtTheLowestLevel)
{
    constexpr double rate = 44100.0;
    const auto tag = buildProducerTag(silence(12.0, rate), rate, 140.0);
    ASSERT_NE(tag.clipIndex, -1);
    EXPECT_FALSE(tag.dropFound);
    EXPECT_EQ(tag.dropPosition, 16 * 18900);
    const int n = tag.audio.getNumSamples();
    // 1323 samples are 30 ms at this rate, the gap kept between the end of the tag and the drop.
    EXPECT_EQ(tag.startSample, 16 * 18900 - 1323 - n);

    // The level target is 0.045: the tag is the stretched clip at the gain that gives.
    const auto stretched = stretchToLength(decodeTagClip(tag.clipIndex, rate), n, rate);
    double peak = 0.0, squares = 0.0;
    for (const float s : stretched)
    {
        peak = std::max(peak, (double) std::abs(s));
        squares += (double) s * s;
    }
    // The gain is the smaller of a peak limit of 0.32 and the RMS target of 0.045, then lowered by
    // 6 dB (10^-0.3). The 1.0e-12 keeps the root above zero.
    const double gain = std::pow(10.0, -0.3) * std::min(0.32 / peak, 0.045 / std::sqrt(squares / n + 1.0e-12));
    const int echo = 9450;
    // The last index here is the final sample before the echo, so all three must equal the dry
    // clip.
    for (const int i : { 100, 5000, echo - 1 })
        EXPECT_NEAR(tag.audio.getSample(0, i), gain * stretched[(size_t) i], 1.0e-6) << i;
    // The echo starts half a beat in, at 0.12 of the clip.
    for (const int i : { echo, echo + 20000 })
        EXPECT_NEAR(tag.audio.getSample(0, i), gain * (stretched[(size_t) i] + 0.12 * stretched[(size_t) (i - echo)]),
                    1.0e-6) << i;
    EXPECT_NEAR(tag.audio.getSample(0, n - 1), 0.0f, 1.0e-4f) << "faded out";
}

TEST(ProducerTag, theTagEnds30MillisecondsBeforeADrop)
{
    constexpr double rate = 44100.0;
    const auto take = takeWithDrop(20.0, 5.0, rate);
    const auto drop = findDropPosition(take, rate, 140.0, 60000);
    EXPECT_TRUE(drop.found);
    // 5 s at 44.1 kHz. That is about 11.67 beats in, so a found drop is not moved to a beat.
    EXPECT_EQ(drop.position, 220500);

    const auto tag = buildProducerTag(take, rate, 140.0);
    ASSERT_NE(tag.clipIndex, -1);
    EXPECT_TRUE(tag.dropFound);
    EXPECT_EQ(tag.dropPosition, 220500);
    EXPECT_EQ(tag.startSample + tag.audio.getNumSamples(), 220500 - 1323);
}

TEST(ProducerTag, dropFallbacksAndMeanRms)
{
    constexpr double rate = 44100.0;
    const auto quiet = silence(10.0, rate);
    struct Case { int earliest; int position; };
    // Without a drop the position is beat 16 (16 * 18,900 = 302,400), or the earliest allowed
    // sample when that is later.
    const Case cases[] = { { 1000, 302400 }, { 302400, 302400 }, { 400000, 400000 } };
    for (const auto& c : cases)
    {
        const auto drop = findDropPosition(quiet, rate, 140.0, c.earliest);
        EXPECT_FALSE(drop.found);
        EXPECT_EQ(drop.position, c.position) << c.earliest;
    }
    const auto shortTake = silence(3.0, rate);
    // The take's 132,300 samples end before beat 16, so the fallback is held at the take's end.
    EXPECT_EQ(findDropPosition(shortTake, rate, 140.0, 1000).position, shortTake.getNumSamples());

    // The channels have RMS 0.5 and 0.1, mean 0.3. Mixing them to mono first would give about
    // 0.25, since channel 0 changes sign halfway.
    juce::AudioBuffer<float> two(2, 100);
    for (int i = 0; i < 100; ++i)
    {
        two.setSample(0, i, i < 50 ? 0.5f : -0.5f);
        two.setSample(1, i, 0.1f);
    }
    struct Rms { int start, length; double value; };
    // A length past the end is cut to the samples that exist (90 to 99), but a negative start, a
    // start at the end or a zero length gives 0.
    const Rms rms[] = { { 0, 100, 0.3 }, { 90, 1000, 0.3 }, { -1, 10, 0.0 }, { 100, 10, 0.0 }, { 0, 0, 0.0 } };
    for (const auto& r : rms)
        EXPECT_NEAR(meanRms(two, r.start, r.length), r.value, 1.0e-6) << r.start << " " << r.length;
    EXPECT_EQ(meanRms(quiet, 0, 1000), 0.0);
}
