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

// The loop arranged into a full song; an arranged song comes back as it is.
Beat arrangeSong(const Beat& loop);

// An 8-bar loop cut from the song's first hook; a loop comes back as it is.
Beat loopFromSong(const Beat& song);
