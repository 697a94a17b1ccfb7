#include "sound/SoundFontSynth.h"
#include "sound/SoundFontBank.h"

#include <benchmark/benchmark.h>

#include <vector>

// 32 sounding voices of a built-in font rendered for 10 s in 512-frame blocks; the
// "voices_x_realtime" counter is voices times the real-time factor on one core.
static void SoundFontVoices(benchmark::State& state)
{
    constexpr int voices = 32;
    constexpr int rate = 44100;
    constexpr int block = 512;
    SoundFontBank bank;
    bank.prepare(rate);
    auto* synth = bank.channelSynth(0, 14);
    if (synth == nullptr)
    {
        state.SkipWithError("the built-in fonts are not installed");
        return;
    }
    std::vector<float> out(2 * block);
    for (auto _ : state)
    {
        bank.releaseAll();
        for (int v = 0; v < voices; ++v)
            synth->noteOn(0, 36 + v, 0.8f);
        for (int done = 0; done < 10 * rate; done += block)
        {
            synth->render(out.data(), block);
            benchmark::DoNotOptimize(out.data());
        }
    }
    int sounding = 0;
    for (const auto& v : synth->allVoices())
        sounding += v.isPlaying() ? 1 : 0;
    // A voice that ended early would flatter the figure.
    state.counters["voices_sounding_at_end"] = sounding;
    const double secondsPerIteration = 10.0;
    state.counters["voices_x_realtime"] = benchmark::Counter(
        voices * secondsPerIteration * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(SoundFontVoices)->Unit(benchmark::kMillisecond);
