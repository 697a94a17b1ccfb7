/*
 * Keeps one switch set and one listening state, each built on first use and shared by reference.
 */
#include "core/ComposerSwitches.h"

ListenAbState& listenAbState()
{
    static ListenAbState state;
    return state;
}

ComposerSwitches& composerSwitches()
{
    static ComposerSwitches switches;
    return switches;
}

void applyEditorComposerSwitches()
{
    // lineEngineEnabled keeps whatever value it had.
    auto& s = composerSwitches();
    s.engineMode = 3;
    s.variantB = true;
    s.traceEnabled = true;
    s.phaseAEnabled = true;
}

void resetComposerSwitchesForTesting()
{
    // Assigning in place keeps references already handed out valid.
    composerSwitches() = ComposerSwitches {};
    listenAbState() = ListenAbState {};
}

bool isHipHopPhaseA(const juce::String& genreText)
{
    if (!composerSwitches().phaseAEnabled)
        return false;
    // "Hip-Hop" and "hip hop" both become "hiphop".
    const auto folded = genreText.toLowerCase().removeCharacters("- ");
    return folded.contains("hiphop");
}
