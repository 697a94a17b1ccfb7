#include "mixfx/Reverb.h"

#include <gtest/gtest.h>

#include <cstring>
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
