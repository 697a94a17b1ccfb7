#pragma once

#include "core/ChartClimate.h"

#include <juce_core/juce_core.h>

// The measured climate of a genre from the audio profile its learning passes keep. Measured
// reference audio has the last word over chart and learned climates, so callers use the
// result whenever it is valid; every problem gives a climate that is not valid.
ChartClimate climateFromAudioProfile(const juce::String& genreId);
