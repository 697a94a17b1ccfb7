// The bodies that chart feeds and song sites send back; the first byte picks the parser.
#include "FuzzSupport.h"

#include "online/ArtistTopSongs.h"
#include "online/ChartFeeds.h"
#include "online/TempoSites.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The remainder maps every possible byte onto one of the seven cases, so 0, 7 and 14 all reach
    // the same parser.
    const int which = data[0] % 7;
    // The selector byte stays out of the text. A one-byte input therefore gives the chosen parser
    // an empty body.
    const auto text = zarvik::fuzz::inputText(data + 1, size - 1);
    std::vector<ChartEntry> entries;
    switch (which)
    {
        case 0: parseBillboardEntries(text, entries); break;
        case 1: (void) parseBillboardNumberOne(text); break;
        case 2: parseAppleMusicFeed(text, "US", entries); break;
        case 3: parseDeezerChart(text, entries); break;
        case 4: (void) parseBillboardArtistTopSong(text, "drake"); break;
        case 5: (void) findTempoNumber(text, 0); break;
        // Remainder 6 feeds the same text to two small readers.
        default:
            (void) htmlElementText(text, 0);
            (void) isBotChallenge(200, text);
            break;
    }
    return 0;
}
