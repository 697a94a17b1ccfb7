#pragma once

#include "support/StateWait.h"

#include <juce_events/juce_events.h>

#include <functional>

namespace juce
{
// JUCE's own single step of the Linux message loop; modal loops are not built, so tests that
// wait for posted calls run the queue themselves.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace zarvik::test
{
// Runs the message queue on this (the message) thread until done() holds; false when the
// deadline passes first.
inline bool runMessagesUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(timeoutMs);
    juce::WaitableEvent idle;
    while (!done())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            idle.wait(2);
    }
    return true;
}

// Runs every call already posted to the message queue.
inline void runPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue(true))
    {
    }
}

// True once the pool has no job left, false when the deadline passes first.
inline bool waitForPoolIdle(juce::ThreadPool& pool, int timeoutMs = stateDeadlineMs)
{
    return waitUntil([&pool] { return pool.getNumJobs() == 0; }, timeoutMs);
}
} // namespace zarvik::test
