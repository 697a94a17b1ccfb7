#include "MelodyTestBeats.h"

#include "beat/StyleProfileBuilder.h"

#include <cstdint>

using namespace zarvik::test;

namespace
{
void mixIntoFingerprint(uint64_t& h, int64_t v)
{
    for (int i = 0; i < 8; ++i)
    {
        h ^= static_cast<uint64_t>((v >> (8 * i)) & 0xFF);
        h *= 1099511628211ull;
    }
}

void mixNoteIntoFingerprint(uint64_t& h, const Note& n)
{
    mixIntoFingerprint(h, n.start);
    mixIntoFingerprint(h, n.dur);
    mixIntoFingerprint(h, n.pitch);
    mixIntoFingerprint(h, n.vel);
    mixIntoFingerprint(h, n.ch);
    mixIntoFingerprint(h, static_cast<int64_t>(n.gain * 1000000.0f));
    mixIntoFingerprint(h, static_cast<int64_t>(n.patchId.hashCode64()));
}

// Every note of every layer and of the lane, seed after seed.
uint64_t modeZeroMelodyFingerprint(const char* genre)
{
    uint64_t h = 1469598103934665603ull;
    for (int seed = 1; seed <= 16; ++seed)
    {
        resetMelodyStores();
        const auto beat = composeMelody(buildStyleProfile(genre, "", "", seed, ChartClimate {}));
        for (const auto& l : beat.melodyLayers)
        {
            mixIntoFingerprint(h, static_cast<int64_t>(l.notes.size()));
            for (const auto& n : l.notes)
                mixNoteIntoFingerprint(h, n);
        }
        for (const auto& n : beat.track(TrackId::Melody).notes)
            mixNoteIntoFingerprint(h, n);
        mixIntoFingerprint(h, static_cast<int64_t>(beat.styleSummary.hashCode64()));
    }
    return h;
}
} // namespace

// Before an editor exists the engine mode is 0 and the performer genres keep the layer
// composer's melody note for note; these prints were taken before performers existed.
TEST(MelodyEngineModeZero, performerGenresKeepTheComposedMelody)
{
    struct Case
    {
        const char* genre;
        uint64_t fingerprint;
    };
    const Case cases[] = {
        { "trap", 14693877896905875627ull },
        { "boombap", 11665115636126309614ull },
        { "rnb", 2926988453882388972ull },
        { "hiphop", 5837881087870247971ull },
        { "ukdrill", 1058307889408234885ull },
        { "pop", 5768693283018640566ull },
    };
    for (const auto& c : cases)
        EXPECT_EQ(modeZeroMelodyFingerprint(c.genre), c.fingerprint) << c.genre;
}
