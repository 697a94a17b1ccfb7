#pragma once

// Some of the mixer's inner loops have a second build for 256-bit vector units, picked at run
// time, so the program still runs on any x86-64 processor. Each wide kernel does the same
// float operations in the same order as its baseline twin (no fused multiply-adds), so the
// two give the same output to the bit and a render never depends on the machine it ran on.
#if defined(__GNUC__) || defined(__clang__)
 #define ZARVIK_AVX2_TARGET __attribute__((target("avx2")))
#else
 #define ZARVIK_AVX2_TARGET
#endif

namespace simd
{
// True when this processor and the operating system run 256-bit AVX2 code. Worked out once.
bool cpuHasAvx2() noexcept;

// Whether the wide kernels run: cpuHasAvx2(), unless a test asked for the baseline.
bool useAvx2() noexcept;

// Lets a test run the baseline kernels on a machine that has AVX2, to hold the two against
// each other. Not for use while audio runs on another thread.
void forceBaselineForTesting(bool baselineOnly) noexcept;
}
