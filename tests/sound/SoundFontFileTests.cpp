#include "sound/SoundFontFile.h"
#include "sound/TestSoundFontWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace zarvik::test;

namespace
{
// A font whose words take every bit pattern, neighbours far apart, after a short sine.
TestSoundFontWriter everyWordFont()
{
    TestSoundFontWriter w;
    const int sine = w.addSine(100, 4, 1, 2, 44100, 69);
    for (std::uint32_t i = 0; i < 65536; ++i)
        w.pool.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(i * 40503u)));
    const int instrument = w.addInstrument({ { { gen(53, sine) } } });
    w.addPreset("sine", 0, 0, { { { gen(41, instrument) } } });
    return w;
}

// The same file with its lists in another order: the preset data first, the sample data last.
std::vector<std::uint8_t> samplesLast(const std::vector<std::uint8_t>& bytes)
{
    std::vector<std::vector<std::uint8_t>> lists;
    for (std::size_t at = 12; at + 8 <= bytes.size();)
    {
        std::uint32_t size = 0;
        for (std::size_t b = 0; b < 4; ++b)
            size |= static_cast<std::uint32_t>(bytes[at + 4 + b]) << (8 * b);
        lists.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                           bytes.begin() + static_cast<std::ptrdiff_t>(at + 8 + size));
        at += 8 + size;
    }
    std::stable_partition(lists.begin(), lists.end(),
                          [](const std::vector<std::uint8_t>& list) { return std::memcmp(list.data() + 8, "sdta", 4) != 0; });
    std::vector<std::uint8_t> body;
    for (const auto& list : lists)
        body.insert(body.end(), list.begin(), list.end());
    return TestSoundFontWriter::chunk("RIFF", TestSoundFontWriter::withType("sfbk", { body }));
}

// A file that ends at `cut` although its length was taken as the whole, as when it is cut
// short while being read.
class CutShortStream final : public SoundFontStream
{
public:
    CutShortStream(const std::vector<std::uint8_t>& bytes, std::size_t endsAt)
        : whole(bytes.data(), bytes.size()), cut(endsAt), size(bytes.size())
    {
    }

    bool read(void* destination, std::size_t bytes) override
    {
        if (size - whole.bytesLeft() + bytes > cut)
            return false;
        return whole.read(destination, bytes);
    }
    bool skip(std::size_t bytes) override { return whole.skip(bytes); }
    std::uint64_t bytesLeft() const override { return whole.bytesLeft(); }

private:
    MemorySoundFontStream whole;
    std::size_t cut, size;
};
} // namespace

// The pool grows uncleared and the file's words are read into it: a font holds exactly its
// file's words in either order of lists, and a read that stops inside them gives no font.
TEST(SoundFontFile, ThePoolHoldsExactlyTheFilesWordsOrThereIsNoFont)
{
    const auto w = everyWordFont();
    for (const auto& bytes : { w.bytes(), samplesLast(w.bytes()) })
    {
        MemorySoundFontStream stream(bytes.data(), bytes.size());
        const auto font = loadSoundFontData(stream);
        ASSERT_NE(font, nullptr);
        ASSERT_EQ(font->samples->size(), w.pool.size());
        EXPECT_TRUE(std::equal(w.pool.begin(), w.pool.end(), font->samples->begin()));
    }

    const auto bytes = samplesLast(w.bytes());
    const auto wordsEnd = bytes.size();
    const auto wordsStart = wordsEnd - 2 * w.pool.size();
    for (const auto cut : { wordsStart, wordsStart + 1, wordsStart + 2 * 4096 + 1, wordsEnd - 2, wordsEnd - 1 })
    {
        CutShortStream stream(bytes, cut);
        EXPECT_EQ(loadSoundFontData(stream), nullptr) << cut - wordsStart;
    }
    CutShortStream whole(bytes, wordsEnd);
    EXPECT_NE(loadSoundFontData(whole), nullptr);
}
