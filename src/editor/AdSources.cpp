/*
 * Turns ads folders into a weighted playlist. readAdFolder takes entries from "ads.json" or scans
 * the drop folders, and mergeAdSources removes repeated ids from the combined result.
 * buildAdPlaylist then filters by context, adds as many copies of each ad as adCopies gives,
 * shuffles them with the caller's generator and spreads the kinds. Apart from that generator these
 * functions share no changing state, so equal input and an equal generator state give the same
 * playlist.
 */
#include "editor/AdSources.h"

#include "core/SafeJson.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>

namespace
{
constexpr const char* pictureExtensions[] = {".png", ".jpg", ".jpeg", ".webp", ".gif"};
constexpr const char* videoExtensions[] = {".mp4", ".mov", ".m4v", ".webm", ".avi"};
constexpr const char* dropFolders[] = {"Pictures", "Videos", "Priority"};
constexpr int maxCopies = 12;
// Far above any catalogue the feed delivers.
constexpr juce::int64 maxAdsJsonBytes = 4 * 1024 * 1024;

template <size_t N> bool hasOneOf(const juce::String& fileName, const char* const (&extensions)[N])
{
    return std::any_of(std::begin(extensions), std::end(extensions),
                       [&](const char* e) { return fileName.endsWithIgnoreCase(e); });
}

// Anything but an array gives an empty list, which contextAllows treats as no targeting. Elements
// that are not strings are skipped.
juce::StringArray lowerCaseSet(const juce::var& list)
{
    juce::StringArray out;
    if (const auto* array = list.getArray())
        for (const auto& v : *array)
            if (v.isString())
                out.addIfNotAlreadyThere(v.toString().trim().toLowerCase());
    return out;
}

// A path from an ads.json that stays inside its folder: relative, without drive letters
// or "..", resolving to an existing file there. The feed writes these files, so they must
// never point the banner at the rest of the disk.
juce::File confinedAdFile(const juce::File& folder, const juce::String& path)
{
    const auto p = path.trim();
    if (p.isEmpty() || p.startsWithChar('/') || p.startsWithChar('\\') || juce::File::isAbsolutePath(p) ||
        (p.length() >= 2 && p[1] == ':'))
        return {};
    // Compares whole path components, so "a..b.png" passes while "x/../b.png" is refused. Both
    // slash kinds separate components, whatever the platform.
    juce::StringArray parts;
    parts.addTokens(p, "/\\", {});
    if (parts.contains(".."))
        return {};
    const auto file = folder.getChildFile(p.replaceCharacter('\\', '/'));
    const auto root = folder.getLinkedTarget();
    if (!file.existsAsFile() || !file.getLinkedTarget().isAChildOf(root))
        return {};
    return file;
}

// Gives nothing for an entry that is not an object, is disabled or has no usable file. Other
// absent fields keep the defaults of AdItem, and out-of-range numbers are pulled into range
// instead of rejecting the ad.
std::optional<AdItem> readAdEntry(const juce::File& folder, const juce::var& entry)
{
    if (!entry.isObject())
        return std::nullopt;
    const auto get = [&](const char* key) { return entry.getProperty(key, {}); };
    if (entry.hasProperty("enabled") && !(bool)get("enabled"))
        return std::nullopt;
    const auto file = confinedAdFile(folder, get("file").toString());
    if (file == juce::File())
        return std::nullopt;

    AdItem item;
    item.file = file.getFullPathName();
    item.id = entry.hasProperty("id") ? get("id").toString() : file.getFileNameWithoutExtension();
    item.title = get("title").toString();
    item.link = get("link").toString().trim();
    item.priority = entry.hasProperty("priority") && (bool)get("priority");
    if (entry.hasProperty("durationSec"))
    {
        const auto d = (float)(double)get("durationSec");
        // Zero or less means the default: 0 gives 8 s, while 0.5 is raised to 1 s and 500 is cut
        // to 120 s. The frequency below follows the same pattern with a default of 1.
        item.durationSec = d <= 0.0f ? 8.0f : juce::jlimit(1.0f, 120.0f, d);
    }
    if (entry.hasProperty("frequency"))
    {
        const auto f = (float)(double)get("frequency");
        item.frequency = f <= 0.0f ? 1.0f : juce::jlimit(0.1f, 20.0f, f);
    }
    item.genres = lowerCaseSet(get("genres"));
    item.emotions = lowerCaseSet(get("emotions"));
    if (entry.hasProperty("bpmMin"))
        item.bpmMin = juce::jlimit(0, 300, (int)get("bpmMin"));
    if (entry.hasProperty("bpmMax"))
    {
        const int m = juce::jlimit(0, 400, (int)get("bpmMax"));
        // A maximum of 0 stands for no upper limit and becomes 300, the highest tempo a banner
        // context can have.
        item.bpmMax = m == 0 ? 300 : m;
    }
    const bool saysVideo = get("kind").toString().equalsIgnoreCase("video");
    item.kind = saysVideo || isVideoFileName(file.getFileName()) ? 1 : 0;
    return item;
}

void scanDropFolders(const juce::File& folder, std::vector<AdItem>& out)
{
    for (const auto* name : dropFolders)
    {
        const bool priority = juce::String(name) == "Priority";
        auto files = folder.getChildFile(name).findChildFiles(juce::File::findFiles, false);
        // Directory listings come in no guaranteed order. Sorting fixes the order of the sources,
        // on which the result of the seeded shuffle depends.
        std::sort(files.begin(), files.end(),
                  [](const juce::File& a, const juce::File& b)
                  { return a.getFullPathName().toLowerCase() < b.getFullPathName().toLowerCase(); });
        for (const auto& file : files)
        {
            const auto fileName = file.getFileName();
            const bool video = hasOneOf(fileName, videoExtensions);
            if (!video && !hasOneOf(fileName, pictureExtensions))
                continue;
            AdItem item;
            // The folder name is part of the id, so "Pictures/logo.png" and "Videos/logo.mp4" do
            // not replace each other in mergeAdSources.
            item.id = juce::String(name) + "-" + file.getFileNameWithoutExtension();
            item.title = file.getFileNameWithoutExtension();
            item.file = file.getFullPathName();
            item.kind = video ? 1 : 0;
            item.priority = priority;
            item.durationSec = priority ? 10.0f : 8.0f;
            item.frequency = priority ? 2.0f : 1.0f;
            out.push_back(item);
        }
    }
}
} // namespace

bool isVideoFileName(const juce::String& fileName)
{
    return hasOneOf(fileName, videoExtensions);
}

// Falls back to the drop folders when "ads.json" is absent, does not parse to an object or lacks
// "ads". Once "ads" is present it decides alone: an empty list gives no ads and the drop folders
// are not scanned.
std::vector<AdItem> readAdFolder(const juce::File& folder)
{
    std::vector<AdItem> out;
    if (!folder.isDirectory())
        return out;
    const auto json = folder.getChildFile("ads.json");
    if (!json.existsAsFile())
    {
        scanDropFolders(folder, out);
        return out;
    }
    const auto parsed = safe_json::parseFile(json, maxAdsJsonBytes);
    if (!parsed.isObject() || !parsed.hasProperty("ads"))
    {
        scanDropFolders(folder, out);
        return out;
    }
    if (const auto* entries = parsed["ads"].getArray())
        for (const auto& entry : *entries)
            if (auto item = readAdEntry(folder, entry))
                out.push_back(*item);
    return out;
}

std::vector<AdItem> mergeAdSources(const std::vector<AdItem>& items)
{
    std::set<juce::String> seen;
    std::vector<AdItem> kept;
    // Walking backwards makes the first insertion of a key the last entry with it. For A1, B1, A2
    // it keeps A2 and B1, and the reversal gives B1, A2.
    for (auto it = items.rbegin(); it != items.rend(); ++it)
        if (seen.insert(it->id.isNotEmpty() ? it->id : it->file).second)
            kept.push_back(*it);
    std::reverse(kept.begin(), kept.end());
    return kept;
}

juce::String normaliseContextText(const juce::String& text)
{
    auto t = text.trim().toLowerCase();
    // Each cut is followed by a trim because it can leave a blank behind, as in "hip-hop " from
    // "hip-hop / rap"; with that blank the text would match no list entry.
    t = t.upToFirstOccurrenceOf(",", false, false).trim();
    return t.upToFirstOccurrenceOf("/", false, false).trim();
}

// The tempo bonus is 0.5 at the centre of the ad's range and falls in a straight line to 0 at its
// edges. With frequency 1, a matching genre and a range of 120 to 160, a tempo of 150 lies 10 from
// the centre 140 with half range 20, so the weight is 1 + 1.5 + 0.25 = 2.75.
double adWeight(const AdItem& item, const AdContext& context)
{
    double w = item.frequency;
    if (item.priority)
        w += 3.0;
    if (item.genres.contains(context.genre))
        w += 1.5;
    if (item.emotions.contains(context.emotion))
        w += 1.0;
    if (item.bpmMin < item.bpmMax)
    {
        const double centre = (item.bpmMin + item.bpmMax) / 2.0;
        const double halfRange = std::max((item.bpmMax - item.bpmMin) / 2.0, 1.0);
        w += 0.5 * std::max(0.0, 1.0 - std::abs(context.bpm - centre) / halfRange);
    }
    return w;
}

// Rounds the weight, so 2.75 gives 3 copies. The lower limit keeps an allowed ad with frequency
// 0.1 in the playlist, and the upper one stops a frequency of 20 from crowding out the rest.
int adCopies(const AdItem& item, const AdContext& context)
{
    return juce::jlimit(1, maxCopies, (int)std::round(adWeight(item, context)));
}

namespace
{
// Priority ads pass whatever their tempo range and targeting. Other ads must have the tempo in
// range, both ends included, and then either name no target at all or match by genre or emotion;
// one match is enough even when both lists are filled.
bool contextAllows(const AdItem& item, const AdContext& context)
{
    if (item.priority)
        return true;
    if (context.bpm < item.bpmMin || context.bpm > item.bpmMax)
        return false;
    if (item.genres.isEmpty() && item.emotions.isEmpty())
        return true;
    return (!item.genres.isEmpty() && item.genres.contains(context.genre)) ||
           (!item.emotions.isEmpty() && item.emotions.contains(context.emotion));
}
} // namespace

std::vector<AdItem> buildAdPlaylist(const std::vector<AdItem>& sources, const AdContext& context,
                                    Lcg48& random)
{
    std::vector<AdItem> playlist;
    for (const auto& item : sources)
    {
        if (!item.enabled || !contextAllows(item, context))
            continue;
        for (int copies = adCopies(item, context); copies > 0; --copies)
            playlist.push_back(item);
    }
    // Shuffles from the end, swapping each position with one at or before it. The loop condition
    // also handles an empty playlist, whose body never runs.
    for (size_t i = playlist.size(); i-- > 1;)
    {
        // Scales a 32-bit draw to 0..i by multiplying and keeping the upper half: 0x80000000 with
        // i = 9 gives 5. The product needs 64 bits.
        const auto j = (size_t)(((uint64_t)random.next32() * (uint64_t)(i + 1)) >> 32);
        std::swap(playlist[i], playlist[j]);
    }
    spreadAdKinds(playlist);
    return playlist;
}

// Where two neighbours have the same kind, brings forward the nearest later ad of the other kind.
// Kinds 0, 0, 1, 1 become 0, 1, 0, 1, while 0, 0, 0, 1 become 0, 1, 0, 0: once one kind runs out,
// the rest stays together at the end. The last position is not visited, as nothing after it could
// be swapped in.
void spreadAdKinds(std::vector<AdItem>& playlist)
{
    for (size_t i = 1; i + 1 < playlist.size(); ++i)
    {
        if (playlist[i].kind != playlist[i - 1].kind)
            continue;
        for (size_t j = i + 1; j < playlist.size(); ++j)
            if (playlist[j].kind != playlist[i].kind)
            {
                std::swap(playlist[i], playlist[j]);
                break;
            }
    }
}

juce::String adsReadmeText()
{
    const char* const lines[] = {
        "ZARVIK Trelm \xe2\x80\x94 Ad drop folders",
        "================================",
        "Prefer managing ads with:",
        "  python3 Tools/ads_manager.py interactive",
        "",
        "Or drop media here and run ads_manager.py list (auto-imports).",
        "ads.json controls duration, frequency, priority, link, and targeting.",
        "Priority ads are shown to ALL users. Click an ad to open its link.",
    };
    juce::String text;
    // Decoded as UTF-8 because the title line holds a dash outside ASCII.
    for (const auto* line : lines)
        text << juce::String::fromUTF8(line) << "\r\n";
    return text;
}
