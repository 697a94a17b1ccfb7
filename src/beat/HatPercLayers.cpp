/*
 * Builds the hi-hat layers and the genre's percussion layers on a grid of sixteenth steps, sixteen
 * to a bar. HatRun first settles which steps open hats and rolls take, because closed hats and
 * ticks leave those steps free, then lays one part per hat role and commits them through
 * TrackPartBuilder. Random choices come from one generator passed in by the caller, so adding,
 * dropping or reordering a draw changes the ones after it. Percussion uses fixed step lists.
 */
#include "beat/HatPercLayers.h"

#include "beat/StepList.h"
#include "core/PartShortNames.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int closedPitch = 42;
constexpr int openPitch = 46;
constexpr int rollPitch = 42;
constexpr int tickPitch = 44;
constexpr int ridePitch = 51;

// Base velocities by place in the beat, plus the range of the random offset. In the boombap row an
// on-beat hat starts at 52 and the offset runs from -4 to 4, so it lands on 48 to 56 before
// density scaling.
struct HatVelocityRow
{
    const char* genre;
    int onBeat;
    int offBeat; // the "and" of the beat
    int other;
    int lo;
    int hi; // drawn offset in [lo, hi)
};

// Genres with their own hat dynamics; funk's sixteenths are drawn loud or soft below.
static constexpr HatVelocityRow hatVelocityRows[] = {
    { "boombap", 52, 40, 24, -4, 5 },   { "hiphop", 56, 46, 34, -3, 4 },    { "lofi", 48, 36, 22, -4, 5 },
    { "rnb", 50, 38, 26, -4, 4 },       { "gospel", 50, 38, 26, -4, 4 },    { "pop", 58, 48, 32, -2, 3 },
    { "country", 54, 42, 28, -3, 3 },   { "funk", 60, 44, 22, -4, 5 },      { "rock", 62, 50, 34, -2, 3 },
    { "afrobeats", 54, 46, 36, -3, 4 }, { "amapiano", 54, 46, 36, -3, 4 },  { "reggaeton", 56, 44, 30, -2, 3 },
    { "dancehall", 56, 44, 30, -2, 3 },
};

// Null for a genre without a row, which then keeps the velocity of its hat pattern.
const HatVelocityRow* hatVelocityRow(const juce::String& genre)
{
    for (const auto& row : hatVelocityRows)
        if (genre == row.genre)
            return &row;
    return nullptr;
}

class HatRun
{
public:
    HatRun(Beat& b, const StyleProfile& p, Lcg48& r)
        : beat(b), profile(p), rng(r), h(b.ppq / 4), steps(b.bars * 16), genre(p.family)
    {
    }

    void run()
    {
        closedPart = addHatPart("closed", 0.48f);
        chooseClosedGrid();
        collectOpenSteps();
        collectRollSteps();
        layClosedHats();
        layOpenHats();
        layRolls();
        layTicks();
        layRide();
        varyPartVelocities();
        // The parts are moved out here, so a HatRun is good for a single run.
        TrackPartBuilder builder(trackIndex(TrackId::Hats), findTrackPattern(beat, TrackId::Hats), std::move(parts));
        builder.commit(beat);
    }

private:
    // Returns an index rather than a reference, since a later push_back can move the parts. The
    // index stays right because parts are not removed or reordered while the layers are laid.
    int addHatPart(const juce::String& role, float factor)
    {
        TrackPart part;
        part.role = role;
        part.name = hatShortName(role);
        part.colour = hatRoleColour(role);
        part.gain = factor * profile.hatLevel;
        parts.push_back(std::move(part));
        return static_cast<int>(parts.size()) - 1;
    }

    void addHat(int partIndex, int start, int length, int pitch, int velocity, const char* word)
    {
        auto& part = parts[(size_t) partIndex];
        // The part's note and its copy in the lane carry the same number, the index plus one.
        const int number = partIndex + 1;
        addLayerNote(part, start, length, pitch, velocity, number, -1.0f, word, part.gain);
        if (auto* lane = findTrackPattern(beat, TrackId::Hats))
            addNote(*lane, start, length, pitch, velocity, number, -1.0f, word, part.gain);
    }

    int swung(int step) const { return swungStepTick(step, profile.swing, beat.ppq); }

    bool isOpenOrRoll(int i) const
    {
        return std::find(openSteps.begin(), openSteps.end(), i) != openSteps.end()
               || std::find(rollSteps.begin(), rollSteps.end(), i) != rollSteps.end();
    }

    static void addOnce(std::vector<int>& list, int step)
    {
        if (std::find(list.begin(), list.end(), step) == list.end())
            list.push_back(step);
    }

    void chooseClosedGrid()
    {
        // A grid of 8 or less, or pattern 1, walks in eighths, so odd steps get no closed hat.
        increment = (profile.hatGrid <= 8 || profile.hatPattern == 1) ? 2 : 1;
        hatLength = h - 10;
        doubling = profile.hatGrid >= 32 && profile.density > 0.58f;
        // Two hits share one step, so each takes about half of it: at ppq 96, h is 24 and the
        // length 24 / 2 - 2 = 10, which addClosedHat() raises to its floor of 12.
        if (doubling)
            hatLength = h / 2 - 2;
    }

    // The first match decides: genre before hat pattern, pattern before open rate. Values are
    // steps within a bar, so 14 is the "and" of beat four.
    StepList openCandidates() const
    {
        if (genreIsOneOf(genre, { "house", "edm" }))
            return { 2, 6, 10, 14 };
        if (genre == "rock")
            return { 2, 8, 10 };
        if (genre == "ukg")
            return { 2, 6, 11 };
        if (profile.hatPattern == 2)
            return { 3, 7, 11, 15 };
        if (profile.hatPattern == 4)
            return { 6, 10, 14 };
        if (profile.hatOpenRate > 0.3f)
            return { 6, 14 };
        return { 14 };
    }

    bool opensHats() const { return profile.hatOpenRate > 0.04f; }

    void collectOpenSteps()
    {
        if (!opensHats())
            return;
        const auto candidates = openCandidates();
        for (int b = 0; b < beat.bars; ++b)
            for (int k = 0; k < candidates.count; ++k)
            {
                // Drawn before the test, so a rate of 0.7 or more, which opens every candidate,
                // uses up as many draws as a lower one that still opens hats.
                const float u = rng.nextFloat();
                if (u <= profile.hatOpenRate || profile.hatOpenRate >= 0.7f)
                    addOnce(openSteps, candidates.steps[k] + 16 * b);
            }
    }

    void collectRollSteps()
    {
        if (!profile.hatRolls)
            return;
        for (int b = 0; b < beat.bars; ++b)
        {
            // A calm beat rolls only every other bar, so the roll stays an event.
            if (profile.energy < 0.5f && b % 2 == 1)
                continue;
            addOnce(rollSteps, (profile.hatPattern == 3 ? 10 : 14) + 16 * b);
        }
    }

    // The accent shape of the hat pattern; false when the pattern leaves the step out.
    bool patternVelocity(int i, int& velocity)
    {
        const int pos = i % 4;
        const int s = i % 16;
        const int pattern = profile.hatPattern;
        // Drops steps 2, 5, 11 and 14 of the bar. Step 8 fits the modulo too but falls on a beat
        // and stays.
        if (pattern == 3 && s % 3 == 2 && pos != 0)
            return false;
        if (pattern == 5 && pos == 1 && rng.nextFloat() > 0.35f)
            return false;
        if (pattern == 0)
            velocity = pos == 0 ? 58 : (pos == 2 ? 44 : 28);
        else if (pattern == 2)
            velocity = i % 2 == 0 ? 36 : 54;
        else if (pattern == 4)
            velocity = (s == 0 || s == 8) ? 64 : 30;
        else
            velocity = pos == 0 ? 62 : (pos == 2 ? 48 : 32);
        return true;
    }

    // Replaces the pattern's velocity rather than adjusting it. Funk's in-between sixteenths end
    // at 34 to 42 or at 18 to 26 once the offset is added.
    void applyFamilyVelocity(int i, int& velocity)
    {
        const auto* row = hatVelocityRow(genre);
        if (row == nullptr)
            return;
        const int pos = i % 4;
        int value = pos == 0 ? row->onBeat : (pos == 2 ? row->offBeat : row->other);
        if (genre == "funk" && pos != 0 && pos != 2)
            value = rng.nextFloat() < 0.45f ? 38 : 22;
        velocity = value + row->lo + rng.nextInt(row->hi - row->lo);
    }

    // Runs after the density scaling, so the house and edm values are not scaled and the rnb, lofi
    // and pop floors apply to the scaled result.
    void applyGenreVelocity(int i, int& velocity) const
    {
        if (genreIsOneOf(genre, { "house", "edm" }))
            velocity = i % 2 == 0 ? 24 : 52;
        else if (genreIsOneOf(genre, { "rnb", "lofi" }))
            velocity = std::max(velocity - 10, 18);
        else if (genre == "pop")
            velocity = std::max(velocity - 4, 22);
    }

    // Off-beat sixteenths are where a drummer ghosts or drops hits; the downbeat and the
    // "and" always play.
    enum class Gap
    {
        play,
        ghost,
        skip
    };

    // With a ghost rate of 0.2, a fifth of the off-beat sixteenths become ghosts. The rest skip
    // when a second draw falls below 0.2 * 0.35 + 0.18 = 0.25, which is another fifth of the
    // total; three fifths play.
    Gap ghostOrGap(int pos)
    {
        if (pos == 0 || pos == 2)
            return Gap::play;
        const float g = profile.hatGhostRate;
        if (g > 0.02f && rng.nextFloat() < g)
            return Gap::ghost;
        const float u2 = rng.nextFloat();
        return g * 0.35 + 0.18 > u2 ? Gap::skip : Gap::play;
    }

    void layClosedHats()
    {
        for (int i = 0; i < steps; i += increment)
        {
            const int pos = i % 4;
            int velocity = 0;
            if (!patternVelocity(i, velocity))
                continue;
            applyFamilyVelocity(i, velocity);
            // Density 0.5 gives the factor 0.62, so 58 becomes 36; density 1 gives 0.76.
            velocity = static_cast<int>(
                std::nearbyint(velocity * (static_cast<double>(profile.density) * 0.28 + 0.48)));
            // Sparse or calm beats lose steps here. In genres with a velocity row the offset is
            // already drawn, so moving this test up would shift the random sequence.
            if ((profile.density < 0.48f && i % 2 == 1) || (profile.energy < 0.38f && pos == 1))
                continue;
            applyGenreVelocity(i, velocity);
            const auto gap = ghostOrGap(pos);
            if (gap == Gap::skip)
                continue;
            if (gap == Gap::ghost)
            {
                addClosedHat(i, 0, std::max(velocity - 18, 12));
                continue;
            }
            addClosedHat(i, 0, velocity);
            if (doubling)
                addClosedHat(i, h / 2, std::max(velocity - 14, 16));
        }
    }

    void addClosedHat(int i, int offset, int velocity)
    {
        // Returns before the timing draw, so a change in the open or roll steps also shifts the
        // random numbers that follow.
        if (isOpenOrRoll(i))
            return;
        // Timing wanders by up to 18 ticks each way, whatever the ppq. The clamp below keeps a hit
        // on step 0 from starting before the loop.
        const int j = rng.nextInt(37) - 18;
        const int start = std::max(offset + swung(i) + j, 0);
        addHat(closedPart, start, std::max(hatLength, 12), closedPitch, velocity, "hat_closed");
    }

    void layOpenHats()
    {
        if (!opensHats())
            return;
        const int part = addHatPart("open", 0.4f);
        // House opens ring through the off-beat; everywhere else they choke on the next step.
        const int length = (genreIsOneOf(genre, { "house", "edm" }) ? 2 * h : h) - 6;
        for (const int o : openSteps)
        {
            const int velocity = 48 + rng.nextInt(12);
            // Placed on the straight grid, without the swing and jitter of the closed hats.
            addHat(part, o * h, length, openPitch, velocity, "hat_open");
        }
    }

    void layRolls()
    {
        if (!profile.hatRolls)
            return;
        const int part = addHatPart("roll", 0.44f);
        const int spacing = std::max(h / 2, 8);
        const int length = std::max(spacing - 3, 1);
        const int perRoll = genreIsOneOf(genre, { "jersey", "drill" }) ? 3 : 2;
        for (const int r : rollSteps)
            for (int k = 0; k < perRoll; ++k)
            {
                // The roll shifts as a whole with the swing of its first step and keeps an even
                // spacing inside. At ppq 96 a drill roll plays 0, 12 and 24 ticks after that
                // point, with the base velocity falling from 54 to 46 and 38.
                const int start = std::max(swung(r) + k * spacing, 0);
                const int velocity = std::clamp(54 + rng.nextInt(5) - 8 * k, 1, 127);
                addHat(part, start, length, rollPitch, velocity, "hat_roll");
            }
    }

    void layTicks()
    {
        if (!profile.hatTicks || profile.density <= 0.5f)
            return;
        const int part = addHatPart("tick", 0.32f);
        // The chance that a free odd step gets a tick: a ghost rate of 0.2 gives 0.03 + 0.22 =
        // 0.25, or 0.43 in amapiano and afrobeats.
        const double threshold = profile.hatGhostRate * 0.15
                                 + (genreIsOneOf(genre, { "amapiano", "afrobeats" }) ? 0.4 : 0.22);
        for (int i = 1; i < steps; i += 2)
        {
            if (isOpenOrRoll(i))
                continue;
            if (rng.nextFloat() > threshold)
                continue;
            const int velocity = 26 + rng.nextInt(10);
            addHat(part, swung(i), h / 2, tickPitch, velocity, "hat_tick");
        }
    }

    // The profile's flag is not enough; the genre or hat pattern 5 must agree. Rides do not check
    // for open or roll steps and sound along with them.
    void layRide()
    {
        if (!profile.rideHats
            || !(genreIsOneOf(genre, { "jazz", "rock", "funk", "gospel" }) || profile.hatPattern == 5))
            return;
        const int part = addHatPart("ride", 0.3f);
        for (int i = 0; i < steps; i += 2)
            addHat(part, swung(i), 2 * h - 6, ridePitch, i % 4 == 0 ? 44 : 38, "hat_ride");
    }

    // Each part gets its own small velocity spread; the lane keeps the grid values until
    // the drum pass humanises it and syncs the parts back.
    void varyPartVelocities()
    {
        for (auto& part : parts)
            for (auto& n : part.notes)
                n.vel = std::clamp(n.vel + rng.nextInt(11) - 5, 1, 100);
    }

    Beat& beat;
    const StyleProfile& profile;
    Lcg48& rng;
    const int h;
    const int steps;
    const juce::String genre;
    std::vector<TrackPart> parts;
    // Steps counted from the loop start, not the bar: candidate 14 in the second bar is stored as
    // 30.
    std::vector<int> openSteps;
    std::vector<int> rollSteps;
    int closedPart = 0;
    int increment = 1;
    int hatLength = 0;
    bool doubling = false;
};

// The steps are positions within a bar. swingFactor is multiplied into the profile's swing, so one
// layer can sit straighter than another in the same beat.
struct PercLayer
{
    StepList steps;
    int velocity;
    int lengthSteps;
    float swingFactor;
    int pitch;
    const char* word;
};

void layPerc(TrackPartBuilder& perc, TrackPart& part, const PercLayer& layer, const Beat& beat, float swing)
{
    perc.layStepPattern(part, layer.steps.toVector(), layer.velocity, layer.lengthSteps, beat.bars, beat.ppq,
                        swing * layer.swingFactor, layer.pitch, layer.word, 1);
}
} // namespace

void composeHatLayers(Beat& beat, const StyleProfile& profile, Lcg48& rng)
{
    HatRun(beat, profile, rng).run();
}

// Genres without a branch, and rnb at an energy of 0.55 or less, add nothing. Just the funk branch
// draws from rng; the others leave the generator where it was.
void layPercussionLayers(TrackPartBuilder& perc, const Beat& beat, const StyleProfile& profile, Lcg48& rng)
{
    const auto& genre = profile.family;
    const float swing = profile.swing;
    static constexpr StepList quarterOffbeats { 2, 6, 10, 14 };
    static constexpr StepList everyStep { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };

    if (genre == "phonk")
    {
        auto& cowbell = perc.addPart("cowbell", 0.9f);
        layPerc(perc, cowbell, { quarterOffbeats, 96, 1, 1.0f, 56, "cowbell" }, beat, swing);
    }
    else if (genreIsOneOf(genre, { "amapiano", "afrobeats" }))
    {
        auto& shaker = perc.addPart("shaker", 0.62f);
        auto& clave = perc.addPart("clave", 0.78f);
        // The shaker fills all sixteen steps at 0.4 of the swing, while the clave takes the swing
        // in full.
        layPerc(perc, shaker, { everyStep, 48, 1, 0.4f, 70, "shaker" }, beat, swing);
        layPerc(perc, clave, { { 3, 11 }, 88, 2, 1.0f, 75, "clave" }, beat, swing);
    }
    else if (genreIsOneOf(genre, { "reggaeton", "dancehall" }))
    {
        auto& clave = perc.addPart("clave", 0.8f);
        layPerc(perc, clave, { { 3, 6, 11, 14 }, 80, 1, 1.0f, 75, "clave" }, beat, swing);
    }
    else if (genre == "funk")
    {
        auto& shaker = perc.addPart("shaker", 0.58f);
        layPerc(perc, shaker, { quarterOffbeats, 58, 1, 1.0f, 70, "shaker" }, beat, swing);
        // Half of the funk beats get a rim answer on the off-beats (pitch 37 like every rim).
        if (rng.nextCoin())
        {
            auto& rim = perc.addPart("rim", 0.7f);
            layPerc(perc, rim, { { 7, 15 }, 72, 1, 1.0f, 37, "rim" }, beat, swing);
        }
    }
    else if (genre == "rnb" && profile.energy > 0.55f)
    {
        auto& shaker = perc.addPart("shaker", 0.5f);
        layPerc(perc, shaker, { quarterOffbeats, 52, 1, 1.0f, 70, "shaker" }, beat, swing);
    }
}
