#include "GenreRequests.h"
#include "processor/ZarvikTrelmProcessor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 44100.0;
constexpr int block = 512;

// The processor playing the default song, on the block the standalone program runs.
struct PlayingProcessor
{
    PlayingProcessor()
    {
        processor.prepareToPlay(rate, block);
        processor.setPlaying(true);
        midi.ensureSize(16384);
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    ZarvikTrelmProcessor processor;
    juce::AudioBuffer<float> buffer { 2, block };
    juce::MidiBuffer midi;
};
} // namespace

// The whole audio callback on the default song.
// "budget%" is the share of one block's real time (512 samples at 44.1 kHz) it takes.
static void processBlockDefaultBeat(benchmark::State& state)
{
    PlayingProcessor playing;
    auto& [juce, processor, buffer, midi] = playing;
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

// The callback over the whole default song, block by block: "worst_budget%" is the share of
// a block's real time the slowest block took, "mean_budget%" that of the average block, both
// in the thread's own processor time. The song plays three times on fresh processors and each
// block counts with its quickest pass, so a block the host's interrupts or a cold cache happened
// to hit once is not taken for the code's slowest; "worst_single_pass%" is the slowest block of
// any pass as it came.
static void processBlockWorstOfSong(benchmark::State& state)
{
    constexpr int passes = 3;
    std::vector<double> quickest;
    double worstSingle = 0.0;
    int blocks = 0;
    for (auto _ : state)
    {
        for (int pass = 0; pass < passes; ++pass)
        {
            state.PauseTiming();
            auto playing = std::make_unique<PlayingProcessor>();
            auto& processor = playing->processor;
            const auto beat = processor.getBeatSnapshot();
            const double songSeconds = beat != nullptr ? beat->bars * 4.0 * 60.0 / std::max(1, beat->bpm) : 0.0;
            blocks = (int) std::ceil(songSeconds * rate / block);
            quickest.resize((size_t) blocks, std::numeric_limits<double>::infinity());
            state.ResumeTiming();
            for (int b = 0; b < blocks; ++b)
            {
                const double start = threadSeconds();
                processor.processBlock(playing->buffer, playing->midi);
                const double spent = threadSeconds() - start;
                benchmark::DoNotOptimize(playing->buffer.getReadPointer(0));
                quickest[(size_t) b] = std::min(quickest[(size_t) b], spent);
                worstSingle = std::max(worstSingle, spent);
            }
        }
    }
    double worst = 0.0, total = 0.0;
    for (const double spent : quickest)
    {
        worst = std::max(worst, spent);
        total += spent;
    }
    const double blockSeconds = block / rate;
    state.counters["song_blocks"] = blocks;
    state.counters["worst_budget%"] = 100.0 * worst / blockSeconds;
    state.counters["worst_single_pass%"] = 100.0 * worstSingle / blockSeconds;
    state.counters["mean_budget%"] = quickest.empty() ? 0.0 : 100.0 * total / (double) quickest.size() / blockSeconds;
}
BENCHMARK(processBlockWorstOfSong)->Unit(benchmark::kMillisecond)->Iterations(1);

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
