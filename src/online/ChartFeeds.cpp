/*
 * Downloads public chart replies and turns their JSON into ChartEntry rows and a number-one song.
 * A caller takes a host from chartFeedAddresses, adds a path, fetches the text and hands it to the
 * parser of that feed. The list parsers append to the caller's vector, so several feeds can build
 * up one list. Apple rows and the number one get a family through genreFamilyForText; the other
 * rows leave it unset for the caller to fill. The one piece of changing shared state is the atomic
 * test time-out.
 */
#include "online/ChartFeeds.h"

#include "core/SafeJson.h"
#include "online/SongText.h"
#include "online/WebRequests.h"

#include <atomic>

namespace
{
constexpr int normalConnectionTimeoutMs = 4000;
constexpr int maxRedirects = 4;
constexpr juce::int64 maxBodyBytes = 2097152;
constexpr const char* chartRequestHeaders = "User-Agent: ZARVIKTrelm/2.0 (chart study)\r\n"
                                            "Accept: application/json\r\n";

// Zero means no override. It is atomic because a test may set it while fetches run on other
// threads.
std::atomic<int> testConnectionTimeoutMs { 0 };

struct FamilyKeywords
{
    // Slots a rule does not use are null pointers, so a loop over them must test for null.
    const char* keywords[4];
    const char* family;
};

// Tried in this order; a keyword may sit anywhere in the normalised text, so the order
// settles overlaps ("trap" contains "rap", "afro house" contains "house").
constexpr FamilyKeywords familyRules[] = {
    { { "amapiano", "log drum" }, "amapiano" },
    { { "afro", "afrobeats", "afropop" }, "afrobeats" },
    { { "reggaeton", "latin", "urbano", "dembow" }, "reggaeton" },
    { { "dancehall" }, "dancehall" },
    { { "drill" }, "drill" },
    { { "phonk" }, "phonk" },
    { { "jersey" }, "jersey" },
    { { "garage", "ukg" }, "ukg" },
    { { "house", "techno", "dance" }, "house" },
    { { "edm", "electronic" }, "edm" },
    { { "country", "folk", "americana", "bluegrass" }, "country" },
    { { "rnb", "r b", "soul" }, "rnb" },
    { { "gospel" }, "gospel" },
    { { "rock", "metal", "punk", "alternative" }, "rock" },
    { { "jazz" }, "jazz" },
    { { "kpop", "pop" }, "pop" },
    { { "hip hop", "hiphop", "rap" }, "hiphop" },
    { { "trap", "808" }, "trap" },
    { { "lofi", "lo fi" }, "lofi" },
};

// A missing or non-numeric field reads as 0, which callers treat as no stated rank.
int32_t numberOf(const juce::var& value) { return static_cast<int32_t>(static_cast<juce::int64>(value)); }

// The pointer leads into the array that the object holds, so the caller must keep that object in a
// local variable for as long as it walks the rows. Anything but an object with an array under this
// name gives null.
const juce::Array<juce::var>* arrayProperty(const juce::var& object, const char* name)
{
    return object.isObject() ? object.getProperty(name, {}).getArray() : nullptr;
}
} // namespace

ChartFeedAddresses chartFeedAddresses()
{
    // The values are matched to the fields by position, so their order must follow
    // ChartFeedAddresses.
    return { serviceAddressSetting("ZARVIK_BILLBOARD_MIRROR_1_URL",
                            "https://raw.githubusercontent.com/mhollingshead/billboard-hot-100/main"),
             serviceAddressSetting("ZARVIK_BILLBOARD_MIRROR_2_URL", "https://mhollingshead.github.io/billboard-hot-100"),
             serviceAddressSetting("ZARVIK_APPLE_MUSIC_FEED_URL", "https://rss.applemarketingtools.com"),
             serviceAddressSetting("ZARVIK_DEEZER_API_URL", "https://api.deezer.com") };
}

juce::String billboardMirrorUrl(const juce::String& mirror) { return mirror + "/recent.json"; }

void setChartFetchTimeoutForTesting(int timeoutMs) { testConnectionTimeoutMs = timeoutMs; }

juce::String fetchChartText(const juce::String& url)
{
    TextFetchOptions options;
    options.headers = chartRequestHeaders;
    options.timeoutMs = testConnectionTimeoutMs > 0 ? testConnectionTimeoutMs.load() : normalConnectionTimeoutMs;
    options.maxRedirects = maxRedirects;
    options.maxBytes = maxBodyBytes;
    return fetchBodyText(url, options);
}

// The test is for presence, not content: a row with an empty "song" gives an empty title even if
// it has a "name".
juce::String billboardRowTitle(const juce::var& row)
{
    return row.hasProperty("song") ? row.getProperty("song", {}).toString() : row.getProperty("name", {}).toString();
}

void parseBillboardEntries(const juce::String& text, std::vector<ChartEntry>& entries)
{
    const auto root = safe_json::parse(text);
    const auto* rows = arrayProperty(root, "data");
    if (rows == nullptr)
        return;
    // The date belongs to the whole chart, so each row gets the same one.
    const auto date = root.getProperty("date", {}).toString();
    for (const auto& row : *rows)
    {
        ChartEntry entry;
        entry.title = billboardRowTitle(row);
        if (entry.title.isEmpty())
            continue;
        entry.artist = row.getProperty("artist", {}).toString();
        entry.region = "US";
        // This is the chart's name rather than a genre, so no family is derived from it.
        entry.genre = "billboard-hot-100";
        entry.source = "Billboard Hot 100 (community mirror)";
        entry.chartDate = date;
        entry.rank = numberOf(row.getProperty("this_week", 0));
        entries.push_back(entry);
    }
}

ChartTopSong parseBillboardNumberOne(const juce::String& text)
{
    ChartTopSong top;
    const auto root = safe_json::parse(text);
    if (!root.isObject())
        return top;
    top.chartDate = root.getProperty("date", {}).toString();
    const auto* rows = arrayProperty(root, "data");
    if (rows == nullptr || rows->isEmpty())
        return top;

    // The first row stands in when no row states position 1. It is a copy, so choosing another row
    // leaves the parsed array alone.
    auto chosen = rows->getReference(0);
    for (const auto& row : *rows)
    {
        if (numberOf(row.getProperty("this_week", 0)) == 1 || numberOf(row.getProperty("rank", 0)) == 1)
        {
            chosen = row;
            break;
        }
    }
    top.title = billboardRowTitle(chosen);
    top.artist = chosen.getProperty("artist", {}).toString();
    top.source = "Billboard Hot 100";
    // The rows carry no genre, so the words of the title and artist are searched instead:
    // "country" in a title gives that family unless an earlier rule matches, and no keyword at all
    // ends as "pop".
    top.family = genreFamilyForText(top.title + " " + top.artist);
    if (top.family.isEmpty())
        top.family = "pop";
    top.ok = top.title.isNotEmpty();
    return top;
}

void parseAppleMusicFeed(const juce::String& text, const juce::String& region, std::vector<ChartEntry>& entries)
{
    const auto feed = safe_json::parse(text).getProperty("feed", {});
    const auto* results = arrayProperty(feed, "results");
    if (results == nullptr)
        return;
    const auto updated = feed.getProperty("updated", {}).toString();
    int32_t position = 0;
    for (const auto& result : *results)
    {
        // Counted before the title test, so a skipped row still uses up its place: if the second
        // of three has no name, the others get ranks 1 and 3.
        ++position;
        ChartEntry entry;
        entry.title = result.getProperty("name", {}).toString();
        if (entry.title.isEmpty())
            continue;
        entry.artist = result.getProperty("artistName", {}).toString();
        entry.region = region;
        juce::String genres;
        if (const auto* names = result.getProperty("genres", {}).getArray())
            for (const auto& genre : *names)
                genres << " " << genre.getProperty("name", {}).toString();
        entry.genre = genres.trim();
        // All genre names are searched as one text, so the order of familyRules decides and not
        // the feed's order: names that normalise to "pop rock" give "rock".
        entry.family = genreFamilyForText(genres);
        entry.source = "Apple Music";
        entry.chartDate = updated;
        entry.rank = position;
        entries.push_back(entry);
    }
}

void parseDeezerChart(const juce::String& text, std::vector<ChartEntry>& entries)
{
    const auto root = safe_json::parse(text);
    const auto* rows = arrayProperty(root, "data");
    if (rows == nullptr)
        return;
    for (const auto& row : *rows)
    {
        ChartEntry entry;
        entry.title = row.getProperty("title", {}).toString();
        if (entry.title.isEmpty())
            continue;
        // Reading a property of a missing artist object gives the default, so the artist is just
        // empty.
        entry.artist = row.getProperty("artist", {}).getProperty("name", {}).toString();
        entry.region = "global";
        // This holds the album title, so it must not be read as a genre name.
        entry.genre = row.getProperty("album", {}).getProperty("title", {}).toString();
        entry.source = "Deezer";
        entries.push_back(entry);
    }
}

juce::String genreFamilyForText(const juce::String& text)
{
    const auto normalised = normaliseSongText(text);
    // The first rule with a hit wins: "afro house" gives "afrobeats" because that rule stands
    // before "house".
    for (const auto& rule : familyRules)
        for (const auto* keyword : rule.keywords)
            if (keyword != nullptr && normalised.contains(keyword))
                return rule.family;
    return {};
}
