#pragma once

#include "composition/GrooveStyle.h"
#include "composition/LineFeel.h"
#include "core/SongModel.h"
#include "style/GenreProfile.h"
#include "style/StyleProfile.h"

// The motif-based lead line: a phrase form and a base motif from the genre's strategy, the
// motif developed for every slot and realised over the beat's harmony, rests, cadences and
// pickups added, humanised and repaired, then written into the lead layer; the MELODY lane
// is rebuilt from every melodic layer. Every decision goes into the result's trace, which
// reaches the composition trace log while tracing is on. Not reentrant: it reads and writes
// the process-wide listening state.
MelodyLineResult& generateMelodyLine(MelodyLineResult& result, Beat& beat, const StyleProfile& style,
                                     const GrooveStyle& groove, const GenreProfile& profile);

// 4 for dark grooves, 5 for very energetic ones, else 4.
int melodyOctave(const GrooveStyle& groove);

// The timing and loudness rules of a line note. Odd sixteenths are pushed late by the
// groove's swing (rounded half away from zero); the duration leaves a small gap; strong
// steps are louder.
int lineNoteStart(int bar, int pos, float swing, int sixteenth);
int lineNoteDuration(int lengthSixteenths, int sixteenth);
int lineNoteVelocity(float motifVelocity, float energy, bool strong);

// Counts equal pitches in a row: the fourth asks to be re-chosen, and counting starts over
// from the pitch that came before it.
struct RepeatGuard
{
    int lastPitch = -1;
    int repeats = 0;

    // True when this pitch is the fourth equal one in a row.
    bool mustRechoose(int pitch);
};
