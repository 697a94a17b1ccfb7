/*
 * Chooses a rhythm family from the genre and variant, then lets that family's function place the
 * notes of one bar. The functions take their pitches from line.bar, which holds the current
 * chord's notes and the next bar's root, and place them on steps numbered 0 to 15. Variant, bar
 * index and energy select the fixed patterns, while draw() and bitTest() decide the optional
 * notes. Several of those calls sit behind other conditions, so reordering a condition changes how
 * many calls a bar makes.
 */
#include "beat/BassLines.h"

#include "beat/StepList.h"

#include <algorithm>

namespace
{
// Keeps a pitch within the MIDI note range. It is needed where a pitch is moved up or down, since
// b.next + 2 would pass 127 for a root of 126.
int clampPitch(int p) { return std::clamp(p, 0, 127); }

struct FamilyRule
{
    // Compared exactly, including case, so the genre has to arrive in this lower-case form.
    const char* genre;
    int variant; // the rule also matches this variant of any genre; -1 for none
    BassFamily family;
};

// Order matters because a rule with a variant also catches other genres. Variant 4 of "trap" stops
// at its own rule, but variant 4 of "rnb" meets the "edm" rule first and plays four on the floor.
// In the same way variant 7 of "rock" becomes funk, while variant 7 of "pop" stays pop.
static constexpr FamilyRule bassFamilyRules[] = {
    { "boombap", -1, BassFamily::boomBap },
    { "trap", -1, BassFamily::trapWithout808 },
    { "drill", -1, BassFamily::trapWithout808 },
    { "phonk", -1, BassFamily::trapWithout808 },
    { "house", -1, BassFamily::fourOnTheFloor },
    { "edm", 4, BassFamily::fourOnTheFloor },
    { "rnb", -1, BassFamily::rnb },
    { "gospel", -1, BassFamily::rnb },
    { "pop", -1, BassFamily::pop },
    { "afrobeats", -1, BassFamily::afro },
    { "reggaeton", -1, BassFamily::afro },
    { "dancehall", -1, BassFamily::afro },
    { "funk", 7, BassFamily::funk },
    { "dnb", -1, BassFamily::brokenBeat },
    { "ukg", -1, BassFamily::brokenBeat },
    { "rock", -1, BassFamily::band },
    { "country", -1, BassFamily::band },
    { "folk", -1, BassFamily::band },
    { "americana", -1, BassFamily::band },
};

// The fill note that walks into the next bar's root on the last sixteenth.
void fillIntoNext(LowEndLine& line, int step, float factor, int velocity, float slide)
{
    // Callers pass step 14 or 15. The note goes to the fill part, apart from the main line.
    line.emitLowEndNote(line.lowEndFillPart(), line.sw(step, factor), line.S, clampPitch(line.bar.next), velocity,
                        slide);
}

void boomBapBar(LowEndLine& line)
{
    const auto& b = line.bar;
    // Variant 9 gives pattern 4 with the performance engine and pattern 1 without it. For variants
    // from 0 up, the default case below is reached only with the engine on.
    const int pattern = line.performanceEngine() ? line.variant % 5 : line.variant % 4;
    const bool even = b.index % 2 == 0;
    constexpr float f = 0.55f;
    switch (pattern)
    {
        case 0:
            line.emitSwungLowEndNote(f, 0, 3, b.root, 100);
            line.emitSwungLowEndNote(f, 7, 2, even ? b.root : b.third, 86);
            line.emitSwungLowEndNote(f, 10, 2, b.fifth, 82);
            break;
        case 1:
            line.emitSwungLowEndNote(f, 0, 4, b.root, 98);
            line.emitSwungLowEndNote(f, 8, 3, b.fifth, 88);
            // Approaches the next root from two semitones below when the line rises: root 36 and
            // next 41 give 39. When the next root is level or lower, its own pitch is played
            // early.
            if (!even)
                line.emitSwungLowEndNote(f, 14, 1, clampPitch(b.next > b.root ? b.next - 2 : b.next), 72);
            break;
        case 2:
            line.emitSwungLowEndNote(f, 0, 3, b.root, 100);
            line.emitSwungLowEndNote(f, 6, 2, b.root, 84);
            // Counting in fours, pattern 2 means an even variant, so this is the fifth. Only the
            // count in fives lets an odd variant in, such as 7, which repeats the root.
            line.emitSwungLowEndNote(f, 10, 2, line.variant % 2 == 1 ? b.root : b.fifth, 80);
            break;
        case 3:
            line.emitSwungLowEndNote(f, 0, 3, b.root, 98);
            line.emitSwungLowEndNote(f, 4, 1, b.third, 70);
            line.emitSwungLowEndNote(f, 8, 3, b.fifth, 86);
            if (b.index % 4 == 3)
                line.emitSwungLowEndNote(f, 14, 1, clampPitch(b.next), 68);
            break;
        default:
            line.emitSwungLowEndNote(f, 0, 3, b.root, 100);
            line.emitSwungLowEndNote(f, 7, 1, b.root, 78);
            line.emitSwungLowEndNote(f, 10, 2, b.fifth, 84);
            line.emitSwungLowEndNote(f, 14, 1, clampPitch(b.next), 70);
            break;
    }
    // Patterns 1 and 3 are left out because they already place a step 14 note in the last bar of
    // four. draw() stands last, so it is called only in bars where a fill is possible.
    if (b.index % 4 == 3 && pattern != 1 && pattern != 3 && line.draw() < 0.45f)
        fillIntoNext(line, 14, 1.0f, 64, (float) b.next);
}

void trapWithout808Bar(LowEndLine& line)
{
    const auto& b = line.bar;
    // The share of the bar the note lasts. Even variants hold 0.82 throughout; odd ones alternate
    // between 0.65 and 0.75. At 480 ticks per quarter, 0.82 of 1920 ticks is cut to 1574.
    const double f = line.variant % 2 == 0 ? 0.82 : 0.65 + 0.1 * (b.index % 2);
    const int L = static_cast<int>(4.0 * line.beat.ppq * f);
    // The last bar of each four passes the next root as its slide target, while the other bars
    // hold their pitch.
    line.emitLowEndNote(line.mainPart(), b.start, L, b.root, 110, b.index % 4 == 3 ? (float) b.next : noSlide);
    // The second note needs high energy and an odd bar before draw() is asked. It falls on step 11
    // when the variant divides by 3, otherwise on step 10.
    if (line.style.energy > 0.6f && b.index % 2 == 1 && line.draw() < 0.45f)
        line.emitLowEndNote(line.lowEndFillPart(), line.sw(10 + (line.variant % 3 == 0 ? 1 : 0), 1.0f), 2 * line.S,
                            b.fifth, 80, noSlide);
}

void fourOnTheFloorBar(LowEndLine& line)
{
    const auto& b = line.bar;
    const int H = line.beat.ppq / 2;
    const bool lifted = line.style.energy > 0.6f;
    for (int k = 0; k < 8; ++k)
    {
        int pitch = b.root;
        int velocity = 104;
        if (k % 2 == 1)
        {
            velocity = 72;
            // With energy the off-beat eighths jump up, as a house bass octave-pumps.
            if (lifted)
                pitch = (k == 1 || k == 5) ? (line.variant >= 4 ? b.fifth : b.rootUp) : b.rootUp;
        }
        // Stopping 18 ticks early separates repeated pitches: at 480 ticks per quarter, notes
        // start 240 apart and last 222.
        line.emitLowEndNote(line.mainPart(), b.start + k * H, H - 18, pitch, velocity, noSlide);
    }
}

void rnbPerformanceBar(LowEndLine& line)
{
    const auto& b = line.bar;
    const int pattern = line.variant % 5;
    const bool even = b.index % 2 == 0;
    const float next = (float) b.next;
    constexpr float f = 1.05f;
    switch (pattern)
    {
        case 0:
            line.emitSwungLowEndNote(f, 0, 5, b.root, 100);
            line.emitSwungLowEndNote(f, 7, 2, even ? b.third : b.fifth, 78);
            line.emitSwungLowEndNote(f, 12, 3, b.fifth, 86);
            break;
        case 1:
            line.emitSwungLowEndNote(f, 0, 4, b.root, 98);
            // A passing note chosen by direction: root 40 gives 42 when the next root is higher
            // and 39 when it is level or lower.
            line.emitSwungLowEndNote(f, 7, 1, clampPitch(b.next > b.root ? b.root + 2 : b.root - 1), 70);
            line.emitSwungLowEndNote(f, 8, 3, b.fifth, 84);
            if (!even)
                line.emitSwungLowEndNote(f, 14, 1, clampPitch(b.next), 66, next);
            break;
        case 2:
            line.emitSwungLowEndNote(f, 0, 3, b.root, 100);
            line.emitSwungLowEndNote(f, 8, 2, b.third, 74);
            line.emitSwungLowEndNote(f, 12, 3, b.fifth, 86);
            break;
        case 3:
            line.emitSwungLowEndNote(f, 0, 4, b.root, 100);
            line.emitSwungLowEndNote(f, 6, 2, b.rootUp, 72);
            line.emitSwungLowEndNote(f, 10, 2, b.fifth, 82);
            // Like pattern 1's passing note, but it steps down by two instead of one, and it
            // slides towards the next root.
            line.emitSwungLowEndNote(f, 14, 1, clampPitch(b.next > b.root ? b.root + 2 : b.root - 2), 68, next);
            break;
        default:
            line.emitSwungLowEndNote(f, 0, 3, b.root, 98);
            line.emitSwungLowEndNote(f, 4, 1, b.third, 66);
            line.emitSwungLowEndNote(f, 8, 3, b.fifth, 84);
            if (b.index % 4 == 3)
                line.emitSwungLowEndNote(f, 15, 1, clampPitch(b.next), 62, next);
            break;
    }
    // Patterns 0 to 2 share this fill in the last bar of four. Pattern 3 leads over with its own
    // step 14 note in each bar, and the default pattern has its own note on step 15.
    if (b.index % 4 == 3 && pattern <= 2)
        fillIntoNext(line, 15, 1.0f, 64, next);
}

void rnbBar(LowEndLine& line)
{
    // Gospel shares this family but not the performance patterns; it plays the single rhythm below
    // whether or not the engine is on.
    if (line.genre == "rnb" && line.performanceEngine())
        return rnbPerformanceBar(line);
    const auto& b = line.bar;
    auto& part = line.mainPart();
    line.emitLowEndNote(part, b.start, 5 * line.S, b.root, 100, noSlide);
    line.emitLowEndNote(part, line.sw(7, 1.0f), 2 * line.S, b.index % 2 == 0 ? b.third : b.fifth, 78, noSlide);
    line.emitLowEndNote(part, line.sw(12, 1.0f), 3 * line.S, b.fifth, 86, noSlide);
    if (b.index % 4 == 3)
        fillIntoNext(line, 15, 1.0f, 64, (float) b.next);
}

void popBar(LowEndLine& line)
{
    const auto& b = line.bar;
    auto& part = line.mainPart();
    line.emitLowEndNote(part, b.start, 4 * line.S, b.root, 104, noSlide);
    line.emitLowEndNote(part, line.sw(8, 0.4f), 3 * line.S, line.variant % 2 == 1 ? b.root : b.fifth, 88, noSlide);
    // Asked in each bar, not just the last of four, and the fill is played without a slide.
    if (line.draw() < 0.4f)
        fillIntoNext(line, 14, 0.3f, 70, noSlide);
}

void afroBar(LowEndLine& line)
{
    const auto& b = line.bar;
    auto& part = line.mainPart();
    // The closing note moves to the third only when variant and bar index are both odd, so even
    // variants end each bar on the root.
    const bool bothOdd = line.variant % 2 == 1 && b.index % 2 == 1;
    line.emitLowEndNote(part, b.start, 5 * line.S, b.root, 114, noSlide);
    line.emitLowEndNote(part, line.sw(6, 1.0f), 3 * line.S, b.fifth, 92, noSlide);
    line.emitLowEndNote(part, line.sw(12, 1.0f), 3 * line.S, bothOdd ? b.third : b.root, 100, noSlide);
}

void funkBar(LowEndLine& line)
{
    static constexpr StepList funkSteps { 0, 3, 4, 7, 8, 10, 12, 15 };
    const auto& b = line.bar;
    for (int k = 0; k < funkSteps.count; ++k)
    {
        const int step = funkSteps.steps[k];
        // The fifth comes on steps 7 and 15, the last note of each half bar; the other six notes
        // stay on the root.
        line.emitLowEndNote(line.mainPart(), line.sw(step, 1.0f), line.S, (step == 7 || step == 15) ? b.fifth : b.root,
                            96, noSlide);
    }
}

void brokenBeatBar(LowEndLine& line)
{
    const auto& b = line.bar;
    auto& part = line.mainPart();
    line.emitLowEndNote(part, b.start, 6 * line.S, b.root, 116, noSlide);
    line.emitLowEndNote(part, line.sw(8, 1.0f), 4 * line.S, b.fifth, 90, noSlide);
    line.emitLowEndNote(part, line.sw(12, 1.0f), 3 * line.S, b.rootUp, 84, noSlide);
}

void bandBar(LowEndLine& line)
{
    const auto& b = line.bar;
    // Country differs in two ways: a longer first note, and a higher threshold that lets the fill
    // through more often.
    const bool country = line.genre == "country";
    auto& part = line.mainPart();
    line.emitLowEndNote(part, b.start, (country ? 5 : 4) * line.S, b.root, 104, noSlide);
    line.emitLowEndNote(part, line.sw(8, 1.0f), 3 * line.S, b.index % 2 == 0 ? b.fifth : b.root, 90, noSlide);
    if (line.draw() < (country ? 0.65f : 0.5f))
        fillIntoNext(line, 14, 1.0f, 76, (float) b.next);
}

void standardBar(LowEndLine& line)
{
    const auto& b = line.bar;
    line.emitLowEndNote(line.mainPart(), b.start, 6 * line.S, b.root, 110, noSlide);
    if (line.draw() < 0.8f)
    {
        // Called only when the middle note is played, so a bar makes either one or two bitTest()
        // calls.
        const bool fifth = line.bitTest();
        line.emitLowEndNote(line.lowEndFillPart(), line.sw(8, 1.0f), 4 * line.S, fifth ? b.fifth : b.rootUp, 88,
                            noSlide);
    }
    // The closing note starts a semitone below or two above the next root and slides into it: next
    // 40 gives 39 or 42.
    const int delta = line.bitTest() ? -1 : 2;
    line.emitLowEndNote(line.mainPart(), line.sw(14, 1.0f), 2 * line.S, clampPitch(b.next + delta), 80,
                        (float) b.next);
}
} // namespace

BassFamily bassFamilyFor(const juce::String& genre, int variant)
{
    // A rule's genre or its variant is enough for a match, and a genre that matches neither way
    // gets the standard line.
    for (const auto& rule : bassFamilyRules)
        if (genre == rule.genre || variant == rule.variant)
            return rule.family;
    return BassFamily::standard;
}

void writeBassLineBar(LowEndLine& line)
{
    switch (bassFamilyFor(line.genre, line.variant))
    {
        case BassFamily::boomBap: return boomBapBar(line);
        case BassFamily::trapWithout808: return trapWithout808Bar(line);
        case BassFamily::fourOnTheFloor: return fourOnTheFloorBar(line);
        case BassFamily::rnb: return rnbBar(line);
        case BassFamily::pop: return popBar(line);
        case BassFamily::afro: return afroBar(line);
        case BassFamily::funk: return funkBar(line);
        case BassFamily::brokenBeat: return brokenBeatBar(line);
        case BassFamily::band: return bandBar(line);
        case BassFamily::standard: return standardBar(line);
    }
}
