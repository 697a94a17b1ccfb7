#pragma once

#include "processor/Lcg48.h"
#include "processor/SongModel.h"
#include "style/StyleProfile.h"

// The performance pass, where a genre performer plays the melody layers of the performer
// genres. No performer exists yet: the pass reports that it is not ready, and the layer
// composer keeps playing those layers even when the engine mode asks for performers.
bool performancePassReady();

// Writes the performed notes into the beat's melody layers; plays nothing for now.
void runPerformancePass(Beat& beat, const StyleProfile& style, Lcg48& rng);
