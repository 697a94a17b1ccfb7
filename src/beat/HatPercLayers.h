#pragma once

#include "beat/ComposerPrimitives.h"
#include "core/Lcg48.h"
#include "style/StyleProfile.h"

// The hat and percussion layers of the drum pass. They draw from the composition's one
// generator between the kick/snare layers and the humanising, so their draws are part of
// every later note.

// Builds the closed, open, roll, tick and ride parts on the style's hat grid and commits
// them to the HATS lane.
void composeHatLayers(Beat& beat, const StyleProfile& profile, Lcg48& rng);

// Lays the cowbell, shaker, clave and rim parts of the families that carry percussion on
// the PERC builder; the drum pass commits it.
void layPercussionLayers(TrackPartBuilder& perc, const Beat& beat, const StyleProfile& profile, Lcg48& rng);
