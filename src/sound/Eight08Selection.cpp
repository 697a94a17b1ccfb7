/*
 * Chooses the 808 sample of a trap beat from a JSON list of measured samples. load() replaces the
 * list in memory; chooseSample() reduces the beat's 808 notes to a median pitch, a range and a
 * target length, filters and scores the entries against them, and lets the beat's seed pick among
 * the best few. With the same list, files and beat the choice is the same each time. Both methods
 * use `samples` without a lock of their own, so the caller must keep them from overlapping.
 */
#include "sound/Eight08Selection.h"

#include "core/AppFolders.h"
#include "core/SafeJson.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace
{
// One profile entry; the defaults of missing keys make an entry ineligible.
struct ProfileEntry
{
    juce::String path, hash;
    double lowRatio = 0.0, highRatio = 1.0, attackSeconds = 1.0, bodySeconds = 0.0;
    // The default root fails no gate, unlike the other numbers here: an entry without that key is
    // treated as sounding at pitch 36.
    double root = 36.0, confidence = 0.0, dcRatio = 1.0;
};

double numberOr(const juce::var& object, const char* key, double fallback)
{
    const auto value = object.getProperty(key, {});
    // Numbers written as text, and booleans, count as missing and give the fallback.
    return (value.isInt() || value.isInt64() || value.isDouble()) ? (double) value : fallback;
}

juce::String textOr(const juce::var& object, const char* key)
{
    const auto value = object.getProperty(key, {});
    return value.isString() ? value.toString() : juce::String();
}

ProfileEntry readEntry(const juce::var& element)
{
    ProfileEntry e;
    if (!element.isObject())
        return e;
    e.path = textOr(element, "path");
    e.hash = textOr(element, "hash");
    e.lowRatio = numberOr(element, "lowRatio", e.lowRatio);
    e.highRatio = numberOr(element, "highRatio", e.highRatio);
    e.attackSeconds = numberOr(element, "attackSeconds", e.attackSeconds);
    e.bodySeconds = numberOr(element, "bodySeconds", e.bodySeconds);
    e.root = numberOr(element, "root", e.root);
    e.confidence = numberOr(element, "confidence", e.confidence);
    e.dcRatio = numberOr(element, "dcRatio", e.dcRatio);
    return e;
}

// Only clean, trusted analyses of real sub-bass hits are worth a trap beat's 808.
bool passesQualityGates(const ProfileEntry& e)
{
    // The limits themselves pass, so a lowRatio of exactly 0.55 is accepted. The disk is asked
    // last, only for entries whose measurements fit.
    return !(e.lowRatio < 0.55 || e.highRatio > 0.12 || e.attackSeconds > 0.12 || e.dcRatio > 0.12
             || e.confidence < 0.6 || e.bodySeconds < 0.12 || e.bodySeconds > 4.0)
        && juce::File::isAbsolutePath(e.path) && juce::File(e.path).existsAsFile();
}

struct LineShape
{
    double medianPitch = 0.0, lowest = 0.0, highest = 0.0, targetSeconds = 0.0;
};

bool measure808Line(const Beat& beat, LineShape& shape)
{
    const auto& notes = beat.track(TrackId::Eight08).notes;
    if (notes.empty())
        return false;
    // Keeps the division below away from a tempo of zero.
    const double bpm = beat.bpm < 2 ? 1.0 : (double) beat.bpm;
    std::vector<double> pitches, lengths;
    for (const auto& n : notes)
    {
        pitches.push_back(n.pitch);
        // Ticks to seconds: at 120 bpm and 480 ticks per quarter note, a note of 480 ticks lasts
        // 0.5 s.
        lengths.push_back(n.dur * 60.0 / (bpm * beat.ppq));
    }
    std::sort(pitches.begin(), pitches.end());
    std::sort(lengths.begin(), lengths.end());
    // With an even count this is the upper of the two middle values: 30, 33, 36, 40 gives 36.
    shape.medianPitch = pitches[pitches.size() / 2];
    shape.lowest = pitches.front();
    shape.highest = pitches.back();
    // The lower bound also keeps the target above zero, which chooseSample divides by.
    shape.targetSeconds = std::clamp(lengths[lengths.size() / 2], 0.2, 0.75);
    return true;
}

// Mixes the high bits into the low ones, which the modulo in chooseSample depends on. It is a pure
// function of the seed, so a beat keeps its sample.
uint32_t pickHash(uint32_t seed)
{
    uint32_t x = seed ^ 0x08085A17u;
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    return x ^ (x >> 15);
}
} // namespace

juce::File Eight08SelectionProfile::profileFile()
{
    const auto folder = userDocumentsAppFolder();
    return folder == juce::File() ? juce::File() : folder.getChildFile("Eight08Selection").getChildFile("profile.json");
}

void Eight08SelectionProfile::load()
{
    // Cleared first, so a missing or unreadable profile leaves an empty list instead of the
    // previous one.
    samples.clear();
    const auto file = profileFile();
    if (!file.existsAsFile())
        return;
    const auto root = safe_json::parseFile(file);
    if (const auto* list = root.getProperty("samples", {}).getArray())
        samples = *list;
}

juce::String Eight08SelectionProfile::chooseSample(const Beat& beat) const
{
    LineShape line;
    if (beat.family != "trap" || !measure808Line(beat, line))
        return {};

    struct Candidate
    {
        juce::String path;
        double score;
    };
    std::vector<Candidate> candidates;
    std::set<juce::String> seenHashes;
    for (const auto& element : samples)
    {
        const auto e = readEntry(element);
        // The gates come before the hash is recorded, so an entry that fails them does not block a
        // usable copy of the same sample.
        if (!passesQualityGates(e) || !seenHashes.insert(e.hash).second)
            continue;
        const double distance = std::abs(e.root - line.medianPitch);
        if (distance > 12.0 || line.lowest < e.root - 16.0 || line.highest > e.root + 16.0)
            continue;

        // The body as it lasts when the sample is played at the line's median pitch.
        const double body = e.bodySeconds / std::pow(2.0, (line.medianPitch - e.root) / 12.0);
        // A body twice or half the target costs 26 points. At the same pitch, with an attack of
        // 0.01 s and a highRatio of 0.05, a perfect body scores 100 - 1.8 - 5 = 93.2; half the
        // target length gives 67.2, and the penalty below makes it 42.2.
        double score = 100.0 - 26.0 * std::abs(std::log2(body / line.targetSeconds)) - 1.8 * distance
                     - 180.0 * e.attackSeconds - 100.0 * e.highRatio;
        if (body < 0.65 * line.targetSeconds)
            score -= 25.0;
        candidates.push_back({ e.path, score });
    }
    if (candidates.empty())
        return {};

    std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        // Equal scores are ordered by path, so the order of entries in the profile does not affect
        // them.
        return a.score != b.score ? a.score > b.score : a.path < b.path;
    });
    // Keeps what lies within 10 points of the best: of 93, 88 and 80 the last is dropped. The best
    // one always stays, so the modulo below never divides by zero.
    while (candidates.size() >= 2 && candidates.back().score < candidates.front().score - 10.0)
        candidates.pop_back();
    if (candidates.size() > 5)
        candidates.resize(5);
    return candidates[pickHash((uint32_t) beat.seed) % candidates.size()].path;
}
