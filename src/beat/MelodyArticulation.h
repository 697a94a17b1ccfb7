#pragma once

#include "core/SongModel.h"

// Plays every melodic layer as its instrument would: four-bar velocity swells with beat
// accents, guitar strums and chops, keys rolls, shorter winds and keys; trap and hip-hop
// leads first become a repeating two-bar hook. Every other lane is fitted into the loop.
// Draws only from streams of the beat's seed; a full song is left as it is.
void articulateMelodyLayers(Beat& beat);

// The trap and hip-hop lead as a two-bar call and answer hook over the loop.
void buildLeadHook(Beat& beat);
