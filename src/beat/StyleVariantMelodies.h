#pragma once

#include "core/SongModel.h"
#include "style/StyleProfile.h"

// The fixed melodies of the named style variants: a lead line on the first melody layer
// and held chords on the others. They follow only the style's seed, never the composer's
// shared generator, so a variant keeps its tune whatever the drums drew.

// The trap variants ("trap-air", "trap-shadow"): a six-note two-bar hook over a bed.
void composeTrapVariantMelody(Beat& beat, const StyleProfile& style);

// Every other variant ("street", "night", "silk", ...): an eight-note two-bar line.
void composeStyleVariantMelody(Beat& beat, const StyleProfile& style);
