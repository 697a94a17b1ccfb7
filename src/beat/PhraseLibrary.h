#pragma once

#include "core/SongModel.h"

#include <juce_core/juce_core.h>

#include <map>
#include <vector>

// The lead melody from the user's own phrase MIDI files in the genre folder's
// "Melody MIDI": one file picked reproducibly from the seed, its most melodic line moved
// into the beat's key, chords and the lead's range, and tiled over the loop.

// The notes of one track and MIDI channel of a file, under the key track x 16 + channel.
struct PhraseNoteGroup
{
    juce::String trackName;
    std::vector<Note> notes;
};

struct MidiPhrase
{
    std::vector<Note> notes;
    juce::String name;
    double score = -1.0; // -1 when no group qualified
};

// The group that reads most like a single melodic line, as its top line.
MidiPhrase chooseMelodyPhrase(const std::map<int, PhraseNoteGroup>& groups, int ppq);

// True when a phrase replaced the lead. An empty folder means the genre folder's own
// "Melody MIDI"; otherwise every MIDI file below the given folder is a candidate.
bool importInstrumentPhrases(Beat& beat, const juce::File& folderOverride = {});

// Moves "response" layer notes out of the lead's way within their bar, or drops them;
// the number of notes moved or dropped.
int respaceResponseLayers(Beat& beat);
