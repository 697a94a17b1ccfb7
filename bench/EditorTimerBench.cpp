#include "editor/ZarvikTrelmEditor.h"
#include "processor/ZarvikTrelmProcessor.h"

#include <benchmark/benchmark.h>

// One tick of the editor's 125 ms heartbeat over the default beat, on the message thread.
static void editorTimerTick(benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI gui;
    ZarvikTrelmProcessor processor;
    processor.prepareToPlay(48000.0, 512);
    {
        ZarvikTrelmEditor editor(processor);
        editor.setSize(1040, 760);
        for (auto _ : state)
            editor.timerCallback();
    }
    processor.releaseResources();
}
BENCHMARK(editorTimerTick)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
