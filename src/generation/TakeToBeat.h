#pragma once

#include "core/SongModel.h"

#include <juce_core/juce_core.h>

// A generated take's record (render result, request, transcription and length) as a song:
// eight lanes with the transcribed parts and notes, the tempo and the length in bars.
// Never fails; a take without a usable transcription gives eight empty lanes.
Beat beatFromNeuralTake(const juce::var& takeInfo);

// The stem audio of one part (or, with part -1, of the lane as a whole) of a Beat made from
// the same take record; an empty File when no stem applies. Stems are looked for only inside
// the record's "folder", the take folder it was read from.
juce::File stemFileForTrackPart(const juce::var& takeInfo, const Beat& beat, int lane, int part);
