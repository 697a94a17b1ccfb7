#include "core/SimdDispatch.h"
#include "mixfx/Compressor.h"
#include "mixfx/Delay.h"
#include "mixfx/Limiter.h"
#include "mixfx/MixFx.h"
#include "mixfx/ParametricEq.h"
#include "mixfx/Reverb.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

// One chain with every unit working, on the block the standalone program runs.
static void fullChainStereoBlock(benchmark::State& state)
{
    MixFx fx;
    auto eq = defaultMasterEqState();
    eq.addBand(6000.0f);
    eq.bands[3].gainDb = 2.0f;
    fx.setEqState(eq);
    DelayParams delay;
    delay.mix = 0.3f;
    delay.lowCutHz = 120.0f;
    delay.highCutHz = 8000.0f;
    fx.setDelay(delay);
    ReverbParams reverb;
    reverb.wet = 0.3f;
    fx.setReverb(reverb);
    fx.setTempo(140.0f);
    fx.prepare(44100.0, 512);

    juce::AudioBuffer<float> buffer(2, 512);
    int phase = 0;
    for (auto _ : state)
    {
        for (int c = 0; c < 2; ++c)
            for (int n = 0; n < 512; ++n)
                buffer.setSample(c, n, 0.5f * std::sin(0.0627f * float(phase + n)));
        phase += 512;
        fx.process(buffer);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(fullChainStereoBlock);

// The reverb alone, sounding, on the block the standalone program runs.
static void reverbStereoBlock(benchmark::State& state)
{
    Reverb reverb;
    reverb.prepare(44100.0);
    ReverbParams params;
    params.wet = 0.3f;
    reverb.set(params);

    std::vector<float> left(512), right(512);
    int phase = 0;
    for (auto _ : state)
    {
        for (int n = 0; n < 512; ++n)
        {
            left[(size_t) n] = 0.5f * std::sin(0.0627f * float(phase + n));
            right[(size_t) n] = 0.5f * std::sin(0.0411f * float(phase + n));
        }
        phase += 512;
        reverb.process(left.data(), right.data(), 512);
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(reverbStereoBlock);

namespace
{
// A second of kick-like bursts over a quiet bed, made once: the compressor's detector crosses
// its knee on every hit and falls back under it between them.
struct Bursts
{
    static constexpr int length = 44100;
    std::vector<float> left, right;

    Bursts() : left((size_t) length), right((size_t) length)
    {
        for (int t = 0; t < length; ++t)
        {
            const float hit = std::exp(-0.0005f * (float) (t % 11025));
            left[(size_t) t] = 0.9f * hit * std::sin(0.011f * (float) t) + 0.02f * std::sin(0.0627f * (float) t);
            right[(size_t) t] = 0.9f * hit * std::sin(0.012f * (float) t) + 0.02f * std::sin(0.0411f * (float) t);
        }
    }

    // Copies the next block of the second, wrapping, into the buffers.
    void next(std::vector<float>& l, std::vector<float>& r, int& at) const
    {
        const int count = (int) l.size();
        if (at + count > length)
            at = 0;
        std::copy(left.begin() + at, left.begin() + at + count, l.begin());
        std::copy(right.begin() + at, right.begin() + at + count, r.begin());
        at += count;
    }
};

// Runs one unit's stereo process over the bursts, block after block.
template <typename Process>
void runOnBursts(benchmark::State& state, Process&& process)
{
    const Bursts bursts;
    std::vector<float> left(512), right(512);
    int at = 0;
    for (auto _ : state)
    {
        bursts.next(left, right, at);
        process(left.data(), right.data(), 512);
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations() * 512);
}
} // namespace

// The compressor alone on the block the standalone program runs.
static void compressorStereoBlock(benchmark::State& state)
{
    Compressor compressor;
    compressor.prepare(44100.0);
    CompressorParams params;
    params.thresholdDb = -18.0f;
    params.ratio = 4.0f;
    params.kneeDb = 6.0f;
    compressor.set(params);
    compressor.reset();
    runOnBursts(state, [&](float* l, float* r, int n) { compressor.process(l, r, n); });
}
BENCHMARK(compressorStereoBlock);

namespace
{
// The EQ alone with the master's three bands and a fourth left at 0 dB.
void runEqOnBursts(benchmark::State& state)
{
    ParametricEq eq;
    eq.prepare(44100.0, 512);
    auto bands = defaultMasterEqState();
    bands.addBand(6000.0f);
    eq.setState(bands);
    runOnBursts(state, [&](float* l, float* r, int n) { eq.process(l, r, n); });
}
} // namespace

static void parametricEqStereoBlock(benchmark::State& state) { runEqOnBursts(state); }
BENCHMARK(parametricEqStereoBlock);

// The same EQ on the baseline kernels, to hold the 256-bit ones against on this processor.
static void parametricEqStereoBlockBaseline(benchmark::State& state)
{
    simd::forceBaselineForTesting(true);
    runEqOnBursts(state);
    simd::forceBaselineForTesting(false);
}
BENCHMARK(parametricEqStereoBlockBaseline);

namespace
{
// Two units, each on its own copy of the bursts: one after the other (`alone` takes the unit's
// number), or as a pair.
template <typename Alone, typename Pair>
void runTwoOnBursts(benchmark::State& state, bool paired, Alone&& alone, Pair&& pair)
{
    const Bursts bursts;
    std::vector<float> leftA(512), rightA(512), leftB(512), rightB(512);
    int atA = 0, atB = 4096;
    for (auto _ : state)
    {
        bursts.next(leftA, rightA, atA);
        bursts.next(leftB, rightB, atB);
        if (paired)
            pair(leftA.data(), rightA.data(), leftB.data(), rightB.data());
        else
        {
            alone(0, leftA.data(), rightA.data());
            alone(1, leftB.data(), rightB.data());
        }
        benchmark::DoNotOptimize(leftA.data());
        benchmark::DoNotOptimize(leftB.data());
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}

// Three units, each on its own copy of the bursts: a pair and then the third alone (as the
// chains left over from pairing ran before), or as a trio.
template <typename PairAndOne, typename Trio>
void runThreeOnBursts(benchmark::State& state, bool trio, PairAndOne&& pairAndOne, Trio&& asTrio)
{
    const Bursts bursts;
    std::vector<float> left[3], right[3];
    int at[3] { 0, 4096, 8192 };
    for (int i = 0; i < 3; ++i)
    {
        left[i].resize(512);
        right[i].resize(512);
    }
    for (auto _ : state)
    {
        for (int i = 0; i < 3; ++i)
            bursts.next(left[i], right[i], at[i]);
        float* const l[3] { left[0].data(), left[1].data(), left[2].data() };
        float* const r[3] { right[0].data(), right[1].data(), right[2].data() };
        if (trio)
            asTrio(l, r);
        else
            pairAndOne(l, r);
        for (int i = 0; i < 3; ++i)
            benchmark::DoNotOptimize(left[i].data());
    }
    state.SetItemsProcessed(state.iterations() * 1536);
}

template <size_t Count>
void prepareMasterEqs(ParametricEq (&eqs)[Count])
{
    for (auto& eq : eqs)
    {
        eq.prepare(44100.0, 512);
        eq.setState(defaultMasterEqState());
    }
}

template <size_t Count>
void prepareCompressors(Compressor (&compressors)[Count], float thresholdDb)
{
    for (auto& compressor : compressors)
    {
        compressor.prepare(44100.0);
        CompressorParams params;
        params.thresholdDb = thresholdDb;
        params.ratio = 4.0f;
        params.kneeDb = 6.0f;
        compressor.set(params);
        compressor.reset();
    }
}

// Two EQs with the master's three bands.
void runTwoEqsOnBursts(benchmark::State& state, bool paired)
{
    ParametricEq eqs[2];
    prepareMasterEqs(eqs);
    runTwoOnBursts(
        state, paired, [&](int i, float* l, float* r) { eqs[i].process(l, r, 512); },
        [&](float* lA, float* rA, float* lB, float* rB) { ParametricEq::processPair(eqs[0], lA, rA, eqs[1], lB, rB, 512); });
}

// Two compressors; the benchmark's argument is the threshold in dB: at -18 most samples are
// reduced, at -3 few are.
void runTwoCompressorsOnBursts(benchmark::State& state, bool paired)
{
    Compressor compressors[2];
    prepareCompressors(compressors, (float) state.range(0));
    runTwoOnBursts(
        state, paired, [&](int i, float* l, float* r) { compressors[i].process(l, r, 512); },
        [&](float* lA, float* rA, float* lB, float* rB)
        { Compressor::processPair(compressors[0], lA, rA, compressors[1], lB, rB, 512); });
}

// Three EQs with the master's three bands.
void runThreeEqsOnBursts(benchmark::State& state, bool trio)
{
    ParametricEq eqs[3];
    prepareMasterEqs(eqs);
    runThreeOnBursts(
        state, trio,
        [&](float* const (&l)[3], float* const (&r)[3])
        {
            ParametricEq::processPair(eqs[0], l[0], r[0], eqs[1], l[1], r[1], 512);
            eqs[2].process(l[2], r[2], 512);
        },
        [&](float* const (&l)[3], float* const (&r)[3])
        { ParametricEq::processTrio(eqs[0], l[0], r[0], eqs[1], l[1], r[1], eqs[2], l[2], r[2], 512); });
}

// Three compressors; the argument is the threshold in dB, as for two.
void runThreeCompressorsOnBursts(benchmark::State& state, bool trio)
{
    Compressor compressors[3];
    prepareCompressors(compressors, (float) state.range(0));
    runThreeOnBursts(
        state, trio,
        [&](float* const (&l)[3], float* const (&r)[3])
        {
            Compressor::processPair(compressors[0], l[0], r[0], compressors[1], l[1], r[1], 512);
            compressors[2].process(l[2], r[2], 512);
        },
        [&](float* const (&l)[3], float* const (&r)[3])
        {
            Compressor::processTrio(compressors[0], l[0], r[0], compressors[1], l[1], r[1], compressors[2], l[2],
                                    r[2], 512);
        });
}
} // namespace

static void threeEqsAsAPairAndOne(benchmark::State& state) { runThreeEqsOnBursts(state, false); }
BENCHMARK(threeEqsAsAPairAndOne);

static void threeEqsAsATrio(benchmark::State& state) { runThreeEqsOnBursts(state, true); }
BENCHMARK(threeEqsAsATrio);

static void threeCompressorsAsAPairAndOne(benchmark::State& state) { runThreeCompressorsOnBursts(state, false); }
BENCHMARK(threeCompressorsAsAPairAndOne)->Arg(-18)->Arg(-3);

static void threeCompressorsAsATrio(benchmark::State& state) { runThreeCompressorsOnBursts(state, true); }
BENCHMARK(threeCompressorsAsATrio)->Arg(-18)->Arg(-3);

static void twoEqsOneAfterTheOther(benchmark::State& state) { runTwoEqsOnBursts(state, false); }
BENCHMARK(twoEqsOneAfterTheOther);

static void twoEqsAsAPair(benchmark::State& state) { runTwoEqsOnBursts(state, true); }
BENCHMARK(twoEqsAsAPair);

static void twoCompressorsOneAfterTheOther(benchmark::State& state) { runTwoCompressorsOnBursts(state, false); }
BENCHMARK(twoCompressorsOneAfterTheOther)->Arg(-18)->Arg(-3);

static void twoCompressorsAsAPair(benchmark::State& state) { runTwoCompressorsOnBursts(state, true); }
BENCHMARK(twoCompressorsAsAPair)->Arg(-18)->Arg(-3);

// The part chain's limiter on the bursts, which peak near its ceiling.
static void limiterStereoBlock(benchmark::State& state)
{
    Limiter limiter;
    limiter.prepare(44100.0);
    limiter.set(stemDefaultLimiter());
    limiter.reset();
    runOnBursts(state, [&](float* l, float* r, int n) { limiter.process(l, r, n); });
}
BENCHMARK(limiterStereoBlock);

// A filtered echo on the bursts.
static void delayStereoBlock(benchmark::State& state)
{
    Delay delay;
    delay.prepare(44100.0);
    DelayParams params;
    params.mix = 0.3f;
    params.lowCutHz = 120.0f;
    params.highCutHz = 8000.0f;
    delay.set(params);
    delay.reset();
    runOnBursts(state, [&](float* l, float* r, int n) { delay.process(l, r, n); });
}
BENCHMARK(delayStereoBlock);
