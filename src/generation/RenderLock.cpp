/*
 * Grants a named lock in two steps: the name must be free in a process-wide map, and then the
 * system lock must be obtained at once. The map owns the system lock, so erasing the name in the
 * destructor is what releases it.
 */
#include "generation/RenderLock.h"

#include "core/LockNames.h"

#include <map>
#include <mutex>

namespace
{
struct HeldLocks
{
    std::mutex mutex;
    std::map<juce::String, std::unique_ptr<juce::InterProcessLock>> byName;
};

HeldLocks& heldLocks()
{
    static HeldLocks locks;
    return locks;
}
} // namespace

RenderLock::RenderLock(juce::String lockName) : name(std::move(lockName)) {}

RenderLock::~RenderLock()
{
    if (!held)
        return;
    auto& locks = heldLocks();
    const std::lock_guard<std::mutex> guard(locks.mutex);
    locks.byName.erase(name);
}

bool RenderLock::tryEnter()
{
    if (held)
        return true;
    auto& locks = heldLocks();
    const std::lock_guard<std::mutex> guard(locks.mutex);
    if (locks.byName.count(name) != 0)
        return false;
    auto lock = std::make_unique<juce::InterProcessLock>(interprocessLockName(name));
    // A failed attempt leaves the map untouched, so the same object can try again later.
    if (!lock->enter(0))
        return false;
    locks.byName.emplace(name, std::move(lock));
    held = true;
    return true;
}
