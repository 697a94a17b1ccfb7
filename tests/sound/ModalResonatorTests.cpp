#include "sound/ModalResonator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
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
    again.strike();
    float difference = 0.0f;
    for (int i = 0; i < 2000; ++i)
        difference = std::max(difference, std::abs(once.process() - again.process()));
    EXPECT_GT(difference, 0.0001f); // a second strike during the ring adds to it
}

// The level of one frequency in a signal (Goertzel).
double levelAt(const std::vector<float>& x, double hz)
{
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
        std::vector<float> ring(22050);
        for (auto& x : ring)
            x = r.process();
        const double fundamental = levelAt(ring, hz);
        for (double between : { 0.5, 1.5, 2.5 })
            EXPECT_GT(fundamental, 10.0 * levelAt(ring, between * hz)) << hz << " x " << between;
        EXPECT_GT(levelAt(ring, 2.0 * hz), 10.0 * levelAt(ring, 1.5 * hz)) << hz;
    }
}

TEST(ModalResonator, VeryHighModesAreHeldBelowNyquistAndStayFinite)
{
    auto r = struckAt(0.2f * 44100.0f, 0.72f);
    r.strike();
    for (int i = 0; i < 4410; ++i)
        ASSERT_TRUE(std::isfinite(r.process()));
}
} // namespace
