/*
 * Defines the C allocation functions for the whole test binary, reporting each call to the
 * counters before passing it on to glibc's own __libc_ entry points. Forwarding to those names
 * rather than to malloc or free keeps the wrappers from calling themselves.
 */
#include "support/CountingAllocator.h"

#include <cstddef>

// The C allocator of the test binary, wrapped.

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);
extern "C" void* __libc_memalign(size_t, size_t);

extern "C" void* malloc(size_t size)
{
    zarvik::test::countAllocation(size);
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size)
{
    zarvik::test::countAllocation(count * size);
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* p, size_t size)
{
    // Counts as one event with the full new size, whether the block grows in place or moves.
    zarvik::test::countAllocation(size);
    return __libc_realloc(p, size);
}

extern "C" void free(void* p)
{
    if (p != nullptr)
        zarvik::test::countFree();
    __libc_free(p);
}

extern "C" void* aligned_alloc(size_t alignment, size_t size)
{
    zarvik::test::countAllocation(size);
    return __libc_memalign(alignment, size);
}

extern "C" int posix_memalign(void** out, size_t alignment, size_t size)
{
    zarvik::test::countAllocation(size);
    *out = __libc_memalign(alignment, size);
    // Failure is told by the return value, not by a null result as with the other functions.
    return *out == nullptr ? 12 : 0;
}

extern "C" void* memalign(size_t alignment, size_t size)
{
    zarvik::test::countAllocation(size);
    return __libc_memalign(alignment, size);
}
