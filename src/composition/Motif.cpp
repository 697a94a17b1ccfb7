/*
 * Reduces a motif to comparable features and scores how alike two motifs are. The MotifFingerprint
 * constructor walks the notes once, keeping rests out of the pitch lists, and then derives
 * anchors, intervals, texts and an id from what it gathered. compareFingerprints sets two such
 * feature sets side by side, position by position, and weighs six shares into one similarity.
 * motifSimilarity is the shortcut that builds both fingerprints first.
 */
#include "composition/Motif.h"

#include <algorithm>
#include <cstdint>

void Motif::addNote(int onset, int length, int degree, float velocity, bool rest)
{
    // The parameters start with the onset but MotifNote starts with the degree. Only length is
    // corrected, so 0 or less becomes 1; the other values are stored as given.
    notes.push_back({ degree, onset, std::max(1, length), velocity, rest });
}

juce::String Motif::describe() const
{
    return cell + " bars=" + juce::String(bars) + " n=" + juce::String(static_cast<int>(notes.size()));
}

juce::String motifNotesText(const Motif& motif)
{
    juce::StringArray items;
    for (const auto& n : motif.notes)
        items.add((n.rest ? "r" : "s") + juce::String(n.onset) + ":" + juce::String(n.length));
    return items.joinIntoString(",");
}

juce::String degreeRunsText(const std::vector<int>& degrees)
{
    if (degrees.empty())
        return "-";
    juce::StringArray runs;
    size_t start = 0;
    // Runs one step past the end to write the last run; the size test comes first, so nothing is
    // read there. For 0, 0, 1 it adds "0x2" at i = 2 and "1x1" at i = 3.
    for (size_t i = 1; i <= degrees.size(); ++i)
        if (i == degrees.size() || degrees[i] != degrees[start])
        {
            runs.add(juce::String(degrees[start]) + "x" + juce::String(static_cast<int>(i - start)));
            start = i;
        }
    return runs.joinIntoString(",");
}

namespace
{
bool isAnchorDegree(int degree) { return degree == -1 || degree == 0 || degree == 2 || degree == 4; }

void appendUnique(std::vector<int>& list, int value)
{
    if (std::find(list.begin(), list.end(), value) == list.end())
        list.push_back(value);
}

// FNV-1a over whole note values, so that the same notes always give the same id.
uint32_t notesHash(const Motif& motif)
{
    uint32_t h = 2166136261u;
    for (const auto& n : motif.notes)
    {
        // Degree 2 at onset 4 gives 56, a rest there 104. Length and velocity do not enter, and
        // different notes can give the same sum, so equal ids do not prove equal motifs.
        const int v = (n.rest ? 100 : n.degree + 50) + n.onset;
        h = (h ^ static_cast<uint32_t>(v)) * 16777619u;
    }
    return h;
}

// The share of positions of the shorter list at which both lists agree; 1 when it is empty.
template <typename T>
float positionalShare(const std::vector<T>& a, const std::vector<T>& b)
{
    // Entries beyond the shorter list are ignored: 0, 2, 4 against 0, 2, 3, 5 gives 2/3.
    // compareFingerprints accounts for the difference in note count through lengthRatio.
    const size_t n = std::min(a.size(), b.size());
    if (n == 0)
        return 1.0f;
    int same = 0;
    for (size_t i = 0; i < n; ++i)
        if (a[i] == b[i])
            ++same;
    return static_cast<float>(same) / static_cast<float>(n);
}
} // namespace

std::vector<int> fingerprintAnchors(const Motif& motif)
{
    std::vector<int> anchors;
    int index = 0;
    for (const auto& n : motif.notes)
    {
        // Rests do not advance index, so anchors line up with the fingerprint's degrees and not
        // with motif.notes.
        if (n.rest)
            continue;
        if (index == 0)
            anchors.push_back(0);
        else if (n.velocity >= 0.85f || isAnchorDegree(n.degree))
            appendUnique(anchors, index);
        ++index;
    }
    // The last note may already be an anchor, hence the unique append. Unaccented degrees 0, 1, 3,
    // 5 give anchors 0 and 3; a motif of rests alone gives none.
    if (index >= 2)
        appendUnique(anchors, index - 1);
    return anchors;
}

MotifFingerprint::MotifFingerprint(const Motif& motif)
{
    int rests = 0;
    for (const auto& n : motif.notes)
    {
        onsets.push_back(n.onset);
        restPattern.push_back(n.rest);
        if (n.rest)
        {
            ++rests;
            continue;
        }
        soundingOnsets.push_back(n.onset);
        degrees.push_back(n.degree);
        velocities.push_back(n.velocity);
    }
    restRatio = motif.notes.empty() ? 0.0f
                                    : static_cast<float>(rests) / static_cast<float>(motif.notes.size());
    // A bar count of 0 or less is taken as one bar; two bars give 32 steps.
    gridSteps = motif.bars <= 0 ? 16 : 16 * motif.bars;
    anchors = fingerprintAnchors(motif);
    // Needs degrees complete, so it must stay after the loop over the notes.
    degreeRuns = degreeRunsText(degrees);
    notesText = motifNotesText(motif);
    // Starting at 1 leaves both lists empty for fewer than two sounding notes. Degrees 0, 2, 2, 1
    // give intervals 2, 0, -1 and signs 1, 0, -1.
    for (size_t i = 1; i < degrees.size(); ++i)
    {
        const int d = degrees[i] - degrees[i - 1];
        intervals.push_back(d);
        contourSigns.push_back(d > 0 ? 1 : (d < 0 ? -1 : 0));
    }
    // front and back need a non-empty list; without sounding notes both degrees stay 0.
    if (!degrees.empty())
    {
        firstDegree = degrees.front();
        lastDegree = degrees.back();
    }
    // The remainder keeps the hash to at most four hex digits. The contour part is the motif's own
    // label, not derived from contourSigns.
    id = motif.contour + "#" + juce::String::toHexString(static_cast<int>(notesHash(motif) % 65536u));
}

FingerprintMatch compareFingerprints(const MotifFingerprint& a, const MotifFingerprint& b)
{
    FingerprintMatch m;
    const size_t shorter = std::min(a.degrees.size(), b.degrees.size());
    const size_t longer = std::max(a.degrees.size(), b.degrees.size());
    m.degreeMatch = positionalShare(a.degrees, b.degrees);
    // An empty side counts as agreeing here, as in positionalShare. A motif without notes against
    // one with sounding notes therefore loses only the lengthRatio share and scores about 0.92.
    m.sameStart = shorter == 0 ? 1.0f : (a.firstDegree == b.firstDegree ? 1.0f : 0.0f);
    m.lengthRatio = longer == 0 ? 1.0f : static_cast<float>(shorter) / static_cast<float>(longer);
    m.onsetMatch = positionalShare(a.soundingOnsets, b.soundingOnsets);
    m.contourMatch = positionalShare(a.contourSigns, b.contourSigns);
    m.restMatch = positionalShare(a.restPattern, b.restPattern);
    // Summed in single precision in this order: the trace and the budgets compare against it.
    float s = 0.22f * m.onsetMatch;
    // The six weights add up to 1. Degrees 0, 2, 4, 2 against 0, 2, 4, 1 in the same rhythm match
    // in 3 of 4 places with an equal contour, so the similarity is about 1 - 0.28 * 0.25 = 0.93.
    s += 0.28f * m.degreeMatch;
    s += 0.22f * m.contourMatch;
    s += 0.10f * m.sameStart;
    s += 0.08f * m.lengthRatio;
    s += 0.10f * m.restMatch;
    m.similarity = s;
    return m;
}

FingerprintMatch motifSimilarity(const Motif& a, const Motif& b)
{
    return compareFingerprints(MotifFingerprint(a), MotifFingerprint(b));
}
