/*
 * Replaces the global allocation operators of the test program to check that a playing processor
 * leaves the heap alone. The operators all end in three helpers, which raise two shared atomic
 * counters only while a thread-local flag is set. The test warms the processor up, tries the
 * counters on one known allocation, then sets the flag around a long run of blocks and expects
 * both to stay at zero.
 */
#include "processor/ProcessorFixtures.h"
#include "processor/VocalFixtures.h"

#include <atomic>
#include <cstdlib>
#include <new>

// Every allocation and release of the whole test program passes through here; only those
// made by the thread that switched counting on are counted.
namespace
{
// One flag per thread, so other threads may allocate during the measured stretch without
// disturbing the counts.
thread_local bool countAllocationsOnThisThread = false;
std::atomic<int> countedAllocations { 0 };
std::atomic<int> countedReleases { 0 };

void* countedAllocate(std::size_t size)
{
    if (countAllocationsOnThisThread)
        ++countedAllocations;
    // malloc(0) may return null, which would be mistaken for exhausted memory, so an empty request
    // asks for one byte.
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* countedAllocateAligned(std::size_t size, std::align_val_t alignment)
{
    if (countAllocationsOnThisThread)
        ++countedAllocations;
    const auto align = static_cast<std::size_t>(alignment);
    // The size is rounded up to a multiple of the alignment, as aligned_alloc traditionally
    // requires: 100 bytes at alignment 64 become (100 + 63) / 64 * 64 = 128.
    if (void* p = std::aligned_alloc(align, (size + align - 1) / align * align))
        return p;
    throw std::bad_alloc();
}

void countedRelease(void* p) noexcept
{
    // Deleting null releases nothing and is not counted.
    if (p != nullptr && countAllocationsOnThisThread)
        ++countedReleases;
    // free takes memory from malloc and aligned_alloc alike, so one helper serves every form of
    // delete.
    std::free(p);
}
} // namespace

void* operator new(std::size_t size) { return countedAllocate(size); }
void* operator new[](std::size_t size) { return countedAllocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    // An exception leaving a noexcept function would end the program, so failure becomes the null
    // that nothrow callers test for.
    try { return countedAllocate(size); } catch (...) { return nullptr; }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAllocate(size); } catch (...) { return nullptr; }
}
void* operator new(std::size_t size, std::align_val_t a) { return countedAllocateAligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return countedAllocateAligned(size, a); }
#if ! defined(__cpp_sized_deallocation)
// Without sized deallocation the sized forms are left undeclared; these replace them all the same.
void operator delete(void* p, std::size_t) noexcept;
void operator delete[](void* p, std::size_t) noexcept;
void operator delete(void* p, std::size_t, std::align_val_t) noexcept;
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept;
#endif
void operator delete(void* p) noexcept { countedRelease(p); }
void operator delete[](void* p) noexcept { countedRelease(p); }
void operator delete(void* p, std::size_t) noexcept { countedRelease(p); }
void operator delete[](void* p, std::size_t) noexcept { countedRelease(p); }
void operator delete(void* p, std::align_val_t) noexcept { countedRelease(p); }
void operator delete[](void* p, std::align_val_t) noexcept { countedRelease(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { countedRelease(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { countedRelease(p); }

using namespace zarvik::test;

TEST(AudioCallbackAllocation, aFullBeatWithVocalsPlaysWithoutAllocating)
{
    resetProcessWideStores();
    ZarvikTrelmProcessor processor; // the default song, arranged in full
    processor.prepareToPlay(44100.0, 512);
    auto& bank = processor.getVocalBank();
    for (double offset : { 0.0, 1.0 })
    {
        const int lane = processor.addVocalLane();
        bank.setTake(lane, constantVocalTake(44100 * 8, 0.2f), 44100.0, offset);
    }
    processor.setPlaying(true);

    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    midi.ensureSize(16384); // hosts hand the plug-in a MIDI buffer with room in it
    countedAllocations = 0;
    countedReleases = 0;
    for (int block = 0; block < 20; ++block)
        processor.processBlock(buffer, midi);

    // The counter itself sees an allocation made while it listens.
    countAllocationsOnThisThread = true;
    delete new int(3);
    // Switched off before the assertions, since the test framework may allocate for itself.
    countAllocationsOnThisThread = false;
    ASSERT_EQ(countedAllocations.load(), 1);
    ASSERT_EQ(countedReleases.load(), 1);

    countedAllocations = 0;
    countedReleases = 0;
    int midiEvents = 0;
    float peak = 0.0f;
    countAllocationsOnThisThread = true;
    // 800 blocks of 512 samples at 44100 Hz last about 9.3 seconds, longer than either 8-second
    // take.
    for (int block = 0; block < 800; ++block)
    {
        processor.processBlock(buffer, midi);
        midiEvents += midi.getNumEvents();
        peak = std::max(peak, buffer.getMagnitude(0, 0, 512));
    }
    countAllocationsOnThisThread = false;

    EXPECT_EQ(countedAllocations.load(), 0);
    EXPECT_EQ(countedReleases.load(), 0);
    // A processor that played nothing could pass the zero counts trivially, so both MIDI and sound
    // must have come out.
    EXPECT_GT(midiEvents, 0) << "the beat played";
    EXPECT_GT(peak, 0.0f);
}
