#include "mixfx/ParametricEq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
ParametricEqState fiveBandState()
{
    ParametricEqState state;
    state.numBands = 5;
    const EqBand bands[] = {
        { EqFilterType::HighPass, 40.0f, 0.0f, 0.7f, 2, false }, // four sections
        { EqFilterType::LowShelf, 120.0f, 4.0f, 0.8f, 0, false },
        { EqFilterType::Peak, 900.0f, -5.0f, 2.0f, 0, false },
        { EqFilterType::Peak, 3000.0f, 3.0f, 1.0f, 0, true }, // bypassed: skipped in the run
        { EqFilterType::HighShelf, 8000.0f, -3.0f, 0.7f, 0, false },
    };
    for (size_t i = 0; i < 5; ++i)
        state.bands[i] = bands[i];
    return state;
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
    auto left = testSignal(length, 220.0, 1u);
    auto right = testSignal(length, 1750.0, 7u);
    right[1000] = std::numeric_limits<float>::quiet_NaN();

    ParametricEq stereo, leftAlone, rightAlone;
    for (auto* eq : { &stereo, &leftAlone, &rightAlone })
    {
        eq->prepare(44100.0, block);
        eq->setState(fiveBandState());
    }
    auto l = left, r = right, lAlone = left, rAlone = right;
    for (int start = 0; start < length; start += block)
    {
        stereo.process(l.data() + start, r.data() + start, block);
        leftAlone.process(lAlone.data() + start, nullptr, block);
        rightAlone.process(rAlone.data() + start, nullptr, block);
    }
    bool filtered = false;
    for (int n = 0; n < length; ++n)
    {
        ASSERT_EQ(l[(size_t) n], lAlone[(size_t) n]) << n;
        ASSERT_EQ(r[(size_t) n], rAlone[(size_t) n]) << n;
        ASSERT_TRUE(std::isfinite(l[(size_t) n]) && std::isfinite(r[(size_t) n])) << n;
        filtered = filtered || l[(size_t) n] != left[(size_t) n];
    }
    EXPECT_TRUE(filtered);
    // After the broken block the right channel starts afresh and carries sound again.
    EXPECT_GT(std::abs(r[length - 1]) + std::abs(r[length - 2]), 0.0f);
}
} // namespace
