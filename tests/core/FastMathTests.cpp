#include "core/FastMath.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

namespace
{
float floatOf(uint32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

uint32_t bitsOf(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// Clips the inputs in place and expects each value bit for bit as the library's tanhf gives it.
void expectClipMatchesTanh(std::vector<float> in, const char* what)
{
    std::vector<float> expected(in.size());
    for (size_t i = 0; i < in.size(); ++i)
        expected[i] = 2.0f * std::tanh(in[i] * 0.5f);
    fastmath::softClip(in.data(), (int) in.size());
    size_t wrong = 0;
    for (size_t i = 0; i < in.size(); ++i)
        if (bitsOf(in[i]) != bitsOf(expected[i]) && wrong++ < 5)
            ADD_FAILURE() << what << ": value " << i << " gives " << in[i] << ", tanhf " << expected[i];
    EXPECT_EQ(wrong, 0u) << what;
}
} // namespace

TEST(FastMath, softClipGivesTanhfsFloatOverEveryRange)
{
    // A stride through every bit pattern: every exponent of both signs, inf and NaN.
    std::vector<float> strided;
    for (uint64_t bits = 0; bits < (1ull << 32); bits += 4093)
        strided.push_back(floatOf((uint32_t) bits));
    expectClipMatchesTanh(strided, "stride");

    // Every float around each edge of tanhf's and expm1f's cases, both signs, so that the
    // four-wide paths meet each edge on every lane.
    const float edges[] = { 0.0f, 0x1p-54f, 0x1p-25f, 0.34657359f, 1.03972077f, 2.0f, 4.0f, 44.0f };
    for (const float edge : edges)
        for (const float sign : { 1.0f, -1.0f })
        {
            std::vector<float> around;
            const auto middle = (int64_t) bitsOf(edge);
            for (int64_t b = std::max<int64_t>(0, middle - 20000); b < middle + 20000; ++b)
                around.push_back(sign * floatOf((uint32_t) b));
            expectClipMatchesTanh(around, "edge");
            // The same beside a loud value in each run of four.
            for (size_t i = 0; i < around.size(); i += 4)
                around[i] = 3.8f * sign;
            expectClipMatchesTanh(around, "edge beside a loud value");
        }

    // The signal's own range in fine steps, the silence in it and odd block lengths.
    std::vector<float> music;
    for (float x = -3.0f; x < 3.0f; x += 0.0000713f)
        music.push_back(x);
    music.insert(music.begin() + 5, 64, 0.0f);
    music.push_back(std::numeric_limits<float>::denorm_min());
    expectClipMatchesTanh(music, "music");
    for (int length = 0; length < 9; ++length)
        expectClipMatchesTanh(std::vector<float>(music.begin(), music.begin() + length), "short");
}
