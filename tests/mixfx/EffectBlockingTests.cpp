#include "mixfx/Delay.h"
#include "mixfx/Limiter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
constexpr double fs = 44100.0;
constexpr int length = 66150;

struct Stereo
{
    std::vector<float> left, right;
};

// A drum part: hits a limiter passes untouched, one that it pulls down early on and, once
// its gain is back, quiet hits again; the two sides differ.
Stereo drumPart(float loudPeak)
{
    Stereo s { std::vector<float>(length), std::vector<float>(length) };
    unsigned noise = 12345u;
    float env = 0.0f, tone = 0.0f;
    for (int n = 0; n < length; ++n)
    {
        if (n % 5512 == 0)
            env = n == 11024 ? loudPeak : 0.45f;
        env *= 0.9995f;
        tone += 0.013f;
        noise = noise * 1664525u + 1013904223u;
        const float hiss = static_cast<float>(noise >> 8) / 8388608.0f - 1.0f;
        s.left[(size_t) n] = env * (0.8f * std::sin(tone) + 0.2f * hiss);
        s.right[(size_t) n] = env * (0.7f * std::sin(tone * 1.01f) - 0.3f * hiss);
    }
    return s;
}

bool sameFloats(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

bool sameMeters(const LimiterMeterSnapshot& a, const LimiterMeterSnapshot& b)
{
    using fxmath::sameBits;
    return sameBits(a.gainReductionDb, b.gainReductionDb) && sameBits(a.inputLeftDb, b.inputLeftDb)
           && sameBits(a.inputRightDb, b.inputRightDb) && sameBits(a.outputLeftDb, b.outputLeftDb)
           && sameBits(a.outputRightDb, b.outputRightDb) && a.over == b.over
           && std::memcmp(a.history.data(), b.history.data(), sizeof a.history) == 0;
}

// Runs the signal through in blocks cycling through the given sizes.
void play(Limiter& unit, Stereo& s, std::initializer_list<int> sizes)
{
    for (int at = 0, i = 0; at < length; ++i)
    {
        const int n = std::min(*(sizes.begin() + i % static_cast<int>(sizes.size())), length - at);
        unit.process(s.left.data() + at, s.right.data() + at, n);
        at += n;
    }
}

struct LimiterCase
{
    const char* name;
    LimiterParams params;
    float loudPeak;
};

std::vector<LimiterCase> limiterCases()
{
    const auto part = stemDefaultLimiter();
    auto unlinked = part;
    unlinked.stereoLink = 0.3f;
    unlinked.autoRelease = true;
    auto truePeak = LimiterParams {};
    auto louder = part;
    louder.outputDb = 3.0f;
    louder.inputDb = 4.0f;
    auto fading = part;
    fading.bypass = true;
    return { { "part chain", part, 2.5f },
             { "unlinked, auto release", unlinked, 2.0f },
             { "true peak", truePeak, 1.6f },
             { "output above the ceiling", louder, 1.2f },
             { "switching off", fading, 2.0f } };
}

Limiter limiterFor(const LimiterParams& params, bool bypassed)
{
    Limiter limiter;
    limiter.prepare(fs);
    auto on = params;
    on.bypass = false;
    limiter.set(on);
    limiter.reset();
    // A limiter being switched off fades out over the first blocks.
    if (bypassed)
        limiter.set(params);
    return limiter;
}
struct DelayCase
{
    const char* name;
    float timeMs;
    bool sync;
    float mix, feedback, width;
    bool pingPong;
    float lowCutHz, highCutHz, outputDb;
    // A new mix halfway through glides there, then rests again.
    float laterMix;

    DelayParams params() const
    {
        DelayParams p;
        p.timeMs = timeMs;
        p.sync = sync;
        p.mix = mix;
        p.feedback = feedback;
        p.width = width;
        p.pingPong = pingPong;
        p.lowCutHz = lowCutHz;
        p.highCutHz = highCutHz;
        p.outputDb = outputDb;
        return p;
    }
};

// The master chain's echo, a part chain's filtered one, a bright ping-pong and the shortest echo.
constexpr DelayCase delayCases[] = {
    { "master chain", 375.0f, false, 0.05f, 0.26f, 1.0f, false, 0.0f, 20000.0f, 0.0f, 0.05f },
    { "filtered melody", 375.0f, true, 0.055f, 0.16f, 1.0f, false, 300.0f, 3800.0f, 0.0f, 0.3f },
    { "ping-pong, high cut", 375.0f, false, 0.05f, 0.7f, 0.4f, true, 0.0f, 8000.0f, 6.0f, 0.9f },
    { "the shortest echo", 1.0f, false, 0.05f, 0.8f, 1.0f, false, 120.0f, 20000.0f, 0.0f, 0.5f },
};

void prepareDelay(Delay& delay, const DelayParams& params)
{
    delay.prepare(fs);
    delay.setTempo(140.0f);
    delay.set(params);
    delay.reset();
}

// Plays the first half, moves the mix, plays the rest.
void playWithMixChange(Delay& delay, Stereo& s, const DelayCase& c, std::initializer_list<int> sizes)
{
    const int half = length / 2;
    for (int at = 0, i = 0; at < length; ++i)
    {
        if (at == half)
        {
            auto later = c.params();
            later.mix = c.laterMix;
            delay.set(later);
        }
        const int end = at < half ? half : length;
        const int n = std::min(*(sizes.begin() + i % static_cast<int>(sizes.size())), end - at);
        delay.process(s.left.data() + at, s.right.data() + at, n);
        at += n;
    }
}
} // namespace

// Long blocks that stay under the ceiling take a shorter road than the sample loop; blocks of
// three samples always take the loop, so both sides of every road must sound the same.
TEST(EffectBlocking, limiterSoundsTheSameInAnyBlocks)
{
    for (const auto& c : limiterCases())
    {
        SCOPED_TRACE(c.name);
        auto inLongBlocks = drumPart(c.loudPeak);
        auto inTinyBlocks = inLongBlocks;
        auto a = limiterFor(c.params, c.params.bypass);
        auto b = limiterFor(c.params, c.params.bypass);
        play(a, inLongBlocks, { 512, 509, 4096, 64, 7 });
        play(b, inTinyBlocks, { 3 });
        EXPECT_TRUE(sameFloats(inLongBlocks.left, inTinyBlocks.left));
        EXPECT_TRUE(sameFloats(inLongBlocks.right, inTinyBlocks.right));
    }
}

// A mono signal takes the sample loop, the same signal on both sides of a stereo pair the
// shorter road; sound, meters and settling must agree.
TEST(EffectBlocking, limiterMetersAStereoPairAsTheSameSignalInMono)
{
    for (const auto& c : limiterCases())
    {
        SCOPED_TRACE(c.name);
        auto stereo = drumPart(c.loudPeak);
        stereo.right = stereo.left;
        auto mono = stereo;
        auto a = limiterFor(c.params, c.params.bypass);
        auto b = limiterFor(c.params, c.params.bypass);
        // Blocks of a few samples put several history points in four samples.
        const int sizes[] = { 512, 7, 509, 64, 5 };
        for (int at = 0, i = 0, n = 0; at < length; at += n, ++i)
        {
            n = std::min(sizes[i % 5], length - at);
            a.process(stereo.left.data() + at, stereo.right.data() + at, n);
            b.process(mono.left.data() + at, nullptr, n);
            ASSERT_TRUE(sameMeters(a.meter(), b.meter())) << "block at " << at;
            ASSERT_EQ(a.hasSettled(), b.hasSettled()) << "block at " << at;
        }
        EXPECT_TRUE(sameFloats(stereo.left, mono.left));
        EXPECT_TRUE(sameFloats(stereo.right, mono.left));
    }
}

// Once its smoothers rest, the delay takes four samples at a time; blocks of three keep to the
// sample loop, so both must sound and meter the same, through a glide of the mix as well.
TEST(EffectBlocking, delaySoundsAndMetersTheSameInAnyBlocks)
{
    for (const auto& c : delayCases)
    {
        SCOPED_TRACE(c.name);
        auto inLongBlocks = drumPart(1.0f);
        auto inTinyBlocks = inLongBlocks;
        Delay a, b;
        prepareDelay(a, c.params());
        prepareDelay(b, c.params());
        playWithMixChange(a, inLongBlocks, c, { 512, 509, 4096, 64, 7 });
        playWithMixChange(b, inTinyBlocks, c, { 3 });
        EXPECT_TRUE(sameFloats(inLongBlocks.left, inTinyBlocks.left));
        EXPECT_TRUE(sameFloats(inLongBlocks.right, inTinyBlocks.right));
        EXPECT_TRUE(fxmath::sameBits(a.meter().levelLeft, b.meter().levelLeft));
        EXPECT_TRUE(fxmath::sameBits(a.meter().levelRight, b.meter().levelRight));
    }
}

#if defined(__SSE2__)
// The short road to the line reads must land on the points and fractions the lane reads find,
// at every write position, for distances whole, half-way, a hair off a whole sample and a hair
// off a power of two, on the lines of the limiter and the delay at low and high rates.
TEST(EffectBlocking, rowReadsAgreeWithTheLaneReads)
{
    struct Line
    {
        int len;
        float distance;
    };
    const Line lines[] = { { 64, 5.0f },          { 545, 44.1f },        { 545, 44.099998f },  { 592, 48.0f },
                           { 2320, 288.0f },      { 1168, 63.99999f },   { 1168, 64.00001f },  { 545, 539.0f },
                           { 90413, 16537.5f },   { 98464, 8192.001f },  { 393664, 72000.3f }, { 64, 1.0f },
                           { 300, 7.9999995f } };
    for (const auto& line : lines)
    {
        SCOPED_TRACE(::testing::Message() << "line " << line.len << ", distance " << line.distance);
        const fxmath::RowReads rows(line.len, line.distance);
        int taken = 0;
        for (int writeAt = 0; writeAt < line.len; ++writeAt)
        {
            int first = 0;
            float fraction = 0.0f;
            if (!rows.at(writeAt, first, fraction))
                continue;
            ++taken;
            const auto lanes = fxmath::readLanes(writeAt, line.len, line.distance);
            alignas(16) float fractions[4];
            _mm_store_ps(fractions, lanes.fraction);
            ASSERT_TRUE(lanes.inARow && lanes.first == first) << "write position " << writeAt;
            for (float f : fractions)
                ASSERT_TRUE(fxmath::sameBits(f, fraction)) << "write position " << writeAt;
            // Each row of a run reads as the short road tells for its own write position.
            int runFirst = 0;
            float runFraction = 0.0f;
            const int run = rows.rowsFrom(writeAt, runFirst, runFraction);
            ASSERT_GE(run, 1);
            for (int row = 0; row < run; ++row)
            {
                const int at = writeAt + 4 * row;
                ASSERT_TRUE(rows.at(at, first, fraction)) << "write position " << at;
                ASSERT_EQ(first, runFirst + 4 * row) << "write position " << at;
                ASSERT_TRUE(fxmath::sameBits(fraction, runFraction)) << "write position " << at;
            }
        }
        EXPECT_GT(taken, line.len / 2);
    }
}
#endif
