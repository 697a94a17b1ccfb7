#pragma once

#include "core/SimdDispatch.h"

namespace zarvik::test
{
// Runs the baseline kernels while it lives (or, given false, whatever the processor has), to
// hold the wide kernels against them.
struct BaselineKernels
{
    explicit BaselineKernels(bool baselineOnly = true) { simd::forceBaselineForTesting(baselineOnly); }
    ~BaselineKernels() { simd::forceBaselineForTesting(false); }
    BaselineKernels(const BaselineKernels&) = delete;
    BaselineKernels& operator=(const BaselineKernels&) = delete;
};
} // namespace zarvik::test
