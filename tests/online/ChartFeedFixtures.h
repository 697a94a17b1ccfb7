/*
 * Keeps the chart tests off the network: environment variables lead each feed to a loopback
 * server, constants name the paths to answer, and three builders turn one row type into Billboard,
 * Apple Music or Deezer JSON. A test calls pointChartFeedsAt before it fetches, then sets a
 * builder's text as the reply for the matching path. The prefixes in the constants must stay equal
 * to those in the variables.
 */
#pragma once

#include "online/ChartStore.h"
#include "support/LoopbackHttpServer.h"

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace zarvik::test
{
// Every chart host on one loopback server, each under its own path prefix.
inline void pointChartFeedsAt(const LoopbackHttpServer& server)
{
    const auto base = server.baseUrl();
    ::setenv("ZARVIK_BILLBOARD_MIRROR_1_URL", (base + "/mirror1").toRawUTF8(), 1);
    ::setenv("ZARVIK_BILLBOARD_MIRROR_2_URL", (base + "/mirror2").toRawUTF8(), 1);
    ::setenv("ZARVIK_APPLE_MUSIC_FEED_URL", (base + "/apple").toRawUTF8(), 1);
    ::setenv("ZARVIK_DEEZER_API_URL", (base + "/deezer").toRawUTF8(), 1);
}

// A store as in a fresh process, with this text as its "charts.json".
inline bool startWithChartsCache(const juce::String& text)
{
    // The reset drops charts already in memory, so the store's next use reads the new file. If the
    // folder can't be made, the result is false and no write is tried.
    ChartStore::resetForTesting();
    const auto file = ChartStore::cacheFile();
    return file.getParentDirectory().createDirectory() && file.replaceWithText(text);
}

constexpr const char* mirror1Path = "/mirror1/recent.json";
constexpr const char* mirror2Path = "/mirror2/recent.json";
constexpr const char* appleUsPath = "/apple/api/v2/us/music/most-played/25/songs.json";
// The path has the country code gb, while entries read from this feed have the region UK.
constexpr const char* appleUkPath = "/apple/api/v2/gb/music/most-played/20/songs.json";
constexpr const char* deezerChartTarget = "/deezer/chart/0/tracks?limit=30";

// Each builder writes only what its feed carries: Billboard leaves genre out, Apple Music and
// Deezer leave rank out.
struct FeedRow
{
    const char* title;
    const char* artist;
    const char* genre; // Apple Music genre names joined by "|", the Deezer album title
    int rank = 0;
};

// Adds the surrounding quotes and the escapes, so callers put no quotes of their own around the
// result.
inline juce::String jsonText(const juce::String& text) { return juce::JSON::toString(juce::var(text)); }

inline juce::String billboardFeed(const juce::String& date, std::initializer_list<FeedRow> rows)
{
    juce::StringArray items;
    for (const auto& row : rows)
        items.add("{\"song\":" + jsonText(row.title) + ",\"artist\":" + jsonText(row.artist)
                  + ",\"this_week\":" + juce::String(row.rank) + "}");
    return "{\"date\":" + jsonText(date) + ",\"data\":[" + items.joinIntoString(",") + "]}";
}

inline juce::String appleMusicFeed(const juce::String& updated, std::initializer_list<FeedRow> rows)
{
    juce::StringArray items;
    for (const auto& row : rows)
    {
        // "Hip-Hop/Rap|Music" becomes two genre objects, and an empty text gives an empty list.
        juce::StringArray genres;
        for (const auto& name : juce::StringArray::fromTokens(row.genre, "|", ""))
            genres.add("{\"name\":" + jsonText(name) + "}");
        items.add("{\"name\":" + jsonText(row.title) + ",\"artistName\":" + jsonText(row.artist) + ",\"genres\":["
                  + genres.joinIntoString(",") + "]}");
    }
    return "{\"feed\":{\"updated\":" + jsonText(updated) + ",\"results\":[" + items.joinIntoString(",") + "]}}";
}

inline juce::String deezerChart(std::initializer_list<FeedRow> rows)
{
    juce::StringArray items;
    for (const auto& row : rows)
        items.add("{\"title\":" + jsonText(row.title) + ",\"artist\":{\"name\":" + jsonText(row.artist)
                  + "},\"album\":{\"title\":" + jsonText(row.genre) + "}}");
    return "{\"data\":[" + items.joinIntoString(",") + "]}";
}
} // namespace zarvik::test
