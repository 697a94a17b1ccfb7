#pragma once

#include "mixfx/EffectDivisions.h"

#include <juce_data_structures/juce_data_structures.h>

#include <array>

// The settings of the five units of an effect chain, as plain records copied by value,
// with the clamps that make any stored value playable and the value-tree forms saved in
// the plug-in state and project files.

enum class EqFilterType : int
{
    Peak = 0,
    LowShelf = 1,
    HighShelf = 2,
    LowPass = 3,
    HighPass = 4,
    Notch = 5,
};

// Cascade depth of a low or high pass: 0 = 12, 1 = 24, 2 = 48 dB per octave.
using EqSlope = int;

EqFilterType parseEqFilterType(const juce::String& text);
juce::String eqFilterTypeName(EqFilterType type);

constexpr int maxEqBands = 8;

struct EqBand
{
    EqFilterType type = EqFilterType::Peak;
    float freqHz = 1000.0f;
    float gainDb = 0.0f;
    float q = 0.7f;
    EqSlope slope = 0;
    bool bypass = false;

    void sanitize() noexcept;
    bool operator==(const EqBand& other) const noexcept;
    bool operator!=(const EqBand& other) const noexcept { return !(*this == other); }
};

// Low and high passes are the only types with a cascade depth.
bool eqBandHasSlope(EqFilterType type) noexcept;

// The "EqBand" child element shared by the master EQ and the stem records.
juce::ValueTree eqBandToValueTree(const EqBand& band, int index);
EqBand eqBandFromValueTree(const juce::ValueTree& tree);

struct ParametricEqState
{
    bool bypass = false;
    int numBands = 3;
    std::array<EqBand, maxEqBands> bands = defaultBands();

    static std::array<EqBand, maxEqBands> defaultBands() noexcept;

    void sanitize() noexcept;
    void resetToFlat() noexcept;
    bool addBand(float freqHz) noexcept;
    bool removeBand(int index) noexcept;
    void resetBandToNeutral(int index) noexcept;

    juce::ValueTree toValueTree(const juce::Identifier& type) const;
    void fromValueTree(const juce::ValueTree& tree);
};

ParametricEqState flatParametricEqState() noexcept;
ParametricEqState defaultMasterEqState() noexcept;

struct CompressorParams
{
    float thresholdDb = -13.2f;
    float ratio = 3.8f;
    float attackMs = 8.0f;
    float releaseMs = 152.0f;
    float makeupDb = 1.6f;
    float kneeDb = 6.0f;
    float mix = 1.0f;
    bool bypass = false;

    void sanitize() noexcept;
    juce::ValueTree toValueTree(const juce::Identifier& type) const;
    void fromValueTree(const juce::ValueTree& tree);
};

struct DelayParams
{
    float timeMs = 375.0f;
    bool sync = false;
    DelayDivision division = 3;
    float feedback = 0.26f;
    float mix = 0.05f;
    float width = 1.0f;
    bool pingPong = false;
    float lowCutHz = 0.0f;
    float highCutHz = 20000.0f;
    float outputDb = 0.0f;
    bool bypass = false;

    void sanitize() noexcept;
    juce::ValueTree toValueTree(const juce::Identifier& type) const;
    void fromValueTree(const juce::ValueTree& tree);
};

struct ReverbParams
{
    ReverbType type = ReverbType::Room;
    float preDelayMs = 12.0f;
    bool sync = false;
    PreDelayDivision division = 1;
    float decaySec = 1.6f;
    float size = 0.45f;
    float damping = 0.45f;
    float lowCutHz = 80.0f;
    float highCutHz = 12000.0f;
    float width = 1.0f;
    float early = 0.55f;
    float wet = 0.1f;
    float outputDb = 0.0f;
    bool bypass = false;

    void sanitize() noexcept;
    juce::ValueTree toValueTree(const juce::Identifier& type) const;
    void fromValueTree(const juce::ValueTree& tree);
};

struct LimiterParams
{
    float inputDb = 0.0f;
    float ceilingDb = -1.0f;
    float releaseMs = 100.0f;
    float lookaheadMs = 1.5f;
    float stereoLink = 1.0f;
    bool truePeak = true;
    float outputDb = 0.0f;
    bool bypass = false;
    bool autoRelease = false;

    void sanitize() noexcept;
    juce::ValueTree toValueTree(const juce::Identifier& type) const;
    void fromValueTree(const juce::ValueTree& tree);
};

// Starting values of stem and part chains: gentler than the master bus, effects off.
CompressorParams stemDefaultCompressor() noexcept;
DelayParams stemDefaultDelay() noexcept;
ReverbParams stemDefaultReverb() noexcept;
LimiterParams stemDefaultLimiter() noexcept;

// The low cut is off at 0 Hz, the high cut at 20000 Hz; in between both have a floor.
float sanitizeLowCutHz(float hz) noexcept;
float sanitizeHighCutHz(float hz) noexcept;

constexpr int meterHistorySize = 96;

struct CompMeterSnapshot
{
    float gainReductionDb = 0.0f;
    float inputDb = -100.0f;
    float outputDb = -100.0f;
    std::array<float, meterHistorySize> history {};
    int historyCount = 0;
};

struct LimiterMeterSnapshot
{
    float gainReductionDb = 0.0f;
    float inputLeftDb = -100.0f;
    float inputRightDb = -100.0f;
    float outputLeftDb = -100.0f;
    float outputRightDb = -100.0f;
    bool over = false;
    float ceilingDb = -1.0f;
    std::array<float, meterHistorySize> history {};
    int historyCount = 0;
};

struct DelayMeterSnapshot
{
    float timeMs = 375.0f;
    bool sync = false;
    DelayDivision division = 3;
    float bpm = 140.0f;
    float feedback = 0.0f;
    bool pingPong = false;
    float levelLeft = 0.0f;
    float levelRight = 0.0f;
};

struct ReverbMeterSnapshot
{
    ReverbType type = ReverbType::Room;
    float preDelayMs = 12.0f;
    float decaySec = 1.6f;
    float size = 0.45f;
    float damping = 0.45f;
    float early = 0.55f;
    float levelLeft = 0.0f;
    float levelRight = 0.0f;
};
