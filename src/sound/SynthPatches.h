#pragma once

#include "beat/SoundPreset.h"

// How a synthesised 808, bass or melody note of a sound moves in level and brightness:
// two envelopes and a one-pole low-pass. Times in seconds, levels 0..1.
struct SynthPatch
{
    float delay = 0.0f;
    float attack = 0.01f;
    float hold = 0.0f;
    float decay = 0.3f;
    float sustain = 0.5f;
    float release = 0.25f;
    float curve = 1.0f;
    float filterDelay = 0.0f;
    float filterAttack = 0.01f;
    float filterHold = 0.0f;
    float filterDecay = 0.22f;
    float filterSustain = 0.28f;
    float filterRelease = 0.28f;
    float filterBase = 0.22f;
    float filterAmount = 0.45f;
    bool oneShot = false; // the envelopes run their course whatever the note length
};

// The per-sample fall of both envelopes after the note-off. It depends only on the patch and
// the sample step, so a voice works it out on its first released sample and keeps it.
struct ReleaseSteps
{
    double dt = 0.0; // the step the factors were made for; 0 means not yet made
    double amp = 1.0;
    double filter = 1.0;
};

// Runs at every synthesised note start on the audio thread: it reads only the row and
// constant tables, and allocates nothing.
SynthPatch synthPatchForSound(const SoundPreset& sound) noexcept;
