#pragma once

#include <array>
#include <cstdint>

// The note-ons of the block being written, one entry per key (channel and pitch). Two parts
// may play the same key on the same sample (a long pad and a short pizzicato): a receiver
// would end the first at the second's note-on, so the pad became a note of no length. The
// second is merged into the first instead, which then lasts as long as the longer of them.
// Fixed in size and reset by a block counter: the audio thread never allocates or clears it.
class BlockNoteStarts
{
public:
    void nextBlock() noexcept { ++block; }

    // The end (in samples from the block's start) of the note that started on this key at
    // this sample in this block, or -1 when none did.
    int endOf(int channel, int pitch, int sample) const noexcept
    {
        const auto& e = entries[index(channel, pitch)];
        return e.block == block && e.start == sample ? e.end : -1;
    }
    void note(int channel, int pitch, int sample, int end) noexcept
    {
        entries[index(channel, pitch)] = { block, sample, end };
    }

private:
    static size_t index(int channel, int pitch) noexcept
    {
        return (size_t) ((channel - 1) & 15) * 128 + (size_t) (pitch & 127);
    }
    struct Entry
    {
        uint32_t block = 0;
        int32_t start = -1;
        int32_t end = -1;
    };
    std::array<Entry, 16 * 128> entries {};
    uint32_t block = 1;
};
