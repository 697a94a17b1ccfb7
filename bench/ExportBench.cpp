#include "beat/SongArrangement.h"
#include "generation/TakeFolderFixture.h"
#include "processor/ZarvikTrelmProcessor.h"
#include "project/ExportRenderer.h"
#include "project/SongExport.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
// The snapshot an export of the processor's trap song (seed 3) takes, with every chain.
std::shared_ptr<const SongExportSnapshot> trapSongSnapshot(ZarvikTrelmProcessor& processor)
{
    processor.generate("trap", "dark, confident", {}, 3, true, 0, false);
    juce::String error;
    return processor.makeSongExportSnapshot(error);
}
} // namespace

// The full-song WAV export on one pool thread: render, chains, master and the 24-bit file.
// "realtime_x" is song seconds per second of exporting.
static void exportFullSongWav(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    ZarvikTrelmProcessor processor;
    const auto snapshot = trapSongSnapshot(processor);
    const auto song = arrangeSong(snapshot->beat);
    const double songSeconds = song.bars * 240.0 / song.bpm;
    const juce::TemporaryFile file(".wav");
    double exported = 0.0, spent = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        const auto message = renderSongExport(snapshot, file.getFile(), song_export::wav, true);
        spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        exported += songSeconds;
        if (message.isNotEmpty())
            state.SkipWithError(message.toRawUTF8());
    }
    state.counters["song_seconds"] = songSeconds;
    state.counters["realtime_x"] = spent > 0.0 ? exported / spent : 0.0;
}
BENCHMARK(exportFullSongWav)->Unit(benchmark::kMillisecond)->Iterations(2);

// Every lane of the full song into one type 1 MIDI file.
static void exportAllTrackMidi(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    ZarvikTrelmProcessor processor;
    const auto song = arrangeSong(trapSongSnapshot(processor)->beat);
    const auto folder = juce::File::createTempFile("midi-bench");
    ExportRenderer exporter(folder);
    for (auto _ : state)
        benchmark::DoNotOptimize(writeMidiFile(exporter, song, numTracks, -1).getSize());
    folder.deleteRecursively();
}
BENCHMARK(exportAllTrackMidi)->Unit(benchmark::kMillisecond);

// The edited mix of a loaded twelve-part take (30 s at 48 kHz) with one 44.1 kHz vocal take,
// through an empty effect rack's master channel into the 24-bit file, as the export job runs
// it. "realtime_x" is take seconds per second of exporting.
static void exportTakeMixWav(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    constexpr double rate = 48000.0;
    constexpr double seconds = 30.0;
    const auto folder = juce::File::createTempFile("take-export-bench");
    zarvik::test::TakeFolder take(folder, rate, (int) (seconds * rate));
    TakeMixer mixer;
    if (!zarvik::test::splitTwelvePartTake(mixer, take, rate))
    {
        state.SkipWithError("the take did not split");
        return;
    }
    ExportVocalTake vocal;
    vocal.sampleRate = 44100.0;
    vocal.offsetSeconds = 1.0;
    vocal.audio = zarvik::test::toneBuffer((int) (20.0 * vocal.sampleRate), vocal.sampleRate, 220.0, 0.2f, 1);
    const std::vector<ExportVocalTake> vocals { vocal };
    PluginFxRack rack;
    const auto file = folder.getChildFile("mix.wav");
    double exported = 0.0, spent = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        const auto message = mixTakeToWav(mixer, {}, file, vocals, ProducerTag(), 120.0, 1.0f, &rack);
        spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        exported += seconds;
        if (message.isNotEmpty())
            state.SkipWithError(message.toRawUTF8());
    }
    state.counters["take_seconds"] = seconds;
    state.counters["realtime_x"] = spent > 0.0 ? exported / spent : 0.0;
    folder.deleteRecursively();
}
BENCHMARK(exportTakeMixWav)->Unit(benchmark::kMillisecond)->Iterations(3);
