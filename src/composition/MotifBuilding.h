#pragma once

#include "composition/GrooveStyle.h"
#include "composition/Motif.h"
#include "core/Lcg48.h"
#include "style/GenreProfile.h"

// The base motif of a melodic line: a genre's rhythm cell with simple degree patterns, or
// one of twelve one-bar melodic figures, thinned, shifted and darkened by the genre and
// the groove, perhaps with an answering or developed second bar. Every draw comes from
// the caller's stream, in a fixed order.

Motif buildMotifForGenre(const GenreProfile& profile, const GrooveStyle& groove, Lcg48& rng);

// Kinds outside a table read as its first or last kind.
Motif trapHookMotif(int kind, float syncopation, float restBias, Lcg48& rng);
Motif ukDrillRhythmMotif(int kind, float syncopation, float restBias, Lcg48& rng);
Motif hipHopPocketMotif(int kind, float syncopation, float restBias, float density, Lcg48& rng,
                        const GenreProfile& profile);

// A figure index 0..10 for the genre, from one draw.
int chooseFigure(const juce::String& genreId, const GrooveStyle& groove, Lcg48& rng);

// Index 0..11; any other index gives a motif without notes. No draws.
Motif figureMotif(int index, float syncopation, float restBias, float density, float leapBias);
