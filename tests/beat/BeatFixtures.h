#pragma once

#include "beat/BeatComposer.h"
#include "beat/ComposerPrimitives.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zarvik::test
{
// A beat with the header fields the drum and low-end passes read, as beat assembly
// writes them from the profile.
inline Beat beatForProfile(const StyleProfile& profile)
{
    Beat beat;
    beat.bpm = static_cast<int>(std::nearbyint(profile.bpm));
    beat.bars = profile.bars;
    beat.rootNote = profile.rootNote;
    beat.isMinor = profile.isMinor;
    beat.family = profile.family;
    beat.uses808 = profile.uses808;
    beat.seed = static_cast<int32_t>(profile.seed);
    beat.eight08PatchId = profile.eight08PatchId;
    beat.bassPatchId = profile.bassPatchId;
    beat.chordDegrees = profile.progression;
    initBeatTracks(beat);
    return beat;
}

// A plain profile for one genre: no swing, so every note sits on its step's tick.
inline StyleProfile straightProfile(const juce::String& genre, int drumPattern = 0)
{
    StyleProfile p;
    p.family = genre;
    p.swing = 0.0f;
    p.drumPattern = drumPattern;
    return p;
}

// Drums, then the low end, on one generator, as beat assembly runs them.
inline Beat composeDrumsAndLowEnd(const StyleProfile& profile)
{
    auto beat = beatForProfile(profile);
    Lcg48 rng(profile.seed);
    BeatComposer::composeDrums(beat, profile, rng);
    BeatComposer::composeLowEnd(beat, profile, rng);
    return beat;
}

// The drum variant the first draw of a seed gives for a drum pattern.
inline int drumVariantOf(uint32_t seed, int drumPattern)
{
    Lcg48 probe(seed);
    return (probe.nextInt(12) + 3 * drumPattern) % 12;
}

// A profile whose drum variant index is exactly v.
inline StyleProfile profileWithDrumVariant(const juce::String& genre, int v)
{
    for (uint32_t seed = 1;; ++seed)
        for (int d = 0; d < 12; ++d)
            if (drumVariantOf(seed, d) == v)
            {
                auto p = straightProfile(genre, d);
                p.seed = seed;
                return p;
            }
}

// The sixteenth step nearest a tick: humanising moves notes by far less than half a step.
inline int nearestStep(int tick, int ppq = TicksPerQuarter)
{
    return static_cast<int>(std::lround(tick / (ppq / 4.0)));
}

// Every lane note names an existing part, and every part note has a lane twin (the same
// part number, start, pitch, velocity and drum word); the part notes add up to the lane.
inline void expectLanesAndPartsAgree(const Beat& beat, TrackId id)
{
    const auto& lane = beat.track(id);
    const auto& parts = beat.trackParts(id);
    size_t partNotes = 0;
    for (const auto& n : lane.notes)
        EXPECT_TRUE(n.ch >= 1 && n.ch <= (int) parts.size()) << lane.name << " ch " << n.ch;
    for (size_t k = 0; k < parts.size(); ++k)
        for (const auto& n : parts[k].notes)
        {
            ++partNotes;
            const bool twin = std::any_of(lane.notes.begin(), lane.notes.end(), [&](const Note& l) {
                return l.ch == (int) k + 1 && l.start == n.start && l.pitch == n.pitch && l.vel == n.vel
                       && l.patchId == n.patchId;
            });
            EXPECT_TRUE(twin) << lane.name << " part " << k + 1 << " note at " << n.start;
        }
    EXPECT_EQ(partNotes, lane.notes.size()) << lane.name;
}
} // namespace zarvik::test
