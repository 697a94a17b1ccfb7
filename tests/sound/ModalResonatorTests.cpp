/*
 * Strikes modal resonators and feeds mode banks, then judges the sound loosely (silence, level per
 * frequency, finite values) and the arithmetic exactly. The exact tests run two equal instances,
 * or the same recipe twice, and compare the bits of each sample: calls per sample against blocks,
 * and the wide kernels against the baseline ones. Both sides must get the same strikes and
 * settings at the same sample, so changes are made only between blocks.
 */
#include "sound/ModalResonator.h"

#include "core/SimdDispatch.h"
#include "support/BaselineKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace
{
// Despite the name nothing is struck here: the resonator comes back tuned but silent, and a test
// that wants sound calls strike() itself.
ModalResonator struckAt(float hz, float structure)
{
    ModalResonator r;
    r.reset(44100.0f);
    r.setFrequency(hz);
    r.setAccent(0.8f);
    r.setStructure(structure);
    r.setBrightness(0.5f);
    r.setDamping(0.4f);
    return r;
}

double energy(ModalResonator& r, int samples)
{
    double sum = 0.0;
    for (int i = 0; i < samples; ++i)
    {
        const double x = r.process();
        sum += x * x;
    }
    return sum;
}

TEST(ModalResonator, WithoutAStrikeItStaysSilent)
{
    auto r = struckAt(440.0f, 0.26f);
    EXPECT_EQ(energy(r, 4410), 0.0);
}

TEST(ModalResonator, AStrikeRingsAndIsConsumedByOneSample)
{
    auto r = struckAt(440.0f, 0.26f);
    r.strike();
    float peak = 0.0f;
    for (int i = 0; i < 4410; ++i)
        peak = std::max(peak, std::abs(r.process()));
    EXPECT_GT(peak, 0.001f);

    // Two resonators struck once each stay identical: a strike adds exactly one impulse.
    auto once = struckAt(440.0f, 0.26f), again = struckAt(440.0f, 0.26f);
    once.strike();
    again.strike();
    for (int i = 0; i < 2000; ++i)
        ASSERT_EQ(once.process(), again.process());
    // Both are 2000 samples into the same ring, so a difference from here on can only come from
    // this extra strike.
    again.strike();
    float difference = 0.0f;
    for (int i = 0; i < 2000; ++i)
        difference = std::max(difference, std::abs(once.process() - again.process()));
    EXPECT_GT(difference, 0.0001f); // a second strike during the ring adds to it
}

// The level of one frequency in a signal (Goertzel).
double levelAt(const std::vector<float>& x, double hz)
{
    // Radians per sample, about 0.0627 for 440 Hz. The rate is fixed at 44100, so the signal must
    // come from a resonator reset to that rate, as in struckAt().
    const double w = 2.0 * 3.141592653589793 * hz / 44100.0;
    double s1 = 0.0, s2 = 0.0;
    for (float v : x)
    {
        const double s0 = v + 2.0 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return std::sqrt(s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2);
}

TEST(ModalResonator, WoodRingsOnHarmonicsOfItsFundamental)
{
    for (float hz : { 220.0f, 440.0f })
    {
        auto r = struckAt(hz, 0.26f);
        r.strike();
        // Half a second, in which every probed frequency completes whole cycles (330 Hz makes
        // 165), so a steady harmonic would not leak into the levels measured between harmonics.
        std::vector<float> ring(22050);
        for (auto& x : ring)
            x = r.process();
        const double fundamental = levelAt(ring, hz);
        for (double between : { 0.5, 1.5, 2.5 })
            EXPECT_GT(fundamental, 10.0 * levelAt(ring, between * hz)) << hz << " x " << between;
        EXPECT_GT(levelAt(ring, 2.0 * hz), 10.0 * levelAt(ring, 1.5 * hz)) << hz;
    }
}

// Comparing bits is stricter than comparing floats: 0.0 and -0.0 count as different, and a NaN
// equals only a NaN of the same pattern.
uint32_t bitsOf(float x)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// A voice takes its resonator's samples in blocks, whose modes are summed four samples side
// by side: every sample must be the one a call per sample gives, to the bit.
TEST(ModalResonator, BlocksRingTheSameSamplesAsOneAtATime)
{
    struct Case
    {
        float hz, structure;
        std::vector<int> blocks;
    };
    // Block sizes fall below, on and just past groups of four: 3 is all remainder, 5 is one group
    // and one sample over. None may exceed the 4096 samples of the output buffer below.
    const Case cases[] = {
        { 440.0f, 0.26f, { 1, 2, 3, 4, 5, 8, 13, 4096 } },
        { 97.0f, 0.6f, { 4, 4, 7, 1, 1, 1, 1, 512, 6 } },
        { 0.2f * 44100.0f, 0.95f, { 3, 3, 3, 3, 1024 } },
    };
    for (const auto& c : cases)
    {
        auto single = struckAt(c.hz, c.structure), blocked = struckAt(c.hz, c.structure);
        std::vector<float> out(4096);
        int played = 0;
        for (size_t b = 0; b < c.blocks.size(); ++b)
        {
            // Between blocks the note is struck again or its settings move.
            for (auto* r : { &single, &blocked })
            {
                // Block 0 strikes, block 1 sets the structure to 0.1, block 2 sets the damping to
                // 0.3, block 3 strikes into the ring, and so on. Both resonators change before
                // either renders the block.
                if (b % 3 == 0)
                    r->strike();
                else if (b % 3 == 1)
                    r->setStructure(0.1f * (float) b);
                else
                    r->setDamping(0.2f + 0.05f * (float) b);
            }
            blocked.process(out.data(), c.blocks[b]);
            for (int i = 0; i < c.blocks[b]; ++i, ++played)
                ASSERT_EQ(bitsOf(single.process()), bitsOf(out[(size_t) i]))
                    << c.hz << " Hz, sample " << played;
        }
    }

    // A bank of fewer modes than fill its last register, on a burst, silence and a ramp.
    for (int modes : { 1, 5, 23 })
    {
        ModalBank single, blocked;
        single.init(modes, 44100.0f);
        blocked.init(modes, 44100.0f);
        std::vector<float> signal(3000);
        // The burst steps through thirteenths scaled to -1..1 (sample 0 is -1, sample 1 is -4/6),
        // and the ramp starts with a jump to 0.5 at sample 1500.
        for (size_t i = 0; i < signal.size(); ++i)
            signal[i] = i < 40     ? (float) ((int) (i * 7919 % 13) - 6) / 6.0f
                        : i < 1500 ? 0.0f
                                   : (float) i / 3000.0f;
        std::vector<float> out(signal.size());
        // Sizes run 1, 4, 13, 3, 10, 31 and on, always within 1..37. The position must advance by
        // the old size before the next one is worked out.
        for (size_t from = 0, block = 1; from < signal.size(); from += block, block = block * 3 % 37 + 1)
        {
            const int count = (int) std::min(block, signal.size() - from);
            blocked.process(signal.data() + from, out.data() + from, count);
        }
        for (size_t i = 0; i < signal.size(); ++i)
            ASSERT_EQ(bitsOf(single.process(signal[i])), bitsOf(out[i])) << modes << " modes, sample " << i;
    }
}

TEST(ModalResonator, VeryHighModesAreHeldBelowNyquistAndStayFinite)
{
    // With the fundamental at 8820 Hz, already the third harmonic, 26460 Hz, would lie above the
    // 22050 Hz limit.
    auto r = struckAt(0.2f * 44100.0f, 0.72f);
    r.strike();
    for (int i = 0; i < 4410; ++i)
        ASSERT_TRUE(std::isfinite(r.process()));
}
} // namespace

namespace
{
// A bank's output over a long input in blocks of 1..4096 samples, its settings moving between
// blocks, every sample's bits.
std::vector<uint32_t> ringBank(int modes, float rate, const std::vector<float>& input)
{
    ModalBank bank;
    bank.init(modes, rate);
    std::vector<float> out(input.size());
    size_t from = 0;
    for (int b = 0; from < input.size(); ++b)
    {
        // The shift cycles through 0, 3, 6 and 9 bits to mix long and short blocks: the first five
        // are 2, 124, 31, 5 and 3990 samples. It can shift a size down to 0, so the code below
        // raises it to 1; otherwise the loop would never advance.
        const size_t block = std::min<size_t>((size_t) ((b * 997 + 1) % 4096 + 1) >> (b % 4 * 3), input.size() - from);
        // Frequency is given in cycles per sample, hence the division by the rate. The four
        // settings repeat after 7, 11, 13 and 9 blocks, which share no factor, so a combination
        // returns only after 9009 blocks.
        bank.frequency = (60.0f + 300.0f * (float) (b % 7)) / rate;
        bank.structure = 0.1f * (float) (b % 11);
        bank.brightness = 0.3f + 0.05f * (float) (b % 13);
        bank.damping = 0.2f + 0.07f * (float) (b % 9);
        bank.process(input.data() + from, out.data() + from, (int) std::max<size_t>(block, 1));
        from += std::max<size_t>(block, 1);
    }
    std::vector<uint32_t> bits;
    for (float x : out)
        bits.push_back(bitsOf(x));
    return bits;
}

// A struck resonator taken in blocks, struck again and retuned between them.
std::vector<uint32_t> ringResonator(float rate, float hz)
{
    ModalResonator r;
    r.reset(rate);
    r.setFrequency(hz);
    r.setAccent(0.9f);
    r.setStructure(0.72f);
    r.setBrightness(0.68f);
    r.setDamping(0.36f);
    r.strike();
    std::vector<uint32_t> bits;
    std::vector<float> out(4096);
    for (int b = 0; b < 40; ++b)
    {
        // The sizes begin 1, 15, 6, 8, 4096, so short remainders and long runs follow each other
        // within one ring.
        const int block = b % 5 == 4 ? 4096 : b % 5 == 3 ? 8 : (b * 37) % 23 + 1;
        if (b % 9 == 8)
            r.strike();
        if (b % 13 == 12)
            r.setDamping(0.9f);
        r.process(out.data(), block);
        for (int i = 0; i < block; ++i)
            bits.push_back(bitsOf(out[(size_t) i]));
    }
    return bits;
}
} // namespace

// The 256-bit build must ring every sample to the bit as the baseline does.
TEST(ModalResonator, TheWideBuildRingsTheSameBitsAsTheBaseline)
{
    if (!simd::cpuHasAvx2())
        GTEST_SKIP() << "no AVX2 here";
    // Music-like notes, silence, bursts and denormal dust.
    std::vector<float> input(60000);
    // Each kind of signal lasts 6000 samples and comes round twice. The values in the fourth part
    // lie below the smallest normal float, about 1.2e-38, so a build that flushed them to zero
    // would show.
    for (size_t i = 0; i < input.size(); ++i)
    {
        const double t = (double) i / 44100.0;
        const size_t part = i / 6000 % 5;
        input[i] = part == 0   ? (float) (0.5 * std::sin(2400.0 * t) * std::exp(-8.0 * std::fmod(t, 0.25)))
                   : part == 1 ? 0.0f
                   : part == 2 ? (i % 700 < 12 ? (float) ((int) (i * 7919 % 13) - 6) / 6.0f : 0.0f)
                   : part == 3 ? (i % 2 == 0 ? 1.0e-40f : -3.0e-39f)
                               : (float) (0.3 * std::sin(90.0 * t) + 0.2 * std::sin(5100.0 * t));
    }
    struct Case
    {
        const char* what;
        std::function<std::vector<uint32_t>()> run;
    };
    // A 256-bit register holds eight floats: 24 and 16 modes fill whole registers, while 23, 9 and
    // 5 leave one partly filled.
    const Case cases[] = {
        { "24 modes at 44.1 kHz", [&] { return ringBank(24, 44100.0f, input); } },
        { "24 modes at 22.05 kHz", [&] { return ringBank(24, 22050.0f, input); } },
        { "24 modes at 96 kHz", [&] { return ringBank(24, 96000.0f, input); } },
        { "23 modes", [&] { return ringBank(23, 48000.0f, input); } },
        { "16 modes", [&] { return ringBank(16, 44100.0f, input); } },
        { "9 modes", [&] { return ringBank(9, 44100.0f, input); } },
        { "5 modes", [&] { return ringBank(5, 44100.0f, input); } },
        { "struck at 44.1 kHz", [] { return ringResonator(44100.0f, 523.0f); } },
        { "struck high at 48 kHz", [] { return ringResonator(48000.0f, 9000.0f); } },
        { "struck low at 192 kHz", [] { return ringResonator(192000.0f, 31.0f); } },
    };
    for (const auto& c : cases)
    {
        const auto wide = c.run();
        std::vector<uint32_t> baseline;
        {
            // The baseline holds while this object lives. It needs a name, as a temporary would be
            // gone before the run, and its own scope, so that the next case starts wide again.
            const zarvik::test::BaselineKernels only;
            baseline = c.run();
        }
        ASSERT_EQ(wide.size(), baseline.size()) << c.what;
        for (size_t i = 0; i < wide.size(); ++i)
            ASSERT_EQ(wide[i], baseline[i]) << c.what << ", sample " << i;
    }
}
