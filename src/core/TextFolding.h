#pragma once

#include <juce_core/juce_core.h>

// Full Unicode lower-casing that does not depend on the process locale: a host that
// switches to a Turkish locale must not turn "HIP HOP" into a text no genre rule knows.
juce::String lowerCaseText(const juce::String& text);
