#pragma once

#include "core/Lcg48.h"
#include "core/SongModel.h"
#include "composition/AiPlan.h"
#include "core/ChartClimate.h"
#include "style/StyleProfile.h"
#include "style/UserTaste.h"

// Writes the lanes of a beat from its final style profile. The composer keeps nothing
// between calls: every pass takes the beat, the profile and the one generator that runs
// through the whole composition, so each pass must make exactly its own draws.
class BeatComposer
{
public:
    // The one entry: turns a request (texts, seed, chart climate, plan, learned taste) into
    // its final style profile and assembles the beat from it. Equal arguments give an
    // equal beat while the groove files, the engine mode and the patch registry agree.
    static Beat& compose(Beat& out, const juce::String& genre, const juce::String& emotion,
                         const juce::String& reference, int seed, const ChartClimate& climate, const AiPlan& plan,
                         const UserTaste& taste);

    // Header fields, lane headers, then drums, low end, street and groove passes and the
    // melodic parts, all but the street pass on one generator seeded with the profile seed.
    static Beat& buildBeat(Beat& out, const StyleProfile& profile);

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
