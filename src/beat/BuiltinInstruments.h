#pragma once

#include "core/SongModel.h"

#include <juce_core/juce_core.h>

// Moves melodic layers, and for some genres the bass, onto the built-in font sounds whose
// font files the user has put in Documents / "ZARVIK Trelm" / "Instruments", then rebuilds
// MELODY from the layers.
void assignBuiltinInstruments(Beat& beat);

// The same, testing for the font files in the given folder.
void assignBuiltinInstrumentsFrom(Beat& beat, const juce::File& instrumentsFolder);

// Documents / "ZARVIK Trelm" / "Instruments"; invalid without a Documents folder.
juce::File userInstrumentsFolder();
