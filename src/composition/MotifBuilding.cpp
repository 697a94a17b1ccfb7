/*
 * Turns a genre profile and a groove into notes on a grid of sixteen steps per bar.
 * buildMotifForGenre passes one Motif through three stages: firstBar fills a bar from a rhythm
 * cell or a melodic figure, addSecondStage may move the last note by an octave or append a second
 * bar, and shade marks the contour and caps the degrees of dark material. The tables are constant,
 * so the only state the stages share is the Motif and the random stream. Many draws are
 * conditional, so adding, removing or reordering one changes the values that later draws receive.
 */
#include "composition/MotifBuilding.h"

#include "style/GenreCatalogue.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace
{
// One step of a rhythm cell. Pocket steps carry an anchor flag instead of a degree.
struct CellStep
{
    // Grid position inside the bar, 0 to 15; addAnswerBar and addDevelopedRepeat add 16 to reach
    // the second bar.
    int onset;
    int length;
    float velocity;
    // Scale degree relative to 0, with seven degrees to the octave, as moveByOctave uses it.
    // Negative values lie below 0.
    int degree;
    bool rest;
    // Read only by assignPocketDegrees, which picks the degree sequence from it.
    bool anchor;
};

constexpr CellStep tone(int onset, int length, float velocity, int degree)
{
    return { onset, length, velocity, degree, false, false };
}
constexpr CellStep rest(int onset, int length) { return { onset, length, 0.0f, 0, true, false }; }
constexpr CellStep anchor(int onset, int length, float velocity) { return { onset, length, velocity, 0, false, true }; }
// The degree 0 is a placeholder, as it is for anchor: assignPocketDegrees overwrites it before the
// steps are written.
constexpr CellStep passing(int onset, int length, float velocity)
{
    return { onset, length, velocity, 0, false, false };
}

struct Cell
{
    // How many entries of steps are in use. The array is always six long and the unused tail is
    // zero-filled, so a count that is too high would add silent notes at onset 0.
    int count;
    std::array<CellStep, 6> steps;
};

// The six rows are matched by the clamp to 0..5 in trapHookMotif and by the draw in firstBar; a
// new row is reached only when both change with it.
constexpr Cell trapHookCells[] = {
    { 5, { tone(0, 2, 0.95f, 0), tone(3, 2, 0.78f, 2), rest(7, 1), tone(9, 2, 0.88f, 0), tone(13, 2, 0.70f, 3) } },
    { 4, { tone(0, 2, 0.94f, 0), rest(4, 2), tone(8, 2, 0.86f, 2), rest(12, 2) } },
    { 6, { tone(0, 1, 0.92f, 0), tone(2, 2, 0.70f, 3), rest(5, 1), tone(8, 2, 0.84f, 0), tone(12, 2, 0.90f, 2),
           tone(14, 1, 0.60f, 0) } },
    { 4, { tone(0, 2, 0.93f, 0), tone(4, 2, 0.75f, 2), rest(8, 2), tone(12, 3, 0.92f, 0) } },
    { 5, { tone(0, 2, 0.95f, 0), rest(4, 1), tone(6, 2, 0.88f, 0), tone(10, 2, 0.80f, 5), rest(14, 1) } },
    { 6, { tone(0, 1, 0.90f, 0), tone(2, 1, 0.65f, 1), tone(4, 2, 0.85f, 0), rest(8, 1), tone(10, 2, 0.78f, 3),
           tone(13, 2, 0.88f, 0) } },
};

// Five rows, matched by the clamp to 0..4 in ukDrillRhythmMotif and the draw in firstBar.
constexpr Cell ukDrillCells[] = {
    { 4, { tone(0, 2, 0.95f, 0), tone(4, 2, 0.88f, 0), rest(8, 2), tone(12, 2, 0.80f, 0) } },
    { 4, { tone(0, 2, 0.90f, 3), tone(4, 2, 0.75f, 1), rest(8, 1), tone(10, 3, 0.92f, 0) } },
    { 4, { tone(2, 2, 0.70f, 2), rest(6, 2), tone(10, 2, 0.75f, 1), tone(14, 2, 0.95f, 0) } },
    { 4, { tone(0, 2, 0.88f, 0), rest(4, 3), tone(10, 2, 0.70f, -1), tone(14, 1, 0.85f, 0) } },
    { 4, { tone(0, 2, 0.90f, 0), tone(4, 2, 0.72f, 3), rest(8, 2), tone(12, 3, 0.92f, 0) } },
};

// The last step of kind 4 is decided by the rest bias (see pocketCell).
constexpr Cell pocketCells[] = {
    { 5, { anchor(0, 2, 0.95f), rest(4, 1), anchor(6, 2, 0.78f), anchor(10, 2, 0.88f), rest(14, 1) } },
    { 5, { anchor(0, 1, 0.92f), passing(3, 2, 0.72f), rest(7, 1), anchor(9, 2, 0.80f), passing(13, 2, 0.70f) } },
    { 5, { anchor(0, 2, 0.90f), rest(4, 2), rest(8, 2), anchor(10, 3, 0.85f), rest(14, 1) } },
    { 4, { anchor(0, 2, 0.90f), passing(4, 2, 0.72f), rest(8, 2), anchor(12, 3, 0.92f) } },
    { 5, { anchor(0, 2, 0.94f), passing(4, 1, 0.60f), rest(6, 1), anchor(8, 2, 0.82f), passing(12, 2, 0.0f) } },
};

// The lengths 7 and 6 of these two sequences are repeated as the moduli in assignPocketDegrees and
// must change together with them.
constexpr int pocketAnchorDegrees[] = { 0, 0, 2, 4, 0, 3, 0 };
constexpr int pocketPassingDegrees[] = { 1, -1, 2, 3, 1, -1 };

// The table size is deduced, so the clamp follows the table: with five rows, kind -2 reads row 0
// and kind 9 reads row 4.
template <size_t N>
const Cell& cellOf(const Cell (&table)[N], int kind)
{
    return table[static_cast<size_t>(std::clamp(kind, 0, static_cast<int>(N) - 1))];
}

// Copies the used steps, because the shaping passes edit them and the tables are constant.
std::vector<CellStep> stepsOf(const Cell& cell)
{
    return { cell.steps.begin(), cell.steps.begin() + cell.count };
}

int moveByOctave(int degree, Lcg48& rng) { return degree + (rng.nextCoin() ? 7 : -7); }

// The thresholds that tell a trap hook from a UK drill cell.
struct CellShaping
{
    // Thinning is considered only when the rest bias is strictly above this value.
    float restBiasAbove;
    // Chance that a motif is thinned at all; thinEach is then drawn for each weak step. With 0.45
    // and 0.3, a weak step falls silent in about 13.5 percent of the eligible motifs.
    float thinChance;
    float thinVelocityBelow;
    float thinEach;
    float lowerChance;
    bool octaveAccent;
};

// The bias is tested before the draw, so a motif at or below the threshold takes nothing from the
// stream. After the first draw passes, one more is taken for each sounding step under the velocity
// limit; louder steps take none.
void thinCell(std::vector<CellStep>& steps, float restBias, const CellShaping& shaping, Lcg48& rng)
{
    if (!(restBias > shaping.restBiasAbove) || !(rng.nextFloat() < shaping.thinChance))
        return;
    for (auto& s : steps)
        if (!s.rest && s.velocity < shaping.thinVelocityBelow && rng.nextFloat() < shaping.thinEach)
            s.rest = true; // keeps its velocity
}

// Syncopated lines avoid landing on the fifth degree of the octave above.
void lowerFourths(std::vector<CellStep>& steps, float syncopation, const CellShaping& shaping, Lcg48& rng)
{
    // The draw happens only when syncopation exceeds 0.4, so that value also decides how far the
    // stream advances.
    if (!(syncopation > 0.4f) || !(rng.nextFloat() < shaping.lowerChance))
        return;
    for (auto& s : steps)
        if (!s.rest && s.degree > 0 && s.degree % 4 == 0)
            s.degree -= 1;
}

// Searches from the end and moves only the first accent it meets. In trap cell 0 the step at onset
// 13 has velocity 0.70 and is passed over, so the step at onset 9, velocity 0.88, goes from degree
// 0 to 7 or -7. The accent limit of 0.85 lies above the thinning limit, so thinning cannot have
// silenced that step.
void octaveOnLastAccent(std::vector<CellStep>& steps, Motif& motif, Lcg48& rng)
{
    if (!(rng.nextFloat() < 0.28f))
        return;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        if (!it->rest && it->velocity >= 0.85f)
        {
            it->degree = moveByOctave(it->degree, rng);
            motif.contour << "/oct";
            return;
        }
}

// A rest is written with degree 0 whatever the step held, but its velocity passes through
// unchanged.
void writeSteps(const std::vector<CellStep>& steps, Motif& motif)
{
    for (const auto& s : steps)
        motif.addNote(s.onset, s.length, s.rest ? 0 : s.degree, s.velocity, s.rest);
}

// Thinning runs first so that the later passes skip the steps it has silenced. The order of the
// three passes is also the order of their draws.
Motif shapedCellMotif(const Cell& cell, const char* contour, const juce::String& cellName, float syncopation,
                      float restBias, const CellShaping& shaping, Lcg48& rng)
{
    Motif motif;
    motif.bars = 1;
    motif.contour = contour;
    motif.cell = cellName;
    auto steps = stepsOf(cell);
    thinCell(steps, restBias, shaping, rng);
    lowerFourths(steps, syncopation, shaping, rng);
    if (shaping.octaveAccent)
        octaveOnLastAccent(steps, motif, rng);
    writeSteps(steps, motif);
    return motif;
}

// The trap and hip-hop tests look for a substring of the genre id, so longer ids that contain
// these words match too. pocketMotifForGenre may replace the result afterwards.
juce::String pocketContour(const juce::String& genreId, int kind)
{
    if (genreId.contains("trap") && kind == 1)
        return "rhythm-first/trap-hook";
    if ((genreId.contains("hiphop") || genreId.contains("boombap")) && kind == 0)
        return "rhythm-first/hh-pocket";
    return "rhythm-first";
}

std::vector<CellStep> pocketCell(int kind, float restBias)
{
    auto steps = stepsOf(cellOf(pocketCells, kind));
    // Repeats the clamp of cellOf, so a kind above 4 reads the last row and also gets that row's
    // treatment.
    if (std::clamp(kind, 0, 4) == 4 && restBias > 0.35f)
        steps.back().rest = true;
    return steps;
}

// Moves sounding steps at onsets 4, 8 and 12 to 3, 7 and 11, all of them or none, on a single
// draw. Onset 0 stays, since it has no earlier step in the bar, and lengths are kept.
void pullDownbeatsEarly(std::vector<CellStep>& steps, float syncopation, Lcg48& rng)
{
    if (!(syncopation > 0.45f) || !(rng.nextFloat() < 0.45f))
        return;
    for (auto& s : steps)
        if (!s.rest && s.onset > 0 && s.onset % 4 == 0)
            s.onset -= 1;
}

// Anchors walk the chord-friendly sequence, passing steps the neighbouring one, never
// jumping four or more degrees from the last sounding note.
void assignPocketDegrees(std::vector<CellStep>& steps, float restBias, float density, Lcg48& rng)
{
    // Degree of the last sounding step. Rests leave it alone, so the distance check reaches across
    // them.
    int previous = 0;
    bool sounded = false;
    int anchors = 0;
    int passings = 0;
    for (auto& s : steps)
    {
        if (s.rest || (s.velocity < 0.15f && restBias > 0.4f && density < 0.45f))
        {
            s.rest = true;
            s.degree = 0;
            continue;
        }
        // The first sounding step takes an anchor degree even if it is a passing step, because
        // there is no previous note to measure from.
        if (s.anchor || s.velocity >= 0.85f || !sounded)
        {
            // The counter advances even when the next lines repeat the previous degree instead. In
            // pocket cell 3 the steps get 0, then 1, then a rest, and the last anchor gets 0, or 1
            // again when the 0.35 draw succeeds.
            s.degree = pocketAnchorDegrees[anchors++ % 7];
            if (sounded && s.anchor && rng.nextFloat() < 0.35f)
                s.degree = previous;
        }
        else
        {
            s.degree = pocketPassingDegrees[passings++ % 6];
            // A jump of four or more shrinks to one degree in the same direction: after 4, a -1
            // becomes 3.
            if (std::abs(s.degree - previous) >= 4)
                s.degree = s.degree > previous ? previous + 1 : previous - 1;
        }
        previous = s.degree;
        sounded = true;
    }
}

// Degree comes before velocity here, while CellStep has them the other way round, so rows cannot
// be copied between the two kinds of table.
struct FigureNote
{
    int onset;
    int length;
    int degree;
    float velocity;
};

void addFigureNotes(Motif& motif, std::initializer_list<FigureNote> notes)
{
    for (const auto& n : notes)
        motif.addNote(n.onset, n.length, n.degree, n.velocity, false);
}

void addFigureRest(Motif& motif, int onset, int length) { motif.addNote(onset, length, 0, 0.0f, true); }

// Indexed by figure number. The order must match the cases in writeFigure and the numbers in the
// rows of chooseFigure.
const char* const figureNames[] = { "neighbor",      "enclosure", "hook-repeat",   "leap-resolve",
                                    "descend-answer", "asc-pickup", "delay-resolve", "pedal",
                                    "arp-frag",       "tension-resolve", "syncop-hook", "hook" };

// Writes the figure unshifted; figureMotif moves the onsets afterwards. The thresholds on restBias
// and density only decide how the end of the bar is filled, with a rest, a short note or nothing.
void writeFigure(Motif& motif, int index, float syncopation, float restBias, float density, float leapBias)
{
    switch (index)
    {
    case 0:
        addFigureNotes(motif, { { 0, 2, 0, 0.92f }, { 3, 1, 1, 0.55f }, { 5, 2, 0, 0.80f }, { 10, 3, 0, 0.85f } });
        if (restBias > 0.3f)
            addFigureRest(motif, 14, 2);
        break;
    case 1:
        addFigureNotes(motif, { { 0, 1, 1, 0.60f }, { 2, 1, -1, 0.55f }, { 4, 3, 0, 0.95f }, { 10, 2, 2, 0.70f } });
        if (density > 0.55f)
            addFigureNotes(motif, { { 14, 1, 0, 0.65f } });
        else
            addFigureRest(motif, 14, 2);
        break;
    case 2:
        addFigureNotes(motif, { { 0, 2, 0, 0.95f }, { 4, 2, 0, 0.88f }, { 8, 2, 2, 0.75f }, { 12, 2, 0, 0.90f } });
        break;
    case 3:
    {
        // The leap's height follows the genre's appetite for leaps, rounded half to even.
        const int leap = static_cast<int>(std::nearbyint(2.0f * leapBias + 3.0f));
        addFigureNotes(motif, { { 0, 2, 0, 0.90f }, { 4, 2, leap, 0.80f }, { 8, 3, 1, 0.70f }, { 12, 3, 0, 0.92f } });
        break;
    }
    case 4:
        addFigureNotes(motif, { { 0, 2, 4, 0.85f }, { 4, 2, 2, 0.75f }, { 8, 2, 1, 0.70f }, { 12, 3, 0, 0.90f } });
        break;
    case 5:
        addFigureRest(motif, 0, 1);
        addFigureNotes(motif, { { 4, 1, -1, 0.55f }, { 6, 1, 0, 0.65f }, { 8, 2, 2, 0.80f }, { 12, 3, 4, 0.88f } });
        break;
    case 6:
        addFigureNotes(motif, { { 2, 2, 2, 0.70f }, { 6, 2, 3, 0.75f }, { 10, 2, 1, 0.70f }, { 14, 2, 0, 0.95f } });
        break;
    case 7:
        addFigureNotes(motif, { { 0, 3, 0, 0.90f }, { 4, 1, 2, 0.55f }, { 6, 2, 0, 0.85f }, { 10, 1, 3, 0.50f },
                                { 12, 3, 0, 0.88f } });
        break;
    case 8:
        addFigureNotes(motif, { { 0, 1, 0, 0.88f }, { 2, 1, 2, 0.70f }, { 4, 1, 4, 0.75f }, { 8, 2, 2, 0.70f },
                                { 12, 2, 0, 0.85f } });
        break;
    case 9:
        addFigureNotes(motif, { { 0, 2, 0, 0.85f }, { 4, 2, 1, 0.70f }, { 8, 2, 3, 0.80f }, { 12, 3, 0, 0.95f } });
        break;
    case 10:
        // Syncopation strengthens the off-beat note: 0.6 gives a velocity of 0.79.
        addFigureNotes(motif, { { 0, 1, 0, 0.90f }, { 3, 2, 2, 0.7f + 0.15f * syncopation }, { 7, 1, 0, 0.75f },
                                { 10, 2, 3, 0.70f } });
        if (restBias > 0.25f)
            addFigureRest(motif, 14, 2);
        else
            addFigureNotes(motif, { { 14, 1, 0, 0.65f } });
        break;
    case 11:
        addFigureNotes(motif, { { 0, 2, 0, 0.90f } });
        break;
    default:
        break;
    }
}

// Returns -1 when the motif is empty or holds only rests; callers must test for it before
// indexing.
int lastSoundingIndex(const Motif& motif)
{
    for (int i = static_cast<int>(motif.notes.size()) - 1; i >= 0; --i)
        if (!motif.notes[(size_t) i].rest)
            return i;
    return -1;
}

// Boombap qualifies without the rhythmFirstMotif flag. Other genres need the flag and must also be
// hiphop, drill or under a dark-night groove. Trap and ukdrill are excluded because firstBar gives
// them their own cells, or a figure when their flag is off.
bool isRhythmFirstStreet(const juce::String& id, const GenreProfile& p, const GrooveStyle& g)
{
    return id != "trap" && id != "ukdrill" && (p.melody.rhythmFirstMotif || id == "boombap")
           && (id == "hiphop" || id == "drill" || id == "boombap" || g.darkNight);
}

Motif pocketMotifForGenre(const GenreProfile& p, float restBias, float density, Lcg48& rng)
{
    const auto& id = p.name;
    int kind = rng.nextInt(5);
    // The tests are ordered so that extra draws are taken only for kinds 1 and 3 of drill. On
    // success a coin swaps the kind for 2 or 4, the sparser cell and the one whose ending depends
    // on the rest bias.
    if (id == "drill" && (kind == 1 || kind == 3) && rng.nextFloat() < 0.55f)
        kind = rng.nextCoin() ? 2 : 4;
    if (id == "boombap" && kind == 1 && rng.nextFloat() < 0.5f)
        kind = 0;
    // The contour set in this call is provisional. For hiphop, kind 0 keeps
    // "rhythm-first/hh-pocket" because it contains "hh", while the other kinds are renamed below.
    auto motif = hipHopPocketMotif(kind, p.melody.syncopation, restBias, density, rng, p);
    if (id == "drill")
        motif.contour = "drill-rhythm";
    else if (id == "hiphop" && !motif.contour.contains("hh"))
        motif.contour = "rhythm-first/hiphop";
    else if (id == "boombap")
        motif.contour = "rhythm-first/boombap";
    return motif;
}

// The first matching branch wins, and each consumes a different number of draws. The restBias and
// density passed in are already adjusted for dark-night grooves, unlike those in the profile.
Motif firstBar(const GenreProfile& p, const GrooveStyle& g, float restBias, float density, Lcg48& rng)
{
    const auto& id = p.name;
    const auto& m = p.melody;
    if (id == "ukdrill" && m.rhythmFirstMotif)
        return ukDrillRhythmMotif(rng.nextInt(5), m.syncopation, restBias, rng);
    if (id == "trap" && m.rhythmFirstMotif)
        return trapHookMotif(rng.nextInt(6), m.syncopation, restBias, rng);
    if (isRhythmFirstStreet(id, p, g))
        return pocketMotifForGenre(p, restBias, density, rng);
    const int index = chooseFigure(id, g, rng);
    return figureMotif(index, m.syncopation, restBias, density, m.leapBias);
}

void octaveOnLastNote(Motif& motif, const GenreProfile& p, Lcg48& rng)
{
    // This draw is taken even when the probability is 0, so the setting does not move the stream
    // unless the shift happens.
    if (!(p.arrangement.octaveShiftProb > rng.nextFloat()))
        return;
    const int last = lastSoundingIndex(motif);
    if (last < 0)
        return;
    auto& note = motif.notes[(size_t) last];
    note.degree = moveByOctave(note.degree, rng);
    motif.contour << "/oct";
}

void addAnswerBar(Motif& motif, const GenreProfile& p, const GrooveStyle& g, Lcg48& rng)
{
    const auto& m = p.melody;
    const int index = chooseFigure(p.name, g, rng);
    // The answer uses the profile's own restBias and density and a weaker syncopation. A value of
    // 0.55 drops to 0.4675, below the 0.5 that figureMotif needs to pull onsets early, so the
    // answer can sit straighter than the first bar.
    const auto second = figureMotif(index, m.syncopation * 0.85f, m.restBias, m.density, m.leapBias);
    motif.bars = 2;
    for (const auto& n : second.notes)
        motif.addNote(n.onset + 16, n.length, n.rest ? n.degree : std::clamp(n.degree, -2, 5), n.velocity, n.rest);
    motif.cell << "+ans";
}

void addDevelopedRepeat(Motif& motif, Lcg48& rng)
{
    // Taken as a copy because the loop appends to motif.notes, which would invalidate iterators
    // into it.
    const auto first = motif.notes;
    motif.bars = 2;
    motif.addNote(16, 2, 0, 0.0f, true);
    for (const auto& n : first)
    {
        if (n.onset >= 16)
            continue;
        auto copy = n;
        copy.onset += 16;
        // A coin is drawn for every sounding note, and the degree then stays or rises by one
        // within -1..4: a 2 becomes 2 or 3, while a 4 remains 4.
        if (!copy.rest)
            copy.degree = std::clamp(copy.degree + (rng.nextCoin() ? 0 : 1), -1, 4);
        motif.notes.push_back(copy);
    }
    motif.cell << "+dev";
}

// Street genres may lift the last note an octave; the others may answer or repeat the bar.
void addSecondStage(Motif& motif, const GenreProfile& p, const GrooveStyle& g, Lcg48& rng)
{
    if (isDrillFamily(p.name) || p.name == "trap")
    {
        octaveOnLastNote(motif, p, rng);
        return;
    }
    bool answer = false;
    // If the house draw fails, the test on variation below can still succeed with a second draw.
    if (p.melody.repetition > 0.52f && p.name == "house")
        answer = rng.nextFloat() < 0.35f;
    if (answer)
        addAnswerBar(motif, p, g, rng);
    else if (p.melody.variation > 0.5f && rng.nextFloat() < 0.28f)
        addDevelopedRepeat(motif, rng);
}

// Dark grooves keep the line under its opening note; bright ones arch.
void shade(Motif& motif, const GenreProfile& p, const GrooveStyle& g)
{
    // The name checks keep the dark mark off contours that already carry one of these words; the
    // cap on the degrees applies to them as well.
    if (g.darkness > 0.65f || g.darkNight || isDrillFamily(p.name) || p.name == "trap")
    {
        if (!motif.contour.contains("descend") && !motif.contour.contains("ukdrill")
            && !motif.contour.contains("trap-hook"))
            motif.contour << "/dark";
        if (motif.notes.empty())
            return;
        // The cap is one degree above the first entry and holds for both bars. With an opening 0,
        // a 7 from an octave lift comes down to 1 while a -7 stays. A motif that opens with a rest
        // is capped at 1, because written rests have degree 0.
        const int cap = motif.notes.front().degree + 1;
        for (size_t i = 1; i < motif.notes.size(); ++i)
            if (!motif.notes[i].rest)
                motif.notes[i].degree = std::min(motif.notes[i].degree, cap);
    }
    else if (g.energy > 0.75f && !motif.contour.contains("arch"))
    {
        // Only the contour text changes here; the degrees are left as they are.
        motif.contour << "/arch";
    }
}
} // namespace

// A dark-night groove thins the material before anything is chosen: density 0.5 becomes 0.36 and
// restBias 0.25 becomes 0.40, enough to pass the trap thinning threshold of 0.3. shade must come
// last so that its cap covers the octave move and any second bar.
Motif buildMotifForGenre(const GenreProfile& profile, const GrooveStyle& groove, Lcg48& rng)
{
    const float density = groove.darkNight ? profile.melody.density * 0.72f : profile.melody.density;
    const float restBias = groove.darkNight ? profile.melody.restBias + 0.15f : profile.melody.restBias;
    auto motif = firstBar(profile, groove, restBias, density, rng);
    addSecondStage(motif, profile, groove, rng);
    shade(motif, profile, groove);
    return motif;
}

Motif trapHookMotif(int kind, float syncopation, float restBias, Lcg48& rng)
{
    static constexpr CellShaping trap { 0.3f, 0.45f, 0.75f, 0.3f, 0.4f, true };
    // Clamped here as well as in cellOf, so that the cell label names the row actually used.
    const int k = std::clamp(kind, 0, 5);
    return shapedCellMotif(cellOf(trapHookCells, k), "trap-hook", "trp-rf-" + juce::String(k), syncopation,
                           restBias, trap, rng);
}

// Thins only above a rest bias of 0.45, but then reaches louder steps than the trap version, up to
// velocity 0.8, and makes no octave move of its own.
Motif ukDrillRhythmMotif(int kind, float syncopation, float restBias, Lcg48& rng)
{
    static constexpr CellShaping drill { 0.45f, 0.4f, 0.8f, 0.35f, 0.35f, false };
    const int k = std::clamp(kind, 0, 4);
    return shapedCellMotif(cellOf(ukDrillCells, k), "ukdrill-rhythm", "ukd-rf-" + juce::String(k), syncopation,
                           restBias, drill, rng);
}

// Rests are settled first, then onsets, then degrees, since both later passes skip rests. The
// clamped kind serves the table, the contour and the label alike.
Motif hipHopPocketMotif(int kind, float syncopation, float restBias, float density, Lcg48& rng,
                        const GenreProfile& profile)
{
    const int k = std::clamp(kind, 0, 4);
    Motif motif;
    motif.bars = 1;
    motif.contour = pocketContour(profile.name, k);
    motif.cell = "rf-" + juce::String(k);
    auto steps = pocketCell(k, restBias);
    pullDownbeatsEarly(steps, syncopation, rng);
    assignPocketDegrees(steps, restBias, density, rng);
    writeSteps(steps, motif);
    return motif;
}

int chooseFigure(const juce::String& id, const GrooveStyle& groove, Lcg48& rng)
{
    // Drawn before any test, so a call advances the stream by exactly one value even for a
    // dark-night groove or an unlisted genre.
    const float x = rng.nextFloat();
    // Each row: the upper bounds of the draw and the figure taken below each, then the rest.
    struct Row
    {
        const char* genre;
        int count;
        // Must ascend, since the first bound strictly above the draw wins. For trap, a draw of 0.6
        // passes 0.22, 0.4 and 0.55, stops at 0.7 and gives figure 8. figures needs count + 1
        // entries, the last for draws at or above the final bound.
        std::array<float, 6> bounds;
        std::array<int, 7> figures;
    };
    static constexpr Row rows[] = {
        { "ukdrill", 6, { 0.22f, 0.4f, 0.55f, 0.68f, 0.8f, 0.9f }, { 4, 2, 6, 7, 9, 0, 3 } },
        { "drill", 5, { 0.2f, 0.38f, 0.52f, 0.66f, 0.8f }, { 4, 2, 6, 9, 7, 10 } },
        { "trap", 5, { 0.22f, 0.4f, 0.55f, 0.7f, 0.85f }, { 10, 2, 3, 8, 9, 1 } },
        { "hiphop", 5, { 0.2f, 0.38f, 0.52f, 0.66f, 0.8f }, { 0, 2, 1, 4, 7, 6 } },
        { "boombap", 2, { 0.45f, 0.7f }, { 7, 0, 4 } },
        { "rnb", 2, { 0.35f, 0.65f }, { 1, 0, 6 } },
        { "country", 1, { 0.5f }, { 5, 2 } },
        { "house", 1, { 0.5f }, { 8, 2 } },
    };
    // Overrides the genre rows: the pedal figure or the delayed one, with equal weight.
    if (groove.darkNight)
        return x < 0.5f ? 7 : 6;
    for (const auto& row : rows)
    {
        if (id != row.genre)
            continue;
        for (int i = 0; i < row.count; ++i)
            if (x < row.bounds[(size_t) i])
                return row.figures[(size_t) i];
        return row.figures[(size_t) row.count];
    }
    return 0;
}

Motif figureMotif(int index, float syncopation, float restBias, float density, float leapBias)
{
    Motif motif;
    motif.bars = 1;
    motif.cell = "g" + juce::String(index);
    if (index < 0 || index > 11)
        return motif;
    motif.contour = figureNames[index];
    writeFigure(motif, index, syncopation, restBias, density, leapBias);
    // Sounding notes at onsets 2, 6, 10 and 14 move one step earlier, so figure 6 plays at 1, 5, 9
    // and 13. Rests keep their place.
    if (syncopation > 0.5f)
        for (auto& n : motif.notes)
            if (!n.rest && n.onset > 0 && n.onset % 4 == 2)
                n.onset -= 1;
    return motif;
}
