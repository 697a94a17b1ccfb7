/*
 * Runs one MixFx chain followed by an output gain, and saves and restores the settings of both.
 * The settings live in params and reach the chain through apply, so code that edits params has to
 * call apply afterwards; loadState does that itself. gainDb stays outside the chain and is read
 * afresh on every process call.
 */
#include "mixfx/StockFxChain.h"

#include "mixfx/FxMath.h"
#include "mixfx/SettingsTree.h"
#include "mixfx/StemMixFx.h"

StemFxParams defaultStockFxParams() noexcept
{
    auto p = defaultStemFxParams();
    p.eqBypass = true;
    p.compBypass = true;
    p.delayBypass = true;
    p.reverbBypass = true;
    p.limitBypass = true;
    p.limitLookahead = 0.0f;
    return p;
}

bool StockFxChain::isActive() const noexcept
{
    // Bypassed units alone do not make the chain inactive: with all five bypassed and the gain at
    // -3 dB this still returns true, because process has to scale the buffer.
    const bool allBypassed =
        params.eqBypass && params.compBypass && params.delayBypass && params.reverbBypass && params.limitBypass;
    const bool idle = !params.enabled || allBypassed;
    return !(gainDb == 0.0f && idle);
}

void StockFxChain::apply() noexcept { pushIntoChain(chain, params); }

void StockFxChain::process(juce::AudioBuffer<float>& buffer, float bpm) noexcept
{
    chain.setTempo(bpm);
    chain.process(buffer);
    const float gain = fxmath::dbToGain(gainDb);
    if (gain != 1.0f)
        buffer.applyGain(gain);
}

juce::ValueTree StockFxChain::settingsTree(const StemFxParams& params, float gainDb)
{
    juce::ValueTree element("Stock");
    element.setProperty("enabled", params.enabled, nullptr);
    element.setProperty("gain", (double) gainDb, nullptr);
    element.appendChild(params.getEq().toValueTree("ParametricEq"), nullptr);
    element.appendChild(params.getCompressor().toValueTree("Compressor"), nullptr);
    element.appendChild(params.getDelay().toValueTree("Delay"), nullptr);
    element.appendChild(params.getReverb().toValueTree("Reverb"), nullptr);
    element.appendChild(params.getLimiter().toValueTree("Limiter"), nullptr);
    return element;
}

void StockFxChain::loadState(const juce::ValueTree& element)
{
    // Starting from the defaults keeps settings from before the load from lingering, for example
    // in EQ bands past the loaded count.
    params = defaultStockFxParams();
    params.enabled = settings_tree::readBool(element, "enabled", true);
    const float gain = settings_tree::readFloat(element, "gain", 0.0f);
    // Limiting alone would not catch a NaN, so a non-finite gain falls back to 0 dB; a finite 20
    // is cut to 12.
    gainDb = std::isfinite(gain) ? juce::jlimit(minGainDb, maxGainDb, gain) : 0.0f;

    auto eq = params.getEq();
    eq.fromValueTree(element.getChildWithName("ParametricEq"));
    params.eqBypass = eq.bypass;
    // Limited before it sets the length of the copy below, which so stays within 0..maxEqBands
    // even if the saved count does not.
    params.numEqBands = juce::jlimit(0, maxEqBands, eq.numBands);
    std::copy(eq.bands.begin(), eq.bands.begin() + params.numEqBands, params.eqBands.begin());

    auto compressor = params.getCompressor();
    compressor.fromValueTree(element.getChildWithName("Compressor"));
    params.setCompressor(compressor);

    auto delay = params.getDelay();
    delay.fromValueTree(element.getChildWithName("Delay"));
    params.setDelay(delay);

    auto reverb = params.getReverb();
    reverb.fromValueTree(element.getChildWithName("Reverb"));
    params.setReverb(reverb);

    auto limiter = params.getLimiter();
    limiter.fromValueTree(element.getChildWithName("Limiter"));
    params.setLimiter(limiter);

    apply();
}

void destroyStockFxChain(StockFxChain* chain) noexcept { delete chain; }

void StockFxChainDeleter::operator()(StockFxChain* chain) const noexcept { destroyStockFxChain(chain); }

StockFxChainPtr makeStockFxChain()
{
    return StockFxChainPtr(new StockFxChain());
}
