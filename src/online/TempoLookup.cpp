/*
 * Answers tempo questions from the cheapest source that knows the song. Texts become normalised
 * keys, finds from the hint table and the sites are stored under them, and a repeated question
 * ends at the cache. One lock guards the map and is held only for single map operations, not
 * during a network search.
 */
#include "online/TempoLookup.h"

#include "online/SongText.h"
#include "online/TempoSites.h"
#include "style/StyleProfile.h"

#include <map>
#include <mutex>

namespace
{
constexpr int minimumKeyLength = 3;

std::mutex tempoCacheLock;

std::map<juce::String, TempoLookupResult>& tempoCache()
{
    // Built on first use; callers must hold tempoCacheLock for as long as they use the reference.
    static std::map<juce::String, TempoLookupResult> cache;
    return cache;
}
} // namespace

TempoLookupResult findCachedTempo(const juce::String& key)
{
    const std::lock_guard<std::mutex> hold(tempoCacheLock);
    const auto found = tempoCache().find(key);
    return found != tempoCache().end() ? found->second : TempoLookupResult {};
}

void storeCachedTempo(const juce::String& key, const TempoLookupResult& result)
{
    // Misses are not remembered, so the same song is searched again next time.
    if (key.isEmpty() || result.bpm <= 0)
        return;
    auto stored = result;
    stored.bpm = juce::jlimit(60, 200, stored.bpm);
    const std::lock_guard<std::mutex> hold(tempoCacheLock);
    tempoCache()[key] = stored;
}

void resetTempoCache()
{
    const std::lock_guard<std::mutex> hold(tempoCacheLock);
    tempoCache().clear();
}

TempoLookupResult lookupSongTempoOffline(const juce::String& songText)
{
    const auto key = normaliseSongText(songText);
    if (key.length() < minimumKeyLength)
        return {};
    const auto cached = findCachedTempo(key);
    if (cached.bpm > 0)
        return cached;
    const int bpm = tempoFromTitle(songText);
    if (bpm <= 0)
        return {};
    const TempoLookupResult local { bpm, "local", songText.trim() };
    storeCachedTempo(key, local);
    return local;
}

TempoLookupResult lookupSongTempo(const juce::String& songText)
{
    const auto query = songText.trim();
    const auto key = normaliseSongText(query);
    if (key.length() < minimumKeyLength)
        return {};
    const auto offline = lookupSongTempoOffline(query);
    if (offline.bpm > 0)
        return offline;

    // Each site is asked only while those before it gave no tempo, so the first answer wins and a
    // miss waits for all four.
    auto found = lookupSongBpmSite(query);
    if (found.bpm <= 0)
        found = lookupBpmDatabase(query, key);
    if (found.bpm <= 0)
        found = lookupTunebat(query, key);
    if (found.bpm <= 0)
        found = lookupDeezerTempo(query, key);
    if (found.bpm <= 0)
        return {};
    storeCachedTempo(key, found);
    return found;
}
