/*
 * Finds one leading song for an artist in the cached charts, in the Billboard mirrors or through
 * Deezer. The three lookups reduce the name to a normalised key and grade credits with
 * artistMatchScore. The two chart lookups keep the best score and then the lowest rank; the Deezer
 * lookup first settles on an artist, then takes a track from that artist's top list. The cached
 * search runs under the store's data lock, while the fetching functions use no ChartStore member.
 * A result with found false means that nothing suitable turned up.
 */
#include "online/ArtistTopSongs.h"

#include "core/SafeJson.h"
#include "online/ChartFeeds.h"
#include "online/ChartStore.h"
#include "online/SongText.h"

namespace
{
// Added to an entry's position in the cached list to favour US rows when scores are equal: a US
// row at position 50 gets 51, while a row from elsewhere at position 1 gets 1002.
constexpr int usChartRankOffset = 1;
constexpr int otherChartRankOffset = 1001;
constexpr int unrankedRow = 999;
constexpr int32_t worstRank = 9999;
constexpr int deezerMinimumScore = 600;
constexpr juce::int64 exactNameBonus = 1000000000;

juce::String artistKey(const juce::String& artist)
{
    // Keys of fewer than two characters become empty, which makes the lookups return at once; a
    // single letter would match too many names.
    const auto key = normaliseSongText(artist);
    return key.length() > 1 ? key : juce::String();
}

bool beats(int score, int32_t rank, int bestScore, int32_t bestRank)
{
    // Equal score and equal rank is not a win, so the earlier row is kept.
    return score > bestScore || (score == bestScore && rank < bestRank);
}

// Works on UTF-8 bytes, so a character outside ASCII becomes several escapes: "é" gives "%C3%A9".
// An "&" becomes "%26" and cannot start a new query parameter.
juce::String escapeForUrl(const juce::String& text)
{
    static constexpr const char* keptMarks = ",$_-.*!'()";
    juce::String escaped;
    const auto utf8 = text.toStdString();
    for (const auto byte : utf8)
    {
        // A plain char may be negative, which would break the range test and give a long hex
        // value.
        const auto c = static_cast<unsigned char>(byte);
        if (juce::CharacterFunctions::isLetterOrDigit(static_cast<char>(c)) && c < 128)
            escaped += juce::String::charToString(static_cast<juce::juce_wchar>(c));
        else if (c < 128 && juce::String(keptMarks).containsChar(static_cast<juce::juce_wchar>(c)))
            escaped += juce::String::charToString(static_cast<juce::juce_wchar>(c));
        else
            escaped += "%" + juce::String::toHexString(static_cast<int>(c)).paddedLeft('0', 2).toUpperCase();
    }
    return escaped;
}

juce::var deezerData(const juce::String& url)
{
    const auto text = fetchChartText(url);
    return text.isEmpty() ? juce::var() : safe_json::parse(text);
}
} // namespace

// Both texts must already be normalised. The key has to appear as whole words, but from four
// characters on any substring will do: "nova" matches "supernova", while "ari" does not match
// "maria".
bool artistNameMatches(const juce::String& key, const juce::String& candidate)
{
    if (key.isEmpty() || candidate.isEmpty())
        return false;
    if (candidate == key || candidate.startsWith(key + " ") || candidate.endsWith(" " + key)
        || candidate.contains(" " + key + " "))
        return true;
    return key.length() >= 4 && candidate.contains(key);
}

// Grades how prominent the key is in a credit. For the key "nova", "nova" gives 1000, "nova feat
// kai" 800, "kai nova" 600 and "kai feat nova" 500. The test for a leading name comes before the
// guest test, so a lead artist is not graded as a guest.
int artistMatchScore(const juce::String& key, const juce::String& candidate)
{
    if (!artistNameMatches(key, candidate))
        return 0;
    if (candidate == key)
        return 1000;
    if (candidate.startsWith(key + " "))
        return 800;
    if (candidate.contains(" featuring " + key) || candidate.contains(" feat " + key)
        || candidate.contains(" with " + key))
        return 500;
    return 600;
}

ArtistTopSong ChartStore::findArtistTopSong(const juce::String& artist)
{
    const auto key = artistKey(artist);
    if (key.isEmpty())
        return {};
    // Held across both loading and searching, because bestSongForArtist reads the entries without
    // locking. Call that method with the lock held.
    const juce::ScopedLock holding(dataLock());
    loadCache();
    return bestSongForArtist(key);
}

ArtistTopSong ChartStore::bestSongForArtist(const juce::String& key) const
{
    ArtistTopSong best;
    int bestScore = 0;
    int32_t bestRank = worstRank;
    int32_t number = 0;
    for (const auto& entry : chartEntries)
    {
        // Counted before any row is skipped, so the rank reflects the position in the combined
        // list, not the place within the entry's own chart.
        ++number;
        const int score = artistMatchScore(key, normaliseSongText(entry.artist));
        if (score == 0)
            continue;
        const int32_t rank = number + (entry.region == "US" ? usChartRankOffset : otherChartRankOffset);
        if (!beats(score, rank, bestScore, bestRank))
            continue;
        bestScore = score;
        bestRank = rank;
        best.found = true;
        best.title = entry.title;
        best.artist = entry.artist;
        best.rank = rank;
        // The Billboard genre takes precedence over the region, and the global region then
        // overrides both.
        best.source = entry.genre == "billboard-hot-100" ? "billboard" : entry.region == "US" ? "us_charts" : "apple";
        if (entry.region == "global")
            best.source = "deezer";
    }
    // The separately stored number one is consulted just when no entry matched, and is reported
    // with rank 1.
    if (!best.found && numberOne.ok && artistMatchScore(key, normaliseSongText(numberOne.artist)) > 0)
        return { true, numberOne.title, numberOne.artist, "billboard", 1 };
    return best;
}

ArtistTopSong parseBillboardArtistTopSong(const juce::String& text, const juce::String& key)
{
    ArtistTopSong best;
    const auto root = safe_json::parse(text);
    // root shares ownership of the array, so rows remains valid after the temporary value is gone.
    const auto* rows = root.isObject() ? root.getProperty("data", {}).getArray() : nullptr;
    if (rows == nullptr)
        return best;
    int bestScore = 0;
    int32_t bestRank = worstRank;
    for (const auto& row : *rows)
    {
        const auto title = billboardRowTitle(row);
        const auto artist = row.getProperty("artist", {}).toString();
        auto rank = static_cast<int32_t>(static_cast<juce::int64>(
            row.hasProperty("this_week") ? row.getProperty("this_week", {})
                                         : row.getProperty("rank", unrankedRow)));
        // A rank of 0 or less, as from unreadable text, is moved to 999. The row loses ties to
        // ranked rows but can still win on score.
        if (rank < 1)
            rank = unrankedRow;
        const int score = artistMatchScore(key, normaliseSongText(artist));
        if (score == 0 || title.isEmpty() || !beats(score, rank, bestScore, bestRank))
            continue;
        bestScore = score;
        bestRank = rank;
        best = { true, title, artist, "billboard", rank };
    }
    return best;
}

ArtistTopSong fetchBillboardArtistTopSong(const juce::String& artist)
{
    const auto key = artistKey(artist);
    if (key.isEmpty())
        return {};
    const auto addresses = chartFeedAddresses();
    // The mirrors are tried in order. One that answers without this artist does not end the
    // search; the next is still asked.
    for (const auto& mirror : { addresses.billboardMirror1, addresses.billboardMirror2 })
    {
        const auto text = fetchChartText(billboardMirrorUrl(mirror));
        if (text.isEmpty())
            continue;
        const auto song = parseBillboardArtistTopSong(text, key);
        if (song.found)
            return song;
    }
    return {};
}

// Needs two requests: an artist search to obtain an id, then that artist's top tracks. The
// returned rank is 0 because no chart position is involved.
ArtistTopSong fetchDeezerArtistTopSong(const juce::String& artist)
{
    const auto key = artistKey(artist);
    if (key.isEmpty())
        return {};
    const auto api = chartFeedAddresses().deezer;
    const auto search = deezerData(api + "/search/artist?q=" + escapeForUrl(artist.trim()) + "&limit=8");
    const auto* artists = search.isObject() ? search.getProperty("data", {}).getArray() : nullptr;
    if (artists == nullptr)
        return {};

    // Starts below zero so that an artist with no fans can still be chosen.
    juce::int64 bestWeight = -1;
    juce::int64 bestId = 0;
    juce::String bestName;
    for (const auto& candidate : *artists)
    {
        const auto name = candidate.getProperty("name", {}).toString();
        const int score = artistMatchScore(key, normaliseSongText(name));
        // The minimum of 600 shuts out guest credits, which score 500.
        if (score < deezerMinimumScore)
            continue;
        const auto id = static_cast<juce::int64>(candidate.getProperty("id", 0));
        if (id <= 0)
            continue;
        // An artist of exactly that name outweighs any partial match, however many fans.
        const auto weight = static_cast<juce::int64>(candidate.getProperty("nb_fan", 0)) + (score == 1000 ? exactNameBonus : 0);
        // An exact name with 10 fans weighs 1000000010 and beats a partial match with 5000000. On
        // equal weight the earlier search result stays.
        if (weight > bestWeight)
        {
            bestWeight = weight;
            bestId = id;
            bestName = name;
        }
    }
    if (bestId <= 0)
        return {};

    const auto top = deezerData(api + "/artist/" + juce::String(bestId) + "/top?limit=10");
    const auto* tracks = top.isObject() ? top.getProperty("data", {}).getArray() : nullptr;
    if (tracks == nullptr || tracks->isEmpty())
        return {};
    // Takes the first track, in the order received, whose credit matches as more than a guest.
    for (const auto& track : *tracks)
    {
        const auto title = track.getProperty("title", {}).toString();
        const auto trackArtist = track.getProperty("artist", {}).getProperty("name", {}).toString();
        if (title.isNotEmpty() && artistMatchScore(key, normaliseSongText(trackArtist)) >= deezerMinimumScore)
            return { true, title, trackArtist, "deezer", 0 };
    }
    // With no matching credit, the first track is used under the chosen artist's name, since it
    // comes from that artist's own list.
    const auto firstTitle = tracks->getReference(0).getProperty("title", {}).toString();
    if (firstTitle.isEmpty())
        return {};
    return { true, firstTitle, bestName.isNotEmpty() ? bestName : artist.trim(), "deezer", 0 };
}
