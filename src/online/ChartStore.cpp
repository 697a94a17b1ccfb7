/*
 * Keeps chart rows and the number-one song in memory, backed by a JSON file, and passes new rows
 * on to the genre folders. A refresh checks the throttle and the age of the data, downloads into
 * local variables, fills in families, then swaps the result in and saves it under the data lock.
 * Genre outputs follow once that lock is free. Readers load the file on first use and get copies,
 * so they never hold references into data that a refresh replaces.
 */
#include "online/ChartStore.h"

#include "core/SafeJson.h"
#include "online/ChartFeeds.h"
#include "online/SongText.h"
#include "core/AppFolders.h"
#include "style/GenreCatalogue.h"
#include "style/GenreFolders.h"

#include <algorithm>
#include <cmath>

namespace
{
// 15 * 60 * 1000 milliseconds.
constexpr int64_t refreshThrottleMs = 900000;
constexpr double freshForHours = 18.0;
// Far beyond any real time stamp in milliseconds, and exact in a double.
constexpr double latestTimeMs = 9.0e15;

// A whole number from a hand-editable file, held to lo..hi before it becomes an integer;
// text is read as a number and anything else, NaN included, as 0.
juce::int64 wholeNumber(const juce::var& value, double lo, double hi)
{
    // Clamping passes NaN through, and converting NaN to an integer is undefined, so NaN is tested
    // first.
    const auto number = static_cast<double>(value);
    return std::isnan(number) ? 0 : static_cast<juce::int64>(std::clamp(number, lo, hi));
}

// The entry must have a title, since ok is set without a test. The feed parsers and loadCache both
// drop rows without one.
ChartTopSong numberOneOfEntry(const ChartEntry& entry)
{
    ChartTopSong top;
    top.ok = true;
    top.title = entry.title;
    top.artist = entry.artist;
    top.family = entry.family.isNotEmpty() ? entry.family : juce::String("pop");
    top.source = "Apple Music US";
    return top;
}

// The pointer leads into the list and is valid only until the list changes. List order decides,
// and fetchAll puts Billboard rows ahead of Apple's.
const ChartEntry* firstUsEntry(const std::vector<ChartEntry>& list)
{
    for (const auto& entry : list)
        if (entry.region == "US")
            return &entry;
    return nullptr;
}

// Feeds that name no genre (the Billboard mirrors, Deezer) borrow the family of the same
// song seen in a feed that does.
void fillMissingFamilies(std::vector<ChartEntry>& list)
{
    // Normalising once per row keeps the nested loops below down to plain comparisons.
    std::vector<std::pair<juce::String, juce::String>> keys;
    keys.reserve(list.size());
    for (const auto& entry : list)
        keys.emplace_back(normaliseSongText(entry.title), normaliseSongText(entry.artist));

    for (size_t i = 0; i < list.size(); ++i)
    {
        if (list[i].family.isNotEmpty())
            continue;
        for (size_t j = 0; j < list.size(); ++j)
        {
            // Title and artist must both agree, so another artist's song of the same name lends
            // nothing. A row without a match keeps an empty family and is counted for no genre.
            if (list[j].family.isNotEmpty() && keys[j] == keys[i])
            {
                list[i].family = list[j].family;
                break;
            }
        }
    }
}

// The property names must stay in step with entryFromJson, which reads them back.
juce::var entryJson(const ChartEntry& entry)
{
    juce::DynamicObject::Ptr object = new juce::DynamicObject();
    object->setProperty("title", entry.title);
    object->setProperty("artist", entry.artist);
    object->setProperty("region", entry.region);
    object->setProperty("family", entry.family);
    object->setProperty("genre", entry.genre);
    object->setProperty("source", entry.source);
    object->setProperty("chartDate", entry.chartDate);
    object->setProperty("rank", entry.rank);
    return juce::var(object.get());
}

ChartEntry entryFromJson(const juce::var& item)
{
    ChartEntry entry;
    entry.title = item.getProperty("title", {}).toString();
    entry.artist = item.getProperty("artist", {}).toString();
    entry.region = item.getProperty("region", {}).toString();
    entry.family = item.getProperty("family", {}).toString();
    entry.genre = item.getProperty("genre", {}).toString();
    entry.source = item.getProperty("source", {}).toString();
    entry.chartDate = item.getProperty("chartDate", {}).toString();
    // The limits of plus and minus 1.0e9 fit an int32_t, so the narrowing cannot overflow.
    entry.rank = static_cast<int32_t>(wholeNumber(item.getProperty("rank", 0), -1.0e9, 1.0e9));
    // A hand-edited row that names no feed is kept for searches but counts for no genre.
    if (entry.source.isEmpty())
        entry.family = {};
    return entry;
}
} // namespace

ChartStore& ChartStore::instance()
{
    static ChartStore store;
    return store;
}

void ChartStore::resetForTesting()
{
    auto& store = instance();
    // Waits for a running refresh, which could otherwise store its result after the data was
    // cleared. The two locks are taken in the same order as in refresh.
    const juce::ScopedLock refreshing(store.refreshMutex);
    const juce::ScopedLock holding(store.dataMutex);
    store.lastAttemptMs = 0;
    store.chartEntries.clear();
    store.numberOne = {};
    store.fetchedMs = 0;
    store.cacheLoaded = false;
}

juce::File ChartStore::cacheFile() { return userAppDataFolder().getChildFile("charts.json"); }

bool ChartStore::hasData() const { return !chartEntries.empty() || numberOne.ok; }

bool ChartStore::hasDataLocked()
{
    const juce::ScopedLock holding(dataMutex);
    loadCache();
    return hasData();
}

std::vector<ChartEntry> ChartStore::entriesLocked()
{
    const juce::ScopedLock holding(dataMutex);
    loadCache();
    return chartEntries;
}

std::vector<ChartEntry> ChartStore::entries() { return entriesLocked(); }

ChartTopSong ChartStore::numberOneSong()
{
    const juce::ScopedLock holding(dataMutex);
    loadCache();
    // The substitute is worked out on each call and not stored, so a real number one takes over as
    // soon as there is one.
    return numberOne.ok ? numberOne : numberOneFromEntries();
}

ChartTopSong ChartStore::numberOneFromEntries() const
{
    const auto* entry = firstUsEntry(chartEntries);
    return entry != nullptr ? numberOneOfEntry(*entry) : ChartTopSong {};
}

bool ChartStore::refresh()
{
    // A second caller does not wait for a running download; it is told at once whether data exists
    // already.
    const juce::ScopedTryLock refreshing(refreshMutex);
    const auto now = juce::Time::currentTimeMillis();
    // lastAttemptMs belongs to the refresh lock, so it is read only after the lock test has
    // passed. A call 600000 ms after the last attempt is turned away, one after 900000 ms goes on.
    if (!refreshing.isLocked() || (lastAttemptMs > 0 && now - lastAttemptMs < refreshThrottleMs))
        return hasDataLocked();

    // Set before the outcome is known, so failed downloads are throttled too.
    lastAttemptMs = now;
    {
        const juce::ScopedLock holding(dataMutex);
        loadCache();
        // A time stamp after now is a damaged one, not a fresh one.
        const bool fresh = fetchedMs >= 1 && fetchedMs <= now
                           && static_cast<double>(now - fetchedMs) * 0.001 / 3600.0 < freshForHours;
        // Data fetched 61200000 ms ago is 17 hours old and is kept. With no data at all, a fresh
        // time stamp does not prevent a download.
        if (hasData() && fresh)
            return true;
    }

    std::vector<ChartEntry> list;
    ChartTopSong top;
    // Runs without the data lock, so readers are served the old data during slow requests.
    fetchAll(list, top);
    // Needs the full list, because the row that lends a family may come from a later feed. It also
    // comes before the number one is derived, so that song can take a borrowed family.
    fillMissingFamilies(list);
    if (!top.ok)
        if (const auto* entry = firstUsEntry(list))
            top = numberOneOfEntry(*entry);

    // Nothing arrived, so the old data and its time stamp stay, and a later call past the throttle
    // tries again.
    if (list.empty() && !top.ok)
        return hasDataLocked();

    std::vector<ChartEntry> copy;
    {
        const juce::ScopedLock holding(dataMutex);
        // Rows and number one are replaced separately, so a part that failed to arrive keeps its
        // earlier value.
        if (!list.empty())
            chartEntries = std::move(list);
        if (top.ok)
            numberOne = top;
        fetchedMs = now;
        saveCache();
        // Taken from the member, since the list has been moved from or was empty.
        copy = chartEntries;
    }
    writeGenreOutputs(copy);
    return true;
}

// Requests run one after another: one mirror, eight Apple feeds and Deezer make 10, or 11 when the
// second mirror is needed. A failed one adds no rows and does not stop the rest.
void ChartStore::fetchAll(std::vector<ChartEntry>& list, ChartTopSong& top) const
{
    const auto addresses = chartFeedAddresses();
    const auto mirror1 = fetchChartText(billboardMirrorUrl(addresses.billboardMirror1));
    if (mirror1.isNotEmpty())
    {
        top = parseBillboardNumberOne(mirror1);
        parseBillboardEntries(mirror1, list);
    }
    if (!top.ok)
    {
        const auto mirror2 = fetchChartText(billboardMirrorUrl(addresses.billboardMirror2));
        if (mirror2.isNotEmpty())
        {
            top = parseBillboardNumberOne(mirror2);
            // Rows from the first mirror are kept even if it gave no number one; adding the second
            // mirror's as well would list the chart twice.
            if (list.empty())
                parseBillboardEntries(mirror2, list);
        }
    }
    for (const auto& feed : appleMusicFeeds)
    {
        const auto text = fetchChartText(addresses.appleMusic + feed.path);
        if (text.isNotEmpty())
            parseAppleMusicFeed(text, feed.region, list);
    }
    const auto deezer = fetchChartText(addresses.deezer + deezerChartPath);
    if (deezer.isNotEmpty())
        parseDeezerChart(deezer, list);
}

// The song lists come from the copy, while climateForGenre counts the store's current rows and
// takes the data lock anew for each genre.
void ChartStore::writeGenreOutputs(const std::vector<ChartEntry>& copy)
{
    auto& folders = genreFolderLock();
    ensureAllGenreFolders(folders);
    const auto* catalogue = genreCatalog();
    for (int i = 0; i < genreCatalogSize; ++i)
    {
        const juce::String id(catalogue[i].id);
        writeTopSongs(folders, id, copy, climateForGenre(id));
    }
}

ChartClimate ChartStore::climateForGenre(const juce::String& genre)
{
    ChartClimate climate;
    const auto id = canonicalGenreId(genre);
    const auto copy = entriesLocked();
    int32_t count = 0;
    // Without this test an empty id would count the rows that have no family.
    if (id.isNotEmpty())
        for (const auto& entry : copy)
            count += entry.family == id ? 1 : 0;
    climate.topSongCount = count;
    climate.family = id;
    climate.summary = count == 0 ? juce::String("No verified chart coverage for this genre")
                                 : juce::String(count) + " chart observations; metadata only";
    return climate;
}

void ChartStore::loadCache()
{
    if (cacheLoaded)
        return;
    // Set before reading, so a missing or damaged file is not tried again on each call.
    cacheLoaded = true;

    const auto file = cacheFile();
    if (!file.existsAsFile())
        return;
    const auto root = safe_json::parseFile(file);
    if (!root.isObject())
        return;

    // A missing or negative value becomes 0, which refresh treats as not fresh.
    fetchedMs = wholeNumber(root.getProperty("fetchedMs", 0), 0.0, latestTimeMs);
    if (const auto* hits = root.getProperty("hits", {}).getArray())
    {
        chartEntries.clear();
        for (const auto& item : *hits)
        {
            auto entry = entryFromJson(item);
            if (entry.title.isNotEmpty())
                chartEntries.push_back(std::move(entry));
        }
    }
    const auto top = root.getProperty("billboardUsNumberOne", {});
    if (top.isObject())
    {
        const bool ok = static_cast<bool>(top.getProperty("ok", false));
        numberOne.title = top.getProperty("title", {}).toString();
        numberOne.artist = top.getProperty("artist", {}).toString();
        numberOne.family = top.getProperty("family", {}).toString();
        if (numberOne.family.isEmpty())
            numberOne.family = "pop";
        numberOne.source = top.getProperty("source", {}).toString();
        if (numberOne.source.isEmpty())
            numberOne.source = "Billboard Hot 100";
        numberOne.chartDate = top.getProperty("chartDate", {}).toString();
        // The flag alone is not enough: without a title the song is not ok, and numberOneSong
        // turns to the entries.
        numberOne.ok = ok && numberOne.title.isNotEmpty();
    }
}

void ChartStore::saveCache() const
{
    juce::Array<juce::var> hits;
    for (const auto& entry : chartEntries)
        hits.add(entryJson(entry));

    juce::DynamicObject::Ptr top = new juce::DynamicObject();
    top->setProperty("ok", numberOne.ok);
    top->setProperty("title", numberOne.title);
    top->setProperty("artist", numberOne.artist);
    top->setProperty("family", numberOne.family);
    top->setProperty("source", numberOne.source);
    top->setProperty("chartDate", numberOne.chartDate);

    juce::DynamicObject::Ptr root = new juce::DynamicObject();
    root->setProperty("fetchedMs", static_cast<juce::int64>(fetchedMs));
    root->setProperty("hits", hits);
    root->setProperty("billboardUsNumberOne", juce::var(top.get()));

    const auto file = cacheFile();
    if (!file.getParentDirectory().createDirectory())
        return;
    // The text goes to a temporary file that replaces the target only after a complete write, so a
    // failed write leaves the earlier cache in place.
    const juce::TemporaryFile temporary(file);
    if (temporary.getFile().replaceWithText(juce::JSON::toString(juce::var(root.get()), true), false, false, "\r\n"))
        temporary.overwriteTargetFileWithTemporary();
}
