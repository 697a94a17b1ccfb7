#include "core/Lcg48.h"

#include <gtest/gtest.h>

#include <vector>

// Expected values worked out from state' = (state * 25214903917 + 11) mod 2^48, u = state' >> 16.
TEST(Lcg48, drawsFollowTheLinearCongruentialFormula)
{
    struct Case
    {
        uint64_t seed;
        std::vector<uint32_t> upper;
    };
    const std::vector<Case> cases = {
        { 0, { 0u, 4232237u, 178803790u, 758674372u } },
        { 1, { 384748u, 3143714957u, 3745583449u, 1612966641u } },
        { 42, { 16159453u, 3013487599u, 3954661394u } },
    };
    for (const auto& c : cases)
    {
        Lcg48 rng(c.seed);
        for (auto expected : c.upper)
            EXPECT_EQ(rng.next32(), expected) << "seed " << c.seed;
    }
}

TEST(Lcg48, integerFloatAndCoinDrawsShareOneStream)
{
    Lcg48 ints(42), floats(42), coins(42);
    const int expectedInts[] = { 0, 7, 9 };            // (u * 10) >> 32
    const double expectedFloats[] = { 0.0037624158430844545, 0.7016322573181242, 0.9207663577981293 };
    const bool expectedCoins[] = { false, false, true }; // bit 30 of u
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(ints.nextInt(10), expectedInts[i]);
        EXPECT_FLOAT_EQ(floats.nextFloat(), (float) expectedFloats[i]);
        EXPECT_EQ(coins.nextCoin(), expectedCoins[i]);
    }
    EXPECT_EQ(ints.getState(), floats.getState());
}

TEST(Lcg48, floatDrawStaysBelowOneAndStateStaysIn48Bits)
{
    // A state whose next upper word is 0xFFFFFFFF would give exactly 1.0f without the cap.
    Lcg48 rng(0);
    const uint64_t target = (0xFFFFFFFFull << 16) | 0xFFFFull;
    // Solve backwards: state such that (state * a + c) mod 2^48 == target.
    // a is odd, so it has an inverse mod 2^48.
    uint64_t inverse = 1;
    for (int i = 0; i < 48; ++i)
        inverse = (inverse * (2 - Lcg48::multiplier * inverse)) & Lcg48::mask;
    rng.setState(((target - Lcg48::increment) * inverse) & Lcg48::mask);
    const float f = rng.nextFloat();
    EXPECT_LT(f, 1.0f);
    EXPECT_FLOAT_EQ(f, 0.9999999f);
    EXPECT_EQ(rng.getState(), target);
    EXPECT_LE(rng.getState(), Lcg48::mask);
}
