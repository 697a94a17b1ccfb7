#include "beat/MelodyLineEngine.h"
#include "beat/StyleProfileBuilder.h"
#include "core/ComposerSwitches.h"
#include "style/GenreCatalogue.h"

#include <benchmark/benchmark.h>

// One lead line grown over a beat that holds only its style's melodic layers: the engine's
// own cost, without the rest of the composition.
static void growMelodyLine(benchmark::State& state, const char* genre, const char* emotion)
{
    resetComposerSwitchesForTesting();
    const auto style = buildStyleProfile(genre, emotion, "", 12345, ChartClimate {});
    const auto profile = loadGenreProfile(toGenreId(genre));
    const auto groove = makeGrooveStyle(style, toGenreId(genre));
    Beat start;
    start.bars = style.bars;
    start.melodyLayers = style.referenceLayers;
    for (auto _ : state)
    {
        Beat beat = start;
        MelodyLineResult result;
        generateMelodyLine(result, beat, style, groove, profile);
        benchmark::DoNotOptimize(result.noteCount);
    }
}
BENCHMARK_CAPTURE(growMelodyLine, trap, "trap", "dark")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(growMelodyLine, rnb, "rnb", "romantic")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(growMelodyLine, house, "house", "euphoric")->Unit(benchmark::kMicrosecond);
