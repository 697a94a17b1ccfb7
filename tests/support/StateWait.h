#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace zarvik::test
{
// How long a test waits for a state another thread or process reaches. A passing test waits
// only until the state holds; the deadline only decides how late a fault is reported, so it is
// long enough for a machine whose every core is busy with other work.
constexpr int stateDeadlineMs = 120000;

// Polls done() until it holds; false when the deadline passes first. A test on the message
// thread that waits for posted calls runs the queue with runMessagesUntil instead.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs = stateDeadlineMs)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    juce::WaitableEvent poll;
    while (!done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        poll.wait(2);
    }
    return true;
}
} // namespace zarvik::test
