#pragma once

#include "beat/BeatComposer.h"
#include "beat/ComposerPrimitives.h"
#include "composition/GenreRouter.h"
#include "composition/MelodicPatches.h"
#include "core/ComposerSwitches.h"

#include <gtest/gtest.h>

namespace zarvik::test
{
// Back to the process-start state of every store the melody composer reads.
inline void resetMelodyStores()
{
    resetComposerSwitchesForTesting();
    GenreRouter::resetForTesting();
    MelodicPatchRegistry::instance().resetForTesting();
}

// A beat freshly assembled from a profile, up to the melodic parts: header, layers, tracks.
inline Beat melodyBeatForProfile(const StyleProfile& p)
{
    Beat beat;
    beat.bars = p.bars;
    beat.rootNote = p.rootNote;
    beat.isMinor = p.isMinor;
    beat.family = p.family;
    beat.melodyPatchId = p.melodyPatchId;
    beat.melodyPatchName = p.melodyPatchName;
    beat.melodyLayers = p.referenceLayers;
    beat.trackParts(TrackId::Melody) = p.referenceLayers;
    beat.seed = static_cast<int32_t>(p.seed);
    for (size_t i = 0; i < 4; ++i)
        beat.chordDegrees[i] = p.progression[i];
    initBeatTracks(beat);
    return beat;
}

// The melody of a profile, after a stand-in for the draws the drums and low end made.
inline Beat composeMelody(const StyleProfile& p, int upstreamDraws = 37)
{
    auto beat = melodyBeatForProfile(p);
    Lcg48 rng(p.seed);
    for (int i = 0; i < upstreamDraws; ++i)
        rng.next32();
    BeatComposer::composeMelodicParts(beat, p, rng);
    return beat;
}

inline TrackPart layer(const juce::String& role, const juce::String& instId, float gain = 0.8f)
{
    TrackPart part;
    part.role = role;
    part.instId = instId;
    part.name = instId;
    part.gain = gain;
    return part;
}

inline bool sameNote(const Note& a, const Note& b, bool compareVelocity = true)
{
    return a.start == b.start && a.dur == b.dur && a.pitch == b.pitch && (!compareVelocity || a.vel == b.vel)
           && a.ch == b.ch && a.slide == b.slide && a.patchId == b.patchId && a.gain == b.gain;
}

// Two runs agree note for note; two empty lists prove nothing, so they fail.
inline void expectSameNotes(const std::vector<Note>& a, const std::vector<Note>& b)
{
    ASSERT_FALSE(a.empty()) << "no notes to compare";
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_TRUE(sameNote(a[i], b[i])) << "note " << i;
}
} // namespace zarvik::test
