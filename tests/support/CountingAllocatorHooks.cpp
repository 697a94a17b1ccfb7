#include "support/CountingAllocator.h"

#include <sanitizer/allocator_interface.h>

// Under the sanitizers, whose runtime owns the allocator, its hooks see every allocation and
// free of the process.
namespace
{
void onAllocation(const volatile void*, size_t size) { zarvik::test::countAllocation(size); }

void onFree(const volatile void* p)
{
    if (p != nullptr)
        zarvik::test::countFree();
}

[[maybe_unused]] const int installed = __sanitizer_install_malloc_and_free_hooks(onAllocation, onFree);
} // namespace
