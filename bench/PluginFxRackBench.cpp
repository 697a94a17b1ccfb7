#include "mixfx/PluginFxRack.h"

#include <benchmark/benchmark.h>

#include <future>
#include <thread>

// The rack's work for the eight stems of one block, each with a stock chain that only
// applies its gain: the routing look-up, the settings handover and the gain. With the
// second argument the message thread holds the rack for the whole run.
static void rackStemsBlock(benchmark::State& state)
{
    PluginFxRack rack;
    rack.prepare(44100.0, 512);
    for (int stem = 0; stem < 8; ++stem)
        rack.setStock(stem, -1, defaultStockFxParams(), -3.0f);
    juce::AudioBuffer<float> buffer(2, 512);
    buffer.clear();
    buffer.setSample(0, 0, 1.0f);
    rack.process(0, -1, buffer);

    std::promise<void> held, release;
    std::thread holder;
    if (state.range(0) != 0)
    {
        holder = std::thread([&] {
            const juce::ScopedLock sl(rack.getLock());
            held.set_value();
            release.get_future().wait();
        });
        held.get_future().wait();
    }
    for (auto _ : state)
    {
        for (int stem = 0; stem < 8; ++stem)
        {
            for (int c = 0; c < 2; ++c)
                juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 0.25f, 512);
            rack.process(stem, -1, buffer);
        }
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    if (holder.joinable())
    {
        release.set_value();
        holder.join();
    }
    state.SetItemsProcessed(state.iterations() * 8 * 512);
}
BENCHMARK(rackStemsBlock)->Arg(0)->Arg(1);
