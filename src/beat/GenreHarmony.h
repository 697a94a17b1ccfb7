#pragma once

#include "core/SongModel.h"

// The harmony and drum-lock pass over a freshly composed loop: trap drums are thinned to a
// half-time groove, kicks lock onto the low end, and genre support sounds join as short
// chord-tone layers. A full song is left as it is; nothing random is drawn.
void applyGenreHarmony(Beat& beat);

// Trap only: a thinned 808 with kicks only on its notes, a half-time snare, straight
// eighth hats and at most one percussion hit a bar.
void simplifyTrapDrums(Beat& beat);
