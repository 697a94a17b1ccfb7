#pragma once

namespace zarvik::test
{
// The C allocator of the test binary is wrapped: between these two calls, every allocation
// and free that the calling thread makes is counted. operator new, the standard containers
// and JUCE's heap blocks all end up in it.
void startCountingAllocations() noexcept;

// Stops counting and returns how many allocations and frees were seen since the start.
long stopCountingAllocations() noexcept;
} // namespace zarvik::test
