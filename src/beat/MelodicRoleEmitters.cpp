/*
 * Writes the notes of one bar for one layer, in a playing manner chosen by a role word.
 * emitRoleBar picks an emitter, which reads the phrase position, style and plan from the
 * MelodicBar and sends notes to emitLayerNote, directly or through the chord and strum writers.
 * Nothing is remembered between bars: variation comes from the bar's number and place in its
 * four-bar phrase and from the shared generator. Many draws sit behind conditions, so moving a
 * test or a draw changes the random choices made afterwards.
 */
#include "beat/MelodicRoleEmitters.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
int roundHalfEven(float v) { return static_cast<int>(std::nearbyint(v)); }
int clampPitch(int pitch) { return std::clamp(pitch, 0, 127); }

void note(MelodicBar& bar, int start, int length, int pitch, int velocity)
{
    emitLayerNote(bar.out, bar.layerIndex, start, length, pitch, velocity);
}

bool isLofi(const MelodicBar& bar) { return bar.style.family == "lofi"; }

// ---- piano ----

void playLofiPiano(MelodicBar& bar)
{
    // Lo-fi keys leave the second bar of every phrase to the drums.
    if (bar.phraseBar == 1)
        return;
    const std::vector<int> chord { bar.root, bar.third, bar.fifth };
    softChordHit(bar, 0, chord, 2, 72, 5);
    if (bar.phraseBar == 0 || bar.phraseBar == 2)
        softChordHit(bar, 8, chord, bar.phraseBar == 2 ? 3 : 2, 58, 4);
    if (bar.phraseBar == 2 && bar.rng.nextFloat() < 0.45f)
        softChordHit(bar, 12, chord, 2, 50, 3);
}

// Straight, unswung eighths: the driving piano of house and of the plainest template.
void playPianoEighths(MelodicBar& bar)
{
    for (int i = 0; i < 8; ++i)
    {
        // Adding 3 keeps the sum positive, since the contours go down to -1, and the result is 0,
        // 2 or 4 degrees above the chord degree, a chord tone. Contour -1 at i = 1 gives (-1 + 3 +
        // 1) % 3 = 0, the root.
        const int degree = bar.chordDegree + 2 * ((bar.plan.contour[(size_t) (i % 5)] + 3 + i) % 3);
        note(bar, (8 * bar.bar + i) * 2 * bar.t16, 2 * bar.t16 - 8, bar.degreePitch(degree, 4), i % 2 == 0 ? 78 : 62);
    }
}

void playPianoSingles(MelodicBar& bar)
{
    static constexpr int steps[] = { 0, 3, 8, 12 };
    static constexpr int velocities[] = { 80, 76, 72, 68 };
    for (size_t k = 0; k < 4; ++k)
    {
        // The contour is folded onto root, third and fifth: -1 and 4 both give 1, the third, and 5
        // gives 2, the fifth.
        const int degree = bar.chordDegree + 2 * (std::abs(bar.plan.contour[k]) % 3);
        note(bar, bar.swungPosition(steps[k]), 3 * bar.t16, bar.degreePitch(degree, 4), velocities[k]);
    }
}

void playPianoBrokenTriad(MelodicBar& bar)
{
    note(bar, bar.swungPosition(2), 3 * bar.t16, bar.root, 82);
    note(bar, bar.swungPosition(6), 2 * bar.t16, bar.fifth, 70);
    note(bar, bar.swungPosition(10), 4 * bar.t16, bar.third, 74);
    if (bar.phraseBar == 2)
        note(bar, bar.swungPosition(14), 2 * bar.t16, bar.seventh, 66);
}

void playPianoChords(MelodicBar& bar)
{
    const std::vector<int> a { bar.root, bar.third, bar.fifth };
    const std::vector<int> b { bar.fifth, bar.seventh, clampPitch(bar.root + 12) };
    chordHit(bar, 0, a, 3, 86, 4);
    chordHit(bar, 8, a, 2, 70, 3);
    // Of the templates that emitPianoBar sends here, the index test picks out 7. The extra chord
    // continues upward from the fifth, and darker styles lose its octave root.
    if (bar.phraseBar == 2 || bar.plan.rhythmIndex >= 5)
        chordHit(bar, 12, b, bar.style.darkness < 0.55f ? 3 : 2, 66, 3);
}

// ---- guitar ----

std::vector<int> strumSteps(const MelodicBar& bar, bool country)
{
    // Each list rises and has at least three steps. maybeGhostPick needs that order for its
    // midpoints, and emitGuitarBar can drop the last step without emptying the bar.
    const int r = bar.plan.rhythmIndex;
    if (country && r <= 3)
        return { 0, 4, 8, 12 };
    // Odd bars of the sparse templates answer with a different strum pattern.
    if (!country && bar.bar % 2 == 1 && r < 3)
        return r == 0 ? std::vector<int> { 4, 11, 14 } : std::vector<int> { 0, 6, 10 };
    switch (r)
    {
        case 0: return { 0, 6, 10 };
        case 1: return { 4, 11, 14 };
        case 2: return { 2, 7, 12 };
        default: return { 0, 3, 8, 13 };
    }
}

std::vector<int> strumVoices(MelodicBar& bar, bool country)
{
    const int bass = country ? bar.root - 12 : bar.root;
    std::vector<int> voices { clampPitch(bass), clampPitch(bar.third), clampPitch(bar.fifth) };
    if (country || bar.phraseBar == 2 || bar.plan.rhythmIndex >= 4)
        voices.push_back(clampPitch(bar.root + 12));
    else if (bar.style.density > 0.65f && bar.rng.nextFloat() < 0.45f)
        voices.push_back(clampPitch(bar.seventh));
    return voices;
}

float strumSpread(const juce::String& genre)
{
    if (genre == "country")
        return 1.35f;
    if (genre == "rock" || genre == "pop" || genre == "funk" || genre == "gospel")
        return 1.05f;
    return 0.85f;
}

int strumVelocity(const MelodicBar& bar, int i, bool country)
{
    // Even strums, played down, are louder, and the bar fades by 3 per strum. At energy 0.5 the
    // base is 77, giving 83, 70 and 77 before the country and phrase accents.
    int v = roundHalfEven(bar.style.energy * 18.0f + 68.0f) + (i % 2 == 0 ? 6 : -4) - 3 * i;
    if (country && (i == 0 || i == 2))
        v += 5;
    if (bar.phraseBar == 2)
        v += 4;
    return v;
}

// A muted in-between pick that keeps a busy strum pattern moving.
void maybeGhostPick(MelodicBar& bar, const std::vector<int>& steps, size_t i, int strumVel)
{
    if (bar.rng.nextFloat() >= 0.28f)
        return;
    // The pick falls halfway to the next strum, rounded down: 11 and 14 give 12. The caller must
    // make sure that i + 1 is a valid index.
    const int step = (steps[i] + steps[i + 1]) / 2;
    const int pitch = bar.degreePitch(bar.chordDegree + 2 * (static_cast<int>(i + 1) % 3), 4);
    const int offset = bar.rng.nextInt(11) - 5;
    const int velocity = std::clamp(strumVel + bar.rng.nextInt(9) - 22, 40, 78);
    note(bar, std::max(0, bar.swungPosition(step) + offset), bar.t16, pitch, velocity);
}

// ---- lead ----

struct LeadStyle
{
    bool warm;
    bool hip;
    bool dark;
};

LeadStyle leadStyleOf(const MelodicBar& bar)
{
    const auto& g = bar.style.family;
    return { g == "boombap" || g == "lofi", g == "hiphop", bar.style.darkNight };
}

int leadLift(const MelodicBar& bar, const LeadStyle& s)
{
    // With hookRepeat the even bars stay unlifted, so the hook returns at the same height; this
    // also cancels the lift of the third bar.
    if (bar.style.hookRepeat && bar.bar % 2 == 0)
        return 0;
    switch (bar.phraseBar)
    {
        case 1: return s.dark ? 0 : 1;
        case 2: return s.dark ? 1 : (bar.style.energy > 0.5f ? 2 : 1);
        default: return 0;
    }
}

bool leadSkipsSlot(const MelodicBar& bar, const LeadStyle& s, int k)
{
    const int pb = bar.phraseBar;
    if (pb == 1 && k == 3 && bar.style.density < 0.7f)
        return true;
    if (s.warm && ((pb == 1 && (k == 1 || k == 3 || k == 4)) || (pb == 3 && k == 1)))
        return true;
    // Dark styles keep slots 0 and 2 in the second bar, 0, 2 and 4 in the third, and 0 and 4 in
    // the last. No rule in this method drops slot 0 or the closing slot of the fourth bar.
    if (s.dark && (((k == 1 || k == 3) && pb >= 1) || (pb == 1 && k == 4) || (pb == 3 && k == 2)))
        return true;
    return s.hip && !s.dark && pb == 1 && k == 3;
}

int leadDegree(const MelodicBar& bar, const LeadStyle& s, int k, int lift)
{
    // Phrases resolve home, and night phrases start and lean on chord tones.
    if (bar.phraseBar == 3 && k == 4)
        return bar.chordDegree;
    if (s.dark && k == 0)
        return bar.chordDegree;
    if (s.dark && k == 4 && bar.phraseBar == 0)
        return bar.chordDegree + 2;
    return bar.chordDegree + lift + bar.plan.contour[(size_t) k];
}

int limitLeap(int m, int previous, bool dark)
{
    // Distances are in scale degrees. Going from 0 to 4 is too far for a bright line and becomes
    // 2; a dark line going from 0 to 3 gets 1.
    if (std::abs(m - previous) <= (dark ? 2 : 3))
        return m;
    const int step = dark ? 1 : 2;
    return m > previous ? previous + step : previous - step;
}

int leadPitch(const MelodicBar& bar, const LeadStyle& s, int k, int m)
{
    const int octave = bar.plan.melodyOctave;
    // Repeated hook bars ignore m, so neither the leap limit nor the octave jumps below reach
    // them.
    if (bar.style.hookRepeat && bar.bar % 2 == 0)
        return bar.degreePitch(bar.chordDegree + bar.plan.contour[(size_t) k], octave);
    int pitch = bar.degreePitch(m, octave);
    const bool plain = !s.warm && !s.dark;
    if (bar.phraseBar == 2 && k == 3 && bar.style.leap >= 0.45f && plain)
        pitch += 12;
    if (bar.phraseBar == 2 && k == 1 && bar.style.aiAssisted && bar.style.leap > 0.55f && plain)
        pitch += 12;
    return pitch;
}

int leadRegister(int pitch, bool dark)
{
    if (dark)
    {
        // The window is two octaves wide, so a shift of 12 cannot overshoot it. The later floor of
        // 55 still applies: 53 passes here and ends as 65.
        while (pitch > 76)
            pitch -= 12;
        while (pitch < 52)
            pitch += 12;
    }
    if (pitch < 0)
        return 12;
    pitch = std::min(pitch, 127);
    if (pitch < 55)
        pitch += 12;
    if (pitch > 88)
        pitch -= 12;
    return pitch;
}

int leadVelocity(const MelodicBar& bar, const LeadStyle& s, int k)
{
    const float e = bar.style.energy;
    const bool mellow = s.warm || s.hip;
    int v = mellow ? roundHalfEven(78.0f + 14.0f * e) : roundHalfEven(90.0f + 22.0f * e);
    // This replaces the family's base, but a dark style outside the mellow families keeps the
    // larger accents: energy 0.5 gives 78, then 86 on the first slot.
    if (s.dark)
        v = roundHalfEven(72.0f + 12.0f * e);
    if (k == 0)
        v += mellow ? 4 : 8;
    if (bar.phraseBar == 2)
        v += mellow ? 2 : 6;
    if (bar.style.aiAssisted && !mellow)
        v += 4;
    return v;
}

int leadLength(const MelodicBar& bar, const LeadStyle& s, int k)
{
    const auto& hit = (*bar.rhythm)[(size_t) k];
    // Six ticks are left free at the end, so two sixteenths of 120 ticks last 234. The max rules
    // below can lengthen a note but not shorten it: a one-sixteenth opening becomes 360 in warm
    // styles and 480 in dark ones.
    int length = hit.length * bar.t16 - 6;
    if (bar.phraseBar == 3 && k == 4)
        length = 4 * bar.t16;
    if ((s.warm || s.hip || s.dark) && k == 0)
        length = std::max(length, (s.dark ? 4 : 3) * bar.t16);
    if (s.dark && k == 4)
        length = std::max(length, 3 * bar.t16);
    return length;
}

void maybePickup(MelodicBar& bar, const LeadStyle& s)
{
    const auto& st = bar.style;
    if (!(st.aiAssisted && (bar.phraseBar == 0 || bar.phraseBar == 2) && st.density > 0.5f))
        return;
    // The draw comes before the style tests, so warm and dark styles use up a number even though
    // they get no pickup. Swapping the operands would change what follows.
    if (bar.rng.nextFloat() < 0.55f && !s.warm && !s.dark)
    {
        const int pitch = bar.degreePitch(bar.chordDegree - 1 + bar.plan.contour[0], bar.plan.melodyOctave);
        note(bar, bar.swungPosition(14), bar.t16, clampPitch(pitch), 64);
    }
}

void maybeGraceNote(MelodicBar& bar, const LeadStyle& s, int k, int pitch, int velocity)
{
    const auto& st = bar.style;
    if (!(st.aiAssisted && (k == 0 || k == 2) && st.density > 0.65f && bar.phraseBar != 1 && !s.warm && !s.hip
          && !s.dark))
        return;
    if (bar.rng.nextFloat() >= 0.4f)
        return;
    const int grace = bar.rng.nextCoin() ? pitch + 2 : pitch - 1;
    const auto& hit = (*bar.rhythm)[(size_t) k];
    // The ornament follows the main note: a hit of { 3, 2 } puts it on step 5, for half a
    // sixteenth.
    note(bar, bar.swungPosition(hit.step + hit.length), bar.t16 / 2, clampPitch(grace), std::max(velocity - 28, 40));
}

// ---- arp ----

struct ArpStep
{
    int step;
    int offset;
    int velocity;
    bool needsDensity;
};

// Offsets are scale degrees above the chord: 0, 2, 4 and 6 are root, third, fifth and seventh. The
// rows marked true fill in between the quarter notes.
static constexpr ArpStep arpSteps[] = {
    { 0, 0, 62, false },
    { 2, 4, 54, true },
    { 4, 2, 62, false },
    { 6, 4, 54, true },
    { 8, 0, 62, false },
    { 10, 2, 54, true },
    { 12, 6, 62, false },
    { 14, 4, 54, true },
};
} // namespace

void emitPadBar(MelodicBar& bar)
{
    const bool lofi = isLofi(bar);
    const int start = bar.barStart();
    const int length = 15 * bar.t16;
    note(bar, start, length, clampPitch(bar.root - 12), lofi ? 44 : 58);
    // Lo-fi pads leave out the third and the seventh, so the chord states neither major nor minor.
    if (!lofi)
        note(bar, start, length, bar.third, 52);
    note(bar, start, length, bar.fifth, lofi ? 36 : 48);
    // Darker pads drop the seventh now and then, so the colour does not sweeten them.
    if (!lofi && (bar.style.darkness < 0.55f || bar.rng.nextFloat() < 0.45f))
        note(bar, start, length, bar.seventh, 42);
}

void emitPianoBar(MelodicBar& bar)
{
    const int r = bar.plan.rhythmIndex;
    // The order matters: lo-fi wins over the template, and house and edm take eighths whatever
    // template was planned. Otherwise templates 3, 4 and 7 are left for the chords.
    if (isLofi(bar))
        playLofiPiano(bar);
    else if (r == 0 || bar.style.family == "house" || bar.style.family == "edm")
        playPianoEighths(bar);
    else if (r == 1 || r == 5)
        playPianoSingles(bar);
    else if (r == 2 || r == 6)
        playPianoBrokenTriad(bar);
    else
        playPianoChords(bar);
}

void emitGuitarBar(MelodicBar& bar)
{
    const bool country = bar.style.family == "country";
    const float spread = strumSpread(bar.style.family);
    const auto steps = strumSteps(bar, country);
    const auto voices = strumVoices(bar, country);
    const int r = bar.plan.rhythmIndex;
    const int lengthSixteenths = r >= 5 ? 1 : (country ? 3 : 2);
    // Thin arrangements leave the last strum of the bar out.
    const size_t played = bar.style.density < 0.45f ? steps.size() - 1 : steps.size();
    for (size_t i = 0; i < played; ++i)
    {
        const int iv = static_cast<int>(i);
        const int velocity = strumVelocity(bar, iv, country);
        const int start = bar.swungPosition(steps[i], country ? 1.15f : 1.0f);
        emitStrum(bar.out, bar.layerIndex, bar.rng, start, lengthSixteenths * bar.t16, voices,
                  static_cast<int>(voices.size()), iv % 2 == 0, velocity, spread, country ? 8 : 6);
        if (!country && i + 1 < steps.size() && bar.style.density > 0.55f)
            maybeGhostPick(bar, steps, i, velocity);
    }
}

void emitStringsBar(MelodicBar& bar)
{
    const int start = bar.barStart();
    const int length = 14 * bar.t16;
    switch (bar.phraseBar)
    {
        // The late entry still ends on the bar line: 2 + 14 = 16 sixteenths.
        case 0: note(bar, start + 2 * bar.t16, length, bar.fifth, 56); break;
        case 1: note(bar, start, length, bar.third, 56); break;
        case 2:
            note(bar, start, length, clampPitch(bar.fifth + 12), 56);
            note(bar, start, 15 * bar.t16, clampPitch(bar.third), 44);
            break;
        default: note(bar, start, length, bar.fifth, 56); break;
    }
}

void emitLeadBar(MelodicBar& bar)
{
    const auto s = leadStyleOf(bar);
    const int lift = leadLift(bar, s);
    maybePickup(bar, s);
    int previous = bar.chordDegree + lift + bar.plan.contour[0];
    for (int k = 0; k < 5; ++k)
    {
        if (leadSkipsSlot(bar, s, k))
            continue;
        int m = leadDegree(bar, s, k, lift);
        // Limiting starts at slot 1 and measures from the last note played, not the last slot. A
        // bright contour { 0, 3, 1, 5, 0 } on degree 0 without lift becomes 0, 3, 1, 3, 0, because
        // 1 to 5 is too far.
        if (k >= 1)
            m = limitLeap(m, previous, s.dark);
        const int pitch = leadRegister(leadPitch(bar, s, k, m), s.dark);
        const int velocity = leadVelocity(bar, s, k);
        const auto& hit = (*bar.rhythm)[(size_t) k];
        note(bar, bar.swungPosition(hit.step), leadLength(bar, s, k), pitch, velocity);
        maybeGraceNote(bar, s, k, pitch, velocity);
        previous = m;
    }
}

void emitCounterBar(MelodicBar& bar)
{
    const int lift = bar.phraseBar == 2 ? 1 : 0;
    // The counter line answers the lead a little after it, and later still in R&B.
    const int early = bar.style.family == "rnb" ? 3 : 2;
    const int octave = bar.plan.melodyOctave - 1;
    for (size_t hitIndex = 1; hitIndex <= 4; ++hitIndex)
    {
        if (hitIndex == 4 && bar.phraseBar == 0)
            continue;
        const auto& hit = (*bar.rhythm)[hitIndex];
        // The contour runs backwards, from entry 3 down to 0, so the answer is not a plain copy of
        // the lead: { 0, 3, 1, 5, 0 } gives 5, 1, 3, 0.
        const int degree = bar.chordDegree + lift + bar.plan.contour[4 - hitIndex];
        // A late hit may cross the bar line: step 14 plus 3 is step 1 of the next bar. Short hits
        // keep a full sixteenth.
        note(bar, bar.swungPosition(early + hit.step), std::max(bar.t16, hit.length * bar.t16 - 10),
             clampPitch(bar.degreePitch(degree, octave)), 62);
    }
}

void emitArpBar(MelodicBar& bar)
{
    const int octave = bar.style.energy > 0.6f ? 5 : 4;
    for (const auto& row : arpSteps)
    {
        if (row.needsDensity && bar.style.density < 0.5f)
            continue;
        note(bar, bar.swungPosition(row.step, 0.4f), bar.t16 - 4, bar.degreePitch(bar.chordDegree + row.offset, octave),
             row.velocity);
    }
}

void emitDefaultBar(MelodicBar& bar) { note(bar, bar.swungPosition(0), 4 * bar.t16, bar.root + 12, 70); }

void emitBellsBar(MelodicBar& bar)
{
    // The first bar of a phrase has no bell. Bars two and four sound the fifth and then the root
    // near their end, like a question and its answer.
    if (bar.phraseBar == 1 || bar.phraseBar == 3)
    {
        const int degree = bar.phraseBar == 1 ? bar.chordDegree + 4 : bar.chordDegree;
        note(bar, bar.swungPosition(12), 3 * bar.t16, bar.degreePitch(degree, 6), 60);
    }
    else if (bar.phraseBar == 2 && bar.style.energy > 0.55f)
    {
        note(bar, bar.swungPosition(6), 2 * bar.t16, bar.degreePitch(bar.chordDegree + 2, 6), 52);
    }
}

// Words are matched exactly, so an unknown or capitalised one gets the single root note of
// emitDefaultBar and not silence.
void emitRoleBar(MelodicBar& bar, const juce::String& roleWord)
{
    if (roleWord == "pad")
        emitPadBar(bar);
    else if (roleWord == "piano")
        emitPianoBar(bar);
    else if (roleWord == "guitar")
        emitGuitarBar(bar);
    else if (roleWord == "strings")
        emitStringsBar(bar);
    else if (roleWord == "lead")
        emitLeadBar(bar);
    else if (roleWord == "counter")
        emitCounterBar(bar);
    else if (roleWord == "arp")
        emitArpBar(bar);
    else if (roleWord != "bells")
        emitDefaultBar(bar);
    else
        emitBellsBar(bar);
}
