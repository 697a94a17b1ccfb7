#pragma once

#include "core/Scales.h"
#include "core/SongModel.h"

#include <utility>

// Keeping a beat's lanes, parts and melodic layers in step after a pass rewrites notes.

// Sorts the lane's notes by start (stable, unless sortFirst is false) and hands a copy of
// each to the part its ch names, clamped to the parts there are. A lane without parts
// keeps only its lane notes.
void resyncTrackParts(Beat& beat, TrackId id, bool sortFirst = true);

// MELODY becomes the notes of every layer, layer after layer, sorted by start (stable),
// and its part list a copy of the layers.
void rebuildMelodyFromLayers(Beat& beat);

// The scale kind the beat's scale name spells (any letter case), else natural minor for a
// minor beat and major for a major one.
ScaleKind beatScaleKind(const Beat& beat);

void sortNotesByStart(std::vector<Note>& notes);

// Lowest and highest playable note of a built-in font sound; 0..127 for every other id.
std::pair<int, int> builtinInstrumentRange(const juce::String& soundId);

// The chord tone (degree, degree + 2, degree + 4 of the beat's scale, in the octaves given)
// nearest the pitch within low..high, the first found on ties; the pitch itself when none lies there.
int nearestChordTone(const Beat& beat, ScaleKind scale, int pitch, int degree, std::pair<int, int> octaves,
                     std::pair<int, int> range = { 0, 127 });
