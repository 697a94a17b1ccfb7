/*
 * Writes the kick, snare, hat and percussion lanes of a beat for one genre family. A family
 * function picks rows from the step tables and lays them through DrumRun, whose builders write
 * each hit to the lane and to a part. Once the parts are committed, the lane notes are humanised
 * and the parts then copy the new timing and velocity. All random choices come from one generator
 * passed along by reference, so adding, removing or reordering a draw or a note changes what later
 * draws decide.
 */
#include "beat/DrumComposer.h"

#include "beat/ComposerPrimitives.h"
#include "beat/HatPercLayers.h"
#include "beat/StepList.h"

#include <algorithm>
#include <cstdlib>

namespace
{
// Steps are sixteenths counted from the start of the cycle. The cycle length is not stored here:
// the family function passes it, and it must suit the table, since steps from 16 up sound only in
// a two-bar cycle.
struct KickRow
{
    int velocity;
    StepList steps;
};

struct CycleRow
{
    // Length in bars. A two-bar row whose steps all lie below 16, such as { 0, 7, 10, 14 }, sounds
    // in the first bar of each pair and rests in the second.
    int cycle;
    StepList steps;
};

// The shared kick vocabulary of the genres without a groove of their own.
static constexpr CycleRow kickTable[] = {
    { 1, { 0, 7, 10 } },          { 1, { 0, 6, 9, 14 } },         { 2, { 0, 7, 10, 14 } },
    { 2, { 0, 3, 8, 11, 14 } },   { 2, { 0, 6, 8, 13 } },         { 1, { 0, 4, 8, 12 } },
    { 1, { 0, 8, 10 } },          { 1, { 0, 6, 8, 14 } },         { 1, { 0, 3, 6, 8, 11, 14 } },
    { 1, { 0, 9, 10 } },          { 1, { 0, 8 } },                { 2, { 0, 6, 10, 16, 22, 27 } },
};

// Four steps make a beat, so 4 and 12 are beats two and four. The two-bar rows below use 8 and 24
// instead, the third beat of each bar, for a half-time feel.
static constexpr StepList oneBarSnares[] = { { 4, 12 }, { 4, 11 }, { 4, 12, 14 }, { 3, 12 } };
static constexpr StepList twoBarSnares[] = { { 8, 24 }, { 8, 25 }, { 8, 22 }, { 8, 24, 30 } };

static constexpr KickRow trapKicks[] = {
    { 100, { 0, 10, 14, 16, 23, 28 } },
    { 100, { 0, 7, 14, 16, 22, 30 } },
    { 98, { 0, 6, 11, 16, 26, 29 } },
    { 100, { 0, 10, 15, 18, 23, 28 } },
};

// Phonk leaves the second bar of each pair to the 808 alone.
static constexpr KickRow phonkKicks[] = {
    { 100, { 0, 10, 14 } },
    { 100, { 0, 8, 14 } },
    { 98, { 0, 7, 14 } },
    { 100, { 0, 6, 11 } },
};

static constexpr KickRow drillKicks[] = {
    { 104, { 0, 10, 16, 22 } },
    { 102, { 0, 7, 16, 26 } },
    { 104, { 0, 10, 16, 23 } },
    { 100, { 0, 6, 16, 22, 28 } },
};

static constexpr KickRow boombapKicks[] = {
    { 100, { 0, 7, 10 } },  { 100, { 0, 6, 10 } },    { 98, { 0, 9, 10 } },     { 100, { 0, 6, 8, 14 } },
    { 102, { 0, 10 } },     { 98, { 0, 3, 8, 10 } },  { 100, { 0, 7, 10, 14 } }, { 99, { 0, 6, 9, 14 } },
};

static constexpr KickRow hiphopKicks[] = {
    { 102, { 0, 8, 10 } },    { 100, { 0, 6, 10, 14 } }, { 102, { 0, 7, 12 } },  { 100, { 0, 4, 10 } },
    { 101, { 0, 8, 11, 14 } }, { 100, { 0, 6, 8, 12 } }, { 102, { 0, 10, 14 } }, { 99, { 0, 5, 10, 13 } },
};

static constexpr KickRow lofiKicks[] = {
    { 92, { 0, 7, 10 } }, { 94, { 0, 10 } },    { 90, { 0, 6, 10 } },
    { 92, { 0, 8, 10 } }, { 90, { 0, 6, 14 } }, { 91, { 0, 9, 10 } },
};

static constexpr KickRow houseKicks[] = {
    { 106, { 0, 4, 8, 12 } },
    { 104, { 0, 4, 8, 10, 12 } },
    { 104, { 0, 4, 7, 8, 12 } },
};

static constexpr KickRow dnbKicks[] = {
    { 104, { 0, 10, 16, 26 } },
    { 104, { 0, 9, 16, 25 } },
};

static constexpr KickRow rnbKicks[] = {
    { 90, { 0, 10, 16, 24 } },     { 88, { 0, 8, 16, 26 } }, { 90, { 0, 10, 18, 26 } }, { 88, { 0, 7, 16, 22 } },
    { 92, { 0, 10, 16, 20, 26 } }, { 86, { 0, 6, 16, 24 } }, { 88, { 0, 10, 22 } },     { 90, { 0, 8, 16, 22, 28 } },
};

static constexpr KickRow popKicks[] = {
    { 104, { 0, 8, 10 } }, { 102, { 0, 6, 8 } },     { 104, { 0, 8 } },
    { 100, { 0, 4, 8, 12 } }, { 102, { 0, 7, 8, 14 } }, { 102, { 0, 8, 11 } },
};

static constexpr KickRow countryKicks[] = {
    { 100, { 0, 8 } }, { 98, { 0, 6, 8 } }, { 100, { 0, 8, 10 } }, { 96, { 0, 4, 8, 12 } }, { 98, { 0, 8, 14 } },
};

static constexpr KickRow afrobeatsKicks[] = {
    { 102, { 0, 6, 8, 14 } },
    { 100, { 0, 5, 8, 13 } },
    { 100, { 0, 3, 8, 11, 14 } },
    { 102, { 0, 6, 10, 14 } },
};

static constexpr KickRow amapianoKicks[] = {
    { 98, { 0, 6, 8, 14 } },
    { 96, { 0, 8, 14 } },
    { 98, { 0, 5, 8, 12 } },
    { 96, { 0, 6, 10 } },
};

static constexpr KickRow reggaetonKicks[] = {
    { 104, { 0, 6, 8, 14 } },
    { 102, { 0, 5, 8, 13 } },
    { 104, { 0, 6, 8, 12, 14 } },
    { 102, { 0, 3, 8, 11, 14 } },
};

// Jersey's bounce comes from each kick having its own weight.
static constexpr KickRow jerseyKicks[] = {
    { 108, { 0 } }, { 98, { 4 } }, { 104, { 8 } }, { 94, { 11 } }, { 101, { 14 } },
};

static constexpr KickRow funkKicks[] = {
    { 98, { 0, 9, 10 } },    { 98, { 0, 7, 10, 15 } }, { 96, { 0, 3, 10 } },
    { 98, { 0, 9, 10, 14 } }, { 96, { 0, 6, 9, 10 } }, { 98, { 0, 7, 11, 15 } },
};

static constexpr KickRow rockKicks[] = {
    { 108, { 0, 8 } }, { 106, { 0, 6, 8 } }, { 106, { 0, 8, 10 } }, { 104, { 0, 8, 12 } }, { 106, { 0, 4, 8 } },
};

constexpr int kickPitch = 36;
constexpr int snarePitch = 38;
constexpr int clapPitch = 39;
constexpr int rimPitch = 37;

// One run of the drum pass: the builders of the kick and snare lanes and the layers every
// genre family lays on them.
class DrumRun
{
public:
    // Either lane may be missing from the beat; its builder then fills parts alone. Later code
    // holds pointers into the builders, so a run is passed by reference and must not be copied.
    DrumRun(Beat& b, const StyleProfile& p, Lcg48& r)
        : beat(b), profile(p), rng(r),
          kick(trackIndex(TrackId::Kick), findTrackPattern(b, TrackId::Kick), {}),
          snare(trackIndex(TrackId::Snare), findTrackPattern(b, TrackId::Snare), {})
    {
        // Always 0 to 11. A draw of 7 with drum pattern 2 gives (7 + 6) % 12 = 1. Pattern changes
        // shift the variant by multiples of 3, so they never alter a choice made with v(3), such
        // as the house kick row.
        variant = (rng.nextInt(12) + 3 * drumVariant()) % 12;
        clapFamily = genreIsOneOf(profile.family, { "house", "edm", "pop", "ukg", "jersey" });
        kickPart = &kick.addPart("kick", 1.0f);
        backbeatPart = &snare.addPart(clapFamily ? "clap" : "snare", 1.0f);
    }

    // Every choice in a run derives from the same variant, so choices are linked: a family using
    // v(4) for both kick and snare always pairs rows of equal index. When n does not divide 12,
    // the low rows come up more often; with 8 rows, rows 0 to 3 have two variants each and rows 4
    // to 7 have one.
    int v(int n) const { return variant % n; }
    int drumVariant() const { return std::clamp(profile.drumPattern, 0, 11); }
    float energy() const { return profile.energy; }

    void layKick(const StepList& steps, int cycle, int velocity)
    {
        // The kick takes just over a quarter of the swing. At ppq 480 and swing 0.5 an odd kick
        // step moves 8 ticks where a snare step moves 28.
        lay(kick, *kickPart, steps, cycle, velocity, 3, kickPitch, "kick", profile.swing * 0.28f);
    }

    template <size_t N>
    void layKickRow(const KickRow (&rows)[N], int cycle)
    {
        const auto& row = rows[(size_t) v((int) N)];
        layKick(row.steps, cycle, row.velocity);
    }

    // Rock pushes its extra kicks straight and short, like a double pedal.
    void layExtraKicks(const StepList& steps, int velocity)
    {
        lay(kick, *kickPart, steps, 1, velocity, 2, kickPitch, "kick", 0.0f);
    }

    void laySnare(const StepList& steps, int cycle, int velocity)
    {
        lay(snare, *backbeatPart, steps, cycle, velocity, 2, backbeatPitch(), backbeatWord(), profile.swing);
    }

    void layRim(const StepList& steps, int cycle, int velocity, float swingFactor)
    {
        lay(snare, rimPart(), steps, cycle, velocity, 1, rimPitch, "rim", profile.swing * swingFactor);
    }

    void layClap(const StepList& steps, int cycle, int velocity, float swingFactor)
    {
        lay(snare, clapPart(), steps, cycle, velocity, 1, clapPitch, "clap", profile.swing * swingFactor);
    }

    void layGhost(const StepList& steps, int velocity, float swingFactor)
    {
        // Ghosts go on the backbeat's own part, with its pitch and word, and differ only in
        // velocity, length and swing.
        lay(snare, *backbeatPart, steps, 1, velocity, 1, backbeatPitch(), backbeatWord(),
            profile.swing * swingFactor);
    }

    // The genres without their own groove take a kick row of the shared table, each step
    // its own pass, and a one- or two-bar backbeat.
    void layKickFromTable(bool twoBarSnare)
    {
        const auto& row = kickTable[(size_t) v(12)];
        // A one-bar row is stretched to match a two-bar backbeat. Its steps stay below 16, so { 0,
        // 8 } then leaves every second bar without kicks.
        const int cycle = twoBarSnare && row.cycle == 1 ? 2 : row.cycle;
        const int velocity = 100 + drumVariant() % 3;
        // Laying step by step puts all repeats of the first step in the lane before any of the
        // second. humanizeLane draws in lane order, so a single call with the whole row would give
        // different nudges.
        for (int k = 0; k < row.steps.count; ++k)
            lay(kick, *kickPart, StepList { row.steps.steps[k] }, cycle, velocity, 3, kickPitch, "kick",
                profile.swing * 0.28f);
        if (twoBarSnare)
            laySnare(twoBarSnares[(size_t) v(4)], 2, 96);
        else
            laySnare(oneBarSnares[(size_t) v(4)], 1, 96);
    }

    // The last call of a run: it clears the builders, so the part pointers held here must not be
    // used afterwards.
    void commitLanes()
    {
        kick.commit(beat);
        snare.commit(beat);
    }

    Beat& beat;
    const StyleProfile& profile;
    Lcg48& rng;

private:
    int backbeatPitch() const { return clapFamily ? clapPitch : snarePitch; }
    const char* backbeatWord() const { return clapFamily ? "clap" : "snare"; }

    // The rim part is created on first use, so part numbers follow the order in which layers are
    // first laid.
    TrackPart& rimPart()
    {
        if (rim == nullptr)
            rim = &snare.addPart("rim", 0.62f);
        return *rim;
    }

    TrackPart& clapPart()
    {
        // In the clap families the backbeat already is the clap, so extra claps join that part
        // instead of opening a second one with its own gain.
        if (clapFamily)
            return *backbeatPart;
        if (clap == nullptr)
            clap = &snare.addPart("clap", 0.72f);
        return *clap;
    }

    void lay(TrackPartBuilder& builder, TrackPart& part, const StepList& steps, int cycle, int velocity,
             int lengthSteps, int pitch, const char* word, float swing)
    {
        // The word becomes the patch id of both copies of the note, and syncPartsToLane later
        // needs it to pair them.
        builder.layStepPattern(part, steps.toVector(), velocity, lengthSteps, beat.bars, beat.ppq, swing, pitch,
                               word, cycle);
    }

    TrackPartBuilder kick;
    TrackPartBuilder snare;
    // The builders keep their parts in place, so these stay valid for the whole run.
    TrackPart* kickPart = nullptr;
    TrackPart* backbeatPart = nullptr;
    TrackPart* rim = nullptr;
    TrackPart* clap = nullptr;
    int variant = 0;
    bool clapFamily = false;
};

// The 808 carries trap and phonk, so the clap only answers the snare when the beat pushes.
void layTrapClap(DrumRun& d)
{
    // The limit is strict: energy of exactly 0.55 adds no clap.
    if (d.energy() > 0.55f)
        d.layClap({ 14, 30 }, 2, 38, 1.0f);
}

void trapDrums(DrumRun& d)
{
    d.layKickRow(trapKicks, 2);
    d.laySnare({ 8, 24 }, 2, 98);
    layTrapClap(d);
}

void phonkDrums(DrumRun& d)
{
    d.layKickRow(phonkKicks, 2);
    d.laySnare(twoBarSnares[(size_t) d.v(4)], 2, 98);
    layTrapClap(d);
}

void drillDrums(DrumRun& d)
{
    d.layKickRow(drillKicks, 2);
    // Even variants also choose kick rows 0 and 2, so this late second snare is heard only with
    // those rows.
    if (d.v(2) == 0)
        d.laySnare({ 8, 25 }, 2, 100);
    else
        d.laySnare({ 8, 24, 30 }, 2, 98);
    d.layRim({ 14, 26 }, 2, 32, 1.0f);
}

void boombapDrums(DrumRun& d)
{
    d.layKickRow(boombapKicks, 1);
    // This is the same index that chose the kick row, so the early snare on step 11 belongs to the
    // kicks { 0, 6, 10 } and { 0, 7, 10, 14 }. Reordering boombapKicks would change that pairing.
    const int k = d.v(8);
    if (k == 1 || k == 6)
        d.laySnare({ 4, 11 }, 1, 96);
    else
        d.laySnare({ 4, 12 }, 1, 98);
    d.layRim({ 15 }, 1, 32, 1.0f);
    d.layGhost({ 3, 11 }, 22, 1.1f);
}

void hiphopDrums(DrumRun& d)
{
    d.layKickRow(hiphopKicks, 1);
    d.laySnare({ 4, 12 }, 1, 100);
    if (d.v(2) == 1)
        d.layRim({ 14 }, 1, 28, 0.5f);
    else
        d.layClap({ 8, 24 }, 2, 36, 0.4f);
}

// Lo-fi and jazz share the brushed rim and the quiet ghost notes.
void layLofiTexture(DrumRun& d)
{
    d.layRim({ 15 }, 1, 28, 1.0f);
    // A swing factor above 1 drags the ghosts slightly behind the swung snare.
    d.layGhost({ 3, 11 }, 18, 1.1f);
}

void lofiDrums(DrumRun& d)
{
    d.layKickRow(lofiKicks, 1);
    d.laySnare({ 4, 12 }, 1, 88);
    layLofiTexture(d);
}

void jazzDrums(DrumRun& d)
{
    // The shared table brings its own one-bar backbeat, so no separate snare call is needed.
    d.layKickFromTable(false);
    layLofiTexture(d);
}

void houseDrums(DrumRun& d)
{
    d.layKickRow(houseKicks, 1);
    // Three kick rows against four snare rows: the twelve variants reach each combination exactly
    // once.
    d.laySnare(oneBarSnares[(size_t) d.v(4)], 1, 92);
}

void dnbDrums(DrumRun& d)
{
    d.layKickRow(dnbKicks, 2);
    d.laySnare(twoBarSnares[(size_t) d.v(4)], 2, 102);
    d.layRim({ 4, 12, 20, 28 }, 2, 40, 1.0f);
}

void rnbDrums(DrumRun& d)
{
    d.layKickRow(rnbKicks, 2);
    d.laySnare(twoBarSnares[(size_t) d.v(4)], 2, 84);
    d.layClap({ 14, 30 }, 2, 22, 0.85f);
    // Gospel shares this function, and the rim is its only difference in the kick and snare lanes.
    if (d.profile.family == "gospel")
        d.layRim({ 6, 22 }, 2, 24, 1.0f);
}

void popDrums(DrumRun& d)
{
    d.layKickRow(popKicks, 1);
    d.laySnare({ 4, 12 }, 1, 100);
    // Pop is a clap family, so these quieter hits land on the backbeat part.
    d.layClap({ 4, 12 }, 1, 42, 0.3f);
}

void countryDrums(DrumRun& d)
{
    d.layKickRow(countryKicks, 1);
    d.laySnare({ 4, 12 }, 1, 96);
    d.layRim({ 6, 14 }, 1, 34, 0.5f);
}

void afrobeatsDrums(DrumRun& d)
{
    d.layKickRow(afrobeatsKicks, 1);
    d.laySnare(oneBarSnares[(size_t) d.v(4)], 1, 90);
    d.layRim({ 7, 11, 15 }, 1, 48, 1.0f);
}

void amapianoDrums(DrumRun& d)
{
    d.layKickRow(amapianoKicks, 1);
    d.laySnare({ 4, 12 }, 1, 84);
    d.layRim({ 7, 15 }, 1, 36, 0.6f);
}

void reggaetonDrums(DrumRun& d)
{
    d.layKickRow(reggaetonKicks, 1);
    // Both patterns repeat the figure of the first half bar eight steps later: 3 and 6 return as
    // 11 and 14, 3 and 7 as 11 and 15 would, except that the second row ends on 14.
    if (d.v(2) == 0)
        d.laySnare({ 3, 6, 11, 14 }, 1, 96);
    else
        d.laySnare({ 3, 7, 11, 14 }, 1, 94);
    d.layClap({ 6, 14 }, 1, 40, 0.0f);
}

void jerseyDrums(DrumRun& d)
{
    // All rows are laid, not one chosen by variant, because each holds a single step with its own
    // velocity.
    for (const auto& row : jerseyKicks)
        d.layKick(row.steps, 1, row.velocity);
    d.laySnare(oneBarSnares[(size_t) d.v(4)], 1, 94);
    d.layClap({ 7, 15 }, 1, 64, 0.0f);
}

void ukgDrums(DrumRun& d)
{
    d.layKickFromTable(true);
    d.layClap({ 4, 20 }, 2, 44, 1.0f);
}

void funkDrums(DrumRun& d)
{
    d.layKickRow(funkKicks, 1);
    d.laySnare({ 4, 12 }, 1, 94);
    d.layGhost({ 2, 6, 10, 14 }, 28, 1.0f);
    d.layRim({ 7, 13, 15 }, 1, 34, 1.0f);
}

void rockDrums(DrumRun& d)
{
    d.layKickRow(rockKicks, 1);
    d.laySnare({ 4, 12 }, 1, 108);
    if (d.energy() > 0.65f)
        d.layExtraKicks({ 6, 14 }, 78);
}

void otherDrums(DrumRun& d) { d.layKickFromTable(false); }

// Binds a family word to the function that lays its kick and snare. Several words may share a
// function, as "house" and "edm" do.
struct DrumFamily
{
    const char* genre;
    void (*lay)(DrumRun&);
};

// First match wins; a word that matches none gets the shared kick table.
static constexpr DrumFamily drumFamilies[] = {
    { "trap", trapDrums },         { "phonk", phonkDrums },         { "drill", drillDrums },
    { "boombap", boombapDrums },   { "hiphop", hiphopDrums },       { "lofi", lofiDrums },
    { "jazz", jazzDrums },         { "house", houseDrums },         { "edm", houseDrums },
    { "dnb", dnbDrums },           { "rnb", rnbDrums },             { "gospel", rnbDrums },
    { "pop", popDrums },           { "country", countryDrums },     { "afrobeats", afrobeatsDrums },
    { "amapiano", amapianoDrums }, { "reggaeton", reggaetonDrums }, { "dancehall", reggaetonDrums },
    { "jersey", jerseyDrums },     { "ukg", ukgDrums },             { "funk", funkDrums },
    { "rock", rockDrums },
};

void layGenreDrums(DrumRun& d)
{
    for (const auto& family : drumFamilies)
        if (d.profile.family == family.genre)
            return family.lay(d);
    otherDrums(d);
}

// Hats sit loosest in the pocket, the kick tightest.
int startJitter(TrackId lane)
{
    if (lane == TrackId::Kick)
        return 6;
    if (lane == TrackId::Hats)
        return 14;
    return 10;
}

// Uniform over -range to range, both ends included: range 3 draws 0 to 6 and subtracts 3.
int drawWithin(Lcg48& rng, int range) { return rng.nextInt(2 * range + 1) - range; }
} // namespace

void humanizeLane(TrackPattern& lane, int range, Lcg48& rng)
{
    const int t = startJitter(lane.id);
    for (auto& n : lane.notes)
    {
        // Velocity is drawn before start, two draws for each note. Swapping them would change the
        // result for the same generator state.
        n.vel = std::clamp(n.vel + drawWithin(rng, range), 1, 118);
        // A note on tick 0 can only move later, since an early nudge is cut back to 0.
        n.start = std::max(n.start + drawWithin(rng, t), 0);
    }
}

void syncPartsToLane(const TrackPattern& lane, std::vector<TrackPart>& parts)
{
    for (auto& part : parts)
        for (auto& n : part.notes)
        {
            // The window must exceed the largest nudge, 14 ticks, yet stay below the gap to the
            // next step. At ppq 480 plain steps lie 120 ticks apart. The first match in lane order
            // wins.
            const auto twin = std::find_if(lane.notes.begin(), lane.notes.end(), [&n](const Note& l) {
                return l.ch == n.ch && std::abs(l.start - n.start) < 48 && l.patchId == n.patchId;
            });
            if (twin == lane.notes.end())
                continue;
            n.vel = twin->vel;
            n.start = twin->start;
        }
}

void BeatComposer::composeDrums(Beat& beat, const StyleProfile& profile, Lcg48& rng)
{
    DrumRun drums(beat, profile, rng);
    layGenreDrums(drums);
    composeHatLayers(beat, profile, rng);

    TrackPartBuilder perc(trackIndex(TrackId::Perc), findTrackPattern(beat, TrackId::Perc), {});
    layPercussionLayers(perc, beat, profile, rng);
    perc.commit(beat);
    // This must come before the loops below: only now do the kick and snare parts reach the beat,
    // with numbers that agree with their lane notes.
    drums.commitLanes();

    struct LaneRange
    {
        TrackId lane;
        int range;
    };
    static constexpr LaneRange humanizeRanges[] = {
        { TrackId::Kick, 3 }, { TrackId::Snare, 4 }, { TrackId::Hats, 5 }, { TrackId::Perc, 5 }
    };
    for (const auto& r : humanizeRanges)
        if (auto* lane = findTrackPattern(beat, r.lane))
            humanizeLane(*lane, r.range, rng);
    // Syncing needs the final lane values, so it follows the humanising. It makes no random draws.
    for (const auto& r : humanizeRanges)
        if (auto* lane = findTrackPattern(beat, r.lane))
            syncPartsToLane(*lane, beat.trackParts(r.lane));
}
