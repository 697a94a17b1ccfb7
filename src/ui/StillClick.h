#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Whether a released press is a click: the pointer stayed within a few pixels of where it
// went down, however long it was held. (JUCE's mouseWasDraggedSinceMouseDown also counts
// a press held for 300 ms as a drag, which would make slow clicks do nothing.)
inline bool isStillClick(const juce::MouseEvent& e)
{
    return !e.source.hasMovedSignificantlySincePressed();
}
