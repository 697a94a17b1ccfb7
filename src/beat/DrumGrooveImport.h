#pragma once

#include "core/SongModel.h"

#include <juce_core/juce_core.h>

// Lays a groove from the genre folder's "MIDI/Drum Grooves" files over a loop's kick,
// snare and hats, when the seed asks for one. The drums stay as composed when no file fits.
void importDrumGrooves(Beat& beat);

// The same with the groove files of the given folder.
void importDrumGroovesFrom(Beat& beat, const juce::File& grooveFolder);
