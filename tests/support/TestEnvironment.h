#pragma once

#include <juce_core/juce_core.h>

namespace zarvik::test
{
// The fresh home folder this test process runs in.
juce::File testHome();

// Points HOME and TMPDIR at a new temporary folder, every service address at an unused
// loopback port and the names of machine-wide locks at a prefix of this process, so no
// test touches the real home, the network or another process's locks. Called once per
// process, before JUCE starts.
void isolateEnvironment();

// The prefix every interprocess lock of this process carries (ZARVIK_LOCK_PREFIX).
juce::String lockPrefix();

// Removes the home folder and the lock files of this process; called once at its end.
void removeTestFiles();
} // namespace zarvik::test
