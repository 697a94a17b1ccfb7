#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

// What the renderer, the vocal lanes and the master bus see of the effect rack.
class FxProcessor
{
public:
    virtual ~FxProcessor() = default;
    virtual void prepare(double sampleRate, int blockSize) = 0;
    virtual void setPlaying(bool playing) = 0;
    virtual void setTransport(double bpm, double ppqPosition, bool playing) noexcept = 0;
    virtual bool isActive(int track, int part) noexcept = 0;
    virtual bool hasAnyActive() noexcept = 0;
    virtual void process(int track, int part, juce::AudioBuffer<float>& buffer) noexcept = 0;
};
