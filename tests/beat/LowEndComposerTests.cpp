/*
 * Checks the bass or 808 line that BeatComposer::composeLowEnd writes, together with the rules
 * that pick a bass family and keep the 808 to one voice. A profile from lowEndProfile goes through
 * lowEndOnly, which returns the beat and the number of generator steps used, so tests can examine
 * both the notes and the randomness behind them. One low track is filled and the other is left
 * empty, depending on uses808. The monophonic pass is tested apart, on hand-made notes whose
 * channel, counted from 1, names the part they belong to.
 */
#include "BeatFixtures.h"

#include "beat/BassLines.h"
#include "beat/LowEndComposer.h"

#include <gtest/gtest.h>

using namespace zarvik::test;

namespace
{
StyleProfile lowEndProfile(const juce::String& genre, bool uses808, int variant)
{
    auto p = straightProfile(genre);
    p.uses808 = uses808;
    p.bassPattern = variant;
    return p;
}

struct LowEndResult
{
    Beat beat;
    int draws = 0; // generator steps the low end took
};

// Composes on one generator, then steps a second one from the same seed until both states match;
// the number of steps is the number of draws. It counts next32 calls, so a helper that steps twice
// counts as two.
LowEndResult lowEndOnly(const StyleProfile& profile)
{
    LowEndResult r { beatForProfile(profile), 0 };
    Lcg48 rng(profile.seed);
    BeatComposer::composeLowEnd(r.beat, profile, rng);
    Lcg48 count(profile.seed);
    // The cap ends the search if the states never meet, and such a case then reports 1000 draws
    // and fails the expected ranges.
    while (count.getState() != rng.getState() && r.draws < 1000)
    {
        count.next32();
        ++r.draws;
    }
    return r;
}

// A slide of -1 means that the note does not glide, which matters to the monophonic pass because
// it treats slides differently.
Note unslid(int start, int dur, int pitch, int vel, int ch) { return makeNote(start, dur, pitch, vel, ch, -1.0f, "808"); }

Beat beatWithEight08Notes(std::vector<Note> notes)
{
    Beat beat;
    initBeatTracks(beat);
    beat.track(TrackId::Eight08).notes = std::move(notes);
    // Two empty parts, one for channel 1 and one for channel 2. The pass refills them from the
    // surviving lane notes, so they need no notes at the start.
    beat.trackParts(TrackId::Eight08).resize(2);
    return beat;
}
} // namespace

TEST(LowEndComposer, trapEightOhEightFoldsIntoTheDefaultRange)
{
    auto profile = lowEndProfile("trap", true, 0);
    profile.progression = { 0, 0, 0, 0 };
    const auto r = lowEndOnly(profile);
    const auto& notes = r.beat.track(TrackId::Eight08).notes;
    ASSERT_GE(notes.size(), 2u);
    // The root 12 (octave 1) is written as 24; the pickup a fourth below, 7, folds up to 31.
    EXPECT_EQ(notes[0].pitch, 31);
    // The slide target is the pitch of the next note, so the pickup glides from 31 down to the
    // root at 24, where that note starts as the pickup ends at 480.
    EXPECT_FLOAT_EQ(notes[0].slide, 24.0f);
    EXPECT_EQ(notes[0].dur, 480);
    EXPECT_EQ(notes[1].pitch, 24);
    EXPECT_EQ(notes[1].start, 480);
    EXPECT_EQ(notes[1].dur, 2764 - 480);
    EXPECT_TRUE(r.beat.track(TrackId::Bass).notes.empty());
    EXPECT_TRUE(r.beat.trackParts(TrackId::Bass).empty());
}

TEST(LowEndComposer, bassLinesAreOnlyClampedNeverFolded)
{
    auto profile = lowEndProfile("dnb", false, 0);
    profile.rootNote = 11;
    profile.progression = { 6, 6, 6, 6 };
    const auto r = lowEndOnly(profile);
    const auto& notes = r.beat.track(TrackId::Bass).notes;
    // Three notes in each of eight bars.
    ASSERT_EQ(notes.size(), 24u);
    // Degree 6 of B minor two octaves up is 45; its octave, 57, lies above any 808 range.
    EXPECT_EQ(notes[0].pitch, 45);
    // Folding into 24 to 48 would have brought 57 down an octave to 45, the same pitch as the
    // first note, and the octave jump would be lost.
    EXPECT_EQ(notes[2].pitch, 57);
    EXPECT_TRUE(r.beat.track(TrackId::Eight08).notes.empty());
    EXPECT_TRUE(r.beat.trackParts(TrackId::Eight08).empty());
}

TEST(LowEndComposer, jerseyAndAmapianoKeepTheirTablesOnThe808)
{
    for (const char* genre : { "jersey", "amapiano" })
    {
        auto profile = lowEndProfile(genre, true, 0);
        // A high root pushes the table's upper notes towards the top of the 808 range, so the
        // bounds below are put to use.
        profile.rootNote = 9;
        const auto r = lowEndOnly(profile);
        const auto& notes = r.beat.track(TrackId::Eight08).notes;
        ASSERT_FALSE(notes.empty()) << genre;
        for (const auto& n : notes)
        {
            EXPECT_GE(n.pitch, 24) << genre;
            EXPECT_LE(n.pitch, 48) << genre;
        }
        EXPECT_TRUE(r.beat.track(TrackId::Bass).notes.empty()) << genre;
    }
    // Jersey: five hits a bar, each an eighth of a step shorter than its table length.
    const auto jersey = lowEndOnly(lowEndProfile("jersey", false, 0));
    const auto& notes = jersey.beat.track(TrackId::Bass).notes;
    // With 240 ticks to a step, the starts are steps 0, 4, 8, 11 and 14. A three-step note is 720
    // - 30 = 690 ticks long and a two-step note 480 - 30 = 450.
    ASSERT_EQ(notes.size(), 40u);
    const int starts[] = { 0, 960, 1920, 2640, 3360 };
    const int durs[] = { 690, 690, 450, 450, 450 };
    const int vels[] = { 102, 92, 98, 88, 95 };
    for (int k = 0; k < 5; ++k)
    {
        EXPECT_EQ(notes[(size_t) k].start, starts[k]);
        EXPECT_EQ(notes[(size_t) k].dur, durs[k]);
        EXPECT_EQ(notes[(size_t) k].vel, vels[k]);
    }
}

TEST(LowEndComposer, amapianoRhythmFollowsTheSeedParity)
{
    auto startsFor = [](uint32_t seed) {
        auto profile = lowEndProfile("amapiano", false, 0);
        profile.seed = seed;
        const auto r = lowEndOnly(profile);
        std::vector<int> starts;
        for (const auto& n : r.beat.track(TrackId::Bass).notes)
            starts.push_back(n.start);
        return starts;
    };
    // Seeds 7 and 9 are both odd and share a rhythm, while the even 8 gets the other one, so
    // nothing but parity may choose the starts.
    EXPECT_EQ(startsFor(7), startsFor(9));
    EXPECT_NE(startsFor(7), startsFor(8));
    EXPECT_EQ(startsFor(7).size(), 28u); // seven hits every two bars
}

TEST(LowEndComposer, trapPatternsNeverAddAFillPart)
{
    for (int variant = 0; variant < 8; ++variant)
    {
        const auto r = lowEndOnly(lowEndProfile("trap", true, variant));
        const auto& parts = r.beat.trackParts(TrackId::Eight08);
        ASSERT_EQ(parts.size(), 1u) << variant;
        EXPECT_EQ(parts[0].role, "808");
        EXPECT_FLOAT_EQ(parts[0].gain, 0.88f);
        // Zero draws means that these lines come wholly from their tables and leave the caller's
        // generator where it was.
        EXPECT_EQ(r.draws, 0) << variant;
    }
}

// The generator is passed by reference, so one draw more or less here shifts whatever the caller
// draws from it afterwards. Changing a chance into a fixed choice, or the reverse, therefore has
// to show up in this table.
TEST(LowEndComposer, eachLineTakesExactlyItsDraws)
{
    struct Case
    {
        const char* genre;
        bool uses808;
        int variant;
        float energy;
        // The bounds are equal where the count is fixed. They differ for the default bass alone,
        // where eight bars take two draws each, or three when the chance calls for the extra coin:
        // 16 to 24.
        int minDraws;
        int maxDraws;
    };
    const Case cases[] = {
        { "drill", true, 0, 0.5f, 2, 2 },   // a glide chance in bars 3 and 7 only
        { "drill", true, 5, 0.5f, 0, 0 },   // pattern 5 always glides, no chance taken
        { "drill", true, 2, 0.9f, 0, 0 },   // pattern 2 has no fills
        { "drill", true, 1, 0.5f, 4, 4 },   // a fill chance in every even bar
        { "drill", true, 4, 0.5f, 8, 8 },   // a fill chance in every bar
        { "drill", true, 0, 0.9f, 6, 6 },   // plus an answer chance in every odd bar
        { "hiphop", true, 0, 0.7f, 2, 2 },  // the phrase-end fill chance
        { "hiphop", true, 2, 0.7f, 0, 0 },
        { "zydeco", false, 0, 0.7f, 16, 24 }, // the default bass: a chance, maybe a coin, and a coin
        { "rock", false, 0, 0.7f, 8, 8 },
        { "pop", false, 0, 0.7f, 8, 8 },
        { "rnb", false, 0, 0.7f, 0, 0 },
        { "funk", false, 0, 0.7f, 0, 0 },
        { "house", false, 0, 0.7f, 0, 0 },
        { "boombap", false, 0, 0.7f, 2, 2 },
        { "boombap", false, 1, 0.7f, 0, 0 },
        { "trap", false, 0, 0.7f, 4, 4 },
        { "trap", false, 0, 0.5f, 0, 0 },
    };
    for (const auto& c : cases)
    {
        auto profile = lowEndProfile(c.genre, c.uses808, c.variant);
        profile.energy = c.energy;
        const auto r = lowEndOnly(profile);
        EXPECT_GE(r.draws, c.minDraws) << c.genre << " v" << c.variant;
        EXPECT_LE(r.draws, c.maxDraws) << c.genre << " v" << c.variant;
    }
}

// The rules overlap, so their order decides. Variant 4 means four-on-the-floor for rnb, pop and
// funk, yet boombap and phonk keep their own families, and variant 7 turns an unknown genre to
// funk but leaves house and afrobeats alone.
TEST(LowEndComposer, bassFamiliesFollowTheRuleOrder)
{
    struct Case
    {
        const char* genre;
        int variant;
        BassFamily family;
    };
    const Case cases[] = {
        { "rnb", 4, BassFamily::fourOnTheFloor },   { "pop", 4, BassFamily::fourOnTheFloor },
        { "rnb", 3, BassFamily::rnb },              { "gospel", 0, BassFamily::rnb },
        { "funk", 0, BassFamily::funk },            { "zydeco", 7, BassFamily::funk },
        // The earlier four-on-the-floor rule takes variant 4 even from funk.
        { "funk", 4, BassFamily::fourOnTheFloor },  { "boombap", 4, BassFamily::boomBap },
        { "house", 7, BassFamily::fourOnTheFloor }, { "afrobeats", 7, BassFamily::afro },
        { "ukg", 0, BassFamily::brokenBeat },       { "country", 0, BassFamily::band },
        { "phonk", 4, BassFamily::trapWithout808 }, { "zydeco", 0, BassFamily::standard },
    };
    for (const auto& c : cases)
        EXPECT_EQ(bassFamilyFor(c.genre, c.variant), c.family) << c.genre << " v" << c.variant;

    // Funk and four-on-the-floor lines never need a fill part.
    for (const char* genre : { "funk", "house" })
    {
        const auto r = lowEndOnly(lowEndProfile(genre, false, 0));
        ASSERT_EQ(r.beat.trackParts(TrackId::Bass).size(), 1u) << genre;
        EXPECT_EQ(r.beat.trackParts(TrackId::Bass)[0].role, "bass");
    }
}

// Notes on the same tick are compared by part first, then by velocity, then by position in the
// lane. In the first case velocity 60 beats 120 because it belongs to channel 1.
TEST(LowEndComposer, monoPassKeepsOneOfTwoNotesOnATick)
{
    struct Case
    {
        const char* what;
        Note first;
        Note second;
        int survivorVel;
        int survivorPitch;
    };
    const Case cases[] = {
        { "lower part wins", unslid(0, 960, 36, 60, 1), unslid(0, 480, 38, 120, 2), 60, 36 },
        { "louder wins", unslid(0, 480, 36, 60, 1), unslid(0, 480, 38, 90, 1), 90, 38 },
        // The second note is written first, so it is the earlier one of the tie.
        { "earlier wins a tie", unslid(0, 480, 36, 70, 1), unslid(0, 480, 38, 70, 1), 70, 38 },
    };
    for (const auto& c : cases)
    {
        auto beat = beatWithEight08Notes({ c.second, c.first });
        makeEight08Monophonic(beat);
        const auto& notes = beat.track(TrackId::Eight08).notes;
        ASSERT_EQ(notes.size(), 1u) << c.what;
        EXPECT_EQ(notes[0].vel, c.survivorVel) << c.what;
        EXPECT_EQ(notes[0].pitch, c.survivorPitch) << c.what;
        const auto& parts = beat.trackParts(TrackId::Eight08);
        // The survivor's own channel picks the part to inspect, since the first case could leave a
        // note in either one.
        EXPECT_EQ(parts[(size_t) notes[0].ch - 1].notes.size(), 1u) << c.what;
    }
}

TEST(LowEndComposer, monoPassCutsOverlapsButLeavesSlides)
{
    // The second note runs from 480 to 1440. The slide at 960 does not end it, but the channel 2
    // note at 1200 does, which leaves 1199 - 480 = 719 ticks.
    auto beat = beatWithEight08Notes({ unslid(0, 960, 36, 100, 1), unslid(480, 960, 38, 100, 1),
                                       makeNote(960, 960, 40, 100, 1, 43.0f, "808"), unslid(1200, 240, 41, 90, 2) });
    makeEight08Monophonic(beat);
    const auto& notes = beat.track(TrackId::Eight08).notes;
    ASSERT_EQ(notes.size(), 4u);
    EXPECT_EQ(notes[0].dur, 479);  // cut one tick before the next note
    EXPECT_EQ(notes[1].dur, 719);  // cut by the fill, not by the slide
    EXPECT_EQ(notes[2].dur, 960);  // a slide is never cut
    EXPECT_EQ(beat.trackParts(TrackId::Eight08)[0].notes.size(), 3u);
    EXPECT_EQ(beat.trackParts(TrackId::Eight08)[1].notes.size(), 1u);
}

TEST(LowEndComposer, noBarsStillEmptiesTheOtherLowTrack)
{
    auto profile = lowEndProfile("trap", true, 0);
    profile.bars = 0;
    auto beat = beatForProfile(profile);
    // Something must be in the bass lane and its parts beforehand, or the checks below would pass
    // even if nothing were cleared.
    addNote(beat.track(TrackId::Bass), 0, 100, 40, 100, 1, -1.0f, "bass");
    beat.trackParts(TrackId::Bass).resize(1);
    Lcg48 rng(1);
    BeatComposer::composeLowEnd(beat, profile, rng);
    EXPECT_TRUE(beat.track(TrackId::Bass).notes.empty());
    EXPECT_TRUE(beat.trackParts(TrackId::Bass).empty());
    // The 808 track gets no part either, as there were no bars to write notes for.
    EXPECT_TRUE(beat.trackParts(TrackId::Eight08).empty());
}
