#pragma once

#include <juce_core/juce_core.h>

// The four built-in tag voice clips as base64 WAV text (16-bit mono 44.1 kHz), made at
// build time by tools/make-tag.
constexpr int numTagClips = 4;
constexpr int tagClipLengths[numTagClips] = { 66371, 60197, 65048, 67748 };

// Base64 text of clip 0..3; empty for any other index.
juce::String tagClipText(int clipIndex);
