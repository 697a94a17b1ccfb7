// Built alone with AddressSanitizer: truncated and byte-corrupted copies of a built-in
// font must load as null or play without touching memory outside their data.
#include "sound/SoundFontSynth.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace
{
std::vector<std::uint8_t> builtFont(const char* name)
{
    std::ifstream in(std::string(ZARVIK_BUILT_FONTS_DIR) + "/" + name, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// Loads the bytes and, when they load, plays every preset across the keyboard.
bool loadAndPlay(const std::vector<std::uint8_t>& bytes)
{
    MemorySoundFontStream stream(bytes.data(), bytes.size());
    auto synth = SoundFontSynth::load(stream);
    if (synth == nullptr)
        return false;
    synth->setOutput(SoundFontSynth::stereoInterleaved, 44100.0f, 0.0f);
    synth->setMaxVoices(32);
    std::vector<float> out(2 * 1024);
    for (int p = 0; p < synth->presetCount(); ++p)
        for (int key : { 0, 36, 60, 84, 127 })
            synth->noteOn(p, key, key == 60 ? 0.2f : 1.0f);
    for (int block = 0; block < 8; ++block)
        synth->render(out.data(), 1024);
    for (int p = 0; p < synth->presetCount(); ++p)
        synth->noteOff(p, 60);
    synth->render(out.data(), 1024);
    return true;
}

// The hydra lies at the end of the file; that is where a wrong byte changes the most.
std::size_t corruptionPosition(std::mt19937& random, std::size_t size)
{
    const std::size_t hydraGuess = std::min<std::size_t>(size, 8192);
    return random() % 2 == 0 ? size - 1 - random() % hydraGuess : random() % size;
}
} // namespace

TEST(SoundFontCorruption, TruncatedCopiesOfABuiltInFontLoadAsNullOrPlaySafely)
{
    const auto bytes = builtFont("kalimba.sf2");
    ASSERT_GT(bytes.size(), 1000u);
    ASSERT_TRUE(loadAndPlay(bytes));
    for (int i = 0; i < 400; ++i)
    {
        const auto length = bytes.size() * static_cast<std::size_t>(i) / 400 + static_cast<std::size_t>(i % 7);
        loadAndPlay({ bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(std::min(length, bytes.size() - 1)) });
    }
}

TEST(SoundFontCorruption, ByteCorruptedCopiesOfBuiltInFontsLoadAsNullOrPlaySafely)
{
    for (const char* name : { "kalimba.sf2", "fifths-lead.sf2" })
    {
        const auto bytes = builtFont(name);
        ASSERT_GT(bytes.size(), 1000u) << name;
        std::mt19937 random(20240611u);
        for (int copy = 0; copy < 300; ++copy)
        {
            auto corrupted = bytes;
            const int changes = 1 + copy % 16;
            for (int c = 0; c < changes; ++c)
                corrupted[corruptionPosition(random, corrupted.size())] = static_cast<std::uint8_t>(random());
            loadAndPlay(corrupted);
        }
    }
}

int main(int argc, char** argv)
{
    // Like every test process, this one runs in a fresh home folder of its own.
    char home[] = "/tmp/zarvik-test-home-XXXXXX";
    if (::mkdtemp(home) == nullptr)
        return 1;
    ::setenv("HOME", home, 1);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return result;
}
