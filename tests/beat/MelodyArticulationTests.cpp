/*
 * Checks the passes that turn written melody notes into played ones: buildLeadHook, which rewrites
 * a lead as a repeating two-bar hook, and articulateMelodyLayers, which adds strums, rolls, jitter
 * and note lengths and keeps notes inside the eight-bar loop. Each test builds a beat with one
 * melody layer, runs one of the passes and reads the notes back from the same beat. Offsets are
 * compared in milliseconds, because strums and rolls are defined in time and not in ticks.
 */
#include "beat/ComposerPrimitives.h"
#include "beat/MelodyArticulation.h"

#include <gtest/gtest.h>

namespace
{
constexpr int q = TicksPerQuarter;
constexpr int bar = TicksPerBar;
constexpr int loopLength = 8 * bar;
// Ticks per millisecond at 140 beats per minute. articulationBeat sets no tempo, so this has to
// agree with the one a new Beat starts with.
constexpr double ticksPerMs = 140.0 * q / 60000.0;

Beat articulationBeat(const juce::String& family, const juce::String& leadId, std::vector<Note> notes, int seed = 1)
{
    Beat beat;
    beat.family = family;
    beat.seed = seed;
    initBeatTracks(beat);
    TrackPart lead;
    lead.instId = leadId;
    lead.notes = std::move(notes);
    beat.melodyLayers.push_back(lead);
    return beat;
}

std::vector<Note> chordAt(int start, std::vector<int> pitches, int dur = q)
{
    std::vector<Note> notes;
    for (int p : pitches)
        notes.push_back(makeNote(start, dur, p, 100, 1, -1.0f, "x"));
    return notes;
}

// Finds notes by pitch because strumming may change their timing and order. The pitch must be
// present in the first layer, and the first match is returned.
const Note& withPitch(const Beat& beat, int pitch)
{
    const auto& notes = beat.melodyLayers.front().notes;
    return *std::find_if(notes.begin(), notes.end(), [&](const Note& n) { return n.pitch == pitch; });
}

// Keeps the sign, so a note that jitter moves ahead of the tick gives a negative number.
int msAfter(const Note& n, int tick) { return (int) std::lround((n.start - tick) / ticksPerMs); }
} // namespace

TEST(MelodyArticulation, aFullSongIsLeftUntouched)
{
    auto beat = articulationBeat("trap", "pno-grand", chordAt(loopLength + 500, { 60, 64, 67 }));
    // Both notes lie past the loop end, where the loop limit would pull them back, so unchanged
    // starts show that the pass did nothing.
    beat.fullSong = true;
    addNote(beat.track(TrackId::Kick), loopLength + 10, 100, 36, 100, 1, -1.0f, "kick");
    articulateMelodyLayers(beat);
    EXPECT_EQ(beat.melodyLayers.front().notes[0].start, loopLength + 500);
    EXPECT_EQ(beat.track(TrackId::Kick).notes[0].start, loopLength + 10);
}

TEST(MelodyArticulation, aTrapLeadBecomesATwoBarHookWhoseAnswerBlocksEndAStepLower)
{
    std::vector<Note> lead;
    const int pitches[] = { 60, 62, 63, 65, 67, 68 };
    // Leaves a gap of one quarter after the third note, giving starts at quarters 0, 1, 2, 4, 5
    // and 6.
    for (int k = 0; k < 6; ++k)
        lead.push_back(makeNote(k * q + (k > 2 ? q : 0), q / 2, pitches[k], 90, 1, -1.0f, "x"));
    auto beat = articulationBeat("trap", "trap-air-reed", lead);
    buildLeadHook(beat);
    const auto& hook = beat.melodyLayers.front().notes;
    // Six notes in each of four two-bar blocks.
    ASSERT_EQ(hook.size(), 24u);
    for (size_t i = 0; i < 6; ++i)
        for (int block = 1; block < 4; ++block)
        {
            const auto& n = hook[(size_t) block * 6 + i];
            EXPECT_EQ(n.start, hook[i].start + block * 2 * bar);
            if (i >= 1 && i <= 3)
            {
                EXPECT_EQ(n.pitch, hook[i].pitch); // the middle of the hook repeats as it is
            }
        }
    // Blocks 1 and 3 are the answers and lower the fifth note; block 2 repeats the opening pitch.
    EXPECT_LT(hook[6 + 4].pitch, hook[4].pitch);
    EXPECT_EQ(hook[12 + 4].pitch, hook[4].pitch);
    EXPECT_LT(hook[18 + 4].pitch, hook[4].pitch);
    for (const auto& n : hook)
    {
        EXPECT_GE(n.pitch, 57);
        EXPECT_LE(n.pitch, 84);
        EXPECT_GE(n.vel, 58);
        EXPECT_LE(n.vel, 104);
    }
}

TEST(MelodyArticulation, aSparseLeadTakesTheSeedsRhythmAndAnOutOfRangeLeadStays)
{
    std::vector<Note> three { makeNote(0, q, 60, 90, 1, -1.0f, "x"), makeNote(q, q, 63, 90, 1, -1.0f, "x"),
                              makeNote(2 * q, q, 67, 90, 1, -1.0f, "x") };
    auto beat = articulationBeat("hiphop", "trap-air-reed", three, 5);
    buildLeadHook(beat);
    std::vector<int> firstBlock;
    for (const auto& n : beat.melodyLayers.front().notes)
        if (n.start < 2 * bar)
            firstBlock.push_back(n.start / (q / 2));
    EXPECT_EQ(firstBlock, (std::vector<int> { 0, 1, 4, 5, 8, 10, 12, 13 }));

    auto bass = articulationBeat("trap", "studio-finger-bass", three);
    buildLeadHook(bass);
    EXPECT_EQ(bass.melodyLayers.front().notes.size(), 3u);
    EXPECT_EQ(bass.melodyLayers.front().notes[1].start, q);
}

TEST(MelodyArticulation, guitarsStrumFromTheTopOnUpstrokesAndKeysRollFromTheBottom)
{
    // Each note also gets up to 3.5 ms of jitter either way, so offsets are checked within 7 ms.
    const int offBeat = bar + q / 2;
    auto guitar = articulationBeat("pop", "gtr-nylon", chordAt(offBeat, { 60, 64, 67 }));
    articulateMelodyLayers(guitar);
    EXPECT_NEAR(msAfter(withPitch(guitar, 67), offBeat), 0, 4);
    EXPECT_NEAR(msAfter(withPitch(guitar, 64), offBeat), 6, 8);
    EXPECT_NEAR(msAfter(withPitch(guitar, 60), offBeat), 12, 4);
    for (int p : { 60, 64, 67 })
    {
        // 100 swells by 1 + 0.045 sin(1.3) and loses 3 off the beat, then 4 either way and 8 %.
        const int v = withPitch(guitar, p).vel;
        // For these numbers the range is 88 to 98: 97 x 0.92 rounds to 89 and 105 x 0.92 to 97,
        // with one more either way for rounding.
        EXPECT_GE(v, (int) std::round((104 - 3 - 4) * 0.92) - 1);
        EXPECT_LE(v, (int) std::round((104 - 3 + 4) * 0.92) + 1);
    }

    const int onBeat = 2 * bar;
    auto keys = articulationBeat("pop", "pno-grand", chordAt(onBeat, { 60, 64, 67, 71, 74 }));
    articulateMelodyLayers(keys);
    // The roll adds 6 ms per note but stops at 18, so the fifth note arrives with the fourth
    // instead of at 24.
    const std::pair<int, int> rollMs[] = { { 60, 0 }, { 64, 6 }, { 67, 12 }, { 71, 18 }, { 74, 18 } };
    for (const auto& [pitch, ms] : rollMs)
        EXPECT_NEAR(msAfter(withPitch(keys, pitch), onBeat), ms, 4) << pitch;
}

TEST(MelodyArticulation, windsShortenFunkGuitarsChopAndSamePitchNotesNeverOverlap)
{
    auto winds = articulationBeat("jazz", "studio-tenor-sax",
                                  { makeNote(0, 2000, 62, 90, 1, -1.0f, "x"), makeNote(1000, 1000, 62, 90, 1, -1.0f, "x"),
                                    makeNote(3000, 500, 65, 90, 1, -1.0f, "x") });
    articulateMelodyLayers(winds);
    const auto& w = winds.melodyLayers.front().notes;
    EXPECT_EQ(w[0].start, 0);
    EXPECT_EQ(w[0].dur, 999); // 1720 would run into the next 62
    // Winds keep 86 % of the written length: 1000 becomes 860 and 500 becomes 430.
    EXPECT_EQ(w[1].dur, 860);
    EXPECT_EQ(w[2].start, 3000);
    EXPECT_EQ(w[2].dur, 430);

    auto funk = articulationBeat("funk", "gtr-nylon", chordAt(0, { 60, 64, 67 }, 2 * q));
    articulateMelodyLayers(funk);
    for (const auto& n : funk.melodyLayers.front().notes)
        EXPECT_LE(n.dur, (int) std::round(q * 0.45));
}

TEST(MelodyArticulation, notesStayInsideTheLoopOnEveryLane)
{
    auto beat = articulationBeat("pop", "gtr-nylon", chordAt(loopLength - 1, { 50, 55, 60, 64, 67, 72 }, 400));
    addNote(beat.track(TrackId::Kick), loopLength + 200, 300, 36, 100, 1, -1.0f, "kick");
    // The empty part has to come back holding the lane's one note, so parts are filled from the
    // lane as well.
    beat.trackParts(TrackId::Kick).push_back(TrackPart {});
    articulateMelodyLayers(beat);
    // The bottom of an upstroke lands 30 ms late, past the loop end, and is held at its last tick.
    EXPECT_EQ(withPitch(beat, 50).start, loopLength - 1);
    for (const auto& n : beat.track(TrackId::Melody).notes)
        EXPECT_LE(n.start + n.dur, loopLength);
    EXPECT_EQ(beat.track(TrackId::Kick).notes[0].start, loopLength - 1);
    // A note held at the last tick has room for a length of 1, whatever was written.
    EXPECT_EQ(beat.track(TrackId::Kick).notes[0].dur, 1);
    EXPECT_EQ(beat.trackParts(TrackId::Kick)[0].notes.size(), 1u);
}
