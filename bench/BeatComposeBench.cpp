#include "beat/BeatDump.h"
#include "beat/SongArrangement.h"

#include <benchmark/benchmark.h>

// A full composition with every post-compose pass and the song arrangement, as GENERATE
// runs it on the message thread.
static void composeAndArrange(benchmark::State& state, const char* genre, const char* emotion)
{
    int seed = 1;
    for (auto _ : state)
    {
        auto song = arrangeSong(composeRequest({ genre, emotion, "", seed++ }));
        benchmark::DoNotOptimize(song);
    }
}
BENCHMARK_CAPTURE(composeAndArrange, trap, "trap", "dark")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(composeAndArrange, boombap, "boombap", "nostalgic")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(composeAndArrange, rnb, "rnb", "romantic")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(composeAndArrange, house, "house", "euphoric")->Unit(benchmark::kMillisecond);
