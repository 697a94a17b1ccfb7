#include "mixfx/Reverb.h"

#include "core/SimdDispatch.h"
#include "support/BaselineKernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <random>
#include <vector>

namespace
{
// A stereo signal with the things a reverb meets: tones, noise, a hit after silence.
std::vector<float> testSignal(int length, unsigned seed)
{
    std::vector<float> signal(2 * static_cast<size_t>(length));
    std::minstd_rand random(seed);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    for (int n = 0; n < length; ++n)
        for (int c = 0; c < 2; ++c)
        {
            const bool silent = n > length / 3 && n < length / 2;
            const float hit = n == length / 2 ? 0.9f : 0.0f;
            const float tone = 0.4f * std::sin(0.031f * float(n) * float(c + 1)) + noise(random);
            signal[2 * static_cast<size_t>(n) + static_cast<size_t>(c)] = silent ? hit : tone;
        }
    return signal;
}

// Music-like sound, then silence, a burst, a whisper near the flush level, and values that
// would be denormal.
std::vector<float> variedSignal(int length)
{
    auto signal = testSignal(length, 11);
    std::minstd_rand random(5);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (int n = 0; n < length; ++n)
        for (size_t ch = 0; ch < 2; ++ch)
        {
            float& x = signal[2 * static_cast<size_t>(n) + ch];
            if (n > length * 6 / 10 && n < length * 7 / 10)
                x = 0.0f;
            else if (n >= length * 7 / 10 && n < length * 7 / 10 + 400)
                x = unit(random);
            else if (n >= length * 8 / 10 && n < length * 9 / 10)
                x = unit(random) * 3.0e-19f;
            else if (n >= length * 9 / 10)
                x = unit(random) * 1.0e-39f;
        }
    return signal;
}

// What render gives with the baseline kernels, then with the 256-bit ones: the same bits.
void expectWideLikeBaseline(const std::function<std::vector<float>()>& render)
{
    std::vector<float> baseline, wide;
    {
        const zarvik::test::BaselineKernels only(true);
        baseline = render();
    }
    {
        const zarvik::test::BaselineKernels only(false);
        wide = render();
    }
    ASSERT_EQ(baseline.size(), wide.size());
    EXPECT_EQ(std::memcmp(baseline.data(), wide.data(), baseline.size() * sizeof(float)), 0);
}
} // namespace

// Settled smoothers let the reverb run four samples at a time; a block of one sample never
// can, so a reverb fed one sample at a time must sound exactly like one fed whole blocks.
TEST(Reverb, soundsTheSameFedOneSampleAtATime)
{
    struct Case
    {
        const char* name;
        ReverbType type;
        float preDelayMs, lowCutHz, highCutHz;
        double sampleRate;
        bool mono;
        bool automated;
    };
    const Case cases[] = {
        { "room", ReverbType::Room, 12.0f, 80.0f, 12000.0f, 44100.0, false, false },
        { "hall without cuts", ReverbType::Hall, 30.0f, 0.0f, 20000.0f, 48000.0, false, false },
        { "plate, high cut only", ReverbType::Plate, 1.0f, 0.0f, 6000.0f, 44100.0, false, true },
        { "chamber, low cut only, mono", ReverbType::Chamber, 4.0f, 200.0f, 20000.0f, 44100.0, true, false },
        { "spring without pre-delay", ReverbType::Spring, 0.0f, 80.0f, 12000.0f, 96000.0, false, true },
        { "longest ambient", ReverbType::Ambient, 250.0f, 100.0f, 7000.0f, 44100.0, false, false },
        { "automated hall", ReverbType::Hall, 60.0f, 90.0f, 9000.0f, 22050.0, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int length = static_cast<int>(c.sampleRate * 1.5);
        ReverbParams params;
        params.type = c.type;
        params.preDelayMs = c.preDelayMs;
        params.lowCutHz = c.lowCutHz;
        params.highCutHz = c.highCutHz;
        params.size = c.type == ReverbType::Ambient ? 1.0f : 0.6f;
        params.wet = 0.4f;
        const auto run = [&](int blockSize) {
            Reverb reverb;
            reverb.prepare(c.sampleRate);
            reverb.set(params);
            reverb.reset();
            const auto signal = testSignal(length, 7);
            std::vector<float> left(static_cast<size_t>(length)), right(static_cast<size_t>(length));
            for (size_t n = 0; n < left.size(); ++n)
            {
                left[n] = signal[2 * n];
                right[n] = signal[2 * n + 1];
            }
            for (int start = 0; start < length; start += blockSize)
            {
                // Automation moves the pre-delay, damping and levels, and lets them settle again;
                // it lands on the same samples at either block size.
                if (c.automated && start % 20480 == 0)
                {
                    auto moved = params;
                    moved.preDelayMs = params.preDelayMs + float(start % 60000) / 4000.0f;
                    moved.damping = float(start % 7) / 7.0f;
                    moved.wet = 0.2f + float(start % 5) / 10.0f;
                    moved.width = float(start % 3) / 2.0f;
                    moved.early = float(start % 11) / 11.0f;
                    moved.outputDb = float(start % 13) - 6.0f;
                    reverb.set(moved);
                }
                const int count = std::min(blockSize, length - start);
                reverb.process(left.data() + start, c.mono ? nullptr : right.data() + start, count);
            }
            return std::make_pair(left, right);
        };
        const auto whole = run(512);
        const auto single = run(1);
        EXPECT_EQ(std::memcmp(whole.first.data(), single.first.data(), whole.first.size() * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(whole.second.data(), single.second.data(), whole.second.size() * sizeof(float)), 0);
    }
}

// A reverb at rest fed silence skips its network, which over zeros would only write zeros;
// fed in one block with the sound after it, the same silence runs through the network. Both
// must give the same bits, whatever the reverb went through before and with levels that move.
TEST(Reverb, passesSilenceAtRestAsItsNetworkWould)
{
    enum class Before
    {
        nothing,
        playingThenReset,
        playingThenPreparing, // the cut filters and followers keep what they held
    };
    struct Case
    {
        const char* name;
        Before before;
        bool mono, moving;
    };
    const Case cases[] = {
        { "fresh", Before::nothing, false, false },
        { "fresh, mono", Before::nothing, true, false },
        { "reset after playing", Before::playingThenReset, false, false },
        { "prepared again after playing", Before::playingThenPreparing, false, false },
        { "levels moving in the silence", Before::nothing, false, true },
    };
    constexpr double rate = 44100.0;
    constexpr int silence = 3000, length = 3 * 4096, moveAt = 1024;
    ReverbParams params;
    params.type = ReverbType::Plate;
    params.wet = 0.5f;
    params.lowCutHz = 90.0f;
    params.highCutHz = 8000.0f;
    const auto sound = testSignal(length, 9);
    const auto feed = [](Reverb& reverb, float* left, float* right, int from, int to, int blockSize) {
        for (int start = from; start < to; start += blockSize)
            reverb.process(left + start, right != nullptr ? right + start : nullptr, std::min(blockSize, to - start));
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto run = [&](int blockSize) {
            Reverb reverb;
            reverb.prepare(rate);
            reverb.set(params);
            reverb.reset();
            std::vector<float> left(static_cast<size_t>(length), 0.0f), right(left);
            if (c.before != Before::nothing)
            {
                std::vector<float> played(4096), playedRight(4096);
                for (size_t n = 0; n < played.size(); ++n)
                {
                    played[n] = sound[2 * n];
                    playedRight[n] = sound[2 * n + 1];
                }
                feed(reverb, played.data(), playedRight.data(), 0, 4096, 512);
                if (c.before == Before::playingThenReset)
                    reverb.reset();
                else
                {
                    reverb.prepare(rate);
                    reverb.set(params);
                }
            }
            for (size_t n = silence; n < left.size(); ++n)
            {
                left[n] = sound[2 * n];
                right[n] = sound[2 * n + 1];
            }
            float* const r = c.mono ? nullptr : right.data();
            if (c.moving)
            {
                // New levels a little into the silence: they move, and settle, before the sound.
                feed(reverb, left.data(), r, 0, moveAt, std::min(blockSize, moveAt));
                auto moved = params;
                moved.wet = 0.9f;
                moved.early = 0.1f;
                moved.outputDb = -3.0f;
                reverb.set(moved);
                feed(reverb, left.data(), r, moveAt, length, blockSize);
            }
            else
                feed(reverb, left.data(), r, 0, length, blockSize);
            return std::make_pair(left, right);
        };
        const auto throughNetwork = run(4096);
        for (const int blockSize : { 512, 1 })
        {
            SCOPED_TRACE(blockSize);
            const auto skipping = run(blockSize);
            EXPECT_EQ(std::memcmp(skipping.first.data(), throughNetwork.first.data(), skipping.first.size() * sizeof(float)), 0);
            EXPECT_EQ(std::memcmp(skipping.second.data(), throughNetwork.second.data(), skipping.second.size() * sizeof(float)), 0);
        }
    }
}

// The combs flush their damping states as their lines turn, and only the first all-pass flushes
// what it passes on; the reverb that flushes them all after every sample is the reference, and
// no output may move by 1e-6.
TEST(Reverb, flushingLessOftenStaysWithinAMillionthOfFlushingEverySample)
{
    struct Case
    {
        const char* name;
        ReverbType type;
        double sampleRate;
        float decaySec, damping;
        bool mono;
    };
    const Case cases[] = {
        { "room at 22.05 kHz", ReverbType::Room, 22050.0, 0.3f, 0.9f, false },
        { "hall at 44.1 kHz", ReverbType::Hall, 44100.0, 3.0f, 0.45f, false },
        { "plate at 96 kHz, mono", ReverbType::Plate, 96000.0, 1.2f, 0.0f, true },
        { "ambient at 192 kHz", ReverbType::Ambient, 192000.0, 8.0f, 1.0f, false },
        { "spring at 48 kHz", ReverbType::Spring, 48000.0, 0.1f, 0.6f, false },
    };
    const int blockSizes[] = { 1, 7, 64, 333, 512, 4096, 2, 1000 };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int length = static_cast<int>(c.sampleRate * 3.0);
        const auto signal = variedSignal(length);
        ReverbParams params;
        params.type = c.type;
        params.decaySec = c.decaySec;
        params.damping = c.damping;
        params.wet = 1.0f;
        params.early = 0.3f;
        Reverb reference, reverb;
        reference.flushEachSample(true);
        for (auto* r : { &reference, &reverb })
        {
            r->prepare(c.sampleRate);
            r->set(params);
            r->reset();
        }
        std::vector<float> left[2], right[2];
        for (size_t k = 0; k < 2; ++k)
        {
            left[k].resize(static_cast<size_t>(length));
            right[k].resize(static_cast<size_t>(length));
            for (size_t n = 0; n < left[k].size(); ++n)
            {
                left[k][n] = signal[2 * n];
                right[k][n] = signal[2 * n + 1];
            }
        }
        float largest = 0.0f;
        int start = 0;
        for (size_t block = 0; start < length; ++block)
        {
            // The damping and the levels move now and then and settle again.
            if (block % 37 == 36)
            {
                auto moved = params;
                moved.damping = float(block % 5) / 4.0f;
                moved.preDelayMs = float(block % 9) * 6.0f;
                moved.wet = 0.5f + float(block % 3) / 4.0f;
                reference.set(moved);
                reverb.set(moved);
            }
            const int count = std::min(blockSizes[block % std::size(blockSizes)], length - start);
            const auto at = static_cast<size_t>(start);
            reference.process(left[0].data() + at, c.mono ? nullptr : right[0].data() + at, count);
            reverb.process(left[1].data() + at, c.mono ? nullptr : right[1].data() + at, count);
            for (size_t n = at; n < at + static_cast<size_t>(count); ++n)
                largest = std::max({ largest, std::abs(left[1][n] - left[0][n]), std::abs(right[1][n] - right[0][n]) });
            start += count;
        }
        EXPECT_LT(largest, 1.0e-6f);
    }
}

// A reset leaves lines alone that nothing has written since they were zeroed; whatever came
// before it, the reverb must then sound exactly like a freshly prepared one.
TEST(Reverb, soundsLikeAFreshOneAfterAReset)
{
    constexpr double rate = 44100.0;
    constexpr int length = 22050;
    const auto play = [](Reverb& reverb, unsigned seed) {
        const auto signal = testSignal(length, seed);
        std::vector<float> left(static_cast<size_t>(length)), right(static_cast<size_t>(length));
        for (size_t n = 0; n < left.size(); ++n)
        {
            left[n] = signal[2 * n];
            right[n] = signal[2 * n + 1];
        }
        for (int start = 0; start < length; start += 512)
            reverb.process(left.data() + start, right.data() + start, std::min(512, length - start));
        return std::make_pair(left, right);
    };
    struct Case
    {
        const char* name;
        int plays;   // signals played before the last reset, each followed by a reset
        int resets;  // resets after the last play
        bool linesLater;
    };
    const Case cases[] = {
        { "reset after nothing", 0, 2, false },
        { "reset after playing", 1, 1, false },
        { "reset twice after playing", 1, 2, false },
        { "played again after a reset", 2, 1, false },
        { "lines provided after preparing", 1, 1, true },
    };
    ReverbParams params;
    params.type = ReverbType::Hall;
    params.decaySec = 4.0f;
    params.wet = 0.8f;
    const auto prepared = [&](Reverb& reverb, bool linesLater) {
        reverb.prepare(rate, !linesLater);
        if (linesLater)
            reverb.provideLines();
        reverb.set(params);
        reverb.reset();
    };
    Reverb fresh;
    prepared(fresh, false);
    const auto expected = play(fresh, 3);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Reverb reverb;
        prepared(reverb, c.linesLater);
        for (int p = 0; p < c.plays; ++p)
        {
            if (p > 0)
                reverb.reset();
            play(reverb, 20 + static_cast<unsigned>(p));
        }
        for (int r = 0; r < c.resets; ++r)
            reverb.reset();
        const auto output = play(reverb, 3);
        EXPECT_EQ(std::memcmp(output.first.data(), expected.first.data(), output.first.size() * sizeof(float)), 0);
        EXPECT_EQ(std::memcmp(output.second.data(), expected.second.data(), output.second.size() * sizeof(float)), 0);
    }
}

// The 256-bit kernels must give the baseline's output to the bit, through moving settings,
// revoicing, every block size and every kind of input.
TEST(Reverb, wideKernelsSoundExactlyLikeTheBaseline)
{
    if (!simd::cpuHasAvx2())
        GTEST_SKIP() << "this processor has no 256-bit kernels";
    struct Case
    {
        const char* name;
        ReverbType type;
        double sampleRate;
        bool mono, flushEach;
    };
    const Case cases[] = {
        { "room at 22.05 kHz", ReverbType::Room, 22050.0, false, false },
        { "hall at 44.1 kHz", ReverbType::Hall, 44100.0, false, false },
        { "plate at 48 kHz, mono", ReverbType::Plate, 48000.0, true, false },
        { "ambient at 96 kHz", ReverbType::Ambient, 96000.0, false, false },
        { "spring at 44.1 kHz, flushing each sample", ReverbType::Spring, 44100.0, false, true },
        { "chamber at 192 kHz", ReverbType::Chamber, 192000.0, false, false },
        // The shortest all-pass lines come near eight samples, where a row crosses a line's end
        // nearly every time, and below it, where a channel's all-passes run four at a time.
        { "room at 6 kHz", ReverbType::Room, 6000.0, false, false },
        { "room at 4 kHz", ReverbType::Room, 4000.0, false, false },
    };
    const int blockSizes[] = { 512, 1, 7, 64, 333, 4096, 2, 1000, 3, 8, 13, 256 };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const int length = static_cast<int>(c.sampleRate * 2.5);
        const auto signal = variedSignal(length);
        expectWideLikeBaseline([&] {
            ReverbParams params;
            params.type = c.type;
            params.wet = 0.6f;
            params.lowCutHz = 120.0f;
            params.highCutHz = 9000.0f;
            Reverb reverb;
            reverb.flushEachSample(c.flushEach);
            reverb.prepare(c.sampleRate);
            reverb.set(params);
            reverb.reset();
            std::vector<float> left(static_cast<size_t>(length)), right(static_cast<size_t>(length));
            for (size_t n = 0; n < left.size(); ++n)
            {
                left[n] = signal[2 * n];
                right[n] = signal[2 * n + 1];
            }
            int start = 0;
            for (size_t block = 0; start < length; ++block)
            {
                // Settings move and settle again; now and then the size revoices the lines.
                if (block % 23 == 22)
                {
                    auto moved = params;
                    moved.damping = float(block % 5) / 4.0f;
                    moved.preDelayMs = float(block % 9) * 7.0f;
                    moved.wet = 0.3f + float(block % 3) / 3.0f;
                    moved.width = float(block % 4) / 3.0f;
                    moved.size = block % 69 == 68 ? float(block % 7) / 6.0f : params.size;
                    moved.lowCutHz = block % 2 == 0 ? 0.0f : 150.0f;
                    reverb.set(moved);
                }
                const int count = std::min(blockSizes[block % std::size(blockSizes)], length - start);
                const auto at = static_cast<size_t>(start);
                reverb.process(left.data() + at, c.mono ? nullptr : right.data() + at, count);
                start += count;
            }
            left.insert(left.end(), right.begin(), right.end());
            return left;
        });
    }
}

// A settled reverb whose input falls silent: as the tail dies, its filter states pass the flush
// level, where the wide output pass must flush exactly where the baseline does.
TEST(Reverb, wideKernelsFlushADyingTailExactlyLikeTheBaseline)
{
    if (!simd::cpuHasAvx2())
        GTEST_SKIP() << "this processor has no 256-bit kernels";
    constexpr int sounding = 8192, length = 512 * 345;
    const auto signal = testSignal(sounding, 3);
    for (const bool mono : { false, true })
    {
        SCOPED_TRACE(mono ? "plate, mono" : "room");
        expectWideLikeBaseline([&] {
            ReverbParams params;
            params.type = mono ? ReverbType::Plate : ReverbType::Room;
            params.decaySec = 0.3f;
            params.wet = 0.6f;
            params.lowCutHz = 120.0f;
            params.highCutHz = 9000.0f;
            Reverb reverb;
            reverb.prepare(44100.0);
            reverb.set(params);
            reverb.reset();
            std::vector<float> left(length, 0.0f), right(length, 0.0f);
            for (size_t n = 0; n < sounding; ++n)
            {
                left[n] = signal[2 * n];
                right[n] = signal[2 * n + 1];
            }
            for (int start = 0; start < length; start += 512)
                reverb.process(left.data() + start, mono ? nullptr : right.data() + start, 512);
            // The tail has died away to exact silence.
            EXPECT_EQ(left.back(), 0.0f);
            left.insert(left.end(), right.begin(), right.end());
            return left;
        });
    }
}
