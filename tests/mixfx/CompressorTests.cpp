#include "mixfx/Compressor.h"

#include <gtest/gtest.h>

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
