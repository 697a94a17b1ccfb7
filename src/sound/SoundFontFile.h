#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// The playable content of a SoundFont 2 file: presets made of regions that point into
// one 16-bit sample pool. Loaded once per font and shared by every synthesiser copy.

// Delay, attack, hold, decay and release in seconds (hold and decay stay in timecents
// while a key scaling applies to them); sustain as a level 0..1.
struct SoundFontEnvelope
{
    float delay = 0.0f;
    float attack = 0.0f;
    float hold = 0.0f;
    float decay = 0.0f;
    float sustain = 0.0f;
    float release = 0.0f;
    float keyToHold = 0.0f;
    float keyToDecay = 0.0f;
};

struct SoundFontRegion
{
    int loopMode = 0; // 0 no loop, 1 loop always, 2 loop until release
    unsigned sampleRate = 0;
    std::uint8_t loKey = 0, hiKey = 127, loVel = 0, hiVel = 127;
    unsigned group = 0;
    // Positions in the sample pool, validated at load: offset < end <= pool size and,
    // when the loop is kept, loopStart < loopEnd < end.
    unsigned offset = 0, end = 0, loopStart = 0, loopEnd = 0;
    int transpose = 0;
    int tune = 0;
    int pitchKeycenter = -1;
    int pitchKeytrack = 100;
    float attenuation = 0.0f;
    float pan = 0.0f;
    SoundFontEnvelope ampEnv, modEnv;
    int initialFilterQ = 0;
    int initialFilterFc = 13500;
    int modEnvToPitch = 0, modEnvToFilterFc = 0, modLfoToFilterFc = 0, modLfoToGain = 0;
    float delayModLfo = 0.0f;
    int freqModLfo = 0, modLfoToPitch = 0;
    float delayVibLfo = 0.0f;
    int freqVibLfo = 0, vibLfoToPitch = 0;

    bool routesToFilter() const { return modEnvToFilterFc != 0 || modLfoToFilterFc != 0; }
    bool routesToPitch() const { return modEnvToPitch != 0 || modLfoToPitch != 0 || vibLfoToPitch != 0; }
};

struct SoundFontPreset
{
    std::string name;
    int presetNumber = 0;
    int bank = 0;
    std::vector<SoundFontRegion> regions;
};

// Leaves the words as they are when the pool grows, since every word is read from the file
// straight after: clearing tens of megabytes first would only be written over.
template <typename Word>
struct UnclearedAllocator : std::allocator<Word>
{
    template <typename Other>
    struct rebind
    {
        using other = UnclearedAllocator<Other>;
    };

    UnclearedAllocator() = default;
    template <typename Other>
    UnclearedAllocator(const UnclearedAllocator<Other>&) noexcept
    {
    }

    template <typename Item>
    void construct(Item* item) noexcept(std::is_nothrow_default_constructible_v<Item>)
    {
        ::new (static_cast<void*>(item)) Item;
    }
    template <typename Item, typename... Args>
    void construct(Item* item, Args&&... args)
    {
        ::new (static_cast<void*>(item)) Item(std::forward<Args>(args)...);
    }
};

using SoundFontPool = std::vector<std::int16_t, UnclearedAllocator<std::int16_t>>;

struct SoundFontData
{
    std::vector<SoundFontPreset> presets; // sorted by bank, then preset number, then file order
    // The words as stored (full scale 32767). Fonts whose sample data are the same word for
    // word may hold one pool between them.
    std::shared_ptr<const SoundFontPool> samples;
};

// A stored word as a level, full scale 32767: the same float as float(word) / 32767.0f for
// every word, through a multiplication in double instead of a division.
inline float soundFontWordLevel(std::int16_t word) noexcept
{
    return static_cast<float>(static_cast<double>(word) * (1.0 / 32767.0));
}

// Where the bytes come from: a read of n bytes and a forward skip of n bytes. bytesLeft
// bounds what a chunk header may claim, so a corrupted size never allocates beyond the file.
class SoundFontStream
{
public:
    virtual ~SoundFontStream() = default;
    virtual bool read(void* destination, std::size_t bytes) = 0;
    virtual bool skip(std::size_t bytes) = 0;
    virtual std::uint64_t bytesLeft() const = 0;
};

class MemorySoundFontStream final : public SoundFontStream
{
public:
    MemorySoundFontStream(const void* data, std::size_t size);
    bool read(void* destination, std::size_t bytes) override;
    bool skip(std::size_t bytes) override;
    std::uint64_t bytesLeft() const override { return size - position; }

private:
    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t position = 0;
};

// Null when the stream is not a SoundFont 2 file, lacks a required chunk or ends early.
std::shared_ptr<const SoundFontData> loadSoundFontData(SoundFontStream& stream);
