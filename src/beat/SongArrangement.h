#pragma once

#include "core/SongModel.h"

#include <vector>

// Turns a composed loop into a three-minute song of sections and back. Pure functions of
// their beats; only placeFxSamples reads a file (the FX sample catalogue).

struct SongSection
{
    int kind = 0;     // 0 intro, 1 verse, 2 hook, 3 second verse, 4 second hook, 5 breakdown,
                      // 6 final hook, 7 outro
    int startBar = 0; // first bar of the section
    int endBar = 0;   // first bar after the section
};

// The section plan for the beat's bars, family, seed and song form.
std::vector<SongSection> planSongSections(const Beat& beat);

// One of the loop's note lists repeated over the whole song, with the rests, thinning and
// fades of each section kind applied; track is the TrackId index the notes belong to.
std::vector<Note> repeatLoopIntoSections(const Beat& song, const Beat& loop, const std::vector<SongSection>& plan,
                                         const std::vector<Note>& notes, int track);

// Rebuilds the FX SAMPLES track: a riser ending on and an impact starting on every section
// boundary after the first, from the catalogue's samples.
void placeFxSamples(Beat& song);
void placeFxSamples(Beat& song, const juce::File& catalogue);

// The user's catalogue when there is one, else the program's own.
juce::File fxSampleCatalogueFile();

// A placed FX sample's id: "fxsample:" and the Resources name of a built-in sample, so that a
// saved song finds it wherever the program sits, or the full path of a user's own sample.
juce::String fxSampleId(const juce::File& file);

// The file an FX sample id names. A built-in sample saved by the full path of a program that
// sat elsewhere is found by its name in this program's Resources.
juce::File fxSampleFile(const juce::String& instId);

// The FX samples of a song read from a saved state, built-in ones named by full path (as
// older versions saved them) renamed by their Resources names; a user's own keep their paths.
void nameFxSamplesByResource(Beat& song);

// The loop arranged into a full song; an arranged song comes back as it is.
Beat arrangeSong(const Beat& loop);

// An 8-bar loop cut from the song's first hook; a loop comes back as it is.
Beat loopFromSong(const Beat& song);
