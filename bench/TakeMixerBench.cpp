#include "generation/TakeFolderFixture.h"
#include "generation/TakeMixer.h"
#include "mixfx/PluginFxRack.h"

#include <benchmark/benchmark.h>

// A twelve-part generated take played the way the audio thread plays it: 512-sample blocks
// at 48 kHz with gain smoothing, through the effect rack's part and lane channels.
// "core%" is the share of one core that real-time playback takes.
static void takeMixerRenderBlock(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    const auto folder = juce::File::createTempFile("take-bench");
    zarvik::test::TakeFolder take(folder, rate, (int) (20.0 * rate));
    TakeMixer mixer;
    if (!zarvik::test::splitTwelvePartTake(mixer, take, rate))
    {
        state.SkipWithError("the take did not split");
        return;
    }
    PluginFxRack rack;
    rack.prepare(rate, block);
    juce::AudioBuffer<float> out(2, block);

    double position = 0.0;
    for (auto _ : state)
    {
        mixer.renderBlock(out, position, 1.0, true, rack, -1, 8);
        benchmark::DoNotOptimize(out.getReadPointer(0));
        position += block;
        if (position + block >= take.length)
            position = 0.0;
    }
    const double blockSeconds = block / rate;
    state.counters["core%"] = benchmark::Counter((double) state.iterations() * blockSeconds / 100.0,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["parts"] = (double) mixer.parts.size();
    folder.deleteRecursively();
}
BENCHMARK(takeMixerRenderBlock)->Unit(benchmark::kMicrosecond);
