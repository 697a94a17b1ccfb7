#include "sound/SongRender.h"

#include "beat/BeatDump.h"
#include "sound/RenderFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>

// The C allocator, wrapped for this test binary: while a thread has its flag set, every
// allocation and free on that thread is counted. operator new and JUCE's heap blocks both
// end up here.
extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_calloc(size_t, size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void __libc_free(void*);
extern "C" void* __libc_memalign(size_t, size_t);

namespace
{
thread_local bool countingAllocations = false;
std::atomic<long> allocationCount { 0 };

void countOne() noexcept
{
    if (countingAllocations)
        allocationCount.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

extern "C" void* malloc(size_t size)
{
    countOne();
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size)
{
    countOne();
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* p, size_t size)
{
    countOne();
    return __libc_realloc(p, size);
}

extern "C" void free(void* p)
{
    if (p != nullptr)
        countOne();
    __libc_free(p);
}

extern "C" void* aligned_alloc(size_t alignment, size_t size)
{
    countOne();
    return __libc_memalign(alignment, size);
}

extern "C" int posix_memalign(void** out, size_t alignment, size_t size)
{
    countOne();
    *out = __libc_memalign(alignment, size);
    return *out == nullptr ? 12 : 0;
}

extern "C" void* memalign(size_t alignment, size_t size)
{
    countOne();
    return __libc_memalign(alignment, size);
}

namespace
{
using namespace zarvik::test;

class RendererAllocation : public RendererTest
{
};

TEST_F(RendererAllocation, PlayingAFullBeatLiveNeverAllocatesOrFreesInsideABlock)
{
    const auto song = composeRequest({ "trap", "dark", "", 5 });
    SongRender render(song, "dark", 44100.0);
    auto& renderer = render.renderer();
    renderer.loadKitSamplesOnDemand = false; // the live path: published kit samples only

    // The counter sees an ordinary allocation.
    allocationCount = 0;
    countingAllocations = true;
    auto probe = std::make_unique<int>(1);
    countingAllocations = false;
    ASSERT_EQ(allocationCount.load(), 1);

    // The beat twice round its loop, block by block as the audio callback plays it, the
    // output buffer made ahead.
    const double bps = song.bpm / 60.0 / 44100.0;
    const auto total = (juce::int64) std::ceil(2 * song.bars * 4.0 / bps);
    juce::AudioBuffer<float> block(2, 512);
    long during = 0;
    double energy = 0.0;
    for (juce::int64 done = 0; done < total; done += 512)
    {
        allocationCount = 0;
        countingAllocations = true;
        renderer.renderBlock(block, song, (double) done * bps, song.bpm, {}, {}, {});
        countingAllocations = false;
        during += allocationCount.load();
        energy += block.getRMSLevel(0, 0, 512);
    }
    EXPECT_EQ(during, 0);
    EXPECT_GT(energy, 1.0);
}
} // namespace
