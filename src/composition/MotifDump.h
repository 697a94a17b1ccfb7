#pragma once

#include "composition/Motif.h"
#include "composition/PhraseForm.h"

#include <juce_core/juce_core.h>

// Text forms of the motif engine's decisions for the developer tool and the golden tests:
// pure functions of their inputs, so one seed always writes the same bytes.

// "0:2/9@0.95,r7:1,..." : degree, onset, length and velocity of every note.
juce::String motifNoteDump(const Motif& motif);

// Slot by slot: start, bars, role, letter, energy, flags, preset op and sequence step.
juce::String phraseFormDump(const PhraseForm& form);

// For every genre id and four seeds, with the built-in profile and a default groove: the
// strategy id, the phrase form, the base motif and each sounding slot's developed motif,
// drawn from the streams the line engine seeds.
juce::String motifGoldenDocument();
