#include "mixfx/ParametricEq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
ParametricEqState stateOf(std::initializer_list<EqBand> bands)
{
    ParametricEqState state;
    state.numBands = 0;
    for (const auto& band : bands)
        state.bands[(size_t) state.numBands++] = band;
    return state;
}

// Band lists from one section up to more than a group of sections filtered in one pass.
struct EqCase
{
    const char* name;
    ParametricEqState state;
};

std::vector<EqCase> eqCases()
{
    const EqBand highPass { EqFilterType::HighPass, 40.0f, 0.0f, 0.7f, 2, false }; // four sections
    const EqBand lowShelf { EqFilterType::LowShelf, 120.0f, 4.0f, 0.8f, 0, false };
    const EqBand peak { EqFilterType::Peak, 900.0f, -5.0f, 2.0f, 0, false };
    const EqBand bypassed { EqFilterType::Peak, 3000.0f, 3.0f, 1.0f, 0, true }; // skipped in the run
    const EqBand highShelf { EqFilterType::HighShelf, 8000.0f, -3.0f, 0.7f, 0, false };
    const EqBand lowPass { EqFilterType::LowPass, 9000.0f, 0.0f, 0.7f, 1, false }; // two sections
    return {
        { "one section", stateOf({ peak }) },
        { "two sections", stateOf({ lowPass }) },
        { "three sections", stateOf({ lowShelf, peak, highShelf }) },
        { "four sections", stateOf({ highPass }) },
        { "seven sections", stateOf({ highPass, lowShelf, peak, bypassed, highShelf }) },
        { "nine sections", stateOf({ highPass, lowShelf, peak, bypassed, highShelf, lowPass }) },
    };
}

std::vector<float> testSignal(int length, double hz, uint32_t seed)
{
    std::vector<float> out((size_t) length);
    for (int n = 0; n < length; ++n)
    {
        seed = seed * 1664525u + 1013904223u;
        const float noise = (float) (seed >> 8) / 16777216.0f - 0.5f;
        out[(size_t) n] = 0.4f * (float) std::sin(2.0 * juce::MathConstants<double>::pi * hz * n / 44100.0) + 0.2f * noise;
    }
    return out;
}

// The stereo path filters both channels at once; each channel must come out exactly as the
// same channel filtered alone, and a channel broken by a NaN must not disturb the other.
TEST(ParametricEq, StereoChannelsFilterExactlyAsEachChannelAlone)
{
    constexpr int length = 4096, block = 512;
    for (const auto& c : eqCases())
    {
        SCOPED_TRACE(c.name);
        auto left = testSignal(length, 220.0, 1u);
        auto right = testSignal(length, 1750.0, 7u);
        right[1000] = std::numeric_limits<float>::quiet_NaN();

        ParametricEq stereo, leftAlone, rightAlone;
        for (auto* eq : { &stereo, &leftAlone, &rightAlone })
        {
            eq->prepare(44100.0, block);
            eq->setState(c.state);
        }
        auto l = left, r = right, lAlone = left, rAlone = right;
        for (int start = 0; start < length; start += block)
        {
            stereo.process(l.data() + start, r.data() + start, block);
            leftAlone.process(lAlone.data() + start, nullptr, block);
            rightAlone.process(rAlone.data() + start, nullptr, block);
        }
        ASSERT_EQ(0, std::memcmp(l.data(), lAlone.data(), sizeof(float) * length));
        ASSERT_EQ(0, std::memcmp(r.data(), rAlone.data(), sizeof(float) * length));
        bool filtered = false;
        for (int n = 0; n < length; ++n)
        {
            ASSERT_TRUE(std::isfinite(l[(size_t) n]) && std::isfinite(r[(size_t) n])) << n;
            filtered = filtered || l[(size_t) n] != left[(size_t) n];
        }
        EXPECT_TRUE(filtered);
        // After the broken block the right channel starts afresh and carries sound again.
        EXPECT_GT(std::abs(r[length - 1]) + std::abs(r[length - 2]), 0.0f);
    }
}

// Long blocks mix a settled crossfade four samples at a time and filter whole groups of
// sections per pass; blocks of one to three samples take the step-by-step path. Through the
// EQ switching off and on again both must give the same samples to the bit.
TEST(ParametricEq, LongBlocksMatchShortBlocksThroughACrossfade)
{
    constexpr int length = 12000;
    for (const auto& c : eqCases())
    {
        SCOPED_TRACE(c.name);
        const auto left = testSignal(length, 330.0, 5u), right = testSignal(length, 95.0, 9u);
        auto lShort = left, rShort = right, lLong = left, rLong = right;
        ParametricEq shortBlocks, longBlocks;
        for (auto* eq : { &shortBlocks, &longBlocks })
        {
            eq->prepare(44100.0, 1024);
            eq->setState(c.state);
        }
        auto off = c.state;
        off.bypass = true;
        const int longSizes[] = { 1024, 333, 4, 2000, 97 };
        for (int at = 0, i = 0; at < length; ++i)
        {
            const int count = std::min(longSizes[i % 5], length - at);
            if (i == 3 || i == 9)
                for (auto* eq : { &shortBlocks, &longBlocks })
                    eq->setState(i == 3 ? off : c.state);
            longBlocks.process(lLong.data() + at, rLong.data() + at, count);
            for (int done = 0; done < count;)
            {
                const int step = std::min(1 + (at + done) % 3, count - done);
                shortBlocks.process(lShort.data() + at + done, rShort.data() + at + done, step);
                done += step;
            }
            at += count;
        }
        ASSERT_EQ(0, std::memcmp(lShort.data(), lLong.data(), sizeof(float) * length));
        ASSERT_EQ(0, std::memcmp(rShort.data(), rLong.data(), sizeof(float) * length));
        EXPECT_NE(0, std::memcmp(lLong.data(), left.data(), sizeof(float) * length));
    }
}
} // namespace
