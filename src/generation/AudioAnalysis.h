#pragma once

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>
#include <vector>

// Measurements of recorded audio: the key of pushed samples, and the loudness, brightness,
// onset rate, tempo and key of one reference file. Nothing here keeps state between calls.

struct KeyEstimate
{
    int32_t key = -1; // tonic pitch class 0..11 (0 = C), -1 = no key
    bool minor = false;
    double confidence = 0.0; // 0..1, 0 whenever key is -1
    std::array<double, 12> chroma {}; // accumulated chroma, summing to 1
};

// Folds the spectral peaks of tonal 8192-sample frames into a chroma profile and matches
// it against the major and minor key profiles. Owned by the one thread that feeds it.
class KeyDetector
{
public:
    static constexpr int frameSize = 8192;

    explicit KeyDetector(double sampleRate);

    // Frames do not overlap; the samples of a last, incomplete frame are never analysed.
    void pushSample(float sample);
    void processFrame();
    KeyEstimate estimate() const;

private:
    double sampleRate;
    juce::dsp::FFT fft { 13 };
    std::vector<float> window;
    std::vector<float> frame;
    int32_t fillCount = 0;
    std::vector<float> transform;
    std::array<double, 12> accumulators {};
    int32_t acceptedFrames = 0;
};

struct AudioFeatures
{
    int32_t key = -1;
    bool minor = false;
    double keyConfidence = 0.0;
    std::array<double, 12> chroma {};
    bool valid = false; // the file was measured completely
    double bpm = 0.0;   // 0 = no tempo
    double confidence = 0.0;
    double rms = 0.0;
    double onsetRate = 0.0;  // onsets per second
    double brightness = 0.0; // 0..1

    juce::var toVar() const;
};

// One reference file, at most 90 seconds of it. genreId is the catalogue id of the folder
// the file was learned for and narrows the tempo search of the genres that live fast.
AudioFeatures analyseAudioFile(juce::AudioFormatReader& reader, const juce::String& genreId);

// True when the 50 ms loudness of the 10 ms envelope varies by at least 6 % of its mean:
// a drone has no beat to measure.
bool hasLoudnessMovement(const std::vector<double>& envelope);
