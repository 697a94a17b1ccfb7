#pragma once

#include "core/ChartEntry.h"

#include <juce_core/juce_core.h>

#include <vector>

// Readers of the public chart feeds. Every function is free of state and may run on any
// thread; a failed request or a reply that is not the expected JSON simply gives nothing.

// The hosts of the chart feeds. Each comes from its environment variable when that is set
// ("ZARVIK_BILLBOARD_MIRROR_1_URL", "ZARVIK_BILLBOARD_MIRROR_2_URL",
// "ZARVIK_APPLE_MUSIC_FEED_URL", "ZARVIK_DEEZER_API_URL"), else from the public address.
// No trailing "/".
struct ChartFeedAddresses
{
    juce::String billboardMirror1;
    juce::String billboardMirror2;
    juce::String appleMusic;
    juce::String deezer;
};

ChartFeedAddresses chartFeedAddresses();

juce::String billboardMirrorUrl(const juce::String& mirror);

// One Apple Music most-played feed and the region label its rows get.
struct AppleMusicFeed
{
    const char* path;
    const char* region;
};

constexpr AppleMusicFeed appleMusicFeeds[] = {
    { "/api/v2/us/music/most-played/25/songs.json", "US" },
    { "/api/v2/gb/music/most-played/20/songs.json", "UK" },
    { "/api/v2/br/music/most-played/20/songs.json", "BR" },
    { "/api/v2/ng/music/most-played/20/songs.json", "NG" },
    { "/api/v2/jp/music/most-played/15/songs.json", "JP" },
    { "/api/v2/de/music/most-played/15/songs.json", "DE" },
    { "/api/v2/mx/music/most-played/15/songs.json", "MX" },
    { "/api/v2/za/music/most-played/15/songs.json", "ZA" },
};

constexpr const char* deezerChartPath = "/chart/0/tracks?limit=30";

// The reply body of a GET, or an empty text on any failure: no connection, time-out, too
// many redirects, status 400 or above, a declared body over 2 MiB, a broken transfer.
juce::String fetchChartText(const juce::String& url);

// Tests shorten the connection time-out; 0 restores the normal 4000 ms.
void setChartFetchTimeoutForTesting(int timeoutMs);

void parseBillboardEntries(const juce::String& text, std::vector<ChartEntry>& entries);
ChartTopSong parseBillboardNumberOne(const juce::String& text);
void parseAppleMusicFeed(const juce::String& text, const juce::String& region, std::vector<ChartEntry>& entries);
void parseDeezerChart(const juce::String& text, std::vector<ChartEntry>& entries);

// The catalogue family a feed's genre text (or a title and artist) points to, else empty.
juce::String genreFamilyForText(const juce::String& text);

// The title of a Billboard mirror row: its "song", else its "name".
juce::String billboardRowTitle(const juce::var& row);
