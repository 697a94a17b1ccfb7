#pragma once

#include <juce_core/juce_core.h>

#include <memory>

// The lock that lets one local render, track preparation, adjustment or saved-take load run
// at a time across every running copy of the program and plug-in. The system's file lock
// belongs to the whole process, so two engines in one host would not exclude each other and
// one closing its handle would drop the other's lock: a process-wide registry of held names
// stands in front of it. Entered without waiting; released when this object goes.
class RenderLock
{
public:
    static constexpr const char* defaultName = "ZARVIK-ACE-STEP-RENDER";

    explicit RenderLock(juce::String lockName);
    ~RenderLock();

    bool tryEnter();
    bool isHeld() const noexcept { return held; }

private:
    juce::String name;
    bool held = false;

    JUCE_DECLARE_NON_COPYABLE(RenderLock)
};
