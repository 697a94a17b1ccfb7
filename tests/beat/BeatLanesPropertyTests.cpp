/*
 * Composes the drum and low-end lanes for each catalogue genre over a run of seeds and checks
 * rules that must hold whatever notes come out, so no stored note dump is needed. One profile per
 * genre and seed drives two separate compositions: the first is checked for low-end ownership, 808
 * range and lane/part agreement, then compared with the second note by note.
 */
#include "BeatFixtures.h"

#include "core/ChartClimate.h"
#include "beat/Eight08Calibration.h"
#include "style/GenreCatalogue.h"
#include "beat/StyleProfileBuilder.h"

#include <gtest/gtest.h>

using namespace zarvik::test;

namespace
{
constexpr int seedsPerGenre = 50;

void expectSameNotes(const std::vector<Note>& a, const std::vector<Note>& b, const juce::String& where)
{
    // A fatal assertion leaves only this helper, which is enough to keep the loop from indexing
    // past the end of a shorter b.
    ASSERT_EQ(a.size(), b.size()) << where;
    for (size_t k = 0; k < a.size(); ++k)
    {
        EXPECT_EQ(a[k].start, b[k].start) << where;
        EXPECT_EQ(a[k].dur, b[k].dur) << where;
        EXPECT_EQ(a[k].pitch, b[k].pitch) << where;
        EXPECT_EQ(a[k].vel, b[k].vel) << where;
        EXPECT_EQ(a[k].ch, b[k].ch) << where;
        EXPECT_EQ(a[k].slide, b[k].slide) << where;
        EXPECT_EQ(a[k].patchId, b[k].patchId) << where;
    }
}

void expectOneLowOwnerInRange(const Beat& beat, const StyleProfile& profile, const juce::String& where)
{
    const auto& eight08 = beat.track(TrackId::Eight08).notes;
    const auto& bass = beat.track(TrackId::Bass).notes;
    // Exactly one of the two lanes may hold notes: both filled or both empty fails here.
    EXPECT_NE(eight08.empty(), bass.empty()) << where;
    EXPECT_EQ(eight08.empty(), !profile.uses808) << where;
    if (eight08.empty())
        return;

    const auto cal = Eight08CalibrationStore::instance().lookup(profile.eight08PatchId);
    for (const auto& n : eight08)
    {
        // A pitch already in range folds onto itself.
        EXPECT_EQ(foldIntoUsableRange(n.pitch, cal.usableLow, cal.usableHigh), n.pitch) << where;
        // A negative slide means the note has none; from zero up it is a target pitch and must fit
        // the same range.
        if (n.slide >= 0.0f)
        {
            EXPECT_EQ(foldIntoUsableRange((int) n.slide, cal.usableLow, cal.usableHigh), (int) n.slide) << where;
        }
    }
    for (size_t a = 0; a < eight08.size(); ++a)
        for (size_t b = a + 1; b < eight08.size(); ++b)
        {
            const auto& x = eight08[a];
            const auto& y = eight08[b];
            // Sliding notes may overlap their neighbours, so a pair with a slide on either side is
            // exempt.
            if (x.slide >= 0.0f || y.slide >= 0.0f)
                continue;
            // Ends are exclusive: a note at 0 lasting 240 does not overlap one starting at 240,
            // since 240 < 240 is false.
            const bool overlap = x.start < y.start + y.dur && y.start < x.start + x.dur;
            EXPECT_FALSE(overlap) << where << " 808 notes at " << x.start << " and " << y.start;
        }
}
} // namespace

TEST(BeatLanes, everyCatalogueGenreGetsConsistentDrumAndLowEndLanes)
{
    const auto* catalogue = genreCatalog();
    for (int g = 0; g < genreCatalogSize; ++g)
        for (int seed = 1; seed <= seedsPerGenre; ++seed)
        {
            const auto profile = buildStyleProfile(catalogue[g].id, "", "", seed, ChartClimate {});
            const juce::String where = juce::String(catalogue[g].id) + " seed " + juce::String(seed);
            const auto beat = composeDrumsAndLowEnd(profile);

            expectOneLowOwnerInRange(beat, profile, where);
            for (const auto id : { TrackId::Kick, TrackId::Snare, TrackId::Hats, TrackId::Perc, TrackId::Eight08,
                                   TrackId::Bass })
                expectLanesAndPartsAgree(beat, id);
            EXPECT_FALSE(beat.track(TrackId::Kick).notes.empty()) << where;
            EXPECT_FALSE(beat.track(TrackId::Snare).notes.empty()) << where;

            // The fixture starts a fresh generator from profile.seed, so any difference means
            // state leaked in from outside the profile.
            const auto again = composeDrumsAndLowEnd(profile);
            for (int t = 0; t < numTracks; ++t)
                expectSameNotes(beat.tracks[(size_t) t].notes, again.tracks[(size_t) t].notes,
                                where + " lane " + juce::String(t));
            // Also sees failures recorded inside the helpers, so one broken combination does not
            // flood the log with the remaining seeds.
            if (::testing::Test::HasFailure())
                return;
        }
}
