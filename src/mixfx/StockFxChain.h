#pragma once

#include "mixfx/MixFx.h"
#include "mixfx/StemFxParams.h"

#include <memory>

StemFxParams defaultStockFxParams() noexcept;

// The built-in chain a rack channel runs ahead of its hosted effects, with its own output
// gain. A new one is fully bypassed at 0 dB, so an untouched channel costs nothing.
struct StockFxChain
{
    static constexpr float minGainDb = -24.0f;
    static constexpr float maxGainDb = 12.0f;

    StemFxParams params = defaultStockFxParams();
    MixFx chain;
    float gainDb = 0.0f;

    bool isActive() const noexcept;
    void apply() noexcept;
    // Runs the chain and the output gain over the buffer in place; the caller checks isActive.
    void process(juce::AudioBuffer<float>& buffer, float bpm) noexcept;

    juce::ValueTree saveState() const { return settingsTree(params, gainDb); }
    // The saved form of a chain's settings and output gain.
    static juce::ValueTree settingsTree(const StemFxParams& params, float gainDb);
    void loadState(const juce::ValueTree& element);
};

struct StockFxChainDeleter
{
    void operator()(StockFxChain* chain) const noexcept;
};

using StockFxChainPtr = std::unique_ptr<StockFxChain, StockFxChainDeleter>;

StockFxChainPtr makeStockFxChain();
void destroyStockFxChain(StockFxChain* chain) noexcept;
