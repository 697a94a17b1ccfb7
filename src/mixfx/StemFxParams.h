#pragma once

#include "mixfx/MixFxSettings.h"
#include "core/SongModel.h"

// The mix settings of one chain other than the master bus (a stem, a part or a rack
// channel's stock chain). The macro face (seven amounts 0..1) and the detailed face
// (every unit setting) agree: every detailed setter re-derives the macros.
struct StemFxParams
{
    bool enabled = true;
    float eqLow = 0.5f;
    float eqMid = 0.5f;
    float eqHigh = 0.5f;
    float comp = 0.0f;
    float delay = 0.0f;
    float reverb = 0.0f;
    float limit = 0.0f;

    bool eqBypass = false;
    int numEqBands = 3;
    std::array<EqBand, maxEqBands> eqBands = ParametricEqState::defaultBands();

    float compThresh = -6.0f;
    float compRatio = 1.0f;
    float compAttack = 8.0f;
    float compRelease = 200.0f;
    float compMakeup = 0.0f;
    float compKnee = 3.0f;
    float compMix = 1.0f;
    bool compBypass = false;

    float delayTime = 375.0f;
    float delayFeedback = 0.22f;
    float delayMix = 0.0f;
    bool delaySync = false;
    int delayDivision = 3;
    float delayWidth = 1.0f;
    bool delayPingPong = false;
    float delayLowCut = 0.0f;
    float delayHighCut = 20000.0f;
    float delayOutputDb = 0.0f;
    bool delayBypass = false;

    int reverbType = 0;
    float reverbPreDelayMs = 12.0f;
    bool reverbSync = false;
    int reverbDivision = 1;
    float reverbDecaySec = 1.6f;
    float reverbRoom = 0.45f;
    float reverbDamp = 0.45f;
    float reverbWet = 0.0f;
    float reverbLowCut = 120.0f;
    float reverbHighCut = 12000.0f;
    float reverbWidth = 1.0f;
    float reverbEarly = 0.55f;
    float reverbOutputDb = 0.0f;
    bool reverbBypass = false;

    float limitInput = 0.0f;
    float limitCeil = -0.1f;
    float limitRelease = 120.0f;
    float limitLookahead = 1.0f;
    float limitStereoLink = 1.0f;
    bool limitTruePeak = false;
    float limitOutputDb = 0.0f;
    bool limitBypass = false;
    bool limitAutoRelease = false;
    float limitThresh = -0.5f; // older threshold form of the drive, kept for old saved trees

    void applyMacros() noexcept;
    void deriveMacros() noexcept;

    ParametricEqState getEq() const noexcept;
    void setEq(ParametricEqState eq) noexcept;
    CompressorParams getCompressor() const noexcept;
    void setCompressor(CompressorParams p) noexcept;
    DelayParams getDelay() const noexcept;
    void setDelay(DelayParams p) noexcept;
    ReverbParams getReverb() const noexcept;
    void setReverb(ReverbParams p) noexcept;
    LimiterParams getLimiter() const noexcept;
    void setLimiter(LimiterParams p) noexcept;

    void resetEq() noexcept;
    void applyEqPreset(const juce::String& name);
    void resetCompressor() noexcept;
    void resetDelay() noexcept;
    void applyDelayPreset(const juce::String& name);
    void resetReverb() noexcept;
    void applyReverbPreset(const juce::String& name);
    void resetLimiter() noexcept;
    void applyLimiterPreset(const juce::String& name);

    bool addEqBand(float freqHz) noexcept;
    bool removeEqBand(int index) noexcept;

    // The "Stem" element of one track's chain.
    juce::ValueTree toValueTree(TrackId id) const;
    static StemFxParams fromValueTree(const juce::ValueTree& tree);
};

StemFxParams defaultStemFxParams() noexcept;

// Spans of the three EQ macros in dB: a macro of 0.5 is flat, 0 and 1 are -span/2 and +span/2.
constexpr float eqLowSpanDb = 16.0f;
constexpr float eqMidSpanDb = 12.0f;
constexpr float eqHighSpanDb = 14.0f;

float macroToGain(float amount, float spanDb) noexcept;
// The older threshold form of a limiter drive, kept in step with the input for old trees.
float limiterThreshFor(float inputDb) noexcept;
float gainToMacro(float gainDb, float spanDb) noexcept;
