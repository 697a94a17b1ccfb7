#pragma once

#include <juce_core/juce_core.h>

namespace zarvik::test
{
// The fresh home folder this test process runs in.
juce::File testHome();

// Points HOME at a new temporary folder and every service address at an unused
// loopback port, so no test touches the real home or the network. Called once
// per process, before JUCE starts.
void isolateEnvironment();
} // namespace zarvik::test
