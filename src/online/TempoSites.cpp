/*
 * Searches four tempo sites and reduces each reply to one tempo or the empty result. The readers
 * take their hosts from tempoSiteAddresses, fetch through httpGet or httpPost and drop search
 * replies that isUsableReply rejects. The SongBPM reader takes the first plausible number after a
 * marker; the others score candidates against the user's key with songMatchScore and keep the
 * highest. No state is kept here between calls, so the readers do not depend on the order in which
 * they run.
 */
#include "online/TempoSites.h"

#include "core/SafeJson.h"
#include "online/ChartFeeds.h"
#include "online/SongText.h"
#include "online/WebRequests.h"

#include <cmath>

namespace
{
// The lowest non-zero match is 220, so this bar stops non-matches and weak matches lowered by a
// mix penalty.
constexpr int acceptedScore = 200;
constexpr int tempoWindow = 800;
constexpr int deezerEntriesConsidered = 5;

// Every line ends in CRLF, the last one too, so the block can be appended to other headers.
juce::String headerLines(std::initializer_list<juce::String> lines)
{
    juce::String text;
    for (const auto& line : lines)
        text << line << "\r\n";
    return text;
}

// A search page that answered with something to parse.
bool isUsableReply(const HttpResponse& response)
{
    return !isBotChallenge(response.status, response.body) && response.body.trim().isNotEmpty();
}

int bestOfTitleScores(const juce::String& key, const juce::String& title, const juce::String& artists)
{
    // Scored with and without the artists because the user may type either: "hey jude" gets 708
    // against "hey jude the beatles" but 1008 against the bare title.
    return std::max(songMatchScore(key, normaliseSongText(title + " " + artists)),
                    songMatchScore(key, normaliseSongText(title)));
}

// Sites give tempos like 127.5; halves go to the even neighbour.
int roundedTempo(const juce::var& value)
{
    const double bpm = static_cast<double>(value);
    // Checked before the cast, since converting a NaN or an out-of-range double to int is
    // undefined.
    if (!std::isfinite(bpm) || bpm < 0.0 || bpm > 10000.0)
        return 0;
    return validTempoOrZero(static_cast<int>(std::nearbyint(bpm)));
}

int bpmDatabaseMixAdjustment(const juce::String& mix)
{
    // Favours the plain recording among equal matches: 1008 becomes 1048 without a mix name and
    // 928 for a remix. A row that matches nothing reaches at most 40, far below the accepted
    // score.
    if (mix.isEmpty() || mix == "-" || mix == "--")
        return 40;
    if (mix.containsIgnoreCase("remix") || mix.containsIgnoreCase("edit") || mix.containsIgnoreCase("mix"))
        return -80;
    return 0;
}
} // namespace

TempoSiteAddresses tempoSiteAddresses()
{
    return { serviceAddressSetting("ZARVIK_SONGBPM_URL", "https://songbpm.com"),
             serviceAddressSetting("ZARVIK_BPM_DATABASE_URL", "https://www.bpmdatabase.com"),
             serviceAddressSetting("ZARVIK_TUNEBAT_API_URL", "https://api.tunebat.com"),
             serviceAddressSetting("ZARVIK_TUNEBAT_SITE_URL", "https://tunebat.com"),
             chartFeedAddresses().deezer };
}

bool isBotChallenge(int status, const juce::String& body)
{
    // A challenge page can also arrive with status 200, so the text is searched as well.
    return status == 403 || status == 429 || status == 503 || body.containsIgnoreCase("Just a moment")
           || body.containsIgnoreCase("cf-mitigated") || body.containsIgnoreCase("challenge-platform");
}

int songMatchScore(const juce::String& a, const juce::String& b)
{
    if (a.isEmpty() || b.isEmpty())
        return 0;
    // The cases run from the strongest match to the weakest, and the added length favours the
    // longer overlap within a case.
    if (a == b)
        return 1000 + b.length();
    if (b.contains(a))
        return 700 + a.length();
    // Covers a query that names more than the candidate: "hey jude the beatles" against "hey jude"
    // gives 508. Candidates under four characters are left out because they turn up inside
    // unrelated words.
    if (a.contains(b) && b.length() >= 4)
        return 500 + b.length();

    const auto queryWords = juce::StringArray::fromTokens(a, " ", "");
    const auto candidateWords = juce::StringArray::fromTokens(b, " ", "");
    int longWords = 0;
    int found = 0;
    for (const auto& word : queryWords)
    {
        // Words such as "of" or "a" are too common to count as evidence.
        if (word.length() <= 2)
            continue;
        ++longWords;
        found += candidateWords.contains(word) ? 1 : 0;
    }
    // Word order does not matter here. For "beatles hey jude" against "hey jude the beatles",
    // three of three words give 430; two of three would give 220, and one of three gives 0.
    if (longWords > 0 && (found == longWords || found >= 2))
        return 10 * found + (found == longWords ? 400 : 200);
    return 0;
}

int findTempoNumber(const juce::String& text, int start)
{
    const int end = std::min(start + tempoWindow, text.length());
    int value = 0;
    int digits = 0;
    // Runs one step past the last character so that the zero read there closes a number ending at
    // the edge.
    for (int i = std::max(0, start); i <= end; ++i)
    {
        const auto c = i < end ? text[i] : juce::juce_wchar(0);
        if (c >= '0' && c <= '9')
        {
            // Long runs are no tempo; stop growing them before they overflow.
            value = digits < 4 ? value * 10 + static_cast<int>(c - '0') : 100000;
            ++digits;
            continue;
        }
        // A run is judged when it ends: in "4 min 128 bpm" the 4 is out of range and dropped, then
        // 128 is returned.
        if (digits > 0 && isValidTempo(value))
            return value;
        value = 0;
        digits = 0;
    }
    return 0;
}

juce::String htmlElementText(const juce::String& html, int index)
{
    const int tagEnd = html.indexOf(std::max(0, index), ">");
    if (tagEnd < 0)
        return {};
    int start = tagEnd + 1;
    // Steps over tags that follow directly, so a cell holding a link gives the link's text. The
    // text then ends at the next tag.
    while (start < html.length() && html[start] == '<')
    {
        const int close = html.indexOf(start, ">");
        if (close < 0)
            break;
        start = close + 1;
    }
    int end = html.indexOf(start, "<");
    if (end < 0)
        end = html.length();
    return html.substring(start, end)
        .replace("&amp;", "&")
        .replace("&ndash;", "-")
        .replace("&mdash;", "-")
        .replace("&nbsp;", " ")
        .trim();
}

TempoLookupResult lookupSongBpmSite(const juce::String& query)
{
    const auto origin = tempoSiteAddresses().songBpm;
    const auto response = httpPost(juce::URL(origin + "/searches").withParameter("query", query),
                                   headerLines({ "Accept: text/html,application/xhtml+xml",
                                                 "Content-Type: application/x-www-form-urlencoded",
                                                 "Origin: " + origin, "Referer: " + origin + "/" }));
    if (!isUsableReply(response))
        return {};
    const auto& body = response.body;
    // The marker anchors the number search, so digits earlier in the page are not taken for a
    // tempo.
    int marker = body.indexOfIgnoreCase(">BPM</span>");
    if (marker < 0)
        marker = body.indexOfIgnoreCase("tempo of");
    if (marker < 0)
        return {};
    const int bpm = findTempoNumber(body, marker);
    if (bpm == 0)
        return {};

    // The tempo is settled by now. A page title like "BPM and key for Hey Jude | Site" gives "Hey
    // Jude"; without that phrase the query stays as the matched title.
    auto matchedTitle = query;
    const int titleTag = body.indexOfIgnoreCase("<title>");
    if (titleTag >= 0)
    {
        const auto title = htmlElementText(body, titleTag);
        const int phrase = title.indexOfIgnoreCase("BPM and key for");
        if (phrase >= 0)
            matchedTitle = title.substring(phrase + juce::String("BPM and key for").length())
                               .upToFirstOccurrenceOf("|", false, false)
                               .trim();
    }
    return { bpm, "SongBPM", matchedTitle };
}

TempoLookupResult lookupBpmDatabase(const juce::String& query, const juce::String& key)
{
    const auto origin = tempoSiteAddresses().bpmDatabase;
    const auto response = httpGet(juce::URL(origin + "/music/search/").withParameter("q", query),
                                  headerLines({ "Accept: text/html", "Referer: " + origin + "/" }));
    if (!isUsableReply(response))
        return {};
    const auto& body = response.body;

    TempoLookupResult best;
    int bestScore = 0;
    int position = 0;
    for (;;)
    {
        const int artistCell = body.indexOf(position, "<td class=artist>");
        if (artistCell < 0)
            break;
        const int titleCell = body.indexOf(artistCell, "<td class=title>");
        const int mixCell = body.indexOf(titleCell >= 0 ? titleCell : artistCell, "<td class=mix>");
        // The tempo cell is looked for from the title, not from a mix cell that may belong to
        // a later row: a row without a mix must keep its own tempo.
        const int bpmCell = body.indexOf(titleCell >= 0 ? titleCell : artistCell, "<td class=bpm>");
        // Both cells are required. A missing one ends the scan, but rows already scored stay in
        // the running.
        if (titleCell < 0 || bpmCell < 0)
            break;
        // Moved on before the continue below, or a row without a valid tempo would be found again
        // forever.
        position = bpmCell + 8;

        const int bpm = validTempoOrZero(htmlElementText(body, bpmCell).getIntValue());
        if (bpm == 0)
            continue;
        const auto artist = htmlElementText(body, artistCell);
        const auto title = htmlElementText(body, titleCell);
        // A mix cell beyond the tempo cell counts as no mix, which earns the row the 40 points of
        // a plain recording.
        const auto mix = mixCell >= 0 && mixCell < bpmCell ? htmlElementText(body, mixCell) : juce::String();
        const int score = bestOfTitleScores(key, title, artist) + bpmDatabaseMixAdjustment(mix);
        // Strictly greater, so the site's own order decides between equal scores.
        if (score > bestScore)
        {
            bestScore = score;
            best = { bpm, "BPM Database", title + " - " + artist };
        }
    }
    return bestScore >= acceptedScore ? best : TempoLookupResult {};
}

TempoLookupResult lookupTunebat(const juce::String& query, const juce::String& key)
{
    const auto addresses = tempoSiteAddresses();
    const auto response = httpGet(juce::URL(addresses.tunebatApi + "/api/tracks/search").withParameter("term", query),
                                  headerLines({ "Accept: application/json, text/plain, */*",
                                                "Origin: " + addresses.tunebatSite,
                                                "Referer: " + addresses.tunebatSite + "/" }));
    if (!isUsableReply(response))
        return {};
    const auto itemList = safe_json::parse(response.body).getProperty("data", {}).getProperty("items", {});
    // Points into itemList, which must stay alive while the items are read.
    const auto* items = itemList.getArray();
    if (items == nullptr || items->isEmpty())
        return {};

    TempoLookupResult best;
    int bestScore = 0;
    for (const auto& item : *items)
    {
        const int bpm = roundedTempo(item.getProperty("b", {}));
        if (bpm == 0)
            continue;
        const auto name = item.getProperty("n", {}).toString();
        juce::String artists;
        if (const auto* names = item.getProperty("as", {}).getArray())
            for (const auto& artist : *names)
                artists << " " << artist.toString();
        // The extra spaces around the artists do not affect the score, since normalising collapses
        // them.
        const int score = bestOfTitleScores(key, name, artists);
        if (score > bestScore)
        {
            bestScore = score;
            best = { bpm, "Tunebat", name };
        }
    }
    return bestScore >= acceptedScore ? best : TempoLookupResult {};
}

TempoLookupResult lookupDeezerTempo(const juce::String& query, const juce::String& key)
{
    const auto api = tempoSiteAddresses().deezer;
    const auto accept = headerLines({ "Accept: application/json" });
    const auto response =
        httpGet(juce::URL(api + "/search").withParameter("q", query).withParameter("limit", "8"), accept);
    if (!isUsableReply(response))
        return {};
    const auto entryList = safe_json::parse(response.body).getProperty("data", {});
    const auto* entries = entryList.getArray();
    if (entries == nullptr || entries->isEmpty())
        return {};

    TempoLookupResult best;
    int bestScore = 0;
    // Each entry that passes the score check costs a further request, so the cap holds one lookup
    // to six fetches, redirects aside.
    const int considered = std::min(deezerEntriesConsidered, entries->size());
    for (int i = 0; i < considered; ++i)
    {
        const auto& entry = entries->getReference(i);
        const auto title = entry.getProperty("title", {}).toString();
        const auto artist = entry.getProperty("artist", {}).getProperty("name", {}).toString();
        const int score = bestOfTitleScores(key, title, artist);
        const auto id = entry.getProperty("id", {}).toString();
        // Weak matches are dropped before their track is requested.
        if (score < acceptedScore || id.isEmpty())
            continue;
        const auto track = httpGet(juce::URL(api + "/track/" + id), accept);
        const int bpm = roundedTempo(safe_json::parse(track.body).getProperty("bpm", {}));
        // An entry without a usable tempo cannot displace an earlier find, however well its title
        // matches.
        if (bpm != 0 && score > bestScore)
        {
            bestScore = score;
            best = { bpm, "Deezer", title };
        }
    }
    // No final score check is needed, as entries below the bar were skipped in the loop.
    return best;
}
