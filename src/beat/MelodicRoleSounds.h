#pragma once

#include "beat/SoundPreset.h"
#include "style/GenreProfile.h"
#include "style/StyleProfile.h"

#include <cstdint>

// The melodic layers of a beat's palette: one part per role layer with its sound, gain
// and colour, plus the lead sound and the layer summary of the profile.

// A style variant gets its fixed pair of sounds; false, writing nothing, when the profile
// has no variant or is a country-family genre.
bool chooseReferenceSounds(StyleProfile& profile);

// The layers of a profile without reference sounds: from the instrument plan for the
// performer genres, else from a seeded list of instrument families.
void chooseMelodySound(StyleProfile& profile);
void chooseRoleSounds(StyleProfile& profile, const GenreProfile& genreProfile);

// The catalogue row of a family that best fits a plan layer's patch family, away from
// ids other layers already use.
const SoundPreset& pickRoleSound(const juce::String& genre, const juce::String& family,
                                 const juce::String& patchFamily, uint32_t seed, bool darkNight,
                                 const juce::StringArray& usedIds);

float roleGain(const juce::String& role);
