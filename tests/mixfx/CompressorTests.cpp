#include "core/SimdDispatch.h"
#include "support/BaselineKernels.h"
#include "mixfx/Compressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
// Loud hits that drive the detector over the knee, quiet tone and silence under it, a -0
// and a NaN sample.
std::vector<float> hitsAndQuiet(int length, uint32_t seed)
{
    std::vector<float> out((size_t) length);
    for (int n = 0; n < length; ++n)
    {
        seed = seed * 1664525u + 1013904223u;
        const float noise = (float) (seed >> 8) / 16777216.0f - 0.5f;
        const int phase = n % 9000;
        const float hit = phase < 1500 ? 1.4f * std::exp(-(float) phase / 400.0f) : 0.0f;
        const float tone = (n / 9000) % 3 == 2 ? 0.0f : 0.03f * std::sin(0.05f * (float) n);
        out[(size_t) n] = (hit + 0.01f) * noise + tone;
    }
    out[100] = -0.0f;
    out[(size_t) length / 2] = std::numeric_limits<float>::quiet_NaN();
    return out;
}

// Samples of alternating sign whose level sweeps slowly through the knee's lower edge, so
// that the detector dwells right at it.
std::vector<float> swellThroughKneeEdge(int length, const CompressorParams& p)
{
    std::vector<float> out((size_t) length);
    const float edgeDb = p.thresholdDb - (p.kneeDb < 0.05f ? 0.0f : p.kneeDb / 2.0f);
    for (int n = 0; n < length; ++n)
    {
        const float sweepDb = 0.1f * std::sin(0.0003f * (float) n) - 0.01f;
        const float level = std::pow(10.0f, (edgeDb + sweepDb) / 20.0f);
        out[(size_t) n] = n % 2 == 0 ? level : -level;
    }
    return out;
}

// Drum-like hits and a tone, a held silence, denormals, clipping-loud samples, a NaN and an
// infinity, so that every path of the compressor gets its turn.
std::vector<float> variedSignal(int length, uint32_t seed)
{
    auto out = hitsAndQuiet(length, seed);
    for (int n = length / 5; n < length / 5 + 3000; ++n)
        out[(size_t) n] = 0.0f;
    for (int n = length / 4; n < length / 4 + 700; ++n)
        out[(size_t) n] = (n % 2 == 0 ? 1.0f : -1.0f) * 1.0e-40f;
    for (int n = length / 3; n < length / 3 + 200; ++n)
        out[(size_t) n] *= 8.0f;
    out[(size_t) length / 3 + 50] = std::numeric_limits<float>::infinity();
    return out;
}

// What the compressor makes of a signal in blocks of 1..4096 samples with its settings moved
// now and then, and its meters after every block.
struct Processed
{
    std::vector<float> left, right, meters;
};

// A tone whose level climbs slowly from under the knee to 40 dB over it and falls back, so that
// the detector passes through a dense range of reductions, each sample its own gain.
std::vector<float> levelSweep(int length, uint32_t seed)
{
    std::vector<float> out((size_t) length);
    for (int n = 0; n < length; ++n)
    {
        seed = seed * 1664525u + 1013904223u;
        const float rise = 1.0f - std::abs(2.0f * (float) n / (float) length - 1.0f);
        const float level = std::pow(10.0f, (-40.0f + 50.0f * rise) / 20.0f);
        out[(size_t) n] = level * (0.9f + 0.1f * (float) (seed >> 8) / 16777216.0f) * (n % 2 == 0 ? 1.0f : -1.0f);
    }
    return out;
}

using Signal = std::vector<float> (*)(int, uint32_t);

Processed processVaried(double rate, bool stereo, Signal signal)
{
    const int length = signal == variedSignal ? 90000 : 400000;
    Processed out { signal(length, 5u), signal(length, 17u), {} };
    Compressor comp;
    comp.prepare(rate);
    const int sizes[] = { 4096, 1, 7, 8, 9, 512, 33, 2048, 100, 3 };
    for (int at = 0, i = 0; at < length; ++i)
    {
        if (i % 4 == 0)
        {
            CompressorParams p;
            p.thresholdDb = -30.0f + (float) (i % 7) * 5.0f;
            p.ratio = 1.0f + (float) (i % 5) * 2.0f;
            p.kneeDb = (float) (i % 3) * 6.0f;
            p.attackMs = 1.0f + (float) (i % 4) * 10.0f;
            p.makeupDb = (float) (i % 6);
            p.mix = i % 9 == 0 ? 0.0f : 1.0f - (float) (i % 4) * 0.2f;
            p.bypass = i % 11 == 0;
            comp.set(p);
        }
        const int count = std::min(sizes[i % 10], length - at);
        comp.process(out.left.data() + at, stereo ? out.right.data() + at : nullptr, count);
        at += count;
        const auto m = comp.meter();
        out.meters.insert(out.meters.end(), { m.gainReductionDb, m.inputDb, m.outputDb });
        out.meters.insert(out.meters.end(), m.history.begin(), m.history.end());
    }
    return out;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(float) * a.size()) == 0;
}

// The eight-lane kernels must give what the four-lane baseline gives, to the bit.
TEST(Compressor, WideKernelsMatchTheBaselineBitForBit)
{
    if (! simd::cpuHasAvx2())
        GTEST_SKIP() << "no 256-bit vector unit here";
    // The sweep's gains are the wide kernels' own powers where those must agree with the C
    // library's, the library's elsewhere: the baseline's, to the bit.
    for (const Signal signal : { variedSignal, levelSweep })
        for (const double rate : { 44100.0, 48000.0, 96000.0 })
            for (const bool stereo : { true, false })
            {
                SCOPED_TRACE(rate);
                SCOPED_TRACE(stereo ? "stereo" : "mono");
                SCOPED_TRACE(signal == variedSignal ? "varied" : "level sweep");
                Processed baseline;
                {
                    const zarvik::test::BaselineKernels only;
                    baseline = processVaried(rate, stereo, signal);
                }
                const auto wide = processVaried(rate, stereo, signal);
                EXPECT_TRUE(sameBits(baseline.left, wide.left));
                EXPECT_TRUE(sameBits(baseline.right, wide.right));
                EXPECT_TRUE(sameBits(baseline.meters, wide.meters));
                EXPECT_FALSE(sameBits(wide.left, signal((int) wide.left.size(), 5u))); // it did compress
            }
}

// Blocks of fewer than eight samples take the general gain path on every sample; long blocks
// take the shortcut for runs under the knee with the smoothers at rest. Both must give the
// same samples and the same gain-reduction history, to the bit.
TEST(Compressor, RunsUnderTheKneeMatchTheGeneralPathBitForBit)
{
    struct Case
    {
        const char* name;
        CompressorParams params;
        bool stereo;
    };
    const auto params = [](float threshold, float ratio, float knee, float makeup, float mix)
    {
        CompressorParams p;
        p.thresholdDb = threshold;
        p.ratio = ratio;
        p.kneeDb = knee;
        p.makeupDb = makeup;
        p.mix = mix;
        return p;
    };
    const Case cases[] = {
        { "default stereo", CompressorParams {}, true },
        { "default mono", CompressorParams {}, false },
        { "hard knee, half mix", params(-20.0f, 6.0f, 0.0f, 3.0f, 0.5f), true },
        { "wide knee, no makeup", params(-30.0f, 2.0f, 18.0f, 0.0f, 1.0f), true },
        { "high threshold", params(-2.0f, 10.0f, 6.0f, 12.0f, 0.8f), false },
    };
    constexpr int length = 60000;
    for (const auto& c : cases)
        for (const bool swell : { false, true })
    {
        SCOPED_TRACE(c.name);
        SCOPED_TRACE(swell ? "swell through the knee's edge" : "hits and quiet");
        const auto left = swell ? swellThroughKneeEdge(length, c.params) : hitsAndQuiet(length, 3u);
        const auto right = swell ? swellThroughKneeEdge(length, c.params) : hitsAndQuiet(length, 11u);
        auto lShort = left, rShort = right, lLong = left, rLong = right;
        Compressor shortBlocks, longBlocks;
        for (auto* comp : { &shortBlocks, &longBlocks })
        {
            comp->prepare(44100.0);
            comp->set(c.params);
        }
        const int longSizes[] = { 4096, 517, 64, 1000, 8, 2999 };
        for (int at = 0, i = 0; at < length; ++i)
        {
            const int count = std::min(longSizes[i % 6], length - at);
            if (at >= length / 3 && at - count < length / 3)
            {
                // A change of setting mid-stream sets the smoothers moving again.
                auto changed = c.params;
                changed.makeupDb += 2.0f;
                changed.mix = std::max(0.2f, changed.mix - 0.3f);
                shortBlocks.set(changed);
                longBlocks.set(changed);
            }
            longBlocks.process(lLong.data() + at, c.stereo ? rLong.data() + at : nullptr, count);
            for (int done = 0; done < count;)
            {
                const int step = std::min(1 + (at + done) % 7, count - done);
                shortBlocks.process(lShort.data() + at + done, c.stereo ? rShort.data() + at + done : nullptr, step);
                done += step;
            }
            at += count;
            // The history is taken every so many samples, however the blocks fall.
            const auto a = shortBlocks.meter(), b = longBlocks.meter();
            ASSERT_EQ(0, std::memcmp(a.history.data(), b.history.data(), sizeof(float) * a.history.size())) << at;
        }
        ASSERT_EQ(0, std::memcmp(lShort.data(), lLong.data(), sizeof(float) * length));
        ASSERT_EQ(0, std::memcmp(rShort.data(), rLong.data(), sizeof(float) * length));
        EXPECT_NE(0, std::memcmp(lLong.data(), left.data(), sizeof(float) * length)); // it did compress
    }
}
} // namespace

namespace
{
// Resting through silence moves the gain-reduction history and the detector on as processing
// that silence does: the same points, written at the same places of the ring, and the same
// sound and meters from the next block, also after a silence long enough for the detector to
// fall into the denormals and stop where its factor no longer moves it.
TEST(Compressor, RestingMovesTheHistoryAndTheDetectorOnAsProcessingSilence)
{
    CompressorParams p;
    p.attackMs = 1.0f;
    p.releaseMs = 20.0f;
    for (const int length : { 1, 109, 110, 111, 512, 4000, 10560, 20000, 300000 })
    {
        SCOPED_TRACE(length);
        Compressor resting, playing;
        for (auto* comp : { &resting, &playing })
        {
            comp->prepare(44100.0);
            comp->set(p);
            auto hits = hitsAndQuiet(3000, 7u);
            hits[1500] = 0.0f; // no NaN: the detector is to settle
            comp->process(hits.data(), nullptr, 3000);
            std::vector<float> quiet(3000, 0.0f);
            comp->process(quiet.data(), nullptr, 3000);
        }
        ASSERT_TRUE(resting.hasSettled(1.0f));
        const auto before = resting.meter().history;
        ASSERT_TRUE(std::any_of(before.begin(), before.end(), [](float h) { return h > 0.0f; })); // the hits are in it
        std::vector<float> silence((size_t) length, 0.0f);
        playing.process(silence.data(), nullptr, length);
        resting.rest(length);
        const auto a = playing.meter(), b = resting.meter();
        EXPECT_EQ(0, std::memcmp(a.history.data(), b.history.data(), sizeof(float) * a.history.size()));
        auto afterPlaying = hitsAndQuiet(2000, 9u), afterResting = afterPlaying;
        afterPlaying[1000] = afterResting[1000] = 0.0f;
        playing.process(afterPlaying.data(), nullptr, 2000);
        resting.process(afterResting.data(), nullptr, 2000);
        EXPECT_EQ(0, std::memcmp(afterPlaying.data(), afterResting.data(), sizeof(float) * afterPlaying.size()));
        const auto c = playing.meter(), d = resting.meter();
        EXPECT_EQ(c.inputDb, d.inputDb);
        EXPECT_EQ(c.outputDb, d.outputDb);
        EXPECT_EQ(c.gainReductionDb, d.gainReductionDb);
    }
}
} // namespace
