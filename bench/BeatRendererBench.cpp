#include "beat/BeatDump.h"
#include "beat/SongArrangement.h"
#include "mixfx/SongRender.h"
#include "mixfx/RendererVoices.h"
#include "beat/SoundPreset.h"
#include "sound/SynthPatches.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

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

// One melody voice of a synth type (the argument) playing a held note of three seconds and
// its release, at 44.1 kHz in blocks of 512, as the renderer plays each voice of a part:
// "voices_x" is voice seconds per second of rendering. The argument 16 is a font voice's layer
// without the font behind it: its quiet sine alone; 15 is a lone plucked string; 17 is the font
// voice's layer with a plucked string.
static void melodyVoice(benchmark::State& state)
{
    SoundPreset sound;
    sound.id = "bench-voice";
    sound.family = "keys";
    const bool fontLayer = state.range(0) == 16 || state.range(0) == 17;
    const bool stringLayer = state.range(0) == 15 || state.range(0) == 17;
    sound.synthType = fontLayer || stringLayer ? 0 : (int) state.range(0);
    sound.tone = 0.7f;
    BeatRenderer renderer;
    renderer.prepare(44100.0, 512);
    constexpr int block = 512;
    std::vector<float> left(block), right(block);
    double rendered = 0.0;
    for (auto _ : state)
    {
        RendererVoice voice;
        voice.active = true;
        voice.kind = voice.track = 6;
        voice.pitch = 60;
        voice.freq = voice.targetFreq = 261.6255653005986;
        voice.velocity = 0.8;
        voice.amp = 0.6;
        voice.preset = &sound;
        voice.patch = synthPatchForSound(sound);
        voice.gateTime = 3.0;
        voice.endTime = 3.0 + voice.patch.release;
        voice.isSoundFont = fontLayer;
        voice.soundFontLayer = fontLayer ? 2 : -1;
        voice.hasString = stringLayer;
        if (stringLayer)
        {
            voice.string.prepare(44100.0);
            voice.string.pluck(voice.freq, voice.velocity, sound.tone);
        }
        int samples = 0;
        while (voice.active && samples < 44100 * 10)
        {
            renderer.renderMelodyVoice(voice, left.data(), right.data(), block, 0.7, 0.7);
            samples += block;
        }
        benchmark::DoNotOptimize(left.data());
        rendered += samples / 44100.0;
    }
    state.counters["voices_x"] = benchmark::Counter(rendered, benchmark::Counter::kIsRate);
}
BENCHMARK(melodyVoice)
    ->Arg(5)->Arg(7)->Arg(8)->Arg(9)->Arg(10)->Arg(11)->Arg(12)->Arg(15)->Arg(16)->Arg(17)
    ->Unit(benchmark::kMillisecond);
