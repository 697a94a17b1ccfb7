#include "sound/SoundFontSynth.h"
#include "sound/SoundFontBank.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace
{
// The synth of the built-in font the benchmarks play, or null (the run marked) without it.
SoundFontSynth* builtInSynth(SoundFontBank& bank, int rate, benchmark::State& state)
{
    bank.prepare(rate);
    auto* synth = bank.channelSynth(0, 14);
    if (synth == nullptr)
        state.SkipWithError("the built-in fonts are not installed");
    return synth;
}
} // namespace

// 32 sounding voices of a built-in font rendered for 10 s in 512-frame blocks; the
// "voices_x_realtime" counter is voices times the real-time factor on one core.
static void SoundFontVoices(benchmark::State& state)
{
    constexpr int voices = 32;
    constexpr int rate = 44100;
    constexpr int block = 512;
    SoundFontBank bank;
    auto* synth = builtInSynth(bank, rate, state);
    if (synth == nullptr)
        return;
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

// A dense MIDI stream through one synth: four overlapping sixteenth-note lines over five
// octaves at 150 BPM, each note held for a beat and a half, so that a couple of hundred
// voices would sound at once as they start, release and end; the argument is the voice
// limit. "voices_x_realtime" counts the voices sounding in every block, times the block's
// real time, per second of rendering. tools/bench/soundfont-reference.py plays the same notes
// over the same 60 s through the reference synthesiser for comparison, so "voices_mean" is the
// mean over the span the reference renders.
static void SoundFontDenseMidi(benchmark::State& state)
{
    constexpr int rate = 44100;
    constexpr int block = 64;
    constexpr int seconds = 60;
    constexpr int sixteenth = rate * 60 / 150 / 4;
    constexpr int held = 6 * sixteenth;
    SoundFontBank bank;
    auto* synth = builtInSynth(bank, rate, state);
    if (synth == nullptr)
        return;
    synth->setMaxVoices(static_cast<int>(state.range(0)));
    std::vector<float> out(2 * block);
    double voiceBlocks = 0.0, peakVoices = 0.0;
    for (auto _ : state)
    {
        bank.releaseAll();
        synth->reset();
        for (int done = 0; done < seconds * rate; done += block)
        {
            // Notes start and end on block edges, as a host's MIDI buffer splits them here.
            for (int frame = done; frame < done + block; ++frame)
            {
                if (frame % sixteenth != 0)
                    continue;
                const int step = frame / sixteenth;
                for (int line = 0; line < 4; ++line)
                    synth->noteOn(0, 36 + (step * (5 + 2 * line) + 7 * line) % 60, 0.55f + 0.1f * line);
                if (frame >= held)
                {
                    const int ending = (frame - held) / sixteenth;
                    for (int line = 0; line < 4; ++line)
                        synth->noteOff(0, 36 + (ending * (5 + 2 * line) + 7 * line) % 60);
                }
            }
            synth->render(out.data(), block);
            benchmark::DoNotOptimize(out.data());
            int sounding = 0;
            for (const auto& v : synth->allVoices())
                sounding += v.isPlaying() ? 1 : 0;
            voiceBlocks += sounding;
            peakVoices = std::max(peakVoices, (double) sounding);
        }
    }
    state.counters["voices_mean"] = voiceBlocks * block / (seconds * rate * (double) state.iterations());
    state.counters["voices_peak"] = peakVoices;
    state.counters["voices_x_realtime"] =
        benchmark::Counter(voiceBlocks * block / rate, benchmark::Counter::kIsRate);
}
BENCHMARK(SoundFontDenseMidi)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);
