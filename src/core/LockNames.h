#pragma once

#include <juce_core/juce_core.h>

// The machine-wide name of an interprocess lock. Every running copy of the program meets the
// others under the plain name. When ZARVIK_LOCK_PREFIX is set, it goes in front of every name:
// a test run then holds locks of its own and never waits for, or blocks, another run or a copy
// of the program in use on the same machine.
juce::String interprocessLockName(const juce::String& name);
