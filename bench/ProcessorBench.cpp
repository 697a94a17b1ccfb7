#include "processor/ZarvikTrelmProcessor.h"

#include <benchmark/benchmark.h>

// The whole audio callback on the default song, on the block the standalone program runs.
// "budget%" is the share of one block's real time (512 samples at 44.1 kHz) it takes.
static void processBlockDefaultBeat(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    constexpr double rate = 44100.0;
    constexpr int block = 512;
    ZarvikTrelmProcessor processor;
    processor.prepareToPlay(rate, block);
    processor.setPlaying(true);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    midi.ensureSize(16384);

    for (auto _ : state)
    {
        processor.processBlock(buffer, midi);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    const double blockSeconds = block / rate;
    state.counters["budget%"] = benchmark::Counter((double) state.iterations() * blockSeconds / 100.0,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetItemsProcessed(state.iterations() * block);
}
BENCHMARK(processBlockDefaultBeat)->Unit(benchmark::kMicrosecond);

// GENERATE as the editor's button runs it on the message thread: the composition road with
// every pass, the song installed and its history step.
static void generateTrap(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    ZarvikTrelmProcessor processor;
    int seed = 1;
    for (auto _ : state)
        processor.generate("trap", "dark", "", seed++, true, 0, false);
}
BENCHMARK(generateTrap)->Unit(benchmark::kMillisecond);
