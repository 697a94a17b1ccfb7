/*
 * Checks that the wide kernels are used exactly where AVX2 is reported, and that forcing the
 * baseline can be undone.
 */
#include "core/SimdDispatch.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace
{
// The kernel flags the Linux kernel reports for the first processor, or empty off Linux.
std::string cpuFlags()
{
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line))
        if (line.rfind("flags", 0) == 0)
            return line.substr(line.find(':') + 1) + " ";
    return {};
}
}

TEST(SimdDispatch, wideKernelsRunExactlyWhereTheProcessorHasThemAndATestCanTurnThemOff)
{
    const auto flags = cpuFlags();
    if (! flags.empty())
    {
        EXPECT_EQ(simd::cpuHasAvx2(), flags.find(" avx2 ") != std::string::npos);
    }

    EXPECT_EQ(simd::useAvx2(), simd::cpuHasAvx2());
    simd::forceBaselineForTesting(true);
    EXPECT_FALSE(simd::useAvx2());
    // The switch outlives this test, so it has to be turned back for the tests after it.
    simd::forceBaselineForTesting(false);
    EXPECT_EQ(simd::useAvx2(), simd::cpuHasAvx2());
}
