#pragma once

#include "core/ReferenceStyle.h"
#include "core/ChartClimate.h"
#include "style/StyleProfile.h"

// Turns one composition request into its final style profile, sounds included. The same
// five inputs always give the same profile; every input may be empty.
StyleProfile buildStyleProfile(const juce::String& genre, const juce::String& emotion,
                               const juce::String& reference, int seed, const ChartClimate& climate);

// The style family a genre or reference text belongs to; "trap" when nothing matches.
juce::String regionalFamily(const juce::String& text);

// Darkness, energy, density, swing, scale and tempo from the first mood group the emotion names.
void applyMoodGroups(StyleProfile& profile, const juce::String& emotion);

bool isDarkHipHop(const juce::String& family, const juce::String& text, const juce::String& reference);

// The slow, dark hip-hop pocket: minor, 70..100 BPM, sparse and repetitive.
void applyDarkPocket(StyleProfile& profile);

// Takes a reference style's tempo range, feel and progression; force also takes its genre.
void applyVariant(StyleProfile& profile, const StyleVariant& variant, bool force);
