#pragma once

#include <juce_core/juce_core.h>

// The "master" and "stem" views of `zarvik-dev snapshot`: PNGs of the mix panels written
// into a folder, one JSON line per picture on standard output. Returns the exit code.
int snapshotMasterPanel(const juce::File& outDir);
int snapshotStemPanel(const juce::File& outDir);
