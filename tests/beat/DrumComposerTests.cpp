/*
 * Checks the composed drum lanes by turning note times back into sixteenth steps and comparing
 * these with expected rows. The DrumComposer tests mostly run the whole drum pass through
 * drumsOnly, while the hat tests call composeHatLayers directly with a fixed random seed. Profiles
 * are adjusted before composing, to select a variant or to silence layers that would blur the
 * result. Lanes hold all notes of a drum, and the matching track parts split them by role, so both
 * views are examined. Humanising and the syncing of parts to their lane are tested separately on a
 * hand-made lane.
 */
#include "BeatFixtures.h"

#include "beat/DrumComposer.h"
#include "beat/HatPercLayers.h"

#include <gtest/gtest.h>

#include <set>

using namespace zarvik::test;

namespace
{
// Rounding to the nearest step removes small timing shifts, so humanised notes can be compared
// with exact rows.
std::vector<int> stepsOf(const std::vector<Note>& notes)
{
    std::vector<int> steps;
    for (const auto& n : notes)
        steps.push_back(nearestStep(n.start));
    return steps;
}

// Repeats a row until the bars are full. A two-bar row over eight bars gives four cycles offset by
// 0, 32, 64 and 96 steps; a cycle that doesn't fit completely is left out by the integer division.
std::vector<int> tiled(std::initializer_list<int> cycleSteps, int cycleBars, int bars)
{
    std::vector<int> steps;
    for (int c = 0; c < bars / cycleBars; ++c)
        for (const int s : cycleSteps)
            steps.push_back(c * cycleBars * 16 + s);
    return steps;
}

// The generator is seeded from the profile, so equal profiles give equal drums and a test can vary
// one field at a time.
Beat drumsOnly(const StyleProfile& profile)
{
    auto beat = beatForProfile(profile);
    Lcg48 rng(profile.seed);
    BeatComposer::composeDrums(beat, profile, rng);
    return beat;
}
} // namespace

TEST(DrumComposer, trapKickPlaysItsTwoBarRowOverEightBars)
{
    auto profile = profileWithDrumVariant("trap", 0);
    const auto beat = drumsOnly(profile);
    const auto& kicks = beat.track(TrackId::Kick).notes;
    // Six kicks per two-bar cycle times four cycles make 24. This is an assertion that stops the
    // test, because the step comparison would say little with the wrong count.
    ASSERT_EQ(kicks.size(), 24u);
    std::vector<int> steps;
    for (const auto& n : kicks)
    {
        EXPECT_EQ(n.dur, 720);
        EXPECT_EQ(n.pitch, 36);
        EXPECT_EQ(n.patchId, "kick");
        // Humanising may move the velocity, so it is checked within 3 of 100, while length, pitch
        // and patch must be exact.
        EXPECT_NEAR(n.vel, 100, 3);
        steps.push_back(nearestStep(n.start));
    }
    EXPECT_EQ(steps, tiled({ 0, 10, 14, 16, 23, 28 }, 2, 8));
}

TEST(DrumComposer, genreFamiliesPlaceTheirKicksAndBackbeats)
{
    struct Case
    {
        const char* genre;
        int variant;
        std::vector<int> kickSteps;  // first two bars
        std::vector<int> snareSteps; // backbeat part, first two bars
    };
    // Order matters, since the vectors are compared as stored. Jersey's 0, 16, 4, 20 shows each
    // step laid through the bars before the next step begins, whereas the two-bar rows run
    // straight through. For the unknown genre, variant 5 gives 5 mod 4 = 1 and so the {4, 11}
    // backbeat, and variant 11 gives 3 and so {3, 12}.
    const Case cases[] = {
        { "phonk", 0, { 0, 10, 14 }, { 8, 24 } },
        { "drill", 0, { 0, 10, 16, 22 }, { 8, 25 } },
        { "drill", 1, { 0, 7, 16, 26 }, { 8, 24, 30 } },
        // Boom-bap ghosts ride on the backbeat part, after its snares.
        { "boombap", 1, { 0, 6, 10, 16, 22, 26 }, { 4, 11, 20, 27, 3, 11, 19, 27 } },
        { "house", 2, { 0, 4, 7, 8, 12, 16, 20, 23, 24, 28 }, { 4, 12, 14, 20, 28, 30 } },
        // The one-bar backbeat rows {4, 11} and {3, 12} put one clap a sixteenth early.
        { "edm", 1, { 0, 4, 8, 10, 12, 16, 20, 24, 26, 28 }, { 4, 11, 20, 27 } },
        { "house", 3, { 0, 4, 8, 12, 16, 20, 24, 28 }, { 3, 12, 19, 28 } },
        { "jersey", 0, { 0, 16, 4, 20, 8, 24, 11, 27, 14, 30 }, { 4, 12, 20, 28, 7, 15, 23, 31 } },
        // An unknown genre: row 11 of the shared kick table, one-bar backbeat of row 11 mod 4.
        { "zydeco", 11, { 0, 6, 10, 16, 22, 27 }, { 3, 12, 19, 28 } },
        { "zydeco", 5, { 0, 16, 4, 20, 8, 24, 12, 28 }, { 4, 11, 20, 27 } },
    };
    for (const auto& c : cases)
    {
        const auto beat = drumsOnly(profileWithDrumVariant(c.genre, c.variant));
        std::vector<int> kicks, snares;
        for (const auto& n : beat.track(TrackId::Kick).notes)
            if (nearestStep(n.start) < 32)
                kicks.push_back(nearestStep(n.start));
        // The backbeat is the first snare part. Reading the whole lane instead would mix in the
        // clap and rim layers that some genres add.
        for (const auto& n : beat.trackParts(TrackId::Snare).front().notes)
            if (nearestStep(n.start) < 32)
                snares.push_back(nearestStep(n.start));
        EXPECT_EQ(kicks, c.kickSteps) << c.genre << " v" << c.variant;
        EXPECT_EQ(snares, c.snareSteps) << c.genre << " v" << c.variant;
    }
}

TEST(DrumComposer, phonkLeavesEverySecondBarWithoutKicks)
{
    for (int v = 0; v < 12; ++v)
    {
        const auto beat = drumsOnly(profileWithDrumVariant("phonk", v));
        // Dividing the step by 16 gives the bar: step 10 is in bar 0 and step 42 in bar 2, both
        // even. Rounding to a step first keeps a downbeat that was nudged slightly early in its
        // own bar.
        for (const auto& n : beat.track(TrackId::Kick).notes)
            EXPECT_EQ(nearestStep(n.start) / 16 % 2, 0) << "v" << v;
    }
}

TEST(DrumComposer, clapFamiliesPutTheClapOnTheBackbeat)
{
    const std::set<juce::String> clapFamilies { "pop", "house", "edm", "ukg", "jersey" };
    for (const char* genre : { "pop", "house", "edm", "ukg", "jersey", "trap", "boombap", "rnb", "funk", "rock", "zydeco" })
    {
        const auto beat = drumsOnly(profileWithDrumVariant(genre, 3));
        const auto& parts = beat.trackParts(TrackId::Snare);
        ASSERT_FALSE(parts.empty()) << genre;
        // In these families the clap itself is the backbeat, so it comes first with pitch 39 and
        // no further snare part is expected. The other genres, including an unknown one, lead with
        // a snare on pitch 38.
        const bool clap = clapFamilies.count(genre) > 0;
        EXPECT_EQ(parts.front().role, clap ? "clap" : "snare") << genre;
        EXPECT_EQ(parts.front().notes.front().pitch, clap ? 39 : 38) << genre;
        if (clap)
        {
            EXPECT_EQ(parts.size(), 1u) << genre;
        }
    }
}

TEST(DrumComposer, layersExistOnlyWhereTheFamilyPlaysThem)
{
    struct Case
    {
        const char* genre;
        float energy;
        std::vector<juce::String> snareRoles;
        std::vector<juce::String> percRoles;
    };
    // Pairs of rows show where energy matters: trap gains its clap between 0.5 and 0.7, and rnb
    // gains its shaker between 0.5 and 0.6. Rock stays with the bare snare even at 0.9. Roles are
    // compared in the order the parts were added.
    const Case cases[] = {
        { "trap", 0.5f, { "snare" }, {} },
        { "trap", 0.7f, { "snare", "clap" }, {} },
        { "drill", 0.7f, { "snare", "rim" }, {} },
        { "gospel", 0.7f, { "snare", "clap", "rim" }, {} },
        { "phonk", 0.7f, { "snare", "clap" }, { "cowbell" } },
        { "amapiano", 0.7f, { "snare", "rim" }, { "shaker", "clave" } },
        { "dancehall", 0.7f, { "snare", "clap" }, { "clave" } },
        { "rnb", 0.5f, { "snare", "clap" }, {} },
        { "rnb", 0.6f, { "snare", "clap" }, { "shaker" } },
        { "rock", 0.9f, { "snare" }, {} },
    };
    for (const auto& c : cases)
    {
        auto profile = profileWithDrumVariant(c.genre, 0);
        profile.energy = c.energy;
        const auto beat = drumsOnly(profile);
        std::vector<juce::String> snareRoles, percRoles;
        for (const auto& p : beat.trackParts(TrackId::Snare))
            snareRoles.push_back(p.role);
        for (const auto& p : beat.trackParts(TrackId::Perc))
            percRoles.push_back(p.role);
        EXPECT_EQ(snareRoles, c.snareRoles) << c.genre;
        EXPECT_EQ(percRoles, c.percRoles) << c.genre;
        // The lane has to agree with the parts: no percussion parts means no percussion notes, and
        // the other way round.
        EXPECT_EQ(beat.track(TrackId::Perc).notes.empty(), c.percRoles.empty()) << c.genre;
    }
}

TEST(DrumComposer, funkRimAnswersOnPitch37AboutHalfTheTime)
{
    int withRim = 0;
    // The seeds are fixed, so the count is the same on every run. The wide band of 9 to 31 out of
    // 40 accepts different draws but fails if the rim appears nearly always or hardly ever.
    for (uint32_t seed = 1; seed <= 40; ++seed)
    {
        auto profile = straightProfile("funk");
        profile.seed = seed;
        const auto beat = drumsOnly(profile);
        const auto& parts = beat.trackParts(TrackId::Perc);
        ASSERT_GE(parts.size(), 1u);
        EXPECT_EQ(parts[0].role, "shaker");
        if (parts.size() == 2)
        {
            ++withRim;
            EXPECT_EQ(parts[1].role, "rim");
            for (const auto& n : parts[1].notes)
                EXPECT_EQ(n.pitch, 37);
        }
    }
    EXPECT_GT(withRim, 8);
    EXPECT_LT(withRim, 32);
}

TEST(DrumComposer, rockAddsShortStraightKicksWhenItPushes)
{
    auto profile = profileWithDrumVariant("rock", 0);
    profile.energy = 0.9f;
    const auto beat = drumsOnly(profile);
    std::vector<int> shortKicks;
    // The length of 480 picks the added kicks out of the lane, and the step limit keeps only the
    // first bar, where they fall on steps 6 and 14.
    for (const auto& n : beat.track(TrackId::Kick).notes)
        if (n.dur == 480 && nearestStep(n.start) < 16)
            shortKicks.push_back(nearestStep(n.start));
    EXPECT_EQ(shortKicks, (std::vector<int> { 6, 14 }));
}

TEST(DrumComposer, raisingTheDrumPatternMovesTheVariantByThree)
{
    // The loop stops at 10 so that d + 1 stays within the twelve patterns. The variant wraps as
    // well: from 11, the next one is 11 + 3 = 14, which is 2 modulo 12.
    for (int d = 0; d < 11; ++d)
        EXPECT_EQ(drumVariantOf(77, d + 1), (drumVariantOf(77, d) + 3) % 12);
    // And the composed kicks follow: two profiles with the same variant write the same kicks.
    auto a = profileWithDrumVariant("hiphop", 5);
    // Moving the pattern on by 4 adds 4 × 3 = 12 to the variant, which is 0 modulo 12, so both
    // profiles must play the same row.
    auto b = profileWithDrumVariant("hiphop", 5);
    b.drumPattern = (a.drumPattern + 4) % 12; // three steps of three: back to the same variant
    EXPECT_EQ(stepsOf(drumsOnly(a).track(TrackId::Kick).notes), stepsOf(drumsOnly(b).track(TrackId::Kick).notes));
}

TEST(DrumComposer, humanisingStaysWithinItsRangeAndPartsFollowTheirLane)
{
    Beat beat;
    initBeatTracks(beat);
    auto& lane = beat.track(TrackId::Snare);
    for (int i = 0; i < 200; ++i)
        addNote(lane, 1000 + i * 240, 240, 38, 60, 1, -1.0f, "snare");
    // This note sits near both limits: at tick 3 a shift of up to 10 could go below zero, and at
    // velocity 117 a change of up to 4 could pass the ceiling of 118.
    addNote(lane, 3, 240, 38, 117, 1, -1.0f, "snare");
    const auto before = lane.notes;
    Lcg48 rng(5);
    humanizeLane(lane, 4, rng);
    for (size_t k = 0; k < before.size(); ++k)
    {
        EXPECT_LE(std::abs(lane.notes[k].vel - std::min(before[k].vel, 118)), 4);
        EXPECT_LE(lane.notes[k].vel, 118);
        EXPECT_LE(std::abs(lane.notes[k].start - before[k].start), 10);
        EXPECT_GE(lane.notes[k].start, 0);
    }
    // A second generator with the same seed is advanced by two draws per note, 402 for the 201
    // notes. Equal states prove that humanising uses exactly that many, even for a clamped note,
    // so whatever draws next from the same generator isn't disturbed.
    Lcg48 twoDrawsPerNote(5);
    for (size_t k = 0; k < 2 * before.size(); ++k)
        twoDrawsPerNote.next32();
    EXPECT_EQ(rng.getState(), twoDrawsPerNote.getState());

    TrackPart part;
    // The first note has a twin in the lane, moved by at most 10 ticks, and takes over its time
    // and velocity. The third lies far beyond the last lane note, at 1000 + 199 × 240 = 48760, so
    // it finds no partner and keeps its place.
    part.notes = { makeNote(1000, 240, 38, 60, 1, -1.0f, "snare"), makeNote(1000, 240, 39, 60, 1, -1.0f, "clap"),
                   makeNote(900000, 240, 38, 60, 1, -1.0f, "snare") };
    std::vector<TrackPart> parts { part };
    syncPartsToLane(lane, parts);
    EXPECT_EQ(parts[0].notes[0].start, lane.notes[0].start);
    EXPECT_EQ(parts[0].notes[0].vel, lane.notes[0].vel);
    EXPECT_EQ(parts[0].notes[1].start, 1000); // another drum word is no twin
    EXPECT_EQ(parts[0].notes[2].start, 900000);
}

TEST(HatLayers, theHatGridDecidesWhichStepsCarryClosedHats)
{
    struct Case
    {
        int grid;
        int pattern;
        bool evenOnly;
    };
    // An eighth-note grid uses every second sixteenth, so only even steps appear. Grid 16 depends
    // on the pattern as well: pattern 1 keeps to even steps, pattern 0 also fills odd ones.
    const Case cases[] = { { 8, 0, true }, { 16, 1, true }, { 16, 0, false }, { 32, 0, false } };
    for (const auto& c : cases)
    {
        auto profile = straightProfile("trap");
        profile.hatGrid = c.grid;
        profile.hatPattern = c.pattern;
        // The high density makes it very likely that an allowed odd step is played at all, and the
        // zero open rate keeps open hats out of the lane.
        profile.density = 0.9f;
        profile.hatOpenRate = 0.0f;
        auto beat = beatForProfile(profile);
        Lcg48 rng(3);
        composeHatLayers(beat, profile, rng);
        bool anyOdd = false;
        for (const auto& n : beat.track(TrackId::Hats).notes)
            anyOdd = anyOdd || nearestStep(n.start) % 2 == 1;
        EXPECT_EQ(anyOdd, !c.evenOnly) << c.grid << "/" << c.pattern;
    }
}

TEST(HatLayers, thirtySecondGridDoublesEveryPlayedHat)
{
    auto profile = straightProfile("trap");
    profile.hatGrid = 32;
    profile.density = 0.6f;
    // Open hats and ghosts are switched off so that the lane holds nothing but pairs; a single
    // extra note would shift the pairing by index below.
    profile.hatOpenRate = 0.0f;
    profile.hatGhostRate = 0.0f;
    auto beat = beatForProfile(profile);
    Lcg48 rng(11);
    composeHatLayers(beat, profile, rng);
    const auto& notes = beat.track(TrackId::Hats).notes;
    ASSERT_FALSE(notes.empty());
    ASSERT_EQ(notes.size() % 2, 0u);
    for (size_t k = 0; k < notes.size(); k += 2)
    {
        EXPECT_EQ(notes[k].dur, 118);
        EXPECT_EQ(notes[k + 1].dur, 118);
        // The double comes half a step, 120 ticks, after its hat, give or take the timing shift.
        // Its velocity is 14 lower but never under 16: 60 becomes 46, while 25 would become 16 and
        // not 11.
        EXPECT_NEAR(notes[k + 1].start - notes[k].start, 120, 36);
        EXPECT_EQ(notes[k + 1].vel, std::max(notes[k].vel - 14, 16));
    }
}

TEST(HatLayers, houseOpensEveryOffbeatAndSilencesItsClosedHat)
{
    auto profile = straightProfile("house");
    profile.hatOpenRate = 0.8f;
    profile.hatGhostRate = 0.0f;
    profile.density = 0.5f;
    auto beat = beatForProfile(profile);
    Lcg48 rng(21);
    composeHatLayers(beat, profile, rng);
    std::set<int> openSteps;
    for (const auto& n : beat.track(TrackId::Hats).notes)
    {
        const int step = nearestStep(n.start);
        if (n.patchId == "hat_open")
        {
            EXPECT_EQ(n.start, step * 240); // never swung or jittered
            EXPECT_EQ(n.dur, 474);
            EXPECT_EQ(n.pitch, 46);
            openSteps.insert(step);
        }
        else
        {
            // Closed hats have just two velocities here, 24 on even steps and 52 on odd ones, so
            // the steps between the eighths are the louder ones.
            EXPECT_EQ(n.vel, step % 2 == 0 ? 24 : 52);
        }
    }
    EXPECT_EQ(openSteps.size(), 32u); // four off-beats in each of eight bars
    // A second pass is needed because a closed hat may come before the open one in the lane; the
    // set of open steps has to be complete before it can be checked.
    for (const auto& n : beat.track(TrackId::Hats).notes)
    {
        if (n.patchId == "hat_closed")
        {
            EXPECT_EQ(openSteps.count(nearestStep(n.start)), 0u);
        }
    }
}

TEST(HatLayers, calmBeatsRollOnlyInEvenBars)
{
    struct Case
    {
        const char* genre;
        float energy;
        size_t notesPerRoll;
        size_t rolls;
    };
    // Calm beats roll in bars 0, 2, 4 and 6, which makes 4 rolls, and energetic ones in all 8. A
    // trap roll has 2 notes and a drill roll 3, so calm drill gives 3 × 4 = 12 notes.
    const Case cases[] = { { "trap", 0.3f, 2, 4 }, { "trap", 0.8f, 2, 8 }, { "drill", 0.3f, 3, 4 } };
    for (const auto& c : cases)
    {
        auto profile = straightProfile(c.genre);
        profile.hatRolls = true;
        profile.energy = c.energy;
        auto beat = beatForProfile(profile);
        Lcg48 rng(8);
        composeHatLayers(beat, profile, rng);
        std::vector<int> rollStarts;
        for (const auto& n : beat.track(TrackId::Hats).notes)
            if (n.patchId == "hat_roll")
                rollStarts.push_back(n.start);
        ASSERT_EQ(rollStarts.size(), c.notesPerRoll * c.rolls) << c.genre;
        for (size_t k = 0; k < rollStarts.size(); ++k)
        {
            const int bar = rollStarts[k] / TicksPerBar;
            // Rolls start on step 14 and move in half steps without any timing shift. The third
            // note of a drill roll in bar 2 starts at 7680 + 3360 + 240 = 11280.
            EXPECT_EQ(rollStarts[k], bar * TicksPerBar + 14 * 240 + (int) (k % c.notesPerRoll) * 120);
            if (c.energy < 0.5f)
            {
                EXPECT_EQ(bar % 2, 0);
            }
        }
    }
}
