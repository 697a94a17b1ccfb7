#pragma once

#include <array>

// The 24 tuned band-pass modes a struck exciter rings: their spacing follows the
// inharmonicity (structure), their ringing time the damping and their top end the
// brightness. All state lives in the record, so a voice holds one without allocating.
class ModalBank
{
public:
    static constexpr int maxModes = 24;

    void init(int requestedModes, float sampleRate) noexcept;
    float process(float input) noexcept;
    // The same as process() on each input in turn (input and output may be one buffer): four
    // samples at a time, whose mode sums then run side by side.
    void process(const float* input, float* output, int count) noexcept;

    float frequency = 440.0f / 44100.0f; // fundamental as a fraction of the rate
    float brightness = 0.5f;
    float structure = 0.5f;
    float damping = 0.5f;

private:
    void updateModesIfMoved() noexcept;
    void updateModes() noexcept;
    // One sample of every mode's filter; bands gets each mode's weighted band-pass output.
    void stepModes(float input, float* bands) noexcept;
    float sumInModeOrder(const float* bands) const noexcept;
    // The block call's wide build for processors with 256-bit vectors: the same samples.
    int processEightAtATime(const float* input, float* output, int count) noexcept;

    int modeCount = maxModes;
    float sampleRate = 44100.0f;
    // The filters step four modes to a register, so each row is aligned for that (the wide
    // build takes eight unaligned); the lanes past modeCount stay silent.
    alignas(16) std::array<float, maxModes> modeGain {};
    alignas(16) std::array<float, maxModes> s1 {};
    alignas(16) std::array<float, maxModes> s2 {};
    // Each mode's filter and output gain follow from the four settings alone, so they are
    // worked out again only when one of them moves; `tunedTo` holds the settings they are for.
    std::array<float, 4> tunedTo { -1.0f, -1.0f, -1.0f, -1.0f };
    alignas(16) std::array<float, maxModes> modeG {};
    alignas(16) std::array<float, maxModes> modeKPlusG {};
    alignas(16) std::array<float, maxModes> modeDenominator {};
    alignas(16) std::array<float, maxModes> modeOut {};
};

class ModalResonator
{
public:
    ModalResonator() noexcept { reset(44100.0f); }

    void reset(float sampleRate) noexcept;
    void setFrequency(float hz) noexcept;
    void setAccent(float x) noexcept;
    void setBrightness(float x) noexcept;
    void setDamping(float x) noexcept;
    void setStructure(float x) noexcept;
    void strike() noexcept { strikePending = true; }

    float process() noexcept;
    // The next count samples, the same as count calls of process().
    void process(float* output, int count) noexcept;

private:
    void updateExciter() noexcept;
    float exciterStep() noexcept;

    float sampleRate = 44100.0f;
    bool strikePending = false;
    bool exciterTuned = false;
    float exciterCutoff = 0.0f, exciterBrightness = 0.0f, exciterDamping = 0.0f;
    // The exciter filter's coefficients, which follow from its cutoff alone.
    float exciterG = 0.0f, exciterKPlusG = 0.0f, exciterDenominator = 1.0f;
    float frequency = 0.01f;
    float brightness = 0.8f;
    float damping = 0.6f;
    float accent = 0.3f;
    float output = 0.0f;
    float s1 = 0.0f, s2 = 0.0f;
    ModalBank bank;
};
