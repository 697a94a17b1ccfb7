#pragma once

#include "beat/BeatComposer.h"

// The finishing touches of the drum lanes, shared by the drum pass.

// Nudges each lane note's velocity by up to the range and its start by a few ticks, so
// a programmed grid breathes like a played one. Part notes are left for the part sync.
void humanizeLane(TrackPattern& lane, int range, Lcg48& rng);

// Gives each part note the velocity and start of its humanised lane twin: the same part
// number and drum word within 47 ticks. Part notes without a twin keep theirs.
void syncPartsToLane(const TrackPattern& lane, std::vector<TrackPart>& parts);
