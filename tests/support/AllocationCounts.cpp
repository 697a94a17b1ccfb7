/*
 * Counts the allocations and frees of a thread between a start and a stop call. The allocator
 * wrappers report here on whichever thread allocates, and a per-thread flag decides whether the
 * report counts. The totals are shared by all threads, so overlapping counts on two threads would
 * mix.
 */
#include "support/CountingAllocator.h"

#include <atomic>

namespace
{
thread_local bool countingAllocations = false;
std::atomic<long> allocationCount { 0 };
std::atomic<size_t> largestSize { 0 };
} // namespace

void zarvik::test::countAllocation(size_t size) noexcept
{
    if (!countingAllocations)
        return;
    allocationCount.fetch_add(1, std::memory_order_relaxed);
    auto largest = largestSize.load(std::memory_order_relaxed);
    // A failed exchange reloads largest, so the loop ends as soon as another thread has stored a
    // size at least as big.
    while (size > largest && !largestSize.compare_exchange_weak(largest, size))
    {
    }
}

void zarvik::test::countFree() noexcept
{
    if (countingAllocations)
        allocationCount.fetch_add(1, std::memory_order_relaxed);
}

void zarvik::test::startCountingAllocations() noexcept
{
    allocationCount = 0;
    largestSize = 0;
    countingAllocations = true;
}

long zarvik::test::stopCountingAllocations() noexcept
{
    // Only the flag is cleared; the largest size stays readable until the next start.
    countingAllocations = false;
    return allocationCount.load();
}

size_t zarvik::test::largestAllocationSinceStart() noexcept
{
    return largestSize.load();
}
