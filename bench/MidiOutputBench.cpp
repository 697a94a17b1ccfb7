#include "processor/TimeOrderedMidi.h"
#include "processor/ZarvikTrelmProcessor.h"
#include "project/SongTree.h"

#include <benchmark/benchmark.h>

// One block's MIDI output when many notes start on one tick: the note-ons and note-offs of
// `range(0)` notes gathered in lane order, put into the host's buffer in time order, against
// the buffer's own insert, which looks for each event's place from the front.
namespace
{
constexpr int block = 512;

template <typename Put, typename Finish>
void oneTick(benchmark::State& state, Put put, Finish finish)
{
    const int notes = (int) state.range(0);
    juce::MidiBuffer midi;
    midi.ensureSize((size_t) notes * 16);
    for (auto _ : state)
    {
        midi.clear();
        for (int i = 0; i < notes; ++i)
        {
            put(midi, juce::MidiMessage::noteOn(1 + i % 16, i % 128, (juce::uint8) 100), 0);
            put(midi, juce::MidiMessage::noteOff(1 + i % 16, i % 128, (juce::uint8) 0), block - 1);
        }
        finish(midi);
        benchmark::DoNotOptimize(midi.data.begin());
    }
    state.SetItemsProcessed(state.iterations() * notes * 2);
}
} // namespace

static void midiOneTickTimeOrdered(benchmark::State& state)
{
    static TimeOrderedMidi events;
    oneTick(
        state, [](juce::MidiBuffer& midi, const juce::MidiMessage& m, int sample) { events.add(midi, m, sample); },
        [](juce::MidiBuffer& midi) { events.flushInto(midi); });
}
BENCHMARK(midiOneTickTimeOrdered)->Arg(2000)->Arg(30000)->Unit(benchmark::kMicrosecond);

static void midiOneTickBufferInsert(benchmark::State& state)
{
    oneTick(
        state, [](juce::MidiBuffer& midi, const juce::MidiMessage& m, int sample) { midi.addEvent(m, sample); },
        [](juce::MidiBuffer&) {});
}
BENCHMARK(midiOneTickBufferInsert)->Arg(2000)->Arg(30000)->Unit(benchmark::kMicrosecond);

// The whole audio callback on a block where `range(0)` kicks of a song all start, next to the
// default song's ordinary block (processBlockDefaultBeat). A host holds the song at its first
// tick, so that every block is that block.
namespace
{
struct HeldHost final : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(120.0);
        info.setPpqPosition(0.0);
        info.setIsPlaying(true);
        return info;
    }
};
} // namespace

static void processBlockNotesOnOneTick(benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    Beat song;
    song.bars = 1;
    for (int i = 0; i < (int) state.range(0); ++i)
    {
        Note note;
        note.pitch = 36;
        note.dur = 120;
        song.track(TrackId::Kick).notes.push_back(note);
    }
    ZarvikTrelmProcessor processor;
    processor.prepareToPlay(44100.0, block);
    processor.readBeatTree(song_tree::writeBeat(song, {}));
    HeldHost host;
    processor.setPlayHead(&host);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    midi.ensureSize(65536);
    for (auto _ : state)
    {
        processor.processBlock(buffer, midi);
        benchmark::DoNotOptimize(midi.data.begin());
    }
    processor.setPlayHead(nullptr);
}
BENCHMARK(processBlockNotesOnOneTick)->Arg(1)->Arg(2000)->Unit(benchmark::kMicrosecond);
