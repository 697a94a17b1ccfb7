/*
 * Plays one generated signal twice through a Limiter or a Delay, once held to the baseline kernels
 * and once not, and compares the sound and the meters after each block. The signal, the block
 * sizes and the moments when settings change come from fixed seeds and counters, so the kernels
 * are the one thing that differs between the two passes. Each trace function keeps its kernel
 * choice and denormal mode in scope guards that last for the whole pass.
 */
#include "core/SimdDispatch.h"
#include "support/BaselineKernels.h"
#include "mixfx/Delay.h"
#include "mixfx/Limiter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#if defined(__SSE2__)
 #include <xmmintrin.h>
#endif

// The limiter and the delay run 256-bit kernels where the processor has them. They must give
// what the baseline kernels give, to the bit, on anything a session can play through them.
namespace
{
struct Stereo
{
    std::vector<float> left, right;
};

// Flushes denormals as the audio callback does, for the runs that ask for it.
struct FlushDenormals
{
    // The two bits in 0x8040 make SSE write denormal results as zero and read denormal inputs as
    // zero. The old register value is put back at the end even when nothing was changed. Without
    // SSE2 the flag has no effect.
    explicit FlushDenormals(bool on)
    {
#if defined(__SSE2__)
        saved = _mm_getcsr();
        if (on)
            _mm_setcsr(saved | 0x8040u);
#else
        (void) on;
#endif
    }
    ~FlushDenormals()
    {
#if defined(__SSE2__)
        _mm_setcsr(saved);
#endif
    }
    // A copy would restore the register a second time, perhaps after another guard had changed it.
    FlushDenormals(const FlushDenormals&) = delete;
    FlushDenormals& operator=(const FlushDenormals&) = delete;
    unsigned saved = 0;
};

// The state wraps at 32 bits, which is defined for unsigned. The top 24 bits are used, which a
// float holds exactly, so unit stays in 0 to just under 1. below needs n above 0.
struct Lcg
{
    unsigned state;
    unsigned next() { return state = state * 1664525u + 1013904223u; }
    float unit() { return static_cast<float>(next() >> 8) / 16777216.0f; }
    int below(int n) { return static_cast<int>(next() >> 8) % n; }
};

// Four seconds that move through music well under the ceiling, silence, loud bursts, a stretch
// of denormals and quiet music, with the two sides apart.
Stereo variedSignal(double rate)
{
    const auto length = static_cast<int>(rate * 4.0);
    // Ten stretches of 0.4 seconds fit in the four seconds, so each of the five kinds of sound
    // comes twice.
    const auto stretch = static_cast<int>(rate * 0.4);
    Stereo s { std::vector<float>((size_t) length), std::vector<float>((size_t) length) };
    Lcg noise { 777u };
    float env = 0.0f, phase = 0.0f;
    for (int n = 0; n < length; ++n)
    {
        const int part = (n / stretch) % 5;
        // A new level is struck every 2205 samples, from 1.2 to 3.2 in the loud stretches and 0.2
        // to 0.7 elsewhere. The decay below brings it to about 41 percent before the next one.
        if (n % 2205 == 0)
            env = part == 2 ? 1.2f + 2.0f * noise.unit() : 0.2f + 0.5f * noise.unit();
        env *= 0.9996f;
        phase += 0.031f;
        const float hiss = 2.0f * noise.unit() - 1.0f;
        float l = env * (0.6f * std::sin(phase) + 0.25f * std::sin(phase * 3.7f) + 0.15f * hiss);
        float r = env * (0.5f * std::sin(phase * 1.01f) - 0.3f * std::sin(phase * 2.3f) - 0.2f * hiss);
        if (part == 1)
            l = r = 0.0f;
        else if (part == 3)
        {
            // Both scales lie below the smallest normal float, about 1.2e-38.
            l = hiss * 1.0e-39f;
            r = -hiss * 3.0e-40f;
        }
        else if (part == 4)
        {
            l *= 0.08f;
            r *= 0.08f;
        }
        s.left[(size_t) n] = l;
        s.right[(size_t) n] = r;
    }
    return s;
}

// Plays the signal in blocks of 1 to 4096 samples (most of them as a host sends them), calling
// `move` now and then to change settings, and `block` for each block.
void playInVariedBlocks(Stereo& s, const std::function<void(int)>& move,
                        const std::function<void(float*, float*, int)>& block)
{
    Lcg sizes { 4242u };
    const auto length = static_cast<int>(s.left.size());
    for (int at = 0, i = 0; at < length; ++i)
    {
        const int pick = sizes.below(8);
        // Half the picks give 512, one in eight gives 1 to 16, one in eight 4096, and the rest
        // anything from 1 to 4096. The last block is cut to what remains.
        const int wanted = pick < 4 ? 512 : pick == 4 ? 1 + sizes.below(16) : pick == 5 ? 4096 : 1 + sizes.below(4096);
        const int n = std::min(wanted, length - at);
        // The change comes before every eighth block, first at i = 7 with move(0). The callers add
        // 1 to that, since entry 0 is already set when play starts.
        if (i % 8 == 7)
            move(i / 8);
        block(s.left.data() + at, s.right.data() + at, n);
        at += n;
    }
}

// Compares bits, so 0 and -0 count as different and a NaN equals one with the same bits, which ==
// would have the other way round.
bool sameFloats(const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

struct Run
{
    double rate;
    bool flushDenormals;
};

// At 7500 Hz the 1 ms echo is 7.5 samples long, shorter than the 8 floats of a 256-bit lane, so a
// wide step could reach past what has been written.
constexpr Run runs[] = { { 44100.0, false }, { 48000.0, true }, { 96000.0, false }, { 22050.0, true }, { 7500.0, false } };

std::vector<LimiterParams> limiterMoves()
{
    const auto part = stemDefaultLimiter();
    auto unlinked = part;
    unlinked.stereoLink = 0.3f;
    unlinked.autoRelease = true;
    auto louder = part;
    louder.outputDb = 3.0f;
    louder.inputDb = 4.0f;
    auto lower = part;
    lower.ceilingDb = -6.0f;
    lower.lookaheadMs = 4.0f;
    auto off = part;
    off.bypass = true;
    return { part, LimiterParams {}, unlinked, louder, lower, off, part };
}

// Sound and meters after each block, the meters as bits.
struct LimiterTrace
{
    Stereo sound;
    std::vector<float> meters;
};

// The signal is processed in place inside the trace. Both guards are made first, so they cover its
// generation and the limiter's whole life.
LimiterTrace traceLimiter(const Run& run, bool baseline)
{
    const zarvik::test::BaselineKernels kernels(baseline);
    const FlushDenormals flush(run.flushDenormals);
    LimiterTrace trace { variedSignal(run.rate), {} };
    const auto moves = limiterMoves();
    Limiter limiter;
    limiter.prepare(run.rate);
    limiter.set(moves[0]);
    limiter.reset();
    playInVariedBlocks(
        trace.sound, [&](int i) { limiter.set(moves[(size_t) (i + 1) % moves.size()]); },
        [&](float* l, float* r, int n) {
            // Silence once settled rests, as a chain lets it.
            if (l[0] == 0.0f && l[n - 1] == 0.0f && limiter.hasSettled())
                limiter.rest(n);
            else
                limiter.process(l, r, n);
            const auto m = limiter.meter();
            trace.meters.insert(trace.meters.end(), { m.gainReductionDb, m.inputLeftDb, m.inputRightDb,
                                                      m.outputLeftDb, m.outputRightDb, m.over ? 1.0f : 0.0f });
            trace.meters.insert(trace.meters.end(), m.history.begin(), m.history.end());
        });
    return trace;
}

struct DelayMove
{
    float timeMs;
    bool sync;
    float mix, feedback, width;
    bool pingPong;
    float lowCutHz, highCutHz, outputDb;
    bool bypass;
};

// The master chain's echo, the shortest echo (a few samples at the lowest rate), a filtered
// synced one, a bright loud ping-pong, a low cut alone with the most feedback, and switching off.
constexpr DelayMove delayMoves[] = {
    { 375.0f, false, 0.05f, 0.26f, 1.0f, false, 0.0f, 20000.0f, 0.0f, false },
    { 1.0f, false, 0.5f, 0.26f, 1.0f, false, 120.0f, 20000.0f, 0.0f, false },
    { 375.0f, true, 0.3f, 0.6f, 1.0f, false, 300.0f, 3800.0f, 0.0f, false },
    { 375.0f, false, 0.9f, 0.9f, 0.4f, true, 0.0f, 8000.0f, 6.0f, false },
    { 40.0f, false, 0.05f, 0.95f, 1.0f, false, 60.0f, 20000.0f, 0.0f, false },
    { 375.0f, true, 0.3f, 0.6f, 1.0f, false, 300.0f, 3800.0f, 0.0f, true },
    { 375.0f, true, 0.3f, 0.6f, 1.0f, false, 300.0f, 3800.0f, 0.0f, false },
};

DelayParams delayParams(const DelayMove& move)
{
    DelayParams p;
    p.timeMs = move.timeMs;
    p.sync = move.sync;
    p.mix = move.mix;
    p.feedback = move.feedback;
    p.width = move.width;
    p.pingPong = move.pingPong;
    p.lowCutHz = move.lowCutHz;
    p.highCutHz = move.highCutHz;
    p.outputDb = move.outputDb;
    p.bypass = move.bypass;
    return p;
}

// Returns the sound, processed in place, and appends two levels per block to meters, which the
// caller passes in empty. Unlike the limiter, the delay is never rested, so silence runs through
// its kernels too.
Stereo traceDelay(const Run& run, bool baseline, std::vector<float>& meters)
{
    const zarvik::test::BaselineKernels kernels(baseline);
    const FlushDenormals flush(run.flushDenormals);
    auto sound = variedSignal(run.rate);
    Delay delay;
    delay.prepare(run.rate);
    // Used by the synced moves. One beat at 123 is about 487.8 ms, which is no whole number of
    // samples at 44100 Hz.
    delay.setTempo(123.0f);
    delay.set(delayParams(delayMoves[0]));
    delay.reset();
    playInVariedBlocks(
        sound, [&](int i) { delay.set(delayParams(delayMoves[(size_t) (i + 1) % std::size(delayMoves)])); },
        [&](float* l, float* r, int n) {
            delay.process(l, r, n);
            meters.push_back(delay.meter().levelLeft);
            meters.push_back(delay.meter().levelRight);
        });
    return sound;
}
} // namespace

TEST(WideLanes, limiterSoundsAndMetersAsTheBaseline)
{
    // Without AVX2 both passes would run the same kernels and the comparison would prove nothing.
    if (!simd::cpuHasAvx2())
        GTEST_SKIP() << "no 256-bit kernels on this processor";
    for (const auto& run : runs)
    {
        SCOPED_TRACE(::testing::Message() << run.rate << " Hz" << (run.flushDenormals ? ", denormals flushed" : ""));
        const auto wide = traceLimiter(run, false);
        const auto baseline = traceLimiter(run, true);
        EXPECT_TRUE(sameFloats(wide.sound.left, baseline.sound.left));
        EXPECT_TRUE(sameFloats(wide.sound.right, baseline.sound.right));
        EXPECT_TRUE(sameFloats(wide.meters, baseline.meters));
    }
}

TEST(WideLanes, delaySoundsAndMetersAsTheBaseline)
{
    if (!simd::cpuHasAvx2())
        GTEST_SKIP() << "no 256-bit kernels on this processor";
    for (const auto& run : runs)
    {
        SCOPED_TRACE(::testing::Message() << run.rate << " Hz" << (run.flushDenormals ? ", denormals flushed" : ""));
        std::vector<float> wideMeters, baselineMeters;
        const auto wide = traceDelay(run, false, wideMeters);
        const auto baseline = traceDelay(run, true, baselineMeters);
        EXPECT_TRUE(sameFloats(wide.left, baseline.left));
        EXPECT_TRUE(sameFloats(wide.right, baseline.right));
        EXPECT_TRUE(sameFloats(wideMeters, baselineMeters));
    }
}
