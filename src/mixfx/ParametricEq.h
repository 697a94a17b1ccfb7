#pragma once

#include "mixfx/MixFxSettings.h"

#include <juce_dsp/juce_dsp.h>

// One section's coefficient set for a band; low and high passes run it 1, 2 or 4 times.
juce::dsp::IIR::Coefficients<float>::Ptr makeEqBandCoefficients(const EqBand& band, double sampleRate);
int eqBandSectionCount(const EqBand& band) noexcept;

// The linear magnitude of a band list at one frequency, by the rule the EQ runs.
float eqMagnitudeAt(const EqBand* bands, int count, float freqHz, double sampleRate);

// An EQ is active when some band in use would change the sound.
bool eqIsActive(const ParametricEqState& state) noexcept;

// The first unit of a chain: up to eight bands with a smoothed crossfade from the dry
// signal, so that turning the EQ on never clicks.
class ParametricEq
{
public:
    ParametricEq();

    void prepare(double sampleRate, int blockSize);
    void setState(const ParametricEqState& state) noexcept;
    const ParametricEqState& state() const noexcept { return current; }
    bool shouldRun() const noexcept { return targetMix > 0.001f || mix > 0.001f; }
    void process(float* left, float* right, int numSamples) noexcept;
    // a.process and b.process on two blocks of one length, the two EQs' sections running side
    // by side where both would run the same pieces alone: the same bits as one after the other.
    static void processPair(ParametricEq& a, float* leftA, float* rightA, ParametricEq& b, float* leftB,
                            float* rightB, int numSamples) noexcept;
    // The same for three blocks of one length, the sections of all three, or of two, side by side.
    static void processTrio(ParametricEq& a, float* leftA, float* rightA, ParametricEq& b, float* leftB,
                            float* rightB, ParametricEq& c, float* leftC, float* rightC, int numSamples) noexcept;
    // Samples of the chain's time the EQ does not run: its clock counts them all the same.
    void pass(int numSamples) noexcept;
    // Every state of the bands in use is zero, so silence through the EQ leaves it as it is.
    bool holdsNoTail() const noexcept;
    void reset() noexcept;

    // The states are rounded to zero once they fall under audibility, at fixed points of the
    // EQ's own clock (samples since its reset), never at a block's end: where the host cuts
    // its blocks then changes nothing.
    static constexpr int flushInterval = 512;

private:
    // A second-order section in transposed direct form II: its coefficients and, per
    // channel, its two state values.
    struct Section
    {
        juce::dsp::IIR::Coefficients<float>::Ptr coefficients;
        std::array<std::array<float, 2>, 2> state {};
    };

    void updateCoefficients() noexcept;
    template <typename Visit>
    void forEachSectionInUse(Visit&& visit) noexcept;
    void flushStates() noexcept;
    void processChunk(float* left, float* right, int numSamples) noexcept;
    enum class Filtered
    {
        untouched, // no section had to run
        intoWet,   // the filtered block is in the wet buffer
        mixed,     // the block holds its crossfade with the filtered block
    };
    // Filters the block into the wet buffer (right and wetRight null for one channel), or,
    // given the settled crossfade's weight, may write the crossfade into the block at once.
    Filtered filterBlock(float* left, float* right, float* wetLeft, float* wetRight, int numSamples,
                         const float* settledMix) noexcept;
    // filterBlock in three steps: the plan (false when no section runs), the plan's first
    // stretch of sections (FilterPlan::filter), then any later stretch and the states kept.
    struct FilterPlan;
    bool planFilter(FilterPlan& plan, float* left, float* right, float* wetLeft, float* wetRight, int numSamples,
                    const float* settledMix) noexcept;
    Filtered finishFilter(FilterPlan& plan) noexcept;

    // A chunk's crossfade as it stands before the chunk is filtered.
    struct ChunkMix
    {
        float smoothMix;
        bool settled, wide;
        float* wetLeft;
        float* wetRight;

        // The mix the filter may fold into its last stretch: only a settled one, on the wide kernels.
        const float* settledMix() const noexcept { return settled && wide ? &smoothMix : nullptr; }
    };
    ChunkMix startChunk(float* right) noexcept;
    void mixChunk(ChunkMix& chunk, Filtered filtered, float* left, float* right, int numSamples) noexcept;
    // The EQs' blocks side by side, chunk by chunk; false (nothing done) where they cannot go so.
    template <size_t Count>
    static bool processTogether(ParametricEq* const (&eqs)[Count], float* const (&lefts)[Count],
                                float* const (&rights)[Count], int numSamples) noexcept;
    template <size_t Count>
    static void processChunks(ParametricEq* const (&eqs)[Count], float* const (&lefts)[Count],
                              float* const (&rights)[Count], int numSamples) noexcept;
    void advanceClock(int numSamples) noexcept;
    // work(start, length) on each piece of a block in turn, the clock moved on after each.
    template <typename Work>
    void forEachChunk(int numSamples, Work&& work) noexcept;
    // The first stretches of the first Members plans, of the same length and kind, on the wide
    // kernels side by side.
    template <size_t Members, size_t Count>
    static void filterGroupWide(FilterPlan* const (&plans)[Count]) noexcept;

    std::array<std::array<Section, 4>, maxEqBands> sections;
    ParametricEqState current = defaultMasterEqState();
    bool active = true;
    double sampleRate = 44100.0;
    float mix = 1.0f;
    float targetMix = 1.0f;
    float smoothing = 0.0f;
    int clock = 0; // samples since the last flush point
    juce::AudioBuffer<float> wet;
};
