/*
 * Times the take engine's audio callback path: it builds a saved take on disk, loads it through
 * the engine's background thread, then renders block after block while playback runs. The take
 * folder, with its mix WAV and two JSON files, must be complete before the load starts. Timing
 * covers only the render loop, which restarts playback whenever the take has played out.
 */
#include "generation/NeuralBeatEngine.h"
#include "generation/TakeFiles.h"
#include "generation/TakeFolderFixture.h"

#include <benchmark/benchmark.h>

// A loaded twelve-part take as the audio callback plays it when no effect is active: the
// engine's per-sample path with gain smoothing and the producer tag, 512-sample blocks at
// 48 kHz. "core%" is the share of one core that real-time playback takes.
static void engineRenderTake(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    const auto root = juce::File::createTempFile("take-playback-bench");
    zarvik::test::TakeFolder take(root.getChildFile("Takes/take"), rate, (int) (20.0 * rate));
    const auto info = zarvik::test::twelvePartTake(take);
    const auto audio = take.folder.getChildFile("take.wav");
    zarvik::test::writeWav(audio, zarvik::test::toneBuffer(take.length, rate, 330.0, 0.3f), rate);
    juce::var result(new juce::DynamicObject());
    result.getDynamicObject()->setProperty("success", true);
    result.getDynamicObject()->setProperty("path", audio.getFullPathName());
    take_files::writeJsonFile(take.folder.getChildFile("result.json"), result);
    take_files::writeJsonFile(take.folder.getChildFile("transcription.json"), info["transcription"]);

    NeuralBeatEngine engine(root);
    NeuralBeatEngine::Limits limits;
    // The millisecond time stamp gives each run its own lock name. The limits are set before the
    // load starts.
    limits.renderLockName = "zarvik-bench-render-" + juce::String(juce::Time::currentTimeMillis());
    engine.setLimits(limits);
    engine.loadSavedTake(take.folder, {});
    // The load runs on the engine's thread, so its result can be checked only after that thread
    // has stopped.
    while (engine.isThreadRunning())
        juce::Thread::sleep(5);
    if (!engine.isTakeLoaded() || engine.copyTakeMixer().parts.size() < 2)
    {
        state.SkipWithError("the take did not load with its parts");
        return;
    }

    juce::AudioBuffer<float> out(2, block);
    engine.startTakePlayback();
    for (auto _ : state)
    {
        // The 20 s take lasts 1875 blocks, fewer than a long run asks for; without the restart,
        // later iterations would time a stopped engine.
        if (!engine.isTakePlaying())
        {
            engine.setTakePosition(0.0);
            engine.startTakePlayback();
        }
        engine.renderTake(out, rate, 1.0f, nullptr);
        benchmark::DoNotOptimize(out.getReadPointer(0));
    }
    // Inverting the rate gives time spent over audio time: a block lasts about 10.67 ms, so 0.1067
    // ms of work reads as 1%.
    state.counters["core%"] = benchmark::Counter((double) state.iterations() * block / rate / 100.0,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["parts"] = (double) engine.copyTakeMixer().parts.size();
    root.deleteRecursively();
}
BENCHMARK(engineRenderTake)->Unit(benchmark::kMicrosecond);
