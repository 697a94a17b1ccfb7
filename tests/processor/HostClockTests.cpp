#include "processor/HostClock.h"

#include <gtest/gtest.h>

#include <cmath>

// Blocks reported by a host at 44.1 kHz, one after another on the same clock: the song follows
// the host's samples while the host's position only rounds, and takes the host's position at
// a jump, a tempo change or where the host has no sample position.
TEST(HostClock, countsTheHostsSamplesBetweenItsReferencePoints)
{
    constexpr double rate = 44100.0;
    const auto beatsAt = [](int64_t sample, double bpm) { return (double) sample * bpm / (60.0 * rate); };
    const auto rounded = [](double beats) { return std::round(beats * 1920.0) / 1920.0; };
    struct Block
    {
        const char* what;
        double hostBeats;
        std::optional<int64_t> sample;
        double bpm, expected;
    };
    const Block blocks[] = {
        { "the start is a reference point", 0.0, 0, 120.0, 0.0 },
        { "a rounded position is counted on", rounded(beatsAt(441, 120.0)), 441, 120.0, beatsAt(441, 120.0) },
        { "and so on", rounded(beatsAt(1500, 120.0)), 1500, 120.0, beatsAt(1500, 120.0) },
        { "a jump is taken as reported", 16.0, 9000, 120.0, 16.0 },
        { "and counted on from there", rounded(16.0 + beatsAt(512, 120.0)), 9512, 120.0, 16.0 + beatsAt(512, 120.0) },
        { "a tempo change is a reference point", 16.25, 10000, 90.0, 16.25 },
        { "counted at the new tempo", rounded(16.25 + beatsAt(300, 90.0)), 10300, 90.0, 16.25 + beatsAt(300, 90.0) },
        { "no sample position: the host's position", 17.001, std::nullopt, 90.0, 17.001 },
        { "which is then the reference", rounded(17.001 + beatsAt(64, 90.0)), 10364, 90.0, rounded(17.001 + beatsAt(64, 90.0)) },
    };
    HostClock clock;
    for (const auto& b : blocks)
        EXPECT_DOUBLE_EQ(clock.positionFor(b.hostBeats, b.sample, b.bpm, rate), b.expected) << b.what;

    clock.reset();
    EXPECT_DOUBLE_EQ(clock.positionFor(rounded(3.0001), 20000, 90.0, rate), rounded(3.0001)) << "after a stop";
}
