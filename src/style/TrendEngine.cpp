/*
 * Leans a beat's feel values towards small deltas for its genre. TrendBiasEngine::adjust asks its
 * provider for the deltas, turns the two stored weights into shares that add up to one, and blends
 * and clamps each value. The manual provider answers from fixed branches, so the result depends
 * only on the arguments, the provider and the current weights.
 */
#include "style/TrendEngine.h"

#include "core/TextFolding.h"

#include <algorithm>

namespace
{
constexpr float minBaseWeight = 0.55f;
constexpr float minFeel = 0.05f;
constexpr float maxFeel = 0.95f;
constexpr float minTempo = 60.0f;
constexpr float maxTempo = 200.0f;

// Equals value + delta * weight: density 0.7 with delta 0.08 and weight 0.15 gives 0.712.
float blend(float value, float delta, float weight)
{
    return (value + delta) * weight + (1.0f - weight) * value;
}

// The clamp applies even at weight 0, so an input of 0.98 comes back as 0.95.
float feel(float value, float delta, float weight)
{
    return juce::jlimit(minFeel, maxFeel, blend(value, delta, weight));
}
} // namespace

juce::String ManualDatasetTrendProvider::name() const
{
    return "manual_dataset";
}
juce::String ManualDatasetTrendProvider::version() const
{
    return "1.0";
}
bool ManualDatasetTrendProvider::isOnline() const
{
    return false;
}

// An unlisted genre still yields a valid result, with zero deltas and the default preferMinor of
// true. No branch sets tempoDelta or leapDelta, so with this provider tempo and leap are only
// clamped.
TrendBiases ManualDatasetTrendProvider::biasesFor(const juce::String& genre, const juce::String& mood) const
{
    TrendBiases b;
    b.provider = name();
    b.version = version();
    b.valid = true;
    b.genre = genre;
    b.note = "manual_dataset biases for " + genre;

    const auto g = lowerCaseText(genre);
    const auto m = lowerCaseText(mood);
    if (g == "trap" || g == "hiphop")
    {
        b.energyDelta = 0.06f;
        // A substring test, so a mood such as "very dark" also gets the larger delta.
        b.darknessDelta = m.contains("dark") ? 0.1f : 0.04f;
        b.densityDelta = g == "trap" ? 0.08f : 0.02f;
        b.syncopationDelta = 0.05f;
        b.preferMinor = true;
        b.preferredModes = {"Natural Minor", "Phrygian"};
    }
    else if (g == "rnb")
    {
        b.energyDelta = -0.04f;
        b.densityDelta = -0.05f;
        b.syncopationDelta = 0.06f;
        b.preferMinor = true;
        b.preferredModes = {"Dorian"};
    }
    else if (g == "house")
    {
        b.energyDelta = 0.1f;
        b.densityDelta = 0.06f;
        b.preferMinor = false;
        b.preferredModes = {"Major", "Minor"};
    }
    else if (g == "country")
    {
        b.preferMinor = false;
        b.preferredModes = {"Major"};
    }
    else if (g == "boombap")
    {
        b.energyDelta = -0.05f;
        b.darknessDelta = 0.03f;
        b.syncopationDelta = -0.02f;
        b.preferMinor = true;
    }
    return b;
}

TrendBiasEngine::TrendBiasEngine() : provider(std::make_unique<ManualDatasetTrendProvider>()) {}

TrendBiasEngine& TrendBiasEngine::instance()
{
    // Built on first use; the language guarantees that this initialisation happens once.
    static TrendBiasEngine engine;
    return engine;
}

void TrendBiasEngine::resetForTesting()
{
    provider = std::make_unique<ManualDatasetTrendProvider>();
    // These repeat the member initialisers in the header and must change together with them.
    baseWeight = 0.85f;
    trendWeight = 0.15f;
}

TrendAdjustment TrendBiasEngine::adjust(const juce::String& genre, float density, float energy,
                                        float darkness, float syncopation, float tempo, float leap,
                                        const juce::String& mood) const
{
    TrendAdjustment result;

    // The caller's own value always keeps the larger share, so a trend can only lean.
    float base = juce::jlimit(minBaseWeight, 1.0f, baseWeight);
    // The trend gets at most what the base leaves, so its share can't pass 0.45. Stored weights of
    // 0.3 and 0.9 become 0.55 and 0.45; 0.6 and 0.1 are scaled to about 0.857 and 0.143.
    float trend = trendWeight < 0.0f ? 0.0f : std::min(trendWeight, 1.0f - base);
    if (base + trend > 0.001f)
    {
        const float sum = base + trend;
        base /= sum;
        trend /= sum;
    }
    result.baseWeight = base;
    result.trendWeight = trend;

    // A null provider gives default biases, which are not valid; the weight below is then 0 and
    // the inputs are only clamped.
    result.biases = provider != nullptr ? provider->biasesFor(genre, mood) : TrendBiases{};
    const auto& b = result.biases;
    const float w = b.valid ? result.trendWeight : 0.0f;

    result.density = feel(density, b.densityDelta, w);
    result.energy = feel(energy, b.energyDelta, w);
    result.darkness = feel(darkness, b.darknessDelta, w);
    result.syncopation = feel(syncopation, b.syncopationDelta, w);
    result.tempo = juce::jlimit(minTempo, maxTempo, blend(tempo, b.tempoDelta, w));
    result.leap = feel(leap, b.leapDelta, w);
    return result;
}
