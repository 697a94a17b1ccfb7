#include "beat/BeatDump.h"
#include "beat/SongArrangement.h"
#include "mixfx/SongRender.h"

#include <benchmark/benchmark.h>

#include <chrono>

// The default request arranged into its full song and rendered offline on one thread with
// every lane, the part and stem chains and the mix bus. "realtime_x" is song seconds per
// second of rendering.
static void renderDefaultSong(benchmark::State& state)
{
    const auto song = arrangeSong(composeRequest({}));
    const double songSeconds = song.bars * 4.0 * 60.0 / song.bpm;
    double rendered = 0.0, spent = 0.0;
    for (auto _ : state)
    {
        state.PauseTiming();
        SongRender render(song, "", 44100.0);
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        auto audio = render.render(songSeconds);
        spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rendered += songSeconds;
        benchmark::DoNotOptimize(audio.getReadPointer(0));
    }
    state.counters["song_seconds"] = songSeconds;
    state.counters["realtime_x"] = spent > 0.0 ? rendered / spent : 0.0;
}
BENCHMARK(renderDefaultSong)->Unit(benchmark::kMillisecond)->Iterations(2);
