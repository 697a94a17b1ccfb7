/*
 * Derives a new motif from a source by one development operation and checks that it stays
 * recognisable. developMotif looks up a budget built from a genre row and an operation row,
 * applies the operation to a copy, and compares the fingerprints of source and result. When the
 * similarity is below the budget's minimum, it builds a milder variant and keeps that one if it is
 * at least as similar. Both attempts draw from the caller's stream, so a fallback also changes
 * what later draws return. The operations append tags to the contour or cell text, which record
 * how a motif came about.
 */
#include "composition/MotifDevelopment.h"

#include "composition/CompositionTrace.h"
#include "core/ComposerSwitches.h"

#include <algorithm>
#include <cmath>

namespace
{
using Op = DevelopmentOp;

// The rows are searched from the top and a null genre matches everything, so that row must stay
// last.
struct BaseBudgetRow
{
    const char* genre; // nullptr: any other genre
    const char* label;
    float minSimilarity;
};

// "hiphop" outside Phase A and "country" have their own rows below.
constexpr BaseBudgetRow baseBudgets[] = {
    { "ukdrill", "drill-sparse", 0.55f }, { "drill", "drill-sparse", 0.55f }, { "trap", "trap-hook", 0.58f },
    { "hiphop", "hh-phase-a", 0.64f },    { "boombap", "boombap-chop", 0.55f }, { "rnb", "rnb-lyric", 0.58f },
    { "country", "default", 0.50f },      { nullptr, "default", 0.52f },
};

// One bit each, so that a row can combine several. DevelopmentBudget::changes numbers the same six
// dimensions 0 to 5 in this order.
enum Dimension : unsigned
{
    Rhythm = 1u << 0,
    Pitch = 1u << 1,
    Contour = 1u << 2,
    Length = 1u << 3,
    Register = 1u << 4,
    Cadence = 1u << 5,
};

struct OpBudgetRow
{
    unsigned dimensions;
    const char* tag;
    // In Phase A the operation loses its contour permission, although its row lists it.
    bool phaseAClearsContour;
    // In Phase A the minimum similarity is lifted to at least phaseAMinimum; a higher genre value
    // stays.
    bool phaseARaisesMinimum;
};

// In the order of DevelopmentOp.
constexpr OpBudgetRow opBudgets[] = {
    { 0u, "/exact", false, false },
    { Rhythm | Length, "/rvar", false, false },
    { Pitch | Contour, "/mvar", false, false },
    { Pitch | Contour, "/seq", true, true },
    { Pitch, "/diat", false, false },
    { Register, "/oct", false, false },
    { Length | Pitch, "/ext", false, false },
    { Length | Rhythm, "/con", false, false },
    { Length | Rhythm, "/frag", false, true },
    { Pitch | Contour | Cadence, "/resp", true, true },
    { Cadence | Pitch, "/cad", false, false },
};

constexpr float phaseAMinimum = 0.64f;

int plusMinus(int k, Lcg48& rng) { return rng.nextCoin() ? k : -k; }

// Valid onsets run from 0 to one less than this: 15 for one bar, 31 for two.
int gridLength(const Motif& m) { return 16 * m.bars; }

// Returns positions in m.notes, which stay usable on a copy of the motif as long as no note is
// added or removed.
std::vector<size_t> soundingIndices(const Motif& m)
{
    std::vector<size_t> s;
    for (size_t i = 0; i < m.notes.size(); ++i)
        if (!m.notes[i].rest)
            s.push_back(i);
    return s;
}

// Returns a pointer into m.notes, valid until that vector changes size, or nullptr when nothing
// sounds.
MotifNote* lastSounding(Motif& m)
{
    for (auto it = m.notes.rbegin(); it != m.notes.rend(); ++it)
        if (!it->rest)
            return &*it;
    return nullptr;
}

void rhythmicVariation(Motif& m, Lcg48& rng)
{
    const int last = gridLength(m) - 1;
    for (auto& n : m.notes)
    {
        if (n.rest)
            continue;
        // A note on the first or last step may be pushed against the edge and stay put. The inner
        // max keeps the upper bound from falling below 0 when a motif has no bars, which
        // std::clamp does not allow.
        if (rng.nextFloat() < 0.35f)
            n.onset = std::clamp(n.onset + plusMinus(1, rng), 0, std::max(0, last));
        if (rng.nextFloat() < 0.25f)
            n.length = std::max(1, n.length + plusMinus(1, rng));
    }
    m.cell << "/rvar";
}

void melodicVariation(Motif& m, Lcg48& rng)
{
    int count = 0;
    for (auto& n : m.notes)
    {
        if (n.rest)
            continue;
        // The counter must be tested first so that it advances for every sounding note. The first
        // sounding note, the accents from 0.85 up and the notes on degree 0 keep their pitch,
        // which preserves the frame of the line.
        if (count++ > 0 && n.velocity < 0.85f && n.degree != 0 && rng.nextFloat() < 0.45f)
            n.degree += plusMinus(1, rng);
    }
    m.contour << "/mvar";
}

void shiftDegrees(Motif& m, int by)
{
    for (auto& n : m.notes)
        if (!n.rest)
            n.degree += by;
}

// Looks at the last entry, not the last sounding note: if that is a rest, nothing moves and no
// draw is taken, but the tag is still added.
void octaveDisplace(Motif& m, Lcg48& rng)
{
    if (!m.notes.empty() && !m.notes.back().rest && rng.nextFloat() < 0.7f)
        m.notes.back().degree += plusMinus(7, rng);
    m.contour << "/oct";
}

// Appends a softer echo of the last entry right after it. Onset 8, length 2, velocity 0.80 yields
// onset 10, length 1, velocity 0.68, one degree higher on a coin. The onset is held to the last
// grid step because the bar count does not grow.
void extension(Motif& m, Lcg48& rng)
{
    if (!m.notes.empty())
    {
        auto tail = m.notes.back();
        tail.onset = std::min(tail.onset + tail.length, gridLength(m) - 1);
        tail.length = std::max(1, tail.length - 1);
        tail.velocity *= 0.85f;
        if (!tail.rest && rng.nextCoin())
            tail.degree += 1;
        m.notes.push_back(tail);
    }
    m.cell << "/ext";
}

// Silences one weak note, the last one below 0.8 that is neither the first nor the last entry. The
// size test makes the unsigned index start at 1 or more, and the loop stops before it could wrap
// below 0.
void contraction(Motif& m)
{
    if (m.notes.size() > 2)
        for (size_t i = m.notes.size() - 2; i >= 1; --i)
            if (!m.notes[i].rest && m.notes[i].velocity < 0.8f)
            {
                m.notes[i].rest = true;
                m.notes[i].velocity = 0.0f;
                break;
            }
    m.cell << "/con";
}

void fragmentation(Motif& m)
{
    // Keeps the first half but at least two notes: 7 leaves 3 and 5 leaves 2. The outer min stops
    // resize from adding blank notes to a shorter motif.
    const size_t keep = std::min(m.notes.size(), std::max<size_t>(2, m.notes.size() / 2));
    m.notes.resize(keep);
    m.contour << "/frag";
    m.cell << "/frag";
}

// Notes from position h on move alternately up and down, and the last lands on 0. With five
// sounding notes and h = 2, the third rises by one, the fourth falls by one and the fifth becomes
// 0.
void responseOpen(Motif& m, const std::vector<size_t>& s, size_t h)
{
    const size_t c = s.size();
    for (size_t k = h; k < c; ++k)
    {
        auto& d = m.notes[s[k]].degree;
        d = k == c - 1 ? 0 : std::clamp(d + (k % 2 == 0 ? 1 : -1), -2, 4);
    }
    m.contour << "/resp-open";
}

// Sounding notes move one step later, except those on the first and last grid step, so the
// downbeat stays where it was.
void responseRhythm(Motif& m, const std::vector<size_t>& s)
{
    const int last = gridLength(m) - 1;
    for (auto i : s)
    {
        auto& n = m.notes[i];
        if (n.onset > 0 && n.onset < last)
            n.onset = std::min(n.onset + 1, last);
    }
    if (!s.empty())
        m.notes[s.back()].degree = 0;
    m.contour << "/resp-rhythm";
    m.cell << "/echo";
}

void responseContour(Motif& m, const std::vector<size_t>& s, size_t h)
{
    // Written as k + 1 < size so that an empty list does not underflow. The last note is left out
    // because it is set to 0 below.
    for (size_t k = h; k + 1 < s.size(); ++k)
        m.notes[s[k]].degree = -m.notes[s[k]].degree;
    if (!s.empty())
        m.notes[s.back()].degree = 0;
    m.contour << "/resp-contour";
}

void responseCadence(Motif& m, const std::vector<size_t>& s)
{
    const size_t c = s.size();
    if (c > 1)
    {
        auto& n = m.notes[s[c - 2]];
        // The approach to the final 0 is forced to come from above: -3 becomes 3, while -1, 0 and
        // 1 become 1.
        n.degree = std::abs(n.degree) >= 2 ? std::abs(n.degree) : 1;
        n.velocity = std::max(n.velocity, 0.8f);
    }
    if (c >= 1)
    {
        auto& n = m.notes[s[c - 1]];
        n.degree = 0;
        n.length = std::max(n.length, 3);
        n.velocity = 0.95f;
    }
    m.contour << "/resp-cadence";
}

// The coin is tossed for each note, so neighbours can leap in opposite directions.
void responseRegister(Motif& m, const std::vector<size_t>& s, size_t h, Lcg48& rng)
{
    for (size_t k = h; k < s.size(); ++k)
        m.notes[s[k]].degree += plusMinus(7, rng);
    m.contour << "/resp-register";
}

// Builds a fresh note list: an opening rest, then the sounding notes without their first third,
// two steps later. Five notes give 5 / 3 = 1, so only the first is dropped. Rests of the source
// are not carried over, and an empty source comes back untagged.
Motif responseDelay(const Motif& source, const std::vector<size_t>& s)
{
    if (source.notes.empty())
        return source;
    Motif m;
    m.bars = source.bars;
    m.contour = source.contour + "/resp-delay";
    m.cell = source.cell + "/delay";
    m.notes.push_back({ 0, 0, 2, 0.7f, true });
    const int last = gridLength(source) - 1;
    for (size_t j = s.size() / 3; j < s.size(); ++j)
    {
        auto copy = source.notes[s[j]];
        copy.onset = std::min(copy.onset + 2, last);
        m.notes.push_back(copy);
    }
    if (auto* n = lastSounding(m))
        n->degree = 0;
    return m;
}

// The first sounding note stays, weak inner notes move down at odd positions and up at even ones,
// and the last becomes 0.
void responseAnswer(Motif& m, const std::vector<size_t>& s)
{
    const size_t c = s.size();
    for (size_t j = 1; j < c; ++j)
    {
        auto& n = m.notes[s[j]];
        if (j == c - 1)
            n.degree = 0;
        else if (n.velocity < 0.85f)
            n.degree += j % 2 == 0 ? 1 : -1;
    }
    m.contour << "/resp-answer";
}

Motif callResponse(const Motif& source, Lcg48& rng)
{
    const int variant = rng.nextInt(7);
    auto m = source;
    const auto s = soundingIndices(m);
    // At least 1, so the variants that start at h leave the first sounding note alone; with a
    // single sounding note their loops do nothing.
    const size_t h = std::max<size_t>(1, s.size() / 2);
    switch (variant)
    {
    case 0: responseOpen(m, s, h); break;
    case 1: responseRhythm(m, s); break;
    case 2: responseContour(m, s, h); break;
    case 3: responseCadence(m, s); break;
    case 4: responseRegister(m, s, h, rng); break;
    case 5: return responseDelay(source, s);
    default: responseAnswer(m, s); break;
    }
    return m;
}

void tensionCadence(Motif& m)
{
    const auto s = soundingIndices(m);
    // A second-last degree below 2 becomes 1, so the line steps down to the final 0. Unlike
    // responseCadence, a -3 turns into 1 here, not 3.
    if (s.size() >= 2 && m.notes[s[s.size() - 2]].degree < 2)
        m.notes[s[s.size() - 2]].degree = 1;
    if (!s.empty())
    {
        auto& n = m.notes[s.back()];
        n.degree = 0;
        n.length = std::max(n.length, 3);
        n.velocity = 0.95f;
    }
    m.contour << "/cad";
}

// Selects the kind of fallback in safeVariant, not what the budget permits; Extension also changes
// pitch but is not listed.
bool isPitchOp(Op op)
{
    return op == Op::CallResponse || op == Op::MelodicVariation || op == Op::Sequence
           || op == Op::DiatonicTranspose;
}

// The pitch operations fall back to the source with only its last note touched.
Motif pitchSafeVariant(const Motif& source, Op op, const DevelopmentBudget& budget, Lcg48& rng)
{
    auto safe = source;
    if (auto* n = lastSounding(safe))
    {
        // A response must still end on 0, so it takes no draw here. The others move the last
        // sounding note by one degree within -2..5.
        if (op == Op::CallResponse)
            n->degree = 0;
        else if (budget.changesPitch)
            n->degree = std::clamp(n->degree + plusMinus(1, rng), -2, 5);
        n->velocity = std::max(n->velocity, 0.9f);
    }
    safe.contour << "/budget-safe";
    return safe;
}

// A rhythmic variation that keeps the source's pitches in order.
Motif pitchLockedRhythmVariant(const Motif& source, const juce::String& genreId, Lcg48& rng)
{
    auto safe = developmentOpTag(source, Op::RhythmicVariation, genreId, rng, 0);
    const auto from = soundingIndices(source);
    // The rhythmic variation neither adds, removes nor silences notes, so the nth sounding note of
    // the result corresponds to the nth of the source.
    size_t next = 0;
    for (auto& n : safe.notes)
        if (!n.rest && next < from.size())
            n.degree = source.notes[from[next++]].degree;
    safe.contour = source.contour + "/rvar-pitchlock";
    return safe;
}

Motif safeVariant(const Motif& source, Op op, const DevelopmentBudget& budget, const juce::String& genreId,
                  Lcg48& rng)
{
    if (isPitchOp(op))
        return pitchSafeVariant(source, op, budget, rng);
    // Reached by the rhythmic variation, contraction and fragmentation. The octave displacement
    // and the extension have no rhythm flag and fall back to a plain copy.
    if (budget.changesRhythm)
        return pitchLockedRhythmVariant(source, genreId, rng);
    return developmentOpTag(source, Op::ExactRepeat, genreId, rng, 0);
}
} // namespace

bool DevelopmentBudget::changes(int index) const
{
    switch (index)
    {
    case 0: return changesRhythm;
    case 1: return changesPitch;
    case 2: return changesContour;
    case 3: return changesLength;
    case 4: return changesRegister;
    case 5: return changesCadence;
    default: return false;
    }
}

// For trap with an octave displacement the text starts with "trap-hook/oct{register}/min=" and
// ends with the minimum to two decimals. An exact repeat has empty braces.
juce::String DevelopmentBudget::describe() const
{
    static const char* const names[] = { "rhythm", "pitch", "contour", "length", "register", "cadence" };
    juce::StringArray set;
    for (int i = 0; i < 6; ++i)
        if (changes(i))
            set.add(names[i]);
    return label + "{" + set.joinIntoString("+") + "}/min=" + fixedDecimals(minSimilarity, 2);
}

DevelopmentBudget baseDevelopmentBudget(const juce::String& genreId)
{
    DevelopmentBudget budget;
    // Must precede the table search, whose hiphop row holds the stricter Phase A minimum of 0.64.
    if (genreId == "hiphop" && !isHipHopPhaseA(genreId))
    {
        budget.label = "hh-broad";
        budget.minSimilarity = 0.55f;
        return budget;
    }
    for (const auto& row : baseBudgets)
        if (row.genre == nullptr || genreId == row.genre)
        {
            budget.label = row.label;
            budget.minSimilarity = row.minSimilarity;
            break;
        }
    return budget;
}

float genreMinSimilarity(const juce::String& genreId) { return baseDevelopmentBudget(genreId).minSimilarity; }

DevelopmentBudget opBudgetTag(DevelopmentOp op, const juce::String& genreId)
{
    auto budget = baseDevelopmentBudget(genreId);
    // The enum value indexes opBudgets directly, so its order must follow DevelopmentOp. A value
    // outside 0..10 gets the bare genre budget, with no tag.
    const int v = static_cast<int>(op);
    if (v < 0 || v > 10)
        return budget;
    const auto& row = opBudgets[v];
    budget.changesRhythm = (row.dimensions & Rhythm) != 0;
    budget.changesPitch = (row.dimensions & Pitch) != 0;
    budget.changesContour = (row.dimensions & Contour) != 0;
    budget.changesLength = (row.dimensions & Length) != 0;
    budget.changesRegister = (row.dimensions & Register) != 0;
    budget.changesCadence = (row.dimensions & Cadence) != 0;
    budget.label << row.tag;
    if (isHipHopPhaseA(genreId))
    {
        if (row.phaseAClearsContour)
            budget.changesContour = false;
        if (row.phaseARaisesMinimum)
            budget.minSimilarity = std::max(budget.minSimilarity, phaseAMinimum);
    }
    return budget;
}

// Applies the operation without any similarity check; safeVariant relies on this to build its
// fallbacks without recursion into developMotif. sequenceStep matters only to Sequence, and an
// exact repeat takes no draws and adds no tags.
Motif developmentOpTag(const Motif& source, DevelopmentOp op, const juce::String&, Lcg48& rng, int sequenceStep)
{
    auto m = source;
    switch (op)
    {
    case Op::RhythmicVariation: rhythmicVariation(m, rng); break;
    case Op::MelodicVariation: melodicVariation(m, rng); break;
    case Op::Sequence:
        shiftDegrees(m, sequenceStep);
        m.contour << "/seq" << juce::String(sequenceStep);
        break;
    case Op::DiatonicTranspose:
    {
        const int t = plusMinus(2, rng);
        shiftDegrees(m, t);
        m.contour << "/diat" << juce::String(t);
        break;
    }
    case Op::OctaveDisplace: octaveDisplace(m, rng); break;
    case Op::Extension: extension(m, rng); break;
    case Op::Contraction: contraction(m); break;
    case Op::Fragmentation: fragmentation(m); break;
    case Op::CallResponse: return callResponse(source, rng);
    case Op::TensionCadence: tensionCadence(m); break;
    case Op::ExactRepeat:
    default: break;
    }
    return m;
}

Motif developMotif(const Motif& source, DevelopmentOp op, const GenreProfile& profile, Lcg48& rng,
                   int sequenceStep, FingerprintMatch* match, juce::String* budgetText)
{
    const auto& genreId = profile.name;
    const auto budget = opBudgetTag(op, genreId);
    if (budgetText != nullptr)
        *budgetText = budget.describe();

    const MotifFingerprint from(source);
    auto developed = developmentOpTag(source, op, genreId, rng, sequenceStep);
    auto result = compareFingerprints(from, MotifFingerprint(developed));
    const float s1 = result.similarity;

    // An exact repeat cannot gain from a fallback, and a cadence is kept as it is even when it
    // strays from the source.
    if (s1 < budget.minSimilarity && op != Op::ExactRepeat && op != Op::TensionCadence)
    {
        auto safe = safeVariant(source, op, budget, genreId, rng);
        const auto safeMatch = compareFingerprints(from, MotifFingerprint(safe));
        // A tie goes to the milder variant. It need not reach the minimum itself: with 0.58
        // required, a first try at 0.40 is replaced by a variant at 0.50, but kept against one at
        // 0.35.
        if (s1 <= safeMatch.similarity)
        {
            developed = std::move(safe);
            result = safeMatch;
            if (budgetText != nullptr)
                *budgetText << "/fallback";
        }
    }
    // Describes the motif that is returned, so after a fallback it holds the variant's comparison.
    if (match != nullptr)
        *match = result;
    return developed;
}
