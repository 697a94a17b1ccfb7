#pragma once

#include "style/StyleProfile.h"

#include <cstdint>

// The base values of the profile's style family: tempo, swing, density, scale, pattern
// indices and drum feel. Unknown families keep their values with pattern indices 0.
void applyGenreBaseStyle(StyleProfile& profile);

// Picks the chord progression from the minor or major table by the seed value x.
void pickProgression(StyleProfile& profile, uint32_t x);

// Seeded variety on top of the base values: key move, sometimes another scale, the
// progression, feel jitters, pattern and hat choices and melodic indices, all then held
// inside the family's ranges. The same (profile, styleSeed, seed) always gives the same result.
void varySeeded(StyleProfile& profile, uint32_t styleSeed, uint32_t seed);
