#pragma once

#include "beat/MelodicParts.h"

// The figures each melody role plays in one bar: held pads, piano comping, guitar strums,
// string holds, the lead line, the counter line, arpeggios, bells and a plain default.

void emitPadBar(MelodicBar& bar);
void emitPianoBar(MelodicBar& bar);
void emitGuitarBar(MelodicBar& bar);
void emitStringsBar(MelodicBar& bar);
void emitLeadBar(MelodicBar& bar);
void emitCounterBar(MelodicBar& bar);
void emitArpBar(MelodicBar& bar);
void emitDefaultBar(MelodicBar& bar);
void emitBellsBar(MelodicBar& bar);

// The emitter of a role word: "pad", "piano", "guitar", "strings", "lead", "counter",
// "arp", "bells"; every other word plays the default.
void emitRoleBar(MelodicBar& bar, const juce::String& roleWord);
