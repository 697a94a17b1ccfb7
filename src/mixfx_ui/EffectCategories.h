#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The kinds the effect list can be filtered by. 0 shows every effect and is never given
// to one; 1..8 sort an effect by its reported category, a few product-name prefixes and
// keywords in its name.
using EffectCategory = int;

constexpr EffectCategory allEffectCategories = 0;
constexpr int numEffectCategories = 9;

// The nine names in value order, "All" first; the filter buttons follow this order.
const juce::StringArray& effectCategoryNames();
void initEffectCategoryNames();

EffectCategory effectCategoryFromKeywords(const juce::String& text);
EffectCategory effectCategoryOf(const juce::PluginDescription& description);
