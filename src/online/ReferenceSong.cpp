/*
 * Works out which song a typed text refers to. An explicit title and artist win, then a chart
 * title; otherwise the text is judged to be a song title or an artist, and artists go to
 * resolveArtistTopSong. That search runs from local sources to the network and ends at a built-in
 * table, and what it finds past its cache is written there, so the next lookup stops at the first
 * step. Comparisons use normalised keys, while results keep the readable text.
 */
#include "online/ReferenceSong.h"

#include "core/SafeJson.h"
#include "online/ArtistTopSongs.h"
#include "online/ChartStore.h"
#include "online/SongText.h"
#include "core/AppFolders.h"
#include "style/GenreCatalogue.h"
#include "style/GenreFolders.h"
#include "style/StyleProfile.h"

#include <algorithm>

namespace
{
struct ArtistSong
{
    const char* artistKey; // normalised
    const char* title;
};

// Artists whose top song is known without any chart data.
constexpr ArtistSong artistTable[] = {
    { "lunar vale", "Silver Tide" },        { "kestra moon", "Paper Satellites" },
    { "dex harlow", "Concrete Halo" },      { "mira solenne", "Glass Orchard" },
    { "the amber kites", "Northbound" },    { "rook santiago", "Late Fare" },
    { "juno parade", "Bright Machines" },   { "velma quill", "Ink And Ivory" },
    { "otto brandvik", "Fjord Lights" },    { "sable wren", "Hollow Crown" },
    { "tavi monroe", "Cherry Static" },     { "lil ferro", "Chrome Ceiling" },
    { "nyx calloway", "Moth To Neon" },     { "baron sixteen", "Uptown Ledger" },
    { "cleo varga", "Salt On Silk" },       { "the drift union", "Harbour Lines" },
    { "aziz okoro", "Lagos After Dark" },   { "pia lindqvist", "Snowline" },
    { "marlo king", "Crown Heights Waltz" },{ "zephyr 9", "Signal Fire" },
    { "ivy castellan", "Velvet Ledge" },    { "kojo amari", "Gold Dust Road" },
    { "rue delacroix", "Cafe Nocturne" },   { "ben ashgrove", "Dirt Road Psalm" },
    { "solana reyes", "Fuego Lento" },      { "the paper tigers", "Runaway Kite" },
    { "yuki hanamoto", "Tokyo Rain Loop" }, { "dj quarry", "Bassline Quarry" },
    { "mae thornton", "Sunday Porch" },     { "elio marchetti", "Vespa Summer" },
    { "grey atlas", "Weight Of Maps" },     { "nina okafor", "Higher Ground Glow" },
    { "rico vantablack", "Midnight Tint" }, { "hollis grange", "County Fair Lights" },
    { "astra bloom", "Petal Engine" },
};

// Single-word titles that are songs rather than artists.
constexpr const char* songKeys[] = {
    "starlight", "midnight", "paradise", "gravity", "wildfire", "heartbeat",
    "sunrise",   "echoes",   "neon",     "velvet",  "horizon",  "monsoon",
};

constexpr int minimumPartLength = 2;
// The matched length is added to these base scores. The gap of 300 keeps an exact title ahead of a
// partial one for shared texts of up to 300 characters.
constexpr int exactTitleScore = 1000;
constexpr int partialTitleScore = 700;
// Shorter titles count only when they match exactly, as a few letters turn up inside many
// unrelated texts.
constexpr int minimumPartialTitle = 5;

// Only an equal key matches: "amber kites" does not find "the amber kites". The returned row is
// static data and stays valid.
const ArtistSong* artistTableRow(const juce::String& key)
{
    for (const auto& row : artistTable)
        if (key == row.artistKey)
            return &row;
    return nullptr;
}

// The looser artist test of chart entries and genre folders: whole words at the start, the
// end or inside, or anywhere from four characters on.
bool artistCreditMatches(const juce::String& key, const juce::String& candidate)
{
    // With the key "ray", "x ray y" matches and "x rayburn" does not; the four-character key
    // "rayb" does match the latter. Callers make sure the key is not empty.
    return candidate == key || candidate.startsWith(key + " ") || candidate.contains(" " + key + " ")
           || candidate.endsWith(" " + key) || (key.length() >= 4 && candidate.contains(key));
}

struct ChartSnapshot
{
    std::vector<ChartEntry> entries;
    ChartTopSong numberOne;
};

// Two short sections under the data lock, so that a refresh is never held up for long.
ChartSnapshot chartSnapshot()
{
    auto& store = ChartStore::instance();
    ChartSnapshot snapshot;
    // The store's lock is released between the two copies, so they may come from different
    // refreshes. Callers test the entries and the number one separately and do not need them to
    // agree.
    snapshot.entries = store.entries();
    snapshot.numberOne = store.numberOneSong();
    return snapshot;
}

// The answer for text that could not be resolved: it is shown as typed, with no title or artist.
// Blank text gives no reference at all.
ReferenceSong passThrough(const juce::String& text)
{
    ReferenceSong song;
    song.query = text.trim();
    song.display = song.query;
    song.hasReference = song.query.isNotEmpty();
    return song;
}

// Takes the whole text as a song title and leaves the artist empty.
ReferenceSong passThroughAsTitle(const juce::String& query, const juce::String& source)
{
    auto song = passThrough(query);
    song.title = song.query;
    song.source = source;
    song.hasReference = true;
    return song;
}

// Stores the answer under the key before returning it, so the next lookup of this artist is met by
// the cache without charts or network. Each answer made here counts as verified.
ReferenceSong cachedAndMade(const juce::String& text, const juce::String& key, const juce::String& title,
                            const juce::String& artist, const juce::String& source)
{
    writeArtistTopSongCache(key, title, artist, source);
    return makeReferenceSong(text, title, artist, source, true);
}
} // namespace

juce::String ReferenceSong::displayText() const
{
    // Without a title, as in an artist lookup that found nothing, the prepared display text is
    // used.
    if (title.isEmpty())
        return display;
    return artist.isEmpty() ? title : title + " - " + artist;
}

ReferenceSong makeReferenceSong(const juce::String& query, const juce::String& title, const juce::String& artist,
                                const juce::String& source, bool verified)
{
    ReferenceSong song;
    song.query = query.trim();
    song.title = title.trim();
    song.artist = artist.trim();
    song.source = source;
    song.verified = verified;
    // An artist without a title is not shown; the query is used instead. Both parts give "title -
    // artist".
    song.display = song.title.isEmpty() ? song.query : song.artist.isEmpty() ? song.title : song.title + " - " + song.artist;
    song.hasReference = song.display.isNotEmpty();
    return song;
}

ReferenceSong resolveReferenceSong(const juce::String& text, bool allowNetwork)
{
    const auto plain = passThrough(text);
    // A reference into plain, which therefore has to live as long as the query is used.
    const auto& query = plain.query;
    if (query.length() < 2)
        return plain;

    juce::String title, artist;
    // Tried first because the user has named both parts, so no lookup is needed. The result is not
    // verified, as nothing has confirmed the song.
    if (splitTitleAndArtist(query, title, artist))
        return makeReferenceSong(query, title, artist, "passthrough", false);

    const auto key = normaliseSongText(query);
    if (findChartSongForText(key, title, artist))
        return makeReferenceSong(query, title, artist, "us_charts", false);

    const bool hinted = tempoFromTitle(query) > 0;
    const bool styleReference = isStyleReference(key);
    // Two-word artist names also pass the style test: "lunar vale" has a space and 10 characters.
    // Being in the artist table is what sends it to the artist lookup below.
    const bool knownArtist = isKnownArtist(key);
    if (hinted && styleReference)
        return passThroughAsTitle(query, "fingerprint");
    // A single word outside songKeys is no style reference, so it is taken for an artist even if
    // no source knows it.
    if (knownArtist || !styleReference)
        return resolveArtistTopSong(query, allowNetwork);

    // Several words might be a song title or an artist: an artist lookup decides, but only an
    // answer that is a different song by a now known artist is taken.
    const auto looked = resolveArtistTopSong(query, allowNetwork);
    if (looked.verified && looked.title.isNotEmpty() && normaliseSongText(looked.title) != key && isKnownArtist(key))
        return looked;
    return passThroughAsTitle(query, "passthrough");
}

ReferenceSong resolveArtistTopSong(const juce::String& text, bool allowNetwork)
{
    ReferenceSong fallback = passThrough(text);
    // If every source fails, the result names the text as the artist and has no title, which
    // callers can tell from a found song.
    fallback.artist = fallback.query;

    const auto key = normaliseSongText(text);
    if (key.length() < 2)
        return fallback;

    juce::String title, artist, source;
    // An entry stored without an artist is credited to the typed text. The source is reported as
    // "cache", whatever source was stored with it.
    if (readArtistTopSongCache(key, title, artist, source))
        return makeReferenceSong(text, title, artist.isNotEmpty() ? artist : text, "cache", true);

    const auto charted = ChartStore::instance().findArtistTopSong(text);
    if (charted.found)
        return cachedAndMade(text, key, charted.title, charted.artist, charted.source);

    // The folders are local files, so they are searched before any request is made.
    if (findArtistSongInGenreFolders(key, title, artist))
        return cachedAndMade(text, key, title, artist, "cache");

    // Both requests block, so they run only with the caller's permission and after the local
    // sources have failed. Deezer is asked only if Billboard has no answer.
    if (allowNetwork)
    {
        const auto billboard = fetchBillboardArtistTopSong(text);
        if (billboard.found)
            return cachedAndMade(text, key, billboard.title, billboard.artist, "billboard");
        const auto deezer = fetchDeezerArtistTopSong(text);
        if (deezer.found)
            return cachedAndMade(text, key, deezer.title, deezer.artist, "deezer");
    }

    // Comes last so that current data wins over the fixed table, which still answers when the
    // network is off or silent.
    if (const auto* row = artistTableRow(key))
        return cachedAndMade(text, key, row->title, text.trim(), "fingerprint");
    return fallback;
}

bool splitAtSeparator(const juce::String& text, const juce::String& separator, juce::String& title,
                      juce::String& artist)
{
    // The first separator splits, so "One - Two - Three" gives the title "One" and the artist "Two
    // - Three". The outputs are written only on success, which lets the caller try one separator
    // after another.
    const int at = text.indexOf(separator);
    if (at < 1)
        return false;
    const auto left = text.substring(0, at).trim();
    const auto right = text.substring(at + separator.length()).trim();
    // "Song - A" is refused, because its right part has only one character.
    if (left.length() < minimumPartLength || right.length() < minimumPartLength)
        return false;
    title = left;
    artist = right;
    return true;
}

bool splitTitleAndArtist(const juce::String& text, juce::String& title, juce::String& artist)
{
    const auto t = text.trim();
    if (t.isEmpty())
        return false;
    // Dashes come before "by", so "Stand by Me - Someone" keeps "Stand by Me" whole. The search is
    // case-sensitive, hence the two spellings of "by".
    for (const auto& separator : { juce::String(" - "), juce::String::fromUTF8(" \xe2\x80\x93 "),
                                   juce::String::fromUTF8(" \xe2\x80\x94 "), juce::String(" by "), juce::String(" BY ") })
        if (splitAtSeparator(t, separator, title, artist))
            return true;

    // The last comma is used, as a title may contain commas itself. At least three characters must
    // stand before it.
    const int comma = t.lastIndexOfChar(',');
    if (comma <= 2)
        return false;
    const auto left = t.substring(0, comma).trim();
    const auto right = t.substring(comma + 1).trim();
    // A comma is weak evidence, so the left part must look like a title: one that normalises to
    // "paradise" is in songKeys and passes, while "hello" has no space, is not listed and fails.
    if (right.length() < minimumPartLength || !isStyleReference(normaliseSongText(left)))
        return false;
    title = left;
    artist = right;
    return true;
}

bool findChartSongForText(const juce::String& key, juce::String& title, juce::String& artist)
{
    if (key.length() < 3)
        return false;
    // Kept in a local variable to the end, since best points into its entries.
    const auto charts = chartSnapshot();

    int bestScore = 0;
    const ChartEntry* best = nullptr;
    for (const auto& entry : charts.entries)
    {
        const auto normalisedTitle = normaliseSongText(entry.title);
        // Lets a title and artist typed together without a separator count as an exact match.
        const auto withArtist = normaliseSongText(entry.title + " " + entry.artist);
        // For the title "paper satellites" (16 characters) the key "paper satellites live" scores
        // 16 + 700 = 716, and the title alone scores 1016. A longer overlap wins among partial
        // matches.
        int score = 0;
        if (key == normalisedTitle || key == withArtist)
            score = normalisedTitle.length() + exactTitleScore;
        else if (normalisedTitle.length() >= minimumPartialTitle
                 && (key.contains(normalisedTitle) || normalisedTitle.contains(key)))
            score = std::min(key.length(), normalisedTitle.length()) + partialTitleScore;
        // A tie keeps the earlier entry, so the order of the feeds decides.
        if (score > bestScore)
        {
            bestScore = score;
            best = &entry;
        }
    }
    bool found = false;
    if (best != nullptr && bestScore >= partialTitleScore)
    {
        title = best->title;
        artist = best->artist;
        found = true;
    }

    // The number one is what a bare chart title most likely means.
    const auto& top = charts.numberOne;
    const auto topTitle = normaliseSongText(top.title);
    // This replaces even an exact match from the entries. Containment counts one way only: a key
    // that is just part of the number one's title does not match here.
    if (top.ok && (topTitle == key || (topTitle.length() >= minimumPartialTitle && key.contains(topTitle))))
    {
        title = top.title;
        artist = top.artist;
        found = true;
    }
    return found;
}

bool isChartArtist(const juce::String& key)
{
    if (key.length() < 2)
        return false;
    const auto charts = chartSnapshot();
    for (const auto& entry : charts.entries)
        if (artistCreditMatches(key, normaliseSongText(entry.artist)))
            return true;
    if (!charts.numberOne.ok)
        return false;
    const auto topArtist = normaliseSongText(charts.numberOne.artist);
    // The number one's credit is tested more strictly: a key of two or three characters must be
    // the whole name, not a word within it.
    return topArtist == key || (key.length() >= 4 && topArtist.contains(key));
}

bool isKnownArtist(const juce::String& key)
{
    if (key.length() < 2)
        return false;
    // The table is asked first because isChartArtist copies all chart entries.
    return artistTableRow(key) != nullptr || isChartArtist(key);
}

bool isStyleReference(const juce::String& key)
{
    if (key.isEmpty())
        return false;
    // "a b c" has spaces but only 5 characters, so it does not pass.
    if (key.containsChar(' ') && key.length() >= 6)
        return true;
    return std::any_of(std::begin(songKeys), std::end(songKeys), [&](const char* song) { return key == song; });
}

// Returns the first matching credit, going by catalogue order and then by the order in each file;
// matches are not ranked. Folders with a missing or unusable file are passed over.
bool findArtistSongInGenreFolders(const juce::String& key, juce::String& title, juce::String& artist)
{
    const auto* catalogue = genreCatalog();
    for (int i = 0; i < genreCatalogSize; ++i)
    {
        const auto file = genreFolder(catalogue[i].id).getChildFile("topsongs.json");
        if (!file.existsAsFile())
            continue;
        const auto root = safe_json::parseFile(file);
        const auto* songs = root.isObject() ? root.getProperty("songs", {}).getArray() : nullptr;
        if (songs == nullptr)
            continue;
        for (const auto& song : *songs)
        {
            const auto songTitle = song.getProperty("title", {}).toString();
            const auto songArtist = song.getProperty("artist", {}).toString();
            const auto credit = normaliseSongText(songArtist);
            if (songTitle.isNotEmpty() && credit.isNotEmpty() && artistCreditMatches(key, credit))
            {
                title = songTitle;
                artist = songArtist;
                return true;
            }
        }
    }
    return false;
}

juce::File artistTopSongsCacheFile() { return userAppDataFolder().getChildFile("artist_top_songs.json"); }

bool readArtistTopSongCache(const juce::String& key, juce::String& title, juce::String& artist, juce::String& source)
{
    const auto file = artistTopSongsCacheFile();
    // An empty text cannot form a juce::Identifier, so the key is tested before it is used as a
    // property name.
    if (key.isEmpty() || !file.existsAsFile())
        return false;
    const auto root = safe_json::parseFile(file);
    const auto entry = root.isObject() ? root.getProperty(juce::Identifier(key), {}) : juce::var();
    if (!entry.isObject())
        return false;
    title = entry.getProperty("title", {}).toString();
    artist = entry.getProperty("artist", {}).toString();
    source = entry.getProperty("source", {}).toString();
    if (source.isEmpty())
        source = "cache";
    // An entry without a title counts as not found, although the outputs have been overwritten by
    // then.
    return title.isNotEmpty();
}

void writeArtistTopSongCache(const juce::String& key, const juce::String& title, const juce::String& artist,
                             const juce::String& source)
{
    if (key.isEmpty() || title.isEmpty())
        return;
    const auto file = artistTopSongsCacheFile();
    if (!file.getParentDirectory().createDirectory())
        return;

    // The whole file is read back first so that the entries of other artists survive the rewrite.
    auto root = file.existsAsFile() ? safe_json::parseFile(file) : juce::var();
    // A missing file, or one whose root is not an object, starts again from an empty object.
    if (root.getDynamicObject() == nullptr)
    {
        const juce::DynamicObject::Ptr fresh = new juce::DynamicObject();
        root = juce::var(fresh.get());
    }

    juce::DynamicObject::Ptr entry = new juce::DynamicObject();
    entry->setProperty("title", title);
    entry->setProperty("artist", artist);
    entry->setProperty("source", source);
    entry->setProperty("updatedMs", juce::Time::currentTimeMillis());
    // An earlier entry for the same key is replaced.
    root.getDynamicObject()->setProperty(juce::Identifier(key), juce::var(entry.get()));

    // Written beside the target and swapped in only when complete, so a failed write does not cost
    // the stored answers.
    const juce::TemporaryFile temporary(file);
    if (temporary.getFile().replaceWithText(juce::JSON::toString(root, true), false, false, "\r\n"))
        temporary.overwriteTargetFileWithTemporary();
}
