#include "core/LockNames.h"

juce::String interprocessLockName(const juce::String& name)
{
    // The lock is a file of that name in the system's shared temporary folder: a prefix that
    // could leave the folder or name no plain file is not taken.
    const auto prefix = juce::SystemStats::getEnvironmentVariable("ZARVIK_LOCK_PREFIX", {});
    if (!prefix.containsOnly("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_."))
        return name;
    return prefix + name;
}
