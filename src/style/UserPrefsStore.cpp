/*
 * Learns a user's taste from finished beats and keeps it in an XML file. Each learn call raises
 * per-name counts and running sums, then saves; toTaste turns the sums into averages and the
 * highest counts into favourites. The sums only make sense together with samples, so both have to
 * change in the same step. Loading treats the file as untrusted input and limits each number it
 * reads.
 */
#include "style/UserPrefsStore.h"

#include "core/AppFolders.h"
#include "core/SafeXml.h"
#include "core/TextFolding.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cmath>
#include <iterator>
#include <limits>

namespace
{
constexpr int maxTasteKeyLength = 32;
constexpr int minBpm = 60;
constexpr int maxBpm = 200;
constexpr float maxSwing = 0.5f;
constexpr const char* mapNames[] = {"Genres", "Emotions", "Families", "References"};

// A genre list such as "Trap, Drill" or "Trap/Drill" teaches only its first genre.
juce::String tasteKey(const juce::String& text)
{
    auto key = lowerCaseText(text.trim());
    if (key.contains(","))
        key = key.upToFirstOccurrenceOf(",", false, false).trim();
    if (key.contains("/"))
        key = key.upToFirstOccurrenceOf("/", false, false).trim();
    return key.substring(0, maxTasteKeyLength);
}

// A single NaN added to a running sum would spoil it for good, so non-finite input counts as the
// lower bound.
float clampedFinite(float v, float lo, float hi)
{
    return std::isfinite(v) ? juce::jlimit(lo, hi, v) : lo;
}

// The lowest count goes first, the first in key order among equals; that can be the
// key that was counted just now, so a crowded map keeps its established favourites.
void evictBeyondLimit(UserPrefsStore::CountMap& map)
{
    while (map.size() > UserPrefsStore::maxKeysPerMap)
    {
        auto lowest = map.begin();
        for (auto it = map.begin(); it != map.end(); ++it)
            if (it->second < lowest->second)
                lowest = it;
        map.erase(lowest);
    }
}

void count(UserPrefsStore::CountMap& map, const juce::String& text)
{
    const auto key = tasteKey(text);
    if (key.isEmpty())
        return;
    // A new key starts at 0. The reference must not be used after the eviction below, which may
    // erase this very entry.
    auto& n = map[key];
    if (n < std::numeric_limits<int32_t>::max())
        ++n;
    evictBeyondLimit(map);
}

juce::String topKey(const UserPrefsStore::CountMap& map, const juce::String& fallback)
{
    if (map.empty())
        return fallback;
    auto top = map.begin();
    // The strict comparison lets the first in key order win a tie: with dark and sad both at 3,
    // dark is returned.
    for (auto it = map.begin(); it != map.end(); ++it)
        if (it->second > top->second)
            top = it;
    return top->first;
}

// Values from a file the user may have edited: counts are never negative, and a sum can
// hold no more than its clamped per-take values allow.
int32_t countAttribute(const juce::ValueTree& tree, const char* name)
{
    // Read as a double so that an oversized number can be clamped before the cast to 32 bits. A
    // missing attribute reads as 0.
    const auto v = static_cast<double>(tree[name]);
    if (!std::isfinite(v))
        return 0;
    return static_cast<int32_t>(
        juce::jlimit(0.0, static_cast<double>(std::numeric_limits<int32_t>::max()), v));
}

// The bounds grow with the sample count: 10 samples allow a bpm sum of 600 to 2000, so a stored
// 5000 becomes 2000 and the average stays at 200. With no samples the result is 0.
float sumAttribute(const juce::ValueTree& tree, const char* name, int32_t samples, float perTakeMin,
                   float perTakeMax)
{
    const auto v = static_cast<double>(tree[name]);
    const auto lo = static_cast<double>(perTakeMin) * samples;
    const auto hi = static_cast<double>(perTakeMax) * samples;
    return static_cast<float>(std::isfinite(v) ? juce::jlimit(lo, hi, v) : lo);
}

// A missing child has no items to visit and leaves the map empty. When a key appears twice, the
// later item wins.
void readMap(const juce::ValueTree& root, const char* name, UserPrefsStore::CountMap& map)
{
    for (const auto& item : root.getChildWithName(name))
    {
        if (!item.hasType("Item"))
            continue;
        const auto key = item["k"].toString();
        const auto n = countAttribute(item, "v");
        if (key.isNotEmpty() && n > 0)
            map[key] = n;
    }
    // A file can hold more keys than the limit, and here several may have to go at once.
    evictBeyondLimit(map);
}

juce::ValueTree mapTree(const char* name, const UserPrefsStore::CountMap& map)
{
    juce::ValueTree tree(name);
    for (const auto& [key, n] : map)
    {
        juce::ValueTree item("Item");
        item.setProperty("k", key, nullptr);
        item.setProperty("v", n, nullptr);
        tree.appendChild(item, nullptr);
    }
    return tree;
}
} // namespace

// Returns an empty File when there is no documents folder, which load and save both check for.
// Asking for the path also creates the folder.
juce::File userPrefsFile()
{
    const auto folder = userDocumentsAppFolder();
    if (folder == juce::File())
        return {};
    folder.createDirectory();
    return folder.getChildFile("user_prefs.xml");
}

UserPrefsStore::UserPrefsStore()
{
    load();
}

// Resets memory only; the file keeps its old contents until the next save.
void UserPrefsStore::clear()
{
    genres.clear();
    emotions.clear();
    families.clear();
    references.clear();
    sumEnergy = sumDarkness = sumDensity = sumSwing = sumLeap = sumBpm = 0.0f;
    minorVotes = majorVotes = samples = 0;
}

void UserPrefsStore::load()
{
    // Clearing first means that each early return below leaves an empty store, not a mix of old
    // and new values.
    clear();
    const auto file = userPrefsFile();
    if (file == juce::File() || !file.existsAsFile())
        return;
    const auto xml = safe_xml::parseFile(file, 1024 * 1024);
    if (xml == nullptr)
        return;
    const auto root = juce::ValueTree::fromXml(*xml);
    if (!root.hasType("ZarvikUserPrefs"))
        return;

    // Has to be read before the sums, whose limits are multiples of it.
    samples = countAttribute(root, "samples");
    minorVotes = countAttribute(root, "minorVotes");
    majorVotes = countAttribute(root, "majorVotes");
    sumEnergy = sumAttribute(root, "sumEnergy", samples, 0.0f, 1.0f);
    sumDarkness = sumAttribute(root, "sumDarkness", samples, 0.0f, 1.0f);
    sumDensity = sumAttribute(root, "sumDensity", samples, 0.0f, 1.0f);
    sumSwing = sumAttribute(root, "sumSwing", samples, 0.0f, maxSwing);
    sumLeap = sumAttribute(root, "sumLeap", samples, 0.0f, 1.0f);
    sumBpm = sumAttribute(root, "sumBpm", samples, static_cast<float>(minBpm), static_cast<float>(maxBpm));

    // Must list the maps in the order of mapNames, here and in save, or counts would end up under
    // another name.
    CountMap* maps[] = {&genres, &emotions, &families, &references};
    for (size_t i = 0; i < std::size(mapNames); ++i)
        readMap(root, mapNames[i], *maps[i]);
}

void UserPrefsStore::save() const
{
    const auto file = userPrefsFile();
    if (file == juce::File())
        return;
    juce::ValueTree root("ZarvikUserPrefs");
    root.setProperty("version", 1, nullptr);
    root.setProperty("samples", samples, nullptr);
    root.setProperty("sumEnergy", static_cast<double>(sumEnergy), nullptr);
    root.setProperty("sumDarkness", static_cast<double>(sumDarkness), nullptr);
    root.setProperty("sumDensity", static_cast<double>(sumDensity), nullptr);
    root.setProperty("sumSwing", static_cast<double>(sumSwing), nullptr);
    root.setProperty("sumLeap", static_cast<double>(sumLeap), nullptr);
    root.setProperty("sumBpm", static_cast<double>(sumBpm), nullptr);
    root.setProperty("minorVotes", minorVotes, nullptr);
    root.setProperty("majorVotes", majorVotes, nullptr);
    const CountMap* maps[] = {&genres, &emotions, &families, &references};
    for (size_t i = 0; i < std::size(mapNames); ++i)
        root.appendChild(mapTree(mapNames[i], *maps[i]), nullptr);

    if (const auto xml = root.createXml())
        xml->writeTo(file);
}

// Every call rewrites the whole file, so a beat is remembered at once.
void UserPrefsStore::learn(const juce::String& genre, const juce::String& emotion,
                           const juce::String& reference, const Beat& beat, float energy, float darkness,
                           float density, float swing, float leap)
{
    count(genres, genre);
    count(emotions, emotion);
    // A beat without a family is counted under its genre, so the families map still learns from
    // it.
    count(families, beat.family.isNotEmpty() ? beat.family : genre);
    // Very short references, under three characters once trimmed, are not counted.
    if (reference.trim().length() >= 3)
        count(references, reference);

    sumEnergy += clampedFinite(energy, 0.0f, 1.0f);
    sumDarkness += clampedFinite(darkness, 0.0f, 1.0f);
    sumDensity += clampedFinite(density, 0.0f, 1.0f);
    sumSwing += clampedFinite(swing, 0.0f, maxSwing);
    sumLeap += clampedFinite(leap, 0.0f, 1.0f);
    // The cast drops any fraction before the tempo is held to 60 to 200, the same bounds that load
    // applies per sample.
    sumBpm += static_cast<float>(juce::jlimit(minBpm, maxBpm, static_cast<int>(beat.bpm)));

    if (beat.isMinor)
        ++minorVotes;
    else
        ++majorVotes;
    ++samples;
    save();
}

UserTaste UserPrefsStore::toTaste() const
{
    UserTaste taste;
    taste.samples = samples;
    // Avoids dividing by zero; the caller gets default taste values and can tell by samples being
    // 0.
    if (samples <= 0)
        return taste;

    // Each average is a sum over all beats: a bpm sum of 420 from 3 samples gives 140.
    const auto n = static_cast<float>(samples);
    taste.energy = sumEnergy / n;
    taste.darkness = sumDarkness / n;
    taste.density = sumDensity / n;
    taste.swing = sumSwing / n;
    taste.leap = sumLeap / n;
    taste.bpm = sumBpm / n;
    // A tie counts as minor.
    taste.isMinor = minorVotes >= majorVotes;
    taste.family = topKey(families, "trap");
    // With no genre counted, the favourite family stands in, which is why the family is settled
    // first.
    taste.genre = topKey(genres, taste.family);
    taste.emotion = topKey(emotions, "dark");
    taste.summary = "prefs: " + taste.genre + "/" + taste.emotion + "  e" + juce::String(taste.energy, 2) +
                    "  d" + juce::String(taste.darkness, 2) + "  n" + juce::String(samples);
    return taste;
}

// Only blank or whitespace-only text is replaced; anything the user typed stays as it is. Before
// the first learned beat both strings are left alone, so the "trap" and "dark" fallbacks are not
// forced on a new user.
void UserPrefsStore::fillBlanksFromTaste(juce::String& genre, juce::String& emotion) const
{
    const auto taste = toTaste();
    if (taste.samples <= 0)
        return;
    if (genre.trim().isEmpty())
        genre = taste.genre;
    if (emotion.trim().isEmpty())
        emotion = taste.emotion;
}

// Unlike toTaste, this ignores the sample count and falls back to the caller's default when no
// genre has been counted.
juce::String UserPrefsStore::topGenre(const juce::String& defaultGenre) const
{
    return topKey(genres, defaultGenre);
}

juce::String UserPrefsStore::topEmotion(const juce::String& defaultEmotion) const
{
    return topKey(emotions, defaultEmotion);
}
