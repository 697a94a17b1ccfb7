#pragma once

#include <cstdint>

// The one random generator of all composition code. Every draw is defined on
// integers, so a seed gives the same stream on every machine and build type.
class Lcg48
{
public:
    static constexpr uint64_t multiplier = 25214903917ull;
    static constexpr uint64_t increment = 11ull;
    static constexpr uint64_t mask = (1ull << 48) - 1ull;
    static constexpr float maxFloat = 0.9999999f;

    explicit Lcg48(uint64_t seed = 0) noexcept : state(seed & mask) {}

    // Advances the state and returns its upper 32 bits.
    uint32_t next32() noexcept
    {
        state = (state * multiplier + increment) & mask;
        return static_cast<uint32_t>(state >> 16);
    }

    // Uniform in [0, 1): the upper 32 bits scaled by 2^-32, capped below one so that
    // "x * n" style uses never reach n. Scaling by a power of two is exact, so the one
    // rounding to float is the same on every platform.
    float nextFloat() noexcept
    {
        const float u = static_cast<float>(static_cast<double>(next32()) * (1.0 / 4294967296.0));
        return u < maxFloat ? u : maxFloat;
    }

    // Uniform integer in [0, n) for n > 0; 0 for n <= 0 (one draw is still taken).
    int nextInt(int n) noexcept
    {
        const uint64_t top = next32();
        if (n <= 0)
            return 0;
        return static_cast<int>((top * static_cast<uint64_t>(n)) >> 32);
    }

    // Bit 30 of the upper 32 bits (bit 46 of the state).
    bool nextCoin() noexcept { return ((next32() >> 30) & 1u) != 0; }

    uint64_t getState() const noexcept { return state; }
    void setState(uint64_t s) noexcept { state = s & mask; }

private:
    uint64_t state;
};
