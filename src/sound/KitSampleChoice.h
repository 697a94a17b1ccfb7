#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// How a kit sample is chosen for a beat: a score of how well its path suits the role and
// the beat's genre family, a seeded pick among the best, and the drum role of each note.

// h = h x 31 + c over the text's code points, wrapping at 32 bits.
uint32_t roleHash(const juce::String& text) noexcept;

// (variant x 1664525 + 1013904223 + roleHash(role)) mod count; 0 when count is 0.
int kitPickIndex(uint32_t variant, const juce::String& role, int count) noexcept;

int scoreKitSample(const juce::String& path, const juce::String& role, const juce::String& family);

// The net change a hi-hat role's path words make to its score.
int hatSampleScore(const juce::String& path, const juce::String& role, const juce::String& family);

// Index into drumRoles() of the note's role, -1 for none; allocates nothing.
int noteDrumRoleIndex(const juce::String& kitId, int track, int pitch, const juce::String& patchId) noexcept;

// The role text: a role word in patchId, else the track's role for the pitch; empty for none.
juce::String noteDrumRole(const juce::String& kitId, int track, int pitch, const juce::String& patchId);
