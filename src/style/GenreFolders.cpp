/*
 * Maps genre text to a folder of kits, charts and JSON files under the user's documents, fills
 * such folders and reads a learned climate back. Text first becomes a key through genreFolderKey,
 * then a folder, then file paths; without a documents folder the path is an invalid juce::File,
 * which the writers and readers test for. createGenreFolder works under its caller's lock, while
 * ensureGenreFolder, ensureAllGenreFolders and writeTopSongs take it themselves. Numeric fields of
 * a climate are clamped as they are read, because the user may edit the file.
 */
#include "style/GenreFolders.h"

#include "core/AppFolders.h"
#include "core/SafeJson.h"
#include "style/GenreCatalogue.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <utility>
#include <vector>

namespace
{
// Index ranges of the tables a learned climate steers (rhythm templates, melodic
// contours, scale kinds); "genre.json" is the user's to edit, so nothing read from it may
// point past them.
constexpr int rhythmTemplateCount = 8;
constexpr int melodicContourCount = 10;
constexpr int scaleKindCount = 8;
constexpr uint32_t fnvOffsetBasis = 2166136261u;

juce::File fileInGenreFolder(const juce::String& genre, const char* name)
{
    const auto folder = genreFolder(genre);
    return folder == juce::File() ? juce::File() : folder.getChildFile(name);
}

// replaceWithText writes a temporary file and then swaps it in, so a failed write leaves the old
// content in place. The flags choose UTF-8 without a byte-order mark.
void writeTextReplacing(const juce::File& file, const juce::String& text)
{
    file.replaceWithText(text, false, false, "\r\n");
}

void writeJsonReplacing(const juce::File& file, juce::DynamicObject::Ptr object)
{
    writeTextReplacing(file, juce::JSON::toString(juce::var(object.get()), true));
}

// Taking the writer as a function means the content is built only for a file that is absent; one
// the user has edited stays untouched.
void writeWhenMissing(const juce::File& file, const std::function<void(const juce::File&)>& write)
{
    if (file != juce::File() && !file.existsAsFile())
        write(file);
}

juce::String kitsReadme(const juce::String& label)
{
    return "Drop drum kit folders or one-shot WAVs for " + label +
           " here.\n"
           "ZARVIK Trelm prefers these samples when this genre is selected.\n"
           "Supported: .wav .aif .aiff .flac\n";
}

juce::String chartsReadme(const juce::String& label)
{
    return "Chart / climate snapshots for " + label +
           ".\n"
           "Updated when you run CHARTS. Learning improves loops and melodies over time\n" +
           juce::String::fromUTF8(u8"using stylistic hints (BPM, energy, density) — never copies copyrighted "
                                  u8"melodies.\n");
}

// Leaves out "learningSchema" and sets "learnCount" to 0. loadLearnedClimate rejects a file on
// either ground, so a fresh folder yields the default climate.
juce::DynamicObject::Ptr createdGenreJson(const juce::String& key)
{
    juce::DynamicObject::Ptr json = new juce::DynamicObject();
    json->setProperty("family", key);
    json->setProperty("label", genreDisplayLabel(key));
    json->setProperty("folder", genreFolderName(key));
    json->setProperty("updatedMs", static_cast<juce::int64>(0));
    json->setProperty("learnCount", 0);
    json->setProperty("note", "Stylistic climate learning only. Does not store or copy melodies.");
    return json;
}

juce::DynamicObject::Ptr createdTopSongsJson(const juce::String& key)
{
    juce::DynamicObject::Ptr json = new juce::DynamicObject();
    json->setProperty("family", key);
    json->setProperty("updatedMs", static_cast<juce::int64>(0));
    json->setProperty("songs", juce::Array<juce::var>());
    return json;
}

// Properties are written out in the order they are set here, and storedSongsEqual compares text,
// so a new or reordered property makes stored files count as changed.
juce::var songObject(const ChartEntry& entry)
{
    juce::DynamicObject::Ptr song = new juce::DynamicObject();
    song->setProperty("title", entry.title);
    song->setProperty("artist", entry.artist);
    song->setProperty("source", entry.source);
    song->setProperty("chartDate", entry.chartDate);
    song->setProperty("rank", entry.rank);
    song->setProperty("region", entry.region);
    return juce::var(song.get());
}

// One song per source, title, artist and region, in the order of the chart entries.
juce::Array<juce::var> distinctSongsOf(const juce::String& key, const std::vector<ChartEntry>& entries)
{
    juce::Array<juce::var> songs;
    std::set<juce::String> seen;
    for (const auto& entry : entries)
    {
        if (entry.family != key)
            continue;
        // Rank and chart date stay out of the key: a song listed by one source and region at ranks
        // 3 and 12 is kept once, as the entry that comes first. Lower-casing makes the comparison
        // ignore case.
        const auto duplicateKey =
            (entry.source + "|" + entry.title + "|" + entry.artist + "|" + entry.region).toLowerCase();
        if (seen.insert(duplicateKey).second)
            songs.add(songObject(entry));
    }
    return songs;
}

bool storedSongsEqual(const juce::File& file, const juce::Array<juce::var>& songs)
{
    if (!file.existsAsFile())
        return false;
    const auto stored = safe_json::parseFile(file);
    if (!stored.isObject() || !stored.hasProperty("songs"))
        return false;
    // Both sides are serialised afresh, so the layout of the file has no influence, while a
    // changed rank or date does count as a difference.
    return juce::JSON::toString(stored["songs"], false) == juce::JSON::toString(juce::var(songs), false);
}

float unitValue(const juce::var& value)
{
    const auto v = static_cast<double>(value);
    return std::isfinite(v) ? static_cast<float>(juce::jlimit(0.0, 1.0, v)) : 0.0f;
}

// Whole numbers are clamped while still a double: a huge value in the file must not
// overflow the conversion.
int32_t wholeNumber(const juce::var& value, int lo, int hi)
{
    const auto v = static_cast<double>(value);
    if (!std::isfinite(v))
        return lo;
    return static_cast<int32_t>(juce::jlimit(static_cast<double>(lo), static_cast<double>(hi), v));
}

// For a table of 8 entries, 12 becomes 7 and -5 becomes -1. Since -1 passes, whoever indexes with
// the result has to test for it.
int32_t tableIndex(const juce::var& value, int count)
{
    return wholeNumber(value, -1, count - 1);
}

// A tempo range of 140 to 150 enters as its middle, "145.0". Rounded text is hashed, so changes
// below the printed decimals leave the signature alone. A hash of 0 becomes 1, so a loaded climate
// does not carry a signature of 0.
uint32_t climateSignature(const ChartClimate& climate, const juce::var& values, int learnCount)
{
    const float bpmMid = (static_cast<float>(static_cast<double>(values["bpmMin"])) +
                          static_cast<float>(static_cast<double>(values["bpmMax"]))) /
                         2.0f;
    auto h = fnvOffsetBasis;
    h = hashTextFnv1a(h, juce::String(climate.energy, 2));
    h = hashTextFnv1a(h, juce::String(climate.darkness, 2));
    h = hashTextFnv1a(h, juce::String(bpmMid, 1));
    h = hashTextFnv1a(h, juce::String(learnCount));
    return h == 0 ? 1u : h;
}
} // namespace

GenreFolders& genreFolderLock()
{
    static GenreFolders state;
    return state;
}

void resetGenreFoldersForTesting()
{
    auto& state = genreFolderLock();
    const juce::ScopedLock hold(state.lock);
    state.created = false;
}

juce::File genresRoot()
{
    const auto documents = userDocumentsAppFolder();
    return documents == juce::File() ? juce::File() : documents.getChildFile("Genres");
}

// A keyword is enough for a catalogue id: "Trap Soul" gets the key "trap". "Polka" matches nothing
// and keeps "polka", and blank text gives an empty key.
juce::String genreFolderKey(const juce::String& genre)
{
    const auto id = canonicalGenreId(genre);
    return id.isNotEmpty() ? id : normaliseCatalogGenreText(genre);
}

juce::File genreFolder(const juce::String& genre)
{
    const auto root = genresRoot();
    if (root == juce::File())
        return {};
    const auto key = genreFolderKey(genre);
    const auto folder = root.getChildFile(genreFolderName(key.isNotEmpty() ? key : genre));
    // The name is one safe component already; this keeps it so if that rule ever loosens.
    if (folder.getParentDirectory() != root)
        return root.getChildFile(genreFolderName("trap"));
    return folder;
}

juce::File genreJsonFile(const juce::String& genre)
{
    return fileInGenreFolder(genre, "genre.json");
}
juce::File genreChartsFolder(const juce::String& genre)
{
    return fileInGenreFolder(genre, "Charts");
}
juce::File genreKitsFolder(const juce::String& genre)
{
    return fileInGenreFolder(genre, "Kits");
}
juce::File genreTopSongsFile(const juce::String& genre)
{
    return fileInGenreFolder(genre, "topsongs.json");
}

void createGenreFolder(const juce::String& genre)
{
    auto key = genreFolderKey(genre);
    // A text that leaves no usable folder name lands in the default genre's folder, and
    // then its files must describe that genre, not the text.
    if (key.isEmpty() || genreFolder(key) == genreFolder("trap"))
        key = "trap";
    const auto folder = genreFolder(key);
    // createDirectory makes missing parents too and accepts a folder that exists. Without this
    // folder there is nowhere to put the rest, so a failure ends the work here.
    if (folder == juce::File() || !folder.createDirectory())
        return;
    genreKitsFolder(key).createDirectory();
    genreChartsFolder(key).createDirectory();

    const auto label = genreDisplayLabel(key);
    writeWhenMissing(genreKitsFolder(key).getChildFile("README.txt"),
                     [&](const juce::File& f) { writeTextReplacing(f, kitsReadme(label)); });
    writeWhenMissing(genreChartsFolder(key).getChildFile("README.txt"),
                     [&](const juce::File& f) { writeTextReplacing(f, chartsReadme(label)); });
    writeWhenMissing(genreJsonFile(key),
                     [&](const juce::File& f) { writeJsonReplacing(f, createdGenreJson(key)); });
    writeWhenMissing(genreTopSongsFile(key),
                     [&](const juce::File& f) { writeJsonReplacing(f, createdTopSongsJson(key)); });
}

void ensureAllGenreFolders(GenreFolders& state)
{
    // The flag is read under the lock, so a second thread waits until the first has finished and
    // then finds the work done.
    const juce::ScopedLock hold(state.lock);
    if (state.created)
        return;
    const auto root = genresRoot();
    if (root != juce::File())
        root.createDirectory();
    for (int i = 0; i < genreCatalogSize; ++i)
        createGenreFolder(genreCatalog()[i].id);
    // Set whatever the outcome for the single folders, so the catalogue pass runs once; later
    // calls of ensureGenreFolder still go through createGenreFolder for their own genre.
    state.created = true;
}

void ensureGenreFolder(GenreFolders& state, const juce::String& genre)
{
    ensureAllGenreFolders(state);
    const auto key = genreFolderKey(genre);
    if (key.isEmpty())
        return;
    const juce::ScopedLock hold(state.lock);
    createGenreFolder(key);
}

juce::Array<juce::File> genreKitFolders()
{
    juce::Array<juce::File> kits;
    const auto root = genresRoot();
    if (root == juce::File() || !root.isDirectory())
        return kits;
    // Sorted by the lower-cased path, each lower-cased once rather than at every comparison.
    std::vector<std::pair<juce::String, juce::File>> subfolders;
    for (const auto& folder : root.findChildFiles(juce::File::findDirectories, false))
        subfolders.emplace_back(folder.getFullPathName().toLowerCase(), folder);
    // Stable, so on a case-sensitive file system two folders whose paths differ only in case keep
    // the order in which they were found.
    std::stable_sort(subfolders.begin(), subfolders.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [sortKey, folder] : subfolders)
    {
        const auto kitsFolder = folder.getChildFile("Kits");
        if (kitsFolder.isDirectory())
            kits.add(kitsFolder);
    }
    return kits;
}

// The genre text decides the key, and climate.family stands in when it gives none; nothing else of
// the climate is used. Entries count only if their family equals that key exactly.
void writeTopSongs(GenreFolders& state, const juce::String& genre, const std::vector<ChartEntry>& entries,
                   const ChartClimate& climate)
{
    auto key = genreFolderKey(genre);
    if (key.isEmpty())
        key = climate.family;
    if (key.isEmpty())
        return;
    ensureGenreFolder(state, key);
    const juce::ScopedLock hold(state.lock);

    const auto now = juce::Time::currentTimeMillis();
    const auto songs = distinctSongsOf(key, entries);
    const auto file = genreTopSongsFile(key);
    // Leaving early on equal songs keeps "updatedMs" at the time of the last real change. An empty
    // song list equals the one in a freshly created file, so that file stays as created.
    if (file == juce::File() || storedSongsEqual(file, songs))
        return;

    juce::DynamicObject::Ptr json = new juce::DynamicObject();
    json->setProperty("schema", 2);
    json->setProperty("family", key);
    json->setProperty("updatedMs", now);
    json->setProperty("songs", songs);
    json->setProperty("coverage", songs.isEmpty() ? "no verified matches" : "metadata only");
    writeJsonReplacing(file, json);
}

// Starts from the default climate and returns it unchanged unless the file parses and has schema
// 2, a learn count above 0 and a "climate" object. It takes no lock.
ChartClimate loadLearnedClimate(const juce::String& genre)
{
    ChartClimate climate;
    const auto key = genreFolderKey(genre);
    if (key.isEmpty())
        return climate;
    const auto file = genreJsonFile(key);
    if (file == juce::File() || !file.existsAsFile())
        return climate;
    const auto json = safe_json::parseFile(file);
    constexpr int maxCount = std::numeric_limits<int32_t>::max();
    if (!json.isObject() || wholeNumber(json.getProperty("learningSchema", 0), 0, maxCount) != 2)
        return climate;
    const int learnCount = wholeNumber(json.getProperty("learnCount", 0), 0, maxCount);
    const auto values = json["climate"];
    if (!values.isObject() || learnCount <= 0)
        return climate;

    climate.valid = true;
    climate.topSongCount = wholeNumber(json.getProperty("topSongCount", learnCount), 0, maxCount);
    climate.family = key;
    climate.genreKeys.add(key);
    climate.energy = unitValue(values["energy"]);
    climate.darkness = unitValue(values["darkness"]);
    climate.leap = unitValue(values["leap"]);
    climate.rhythm = tableIndex(values["rhythm"], rhythmTemplateCount);
    climate.contour = tableIndex(values["contour"], melodicContourCount);
    climate.scaleHint = tableIndex(values["scaleHint"], scaleKindCount);
    climate.hookRepeat = static_cast<bool>(values["hookRepeat"]);
    climate.isMinor = static_cast<bool>(values["isMinor"]);
    climate.summary = values["line"].toString();
    if (climate.summary.isEmpty())
        climate.summary = "Learned " + genreDisplayLabel(key) + " climate  |  original melody";
    // Comes after the other fields because the signature reads the clamped energy and darkness set
    // above.
    climate.signature = climateSignature(climate, values, learnCount);
    return climate;
}

// Passing the previous result in as hash chains several texts into one value; an empty text leaves
// it as it was. Of a character such as U+2014 just 0x14 enters, and the unsigned multiplication
// wraps at 32 bits.
uint32_t hashTextFnv1a(uint32_t hash, const juce::String& text)
{
    for (auto c : text)
        hash = (hash ^ (static_cast<uint32_t>(c) & 0xFFu)) * 16777619u;
    return hash;
}
