#pragma once

#include "mixfx/FxMath.h"
#include "mixfx/MixFxSettings.h"

// A stereo-linked feed-forward peak compressor with a soft knee, makeup and a dry/wet mix.
class Compressor
{
public:
    void prepare(double sampleRate) noexcept;
    void set(CompressorParams params) noexcept;
    const CompressorParams& settings() const noexcept { return params; }
    float amount() const noexcept { return compAmount; }

    bool isIdle() const noexcept;
    // True once the detector has fallen below `level` and the knee.
    bool hasSettled(float level) const noexcept;
    // Skips numSamples of silence once settled: the detector and the meters fall as
    // processing the silence would move them.
    void rest(int numSamples) noexcept;
    void letHeldReductionFall() noexcept;
    void process(float* left, float* right, int numSamples) noexcept;
    // a.process and b.process on two blocks of one length, the two envelope followers running
    // side by side where they can: the same bits as one after the other.
    static void processPair(Compressor& a, float* leftA, float* rightA, Compressor& b, float* leftB,
                            float* rightB, int numSamples) noexcept;
    // The same for three blocks of one length.
    static void processTrio(Compressor& a, float* leftA, float* rightA, Compressor& b, float* leftB, float* rightB,
                            Compressor& c, float* leftC, float* rightC, int numSamples) noexcept;
    void reset() noexcept;
    CompMeterSnapshot meter() const noexcept;

    // Gain reduction in dB of the static curve at a detector level in dB.
    static float gainReductionDb(float levelDb, float thresholdDb, float ratio, float kneeDb) noexcept;

private:
    void updateCoefficients() noexcept;
    bool switchedOff() const noexcept;
    void updateMeters(float blockIn, float blockOut, float blockReduction) noexcept;
    // The block's work with runs of samples in `Lanes`: four-lane registers, or eight-lane
    // ones in processWide where the processor has them. Both give the same bits. A Stereo
    // pass is given a right channel, and tests for none fold away.
    template <typename Lanes, bool Stereo = false>
    struct Pass;
    template <typename Lanes, bool Stereo = false>
    void processRuns(float* left, float* right, int numSamples) noexcept;
    void processWide(float* left, float* right, int numSamples) noexcept;
    static void processPairWide(Compressor& a, float* leftA, float* rightA, Compressor& b, float* leftB,
                                float* rightB, int numSamples) noexcept;
    static void processTrioWide(Compressor& a, float* leftA, float* rightA, Compressor& b, float* leftB,
                                float* rightB, Compressor& c, float* leftC, float* rightC, int numSamples) noexcept;

    CompressorParams params;
    float compAmount = 0.0f; // judged by the ratio alone until the first setting arrives
    double sampleRate = 44100.0;
    float envelope = 0.0f;
    float attack = 0.0f;
    float release = 0.0f;
    float makeup = 1.0f;
    float makeupTarget = 1.0f;
    float kneeFloor = 0.0f; // detector level (linear) below which the curve reduces nothing
    float activity = 1.0f;
    float activityTarget = 1.0f;
    float smoothing = 0.0f;
    float smoothedMix = 1.0f;
    // What the meter shows, read from the message thread while this one writes.
    fxmath::Relaxed<float> meterReductionDb = 0.0f;
    // The block peaks as gains: the reader works out their decibels, so that the audio thread
    // takes no logarithm for a meter.
    fxmath::Relaxed<float> meterInputPeak = 0.0f;
    fxmath::Relaxed<float> meterOutputPeak = 0.0f;
    std::array<fxmath::Relaxed<float>, meterHistorySize> history {};
    fxmath::Relaxed<int> historyIndex = 0;
    float heldReductionDb = 0.0f;
    float inputPeak = 0.0f;
    float outputPeak = 0.0f;
    int sampleCounter = 0;
};
