#pragma once

#include "processor/Lcg48.h"
#include "processor/SongModel.h"
#include "style/StyleProfile.h"

// Writes the lanes of a beat from its final style profile. The composer keeps nothing
// between calls: every pass takes the beat, the profile and the one generator that runs
// through the whole composition, so each pass must make exactly its own draws.
class BeatComposer
{
public:
    // KICK, SNARE, HATS and PERC: the genre's drum grid, humanised, with every part note
    // matching its lane twin.
    static void composeDrums(Beat& beat, const StyleProfile& profile, Lcg48& rng);

    // The 808 line or the bass line, never both: the other low track is emptied so one
    // sound owns the low frequencies.
    static void composeLowEnd(Beat& beat, const StyleProfile& style, Lcg48& rng);

    // Melodic parts: the MELODY track and its layers, drawn from the generator that the
    // drums and the low end already advanced.
    static void composeMelodicParts(Beat& beat, const StyleProfile& style, Lcg48& rng);
};
