#include "mixfx/Delay.h"
#include "mixfx/Limiter.h"
#include "mixfx/MixFx.h"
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
// A stereo pair peaking at `peak`, made once so the benchmarks time the unit rather than the sine.
struct BenchSignal
{
    std::vector<float> left, right;
    int at = 0;

    explicit BenchSignal(float peak) : left(8192), right(8192)
    {
        for (size_t n = 0; n < left.size(); ++n)
        {
            left[n] = peak * std::sin(0.0627f * float(n));
            right[n] = peak * std::sin(0.0411f * float(n));
        }
    }
    // The next 512 samples into the block.
    void fill(std::vector<float>& l, std::vector<float>& r)
    {
        std::copy_n(left.begin() + at, 512, l.begin());
        std::copy_n(right.begin() + at, 512, r.begin());
        at = (at + 512) % static_cast<int>(left.size());
    }
};
} // namespace

// The part chain's limiter on a stereo pair that peaks near its ceiling, on the standalone's block.
static void limiterStereoBlock(benchmark::State& state)
{
    Limiter limiter;
    limiter.prepare(44100.0);
    limiter.set(stemDefaultLimiter());
    limiter.reset();

    BenchSignal signal(0.9f);
    std::vector<float> left(512), right(512);
    for (auto _ : state)
    {
        signal.fill(left, right);
        limiter.process(left.data(), right.data(), 512);
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(limiterStereoBlock);

// A filtered echo, on the standalone's block.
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

    BenchSignal signal(0.5f);
    std::vector<float> left(512), right(512);
    for (auto _ : state)
    {
        signal.fill(left, right);
        delay.process(left.data(), right.data(), 512);
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations() * 512);
}
BENCHMARK(delayStereoBlock);
