/*
 * Stands in for the tempo sites in tests: it sends their addresses to one loopback server and
 * builds small pages and JSON replies in the form the site readers expect. As the sites share that
 * server, only their paths tell them apart. The builders paste their arguments in unescaped, so
 * quotes or markup in a value change the structure of the reply.
 */
#pragma once

#include "support/LoopbackHttpServer.h"

#include <cstdlib>
#include <vector>

namespace zarvik::test
{
constexpr const char* songBpmPath = "/searches";
constexpr const char* bpmDatabasePath = "/music/search/";
constexpr const char* tunebatPath = "/api/tracks/search";
constexpr const char* deezerSearchPath = "/search";

// Every tempo site at the one test server.
inline void pointTempoSitesAt(const LoopbackHttpServer& server)
{
    // The environment belongs to the whole process and keeps the address of a server after it is
    // gone, so each fixture has to set it again before the first lookup.
    for (const auto* name : { "ZARVIK_SONGBPM_URL", "ZARVIK_BPM_DATABASE_URL", "ZARVIK_TUNEBAT_API_URL",
                              "ZARVIK_TUNEBAT_SITE_URL", "ZARVIK_DEEZER_API_URL" })
        ::setenv(name, server.baseUrl().toRawUTF8(), 1);
}

inline juce::String songBpmPage(const juce::String& title, const juce::String& afterMarker)
{
    // The "BPM" element is the marker the reader looks for; the caller's text follows it directly,
    // so a test decides which numbers come after it.
    return "<html><head><title>" + title + "</title></head><body><div><span class=x>"
           + "</span><span>BPM</span>" + afterMarker + "</div></body></html>";
}

struct BpmDatabaseRow
{
    juce::String artist;
    juce::String title;
    juce::String mix; // no mix cell when empty
    juce::String bpm;
};

inline juce::String bpmDatabasePage(const std::vector<BpmDatabaseRow>& rows)
{
    juce::String page = "<table>";
    for (const auto& row : rows)
    {
        page << "<tr><td class=artist><a href=/a>" << row.artist << "</a></td><td class=title>" << row.title
             << "</td>";
        // Leaving the cell out, instead of writing an empty one, lets a test check that a reader
        // does not take the mix of the next row.
        if (row.mix.isNotEmpty())
            page << "<td class=mix>" << row.mix << "</td>";
        page << "<td class=bpm>" << row.bpm << "</td></tr>";
    }
    return page + "</table>";
}

struct TunebatItem
{
    juce::String name;
    juce::String artist;
    double bpm;
};

inline juce::String tunebatReply(const std::vector<TunebatItem>& items)
{
    juce::StringArray parts;
    for (const auto& item : items)
        parts.add("{\"n\":\"" + item.name + "\",\"as\":[\"" + item.artist + "\"],\"b\":" + juce::String(item.bpm) + "}");
    return "{\"data\":{\"items\":[" + parts.joinIntoString(",") + "]}}";
}

struct DeezerEntry
{
    // Written into the JSON without quotes, so it must be the text of a number.
    juce::String id;
    juce::String title;
    juce::String artist;
};

inline juce::String deezerSearchReply(const std::vector<DeezerEntry>& entries)
{
    juce::StringArray parts;
    for (const auto& entry : entries)
        parts.add("{\"id\":" + entry.id + ",\"title\":\"" + entry.title + "\",\"artist\":{\"name\":\"" + entry.artist
                  + "\"}}");
    return "{\"data\":[" + parts.joinIntoString(",") + "]}";
}
} // namespace zarvik::test
