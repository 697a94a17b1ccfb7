#pragma once

#include <cstddef>

namespace zarvik::test
{
// The C allocator of the test binary is wrapped: between these two calls, every allocation
// and free that the calling thread makes is counted. operator new, the standard containers
// and JUCE's heap blocks all end up in it.
void startCountingAllocations() noexcept;

// Stops counting and returns how many allocations and frees were seen since the start.
long stopCountingAllocations() noexcept;

// The largest single allocation (or reallocation) the calling thread asked for while counting.
size_t largestAllocationSinceStart() noexcept;

// What the allocator wrapper (or the sanitizer's hooks) reports.
void countAllocation(size_t size) noexcept;
void countFree() noexcept;
} // namespace zarvik::test
