/*
 * Chooses between wide and baseline kernels. useAvx2 combines a processor check made once with an
 * atomic flag that can force the baseline at any time.
 */
#include "SimdDispatch.h"

#include <atomic>

#if defined(_MSC_VER) && !defined(__clang__)
 #include <immintrin.h>
 #include <intrin.h>
#endif

namespace simd
{
namespace
{
bool detectAvx2() noexcept
{
#if defined(__GNUC__) || defined(__clang__)
    // The compiler's own check also asks whether the operating system saves the wide registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#elif defined(_MSC_VER)
    int info[4] {};
    __cpuid(info, 0);
    // Leaf 7, queried below, exists only if the highest supported leaf is at least 7.
    if (info[0] < 7)
        return false;
    __cpuid(info, 1);
    // The order matters: _xgetbv may run only once bit 27 shows that the operating system has
    // enabled it.
    const bool osSavesWideRegisters = (info[2] & (1 << 27)) != 0 && (info[2] & (1 << 28)) != 0
                                      && (_xgetbv(0) & 6) == 6;
    __cpuidex(info, 7, 0);
    return osSavesWideRegisters && (info[1] & (1 << 5)) != 0;
#else
    return false;
#endif
}

std::atomic<bool> baselineForced { false };
}

bool cpuHasAvx2() noexcept
{
    static const bool has = detectAvx2();
    return has;
}

bool useAvx2() noexcept
{
    return cpuHasAvx2() && ! baselineForced.load(std::memory_order_relaxed);
}

void forceBaselineForTesting(bool baselineOnly) noexcept
{
    baselineForced.store(baselineOnly, std::memory_order_relaxed);
}
}
