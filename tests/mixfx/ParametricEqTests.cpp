#include "core/SimdDispatch.h"
#include "support/BaselineKernels.h"
#include "mixfx/FxMath.h"
#include "mixfx/ParametricEq.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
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

namespace
{
// Transposed direct form II, one channel, on coefficients normalised as the EQ does.
struct ReferenceSection
{
    float c[5] {};
    float s1 = 0.0f, s2 = 0.0f;
    bool broken = false;

    explicit ReferenceSection(const std::array<float, 6>& v)
    {
        const int from[] = { 0, 1, 2, 4, 5 };
        for (int i = 0; i < 5; ++i)
            c[i] = v[(size_t) from[i]] / v[3];
    }
    float run(float x) noexcept
    {
        const float y = (x * c[0]) + s1;
        s1 = (x * c[1]) - (y * c[3]) + s2;
        s2 = (x * c[2]) - (y * c[4]);
        broken = broken || !std::isfinite(y);
        return y;
    }
    // A section broken in a stretch of samples starts afresh after it; at the EQ's flush
    // points its states are rounded to zero under audibility as well.
    void endStretch(bool flush) noexcept
    {
        if (broken)
            s1 = s2 = 0.0f;
        broken = false;
        if (flush)
        {
            juce::dsp::util::snapToZero(s1);
            juce::dsp::util::snapToZero(s2);
        }
    }
};
} // namespace

// A band at 0 dB passes sound through unchanged and may be left out, but only while the
// samples reaching it are ones it would pass to the bit: -0, denormals, huge values, NaN and
// infinity must come out, and leave its state, exactly as the section itself would give them.
TEST(ParametricEq, FlatBandsGiveWhatTheirSectionsWould)
{
    using Array = juce::dsp::IIR::ArrayCoefficients<float>;
    constexpr double fs = 48000.0;
    const float shelfGain = std::pow(10.0f, 4.0f / 20.0f);
    const EqBand flatLow { EqFilterType::Peak, 250.0f, 0.0f, 1.0f, 0, false };
    const EqBand shelf { EqFilterType::LowShelf, 120.0f, 4.0f, 0.8f, 0, false };
    const EqBand flatHigh { EqFilterType::Peak, 6000.0f, 0.0f, 2.0f, 0, false };
    const auto flatLowValues = Array::makePeakFilter(fs, 250.0f, 1.0f, 1.0f);
    const auto shelfValues = Array::makeLowShelf(fs, 120.0f, 0.8f, shelfGain);
    const auto flatHighValues = Array::makePeakFilter(fs, 6000.0f, 2.0f, 1.0f);

    struct Case
    {
        const char* name;
        ParametricEqState state;
        std::vector<std::array<float, 6>> sections;
    };
    const Case cases[] = {
        { "flat first and last", stateOf({ flatLow, shelf, shelf, flatHigh }),
          { flatLowValues, shelfValues, shelfValues, flatHighValues } },
        { "flat first", stateOf({ flatLow, shelf, shelf }), { flatLowValues, shelfValues, shelfValues } },
        { "flat last", stateOf({ shelf, shelf, flatHigh }), { shelfValues, shelfValues, flatHighValues } },
        { "flat between", stateOf({ shelf, flatLow, shelf }), { shelfValues, flatLowValues, shelfValues } },
        { "flat alone at an end", stateOf({ flatLow, shelf }), { flatLowValues, shelfValues } },
        { "flat around four", stateOf({ flatLow, shelf, shelf, shelf, shelf, flatHigh }),
          { flatLowValues, shelfValues, shelfValues, shelfValues, shelfValues, flatHighValues } },
    };

    constexpr int length = 9000;
    auto left = testSignal(length, 180.0, 3u), right = testSignal(length, 2500.0, 11u);
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    // Odd samples in blocks of their own (see the block sizes below), each a kind a flat band
    // may not simply pass on.
    const std::pair<int, float> odd[] = { { 700, -0.0f }, { 1500, 1.0e-40f }, { 2600, 3.0e38f },
                                          { 3700, nan },  { 4800, -inf },     { 6100, -1.0e-39f } };
    for (const auto& [at, value] : odd)
        left[(size_t) at] = value;
    for (int n = 7000; n < 7100; ++n)
        right[(size_t) n] = -0.0f;

    // As on the audio thread, denormals count as zero. The wide kernels leave flat bands out
    // where they save a wide register, the baseline where they save a narrow one.
    const juce::ScopedNoDenormals noDenormals;
    for (const bool baseline : { true, false })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE(testing::Message() << c.name << (baseline ? ", baseline kernels" : ""));
            std::optional<zarvik::test::BaselineKernels> forced;
            if (baseline)
                forced.emplace();
            ParametricEq eq;
            eq.prepare(fs, 1024);
            eq.setState(c.state);
            std::vector<ReferenceSection> refLeft, refRight;
            for (const auto& values : c.sections)
            {
                refLeft.emplace_back(values);
                refRight.emplace_back(values);
            }
            auto l = left, r = right, expectedL = left, expectedR = right;
            const int sizes[] = { 512, 1, 1000, 3, 64, 1024, 7 };
            for (int at = 0, i = 0; at < length; ++i)
            {
                const int count = std::min(sizes[i % 7], length - at);
                eq.process(l.data() + at, r.data() + at, count);
                for (auto [refs, x] : { std::pair { &refLeft, expectedL.data() }, std::pair { &refRight, expectedR.data() } })
                {
                    for (int n = at; n < at + count; ++n)
                    {
                        const float dry = x[n];
                        float y = dry;
                        for (auto& section : *refs)
                            y = section.run(y);
                        x[n] = fxmath::guard((1.0f - 1.0f) * dry + 1.0f * y);
                        const bool flush = (n + 1) % ParametricEq::flushInterval == 0;
                        if (flush || n + 1 == at + count)
                            for (auto& section : *refs)
                                section.endStretch(flush);
                    }
                }
                at += count;
            }
            ASSERT_EQ(0, std::memcmp(l.data(), expectedL.data(), sizeof(float) * length));
            ASSERT_EQ(0, std::memcmp(r.data(), expectedR.data(), sizeof(float) * length));
        }
    }
}

namespace
{
// Music-like sound with the samples a mixer meets at its edges: silence, loud bursts, a run
// of -0, denormals, and one NaN and one infinity that break the sections for a block.
std::vector<float> variedSignal(int length, double hz, uint32_t seed)
{
    auto out = testSignal(length, hz, seed);
    for (int n = 0; n < length; ++n)
    {
        const int at = n % 6000;
        auto& x = out[(size_t) n];
        if (at >= 3000 && at < 3900)
            x = 0.0f;
        else if (at >= 3900 && at < 3960)
            x = -0.0f;
        else if (at >= 3960 && at < 4000)
            x = (n % 2 == 0 ? 1.0f : -1.0f) * 1.0e-39f;
        else if (at >= 5000 && at < 5050)
            x *= 40.0f;
    }
    out[(size_t) length / 3] = std::numeric_limits<float>::quiet_NaN();
    out[(size_t) (2 * length) / 3] = -std::numeric_limits<float>::infinity();
    return out;
}

// Band lists from one section up to all 32, flat bands at the ends included.
std::vector<ParametricEqState> wideLayouts()
{
    const EqBand highPass { EqFilterType::HighPass, 35.0f, 0.0f, 0.7f, 2, false };
    const EqBand lowPass { EqFilterType::LowPass, 12000.0f, 0.0f, 0.9f, 1, false };
    const EqBand peak { EqFilterType::Peak, 700.0f, 3.5f, 1.5f, 0, false };
    const EqBand shelf { EqFilterType::LowShelf, 150.0f, -4.0f, 0.8f, 0, false };
    const EqBand notch { EqFilterType::Notch, 3100.0f, 0.0f, 4.0f, 0, false };
    const EqBand flat { EqFilterType::Peak, 5000.0f, 0.0f, 1.0f, 0, false };
    auto all = stateOf({ highPass, highPass, highPass, highPass, highPass, highPass, highPass, lowPass });
    all.bands[7].slope = 2;
    return {
        stateOf({ peak }),
        stateOf({ lowPass }),
        stateOf({ shelf, peak, notch }),
        stateOf({ highPass }),
        stateOf({ highPass, peak }),
        stateOf({ highPass, lowPass }),
        stateOf({ highPass, shelf, peak, notch }),
        stateOf({ highPass, highPass }),
        stateOf({ highPass, highPass, peak }),
        stateOf({ flat, shelf, peak, notch, flat, flat }),
        defaultMasterEqState(),
        all,
    };
}
} // namespace

// The 256-bit kernels must give the baseline's output to the bit, whatever the layout, rate,
// block size and parameter moves, with and without denormals flushed.
TEST(ParametricEq, WideKernelsGiveTheBaselineBitForBit)
{
    if (!simd::cpuHasAvx2())
        GTEST_SKIP() << "this processor has no 256-bit kernels";
    constexpr int length = 24000;
    const int sizes[] = { 512, 1, 4096, 7, 64, 2, 1000, 3, 255, 4, 5, 9, 333 };
    const float inf = std::numeric_limits<float>::infinity();
    const auto render = [&](const ParametricEqState& layout, double rate, bool stereo, bool baseline)
    {
        std::optional<zarvik::test::BaselineKernels> forced;
        if (baseline)
            forced.emplace();
        auto left = variedSignal(length, 180.0, 3u), right = variedSignal(length, 2300.0, 17u);
        ParametricEq eq;
        eq.prepare(rate, 4096);
        eq.setState(layout);
        for (int at = 0, i = 0; at < length; ++i)
        {
            // Parameter moves: a gain and a frequency sweep, a band turned flat, the EQ
            // switched off (a crossfade to dry) and on again, a band taken away.
            auto moved = layout;
            auto& band = moved.bands[(size_t) (i % moved.numBands)];
            switch (i % 11)
            {
                case 2: band.gainDb += 0.5f * (float) (i % 5); band.freqHz *= 1.07f; break;
                case 5: band.gainDb = 0.0f; break;
                case 7: moved.bypass = true; break;
                case 9: moved.numBands = std::max(1, moved.numBands - 1); break;
                default: break;
            }
            if (i % 11 != 0)
                eq.setState(moved);
            const int count = std::min(sizes[(size_t) i % std::size(sizes)], length - at);
            // A section that breaks on a block's last sample starts afresh all the same.
            if (i % 6 == 5)
                (i % 12 == 5 ? left : right)[(size_t) (at + count - 1)] = inf;
            eq.process(left.data() + at, stereo ? right.data() + at : nullptr, count);
            at += count;
        }
        left.insert(left.end(), right.begin(), right.end());
        return left;
    };
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const bool flush : { true, false })
            for (const bool stereo : { true, false })
            {
                std::optional<juce::ScopedNoDenormals> noDenormals;
                if (flush)
                    noDenormals.emplace();
                int index = 0;
                for (const auto& layout : wideLayouts())
                {
                    SCOPED_TRACE(testing::Message() << "layout " << index++ << ", rate " << rate
                                                    << (flush ? ", denormals flushed" : "")
                                                    << (stereo ? "" : ", mono"));
                    const auto wide = render(layout, rate, stereo, false);
                    const auto baseline = render(layout, rate, stereo, true);
                    ASSERT_EQ(0, std::memcmp(wide.data(), baseline.data(), sizeof(float) * wide.size()));
                }
            }
    EXPECT_TRUE(simd::useAvx2());
}
