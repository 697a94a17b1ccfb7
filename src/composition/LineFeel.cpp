/*
 * Bends a genre's melody settings towards the mood, gives written notes a played feel, and repairs
 * notes that ended up out of bounds. The three public functions share no state: the first returns
 * adjusted traits, the other two rewrite the note list in place. Humanising moves starts and
 * lengths without looking at neighbouring notes, so same-pitch overlaps it creates are trimmed
 * only if the sanitising pass runs afterwards. Both passes compare a note with the one before it
 * in the list, so list order matters.
 */
#include "composition/LineFeel.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
float clampHigh(float x) { return x < 0.0f ? 0.0f : std::min(0.95f, x); }

// Single-precision value to the nearest integer, a half to the even neighbour.
int nearest(float x) { return static_cast<int>(std::nearbyint(x)); }

enum class LineFamily
{
    Keys,
    Guitar,
    Pluck,
    Bass,
    Other,
};

// The first match wins and case counts, so the order of the tests decides mixed names: "bass
// guitar" is Guitar, not Bass.
LineFamily familyOf(const juce::String& role)
{
    const auto has = [&role](const char* word) { return role.contains(word); };
    if (has("piano") || has("rhodes") || has("keys"))
        return LineFamily::Keys;
    if (has("guitar") || has("gtr"))
        return LineFamily::Guitar;
    if (has("pluck") || has("bell"))
        return LineFamily::Pluck;
    if (has("bass") || has("808"))
        return LineFamily::Bass;
    return LineFamily::Other;
}

struct PhraseFactors
{
    float velocity = 1.0f;
    float time = 1.0f;
};

// A bar without a slot leaves both factors at 1. The held-ending softening goes by the index in
// the whole line, so it reaches only the last two notes; it multiplies onto the role factor, so a
// Cadence there gives 0.94 * 0.92, about 0.865.
PhraseFactors phraseFactors(const PhraseSlot* slot, size_t k, size_t n)
{
    PhraseFactors f;
    if (slot == nullptr)
        return f;
    if (slot->role == PhraseRole::Lift)
        f = { 1.1f, 0.85f };
    else if (slot->role == PhraseRole::Cadence)
        f = { 0.94f, 1.15f };
    else if (slot->role == PhraseRole::Silence)
        f = { 0.85f, 1.0f };
    if (slot->holdEnding && k + 2 >= n)
        f.velocity *= 0.92f;
    return f;
}

struct FamilyLimits
{
    int timing;
    int velocity;
};

// Returns the widest random deviation for timing (ticks) and velocity, and adjusts accent and time
// factor in place. Bass replaces the accent instead of scaling it, so the bar-start and
// repeated-note accents set before the call do not reach bass lines.
FamilyLimits applyFamily(LineFamily family, int beatPos, float& accent, float& timeFactor)
{
    switch (family)
    {
    case LineFamily::Keys:
        if (beatPos == 0)
            accent *= 1.03f;
        return { 3, 5 };
    case LineFamily::Guitar:
        if (beatPos != 0)
            timeFactor *= 1.1f;
        return { 5, 6 };
    case LineFamily::Pluck: return { 2, 4 };
    case LineFamily::Bass:
        accent = beatPos == 0 ? 1.05f : 0.97f;
        return { 2, 6 };
    case LineFamily::Other:
    default: return { 4, 6 };
    }
}

// Moves by whole octaves to keep the pitch class and stops rather than leave 0 to 127. With a
// register of 60 to 72, pitch 40 goes to 52, then 64.
void moveIntoRegister(int& pitch, const HarmonyContext& h)
{
    while (pitch < h.registerLow && pitch + 12 <= 127)
        pitch += 12;
    while (pitch > h.registerHigh && pitch - 12 >= 0)
        pitch -= 12;
}

// Keeps the even-indexed notes and the loud odd ones.
void thinOverfullLine(std::vector<Note>& notes, MelodyLineResult& result)
{
    std::vector<Note> kept;
    for (size_t i = 0; i < notes.size(); ++i)
    {
        if (i % 2 == 0 || notes[i].vel >= 80)
            kept.push_back(notes[i]);
        else
            result.fixes.add("thin_density");
    }
    notes = std::move(kept);
}
} // namespace

MelodyTraits moodOverlay(const GenreProfile& profile, const GrooveStyle& groove)
{
    auto t = profile.melody;
    for (const auto& o : profile.emotionOverlays)
    {
        if (o.id == "dark" && (groove.darkness > 0.6f || groove.darkNight))
        {
            t.density *= o.densityMul;
            t.restBias = clampHigh(t.restBias + o.restBiasAdd);
            t.leapBias *= o.leapMul;
        }
        else if (o.id == "euphoric" && groove.energy > 0.7f && profile.name != "house")
        {
            t.density *= o.densityMul;
            t.restBias = clampHigh(t.restBias + o.restBiasAdd);
        }
    }
    if (groove.darkNight)
        for (const auto& o : profile.artistOverlays)
            if (o.id == "pellor")
            {
                t.density *= o.densityMul;
                t.restBias = clampHigh(t.restBias + o.restBiasAdd);
                t.repetition = clampHigh(t.repetition + o.repetitionAdd);
                t.leapBias *= o.leapMul;
            }
    // Applied after the overlays, so none of them can leave the density above 0.42 or the rest
    // bias below 0.45.
    if (groove.darkNight)
    {
        t.density = std::min(0.42f, t.density);
        t.restBias = std::max(0.45f, t.restBias);
    }
    return t;
}

void humanizeLineNotes(std::vector<Note>& notes, float amount, Lcg48& rng, const PhraseForm& form,
                       const juce::String& roleText)
{
    const float h = std::clamp(amount, 0.0f, 1.0f);
    const auto family = familyOf(roleText);
    int previousPitch = -1;
    const size_t n = notes.size();
    for (size_t k = 0; k < n; ++k)
    {
        auto& note = notes[k];
        // Positions are read before the start is moved, so accents follow the written grid. Start
        // 4080 is bar 1, sixteenth 1, beat position 1.
        const int bar = note.start / 3840;
        const int sixteenthPos = (note.start / 240) % 16;
        const int beatPos = sixteenthPos % 4;

        const auto* slot = form.slotAt(bar);
        auto factors = phraseFactors(slot, k, n);

        // Accents are not scaled by the amount: even at 0, velocity 100 at a bar start becomes 110
        // (1.06 * 1.04) before family and phrase factors.
        float accent = beatPos == 0 ? 1.06f : 0.94f;
        if (sixteenthPos == 0)
            accent *= 1.04f;
        if (note.pitch == previousPitch)
            accent *= 0.92f;
        const auto limits = applyFamily(family, beatPos, accent, factors.time);

        // Drawn even when h is 0, so velocity takes one draw per note at every amount.
        const int v = rng.nextInt(2 * limits.velocity + 1) - limits.velocity;
        note.vel = std::clamp(nearest(static_cast<float>(v) * h)
                                  + nearest(static_cast<float>(note.vel) * factors.velocity * accent),
                              1, 127);

        if (h > 0.05f)
        {
            const int d = rng.nextInt(2 * limits.timing + 1) - limits.timing;
            int dt = nearest(static_cast<float>(d) * (h * factors.time));
            // Downbeats only drag a little late; off-beats only rush a little.
            if (beatPos == 0 && dt > 0)
                dt = nearest(static_cast<float>(dt) * 0.4f);
            else if (beatPos != 0 && dt < 0)
                dt = nearest(static_cast<float>(dt) * 0.5f);
            note.start = std::max(0, note.start + dt);
        }

        if (h > 0.08f && note.dur > 20)
        {
            int dl = nearest(static_cast<float>(rng.nextInt(14) - 8) * h);
            if (family == LineFamily::Pluck)
                dl = std::min(dl, 2);
            // The minimum comes after the pluck cap, so a held last pluck note still grows by 4
            // ticks.
            if (slot != nullptr && slot->holdEnding && k == n - 1)
                dl = std::max(dl, 4);
            note.dur = std::max(8, note.dur + dl);
        }
        previousPitch = note.pitch;
    }
}

// Works in one forward pass, so each note is compared with a predecessor that is already repaired.
void sanitiseMelodyNotes(std::vector<Note>& notes, const HarmonyContext& harmony, MelodyLineResult& result)
{
    const int loopTicks = harmony.bars * harmony.ticksPerQuarter * 4;
    const int sixteenth = harmony.ticksPerQuarter / 4;
    long long total = 0;
    int lastPitch = -1;
    int run = 0;
    auto& fixes = result.fixes;
    auto& defects = result.defects;
    for (size_t k = 0; k < notes.size(); ++k)
    {
        auto& n = notes[k];
        if (n.pitch < 0 || n.pitch > 127)
        {
            n.pitch = std::clamp(n.pitch, 0, 127);
            fixes.add("clamp_midi");
        }
        if (n.pitch < harmony.registerLow - 12 || n.pitch > harmony.registerHigh + 12)
        {
            moveIntoRegister(n.pitch, harmony);
            fixes.add("clamp_register");
        }
        if (n.dur <= 0)
        {
            n.dur = sixteenth;
            fixes.add("fix_duration");
        }
        if (n.start < 0)
        {
            n.start = 0;
            fixes.add("fix_negative_tick");
        }
        if (n.start >= loopTicks)
        {
            defects.add("note_past_loop");
            // Moves the note to the last sixteenth of the loop, or to 0 if the loop is no longer
            // than that. Four bars at 960 ticks give 15360 - 240 = 15120.
            n.start = loopTicks - sixteenth < 1 ? 0 : loopTicks - sixteenth;
            fixes.add("clamp_loop_end");
        }
        if (k > 0)
        {
            auto& prev = notes[k - 1];
            // Only a repeated pitch is trimmed; overlaps between different pitches stay. At least
            // one tick remains even if both notes start together.
            if (n.start < prev.start + prev.dur && n.pitch == prev.pitch)
            {
                prev.dur = std::max(1, n.start - prev.start);
                fixes.add("trim_overlap");
            }
        }
        if (n.pitch == lastPitch)
        {
            // run counts repeats after the first note, so 5 means the sixth equal pitch in a row.
            if (++run == 5)
            {
                defects.add("excessive_identical");
                n.pitch = harmony.harmonyAt(n.start).centrePitch;
                run = 0;
                fixes.add("break_identical_run");
            }
        }
        else
        {
            run = 0;
            lastPitch = n.pitch;
        }
        total += n.dur;
        if (k > 0)
        {
            const int prevPitch = notes[k - 1].pitch;
            // Leaps up to 14 semitones pass even if maxLeap is smaller. A wider one is cut to
            // maxLeap in its own direction: with maxLeap 9, 60 to 80 becomes 60 to 69.
            if (std::abs(n.pitch - prevPitch) > 14)
            {
                defects.add("giant_leap");
                if (prevPitch > 0 && std::abs(n.pitch - prevPitch) > harmony.maxLeap)
                    n.pitch = n.pitch > prevPitch ? prevPitch + harmony.maxLeap : prevPitch - harmony.maxLeap;
                fixes.add("resolve_giant_leap");
            }
        }
    }
    // Thinning needs both a length sum above 1.35 loops and more than 14 notes per bar; four bars
    // at 960 ticks give about 20736 ticks and 56 notes.
    const auto densityLimit = static_cast<long long>(static_cast<float>(loopTicks) * 0.9f * 1.5f);
    if (loopTicks > 0 && total > densityLimit && static_cast<int>(notes.size()) > harmony.bars * 14)
    {
        defects.add("catastrophic_density");
        thinOverfullLine(notes, result);
    }
    // Repairs alone do not fail a line, and one defect is tolerated if a repair was recorded.
    // Codes are added per occurrence, so two giant leaps already make ok false.
    result.ok = defects.isEmpty() || (defects.size() == 1 && !fixes.isEmpty());
}
