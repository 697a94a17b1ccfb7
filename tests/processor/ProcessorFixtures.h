/*
 * Builds a small fixed song and puts the shared stores into a known state for the tests that
 * include it. A test resets the stores first, then constructs a processor, then hands it a beat in
 * tree form. The parameter helpers speak in real units, so a tempo is written and read as its BPM
 * and not as a 0 to 1 position.
 */
#pragma once

#include "processor/ZarvikTrelmProcessor.h"
#include "project/SongTree.h"
#include "sound/DrumKitLibrary.h"
#include "style/GenreFolders.h"

#include <gtest/gtest.h>

namespace zarvik::test
{
inline Note laneNote(int start, int pitch, int ch = 1, const juce::String& patchId = {})
{
    Note n;
    n.start = start;
    n.dur = 240;
    n.pitch = pitch;
    n.vel = 100;
    n.ch = ch;
    n.patchId = patchId;
    return n;
}

// A small song with notes in every lane and two parts in each, as a composed beat has.
inline Beat laneFixtureBeat()
{
    Beat beat;
    beat.family = "trap";
    beat.seed = 77;
    for (int lane = 0; lane < numTracks; ++lane)
    {
        auto& pattern = beat.tracks[(size_t) lane];
        pattern.id = trackIdFromIndex(lane);
        pattern.name = trackName(pattern.id);
        // The first pitch is 36 plus the lane index, so notes that land in the wrong lane can be
        // told apart.
        pattern.notes = { laneNote(0, 36 + lane), laneNote(960, 125, 2) };
        for (int p = 0; p < 2; ++p)
        {
            TrackPart part;
            part.name = "part " + juce::String(p);
            // Part 0 starts at tick 0 on channel 1, part 1 at tick 480 on channel 2.
            part.notes = { laneNote(480 * p, 50 + lane, p + 1) };
            beat.parts[(size_t) lane].push_back(part);
        }
    }
    auto& fx = beat.track(TrackId::FxSamples).notes;
    fx = { laneNote(0, 60, 1, "FX Riser 3"), laneNote(960, 60, 1, "FX Impact 1") };
    beat.trackParts(TrackId::FxSamples)[0].notes = fx;
    return beat;
}

// Every process-wide store back at its start, so a test never depends on another.
inline void resetProcessWideStores()
{
    DrumKitLibrary::instance().resetForTesting();
    resetGenreFoldersForTesting();
    resetComposerSwitchesForTesting();
}

inline void loadSong(ZarvikTrelmProcessor& processor, const Beat& beat)
{
    // A failed assertion returns from this helper only; the calling test goes on.
    ASSERT_TRUE(processor.readBeatTree(song_tree::writeBeat(beat, {})));
}

inline void setParameter(ZarvikTrelmProcessor& processor, const char* id, float value)
{
    auto* parameter = processor.getParameterTree().getParameter(id);
    ASSERT_NE(parameter, nullptr) << id;
    parameter->setValueNotifyingHost(parameter->convertTo0to1(value));
}

inline float parameter(const ZarvikTrelmProcessor& processor, const char* id)
{
    return processor.parameterValueOr(id, -999.0f);
}
} // namespace zarvik::test
