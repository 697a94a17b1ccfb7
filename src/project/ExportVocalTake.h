#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// One recorded vocal take as an export mixes it: its lane, where it starts on the song's
// time line, its own sample rate and its audio (channel 0 is the take).
struct ExportVocalTake
{
    int lane = 0;
    double offsetSeconds = 0.0;
    double sampleRate = 44100.0;
    juce::AudioBuffer<float> audio;
};
