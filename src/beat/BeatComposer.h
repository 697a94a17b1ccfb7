#pragma once

#include "processor/Lcg48.h"
#include "processor/SongModel.h"
#include "style/StyleProfile.h"

// The beat composer: turns a final style profile into the notes of a Beat.
class BeatComposer
{
public:
    // Melodic parts: the MELODY track and its layers, drawn from the generator that the
    // drums and the low end already advanced.
    static void composeMelodicParts(Beat& beat, const StyleProfile& style, Lcg48& rng);
};
