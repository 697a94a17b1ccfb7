#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// Small per-genre deltas that lean a beat's feel towards what is current in its genre.

struct TrendBiases
{
    bool valid = false;
    juce::String provider{"none"};
    juce::String version{"0"};
    juce::String genre;
    float energyDelta = 0.0f;
    float darknessDelta = 0.0f;
    float densityDelta = 0.0f;
    float syncopationDelta = 0.0f;
    float tempoDelta = 0.0f; // BPM
    float leapDelta = 0.0f;
    bool preferMinor = true;
    juce::StringArray preferredModes;
    juce::String note;
};

// The engine's result: the caller's values blended towards value plus delta, clamped.
struct TrendAdjustment
{
    float density = 0.55f;
    float energy = 0.6f;
    float darkness = 0.5f;
    float syncopation = 0.4f;
    float tempo = 120.0f;
    float leap = 0.35f;
    TrendBiases biases;
    float baseWeight = 0.85f;
    float trendWeight = 0.15f;
};

class TrendProvider
{
public:
    virtual ~TrendProvider() = default;
    virtual juce::String name() const = 0;
    virtual juce::String version() const = 0;
    virtual bool isOnline() const = 0;
    virtual TrendBiases biasesFor(const juce::String& genre, const juce::String& mood) const = 0;
};

// A fixed table of biases per composition genre.
class ManualDatasetTrendProvider : public TrendProvider
{
public:
    juce::String name() const override;
    juce::String version() const override;
    bool isOnline() const override;
    TrendBiases biasesFor(const juce::String& genre, const juce::String& mood) const override;
};

// One per process. No lock: composition, its only user, runs on one thread at a time.
// The weights keep whatever a caller last set.
class TrendBiasEngine
{
public:
    static TrendBiasEngine& instance();

    TrendAdjustment adjust(const juce::String& genre, float density, float energy, float darkness,
                           float syncopation, float tempo, float leap, const juce::String& mood) const;

    // Back to the manual provider and the start weights, so that tests never depend on order.
    void resetForTesting();

    std::unique_ptr<TrendProvider> provider;
    float baseWeight = 0.85f;
    float trendWeight = 0.15f;

private:
    TrendBiasEngine();
};
