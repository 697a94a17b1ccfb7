#pragma once

#include "mixfx/MixFxSettings.h"

// Named presets of the EQ, delay, reverb and limiter pages. Each starts from the record's
// defaults, so an unknown name gives the defaults.
ParametricEqState eqPresetByName(const juce::String& name);
DelayParams delayPresetByName(const juce::String& name);
ReverbParams reverbPresetByName(const juce::String& name);
LimiterParams limiterPresetByName(const juce::String& name);

// A preset name compared as the stem page does it: trimmed, any letter case.
bool isDefaultPresetName(const juce::String& name);
