#pragma once

#include "online/ArtistTopSongs.h"
#include "core/ChartClimate.h"
#include "core/ChartEntry.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

// What the program knows about current charts: the observations of the chart feeds and the US
// number-one song, kept in "charts.json" under application data. One store per process, shared
// by every processor instance.
//
// Lock order: the refresh lock (only ever tried) before the data lock; the data lock is held
// for short copies and the cache file only, never across a request, and the genre folder lock
// is taken only after it is released.
class ChartStore
{
public:
    static ChartStore& instance();

    // Fetches when due (at most once per 15 minutes, and only when there is no data or it is
    // 18 hours old); true when chart data is available afterwards.
    bool refresh();

    ChartClimate climateForGenre(const juce::String& genre);

    std::vector<ChartEntry> entries();

    // The stored number-one song, else the first US entry.
    ChartTopSong numberOneSong();

    // The first US entry as a number-one song, else the default. The caller holds the data lock.
    ChartTopSong numberOneFromEntries() const;

    // The artist's best song among the entries (else the number-one song), found under the
    // data lock; the default for a key of one character or less.
    ArtistTopSong findArtistTopSong(const juce::String& artist);
    // The same for a normalised artist key. The caller holds the data lock.
    ArtistTopSong bestSongForArtist(const juce::String& key) const;

    // Reads "charts.json" on the first call of the process. The caller holds the data lock.
    void loadCache();
    // The caller holds the data lock.
    void saveCache() const;
    static juce::File cacheFile();

    juce::CriticalSection& dataLock() { return dataMutex; }

    // Forgets all data, the throttle and the cache read, as in a fresh process.
    static void resetForTesting();

private:
    ChartStore() = default;

    bool hasData() const;
    bool hasDataLocked();
    std::vector<ChartEntry> entriesLocked();
    void fetchAll(std::vector<ChartEntry>& list, ChartTopSong& top) const;
    void writeGenreOutputs(const std::vector<ChartEntry>& copy);

    juce::CriticalSection refreshMutex;
    int64_t lastAttemptMs = 0;

    juce::CriticalSection dataMutex;
    std::vector<ChartEntry> chartEntries;
    ChartTopSong numberOne;
    int64_t fetchedMs = 0;
    bool cacheLoaded = false;
};
