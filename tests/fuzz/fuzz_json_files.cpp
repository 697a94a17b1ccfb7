// Every JSON file the program reads from the user's folders; the first byte picks the file.
#include "FuzzSupport.h"

#include "core/SafeJson.h"
#include "generation/AudioLearning.h"
#include "generation/AudioProfileClimate.h"
#include "online/ChartStore.h"
#include "online/ReferenceSong.h"
#include "beat/Eight08Calibration.h"
#include "sound/Eight08Selection.h"
#include "style/GenreFolders.h"
#include "style/GenreProfile.h"
#include "beat/StyleProfileJson.h"

namespace
{
// Puts the bytes, unconverted, at the path where the program itself looks for the file. The parent
// folder is created first, because the write cannot succeed in a folder that does not exist.
void writeTo(const juce::File& file, const uint8_t* data, size_t size)
{
    file.getParentDirectory().createDirectory();
    file.replaceWithData(data, size);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const int which = data[0] % 9;
    // Drops the selector byte so that each case sees only file content. The size is at least one
    // here, so the subtraction cannot wrap around.
    ++data;
    --size;
    switch (which)
    {
        case 0:
            (void) juce::JSON::toString(safe_json::parse(zarvik::fuzz::inputText(data, size)));
            break;
        case 1:
            (void) styleRequestsFromDocument(zarvik::fuzz::inputText(data, size));
            break;
        case 2:
            writeTo(Eight08CalibrationStore::cacheFile(), data, size);
            // The store lives as long as the process, so it is reset after the file is written and
            // before the lookup. Otherwise entries held from an earlier input could answer instead
            // of this one.
            Eight08CalibrationStore::instance().resetForTesting();
            (void) Eight08CalibrationStore::instance().lookup("/kits/808 C.wav");
            break;
        case 3:
        {
            writeTo(ChartStore::cacheFile(), data, size);
            ChartStore::resetForTesting();
            auto& store = ChartStore::instance();
            // Held until the closing brace of this case, so it covers both the load and the
            // climate query that follows it.
            const juce::ScopedLock lock(store.dataLock());
            store.loadCache();
            (void) store.climateForGenre("trap");
            break;
        }
        case 4:
        {
            GenreProfile profile;
            (void) GenreProfile::applyJson(safe_json::parse(zarvik::fuzz::inputText(data, size)), profile);
            break;
        }
        case 5:
            // The file is written for the same genre that the next call loads; with two different
            // names the input would never be read.
            writeTo(genreJsonFile("trap"), data, size);
            (void) loadLearnedClimate("trap");
            break;
        case 6:
            writeTo(audioLearningFolderFor("trap").getChildFile("profile.json"), data, size);
            (void) climateFromAudioProfile("trap");
            break;
        case 7:
        {
            writeTo(Eight08SelectionProfile::profileFile(), data, size);
            // A new object for each run, so that load starts from defaults and not from the
            // previous input's values.
            Eight08SelectionProfile profile;
            profile.load();
            break;
        }
        default:
        {
            writeTo(artistTopSongsCacheFile(), data, size);
            juce::String title, artist, source;
            (void) readArtistTopSongCache("drake", title, artist, source);
            break;
        }
    }
    return 0;
}
