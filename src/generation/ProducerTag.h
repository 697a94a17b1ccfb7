#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

// The spoken tag laid over a generated take, ending just before the beat's first drop.
struct ProducerTag
{
    juce::AudioBuffer<float> audio; // mono, at the take's rate
    int startSample = 0;            // take sample where the tag begins
    int clipIndex = -1;             // built-in clip 0..3; -1 when there is no tag
    int dropPosition = 0;
    bool dropFound = false;
    double sampleRate = 48000.0;
    double beats = 0.0;             // 1.0 .. 8.0 in steps of 0.5
    double stretchRatio = 1.0;
};

struct DropPosition
{
    int position = 0;
    bool found = false;
};

// The tag for a take, or an empty tag (clip index -1) when none fits.
ProducerTag buildProducerTag(const juce::AudioBuffer<float>& take, double sampleRate, double bpm);

// Built-in clip 0..3 with its silence trimmed, at the target rate; empty on failure.
std::vector<float> decodeTagClip(int clipIndex, double targetRate);

// Time-stretches by overlap-add with a waveform-similarity search, keeping the pitch.
std::vector<float> stretchToLength(const std::vector<float>& samples, int targetLength, double sampleRate);

// The first drop after the earliest position within the first 45 seconds, or a fallback.
DropPosition findDropPosition(const juce::AudioBuffer<float>& take, double sampleRate, double bpm, int earliest);

// The mean over channels of each channel's RMS over [start, start + length).
double meanRms(const juce::AudioBuffer<float>& buffer, int start, int length);
