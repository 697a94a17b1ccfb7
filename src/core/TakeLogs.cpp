/*
 * Builds log paths and take ids, and appends listening ratings as JSON lines. All paths hang off
 * logsFolder. makeTakeId takes its prefix from genreCode, and that prefix also decides whether the
 * id gets a phase suffix. Only appendListenRating touches the disk, creating the folder before it
 * opens the file.
 */
#include "core/TakeLogs.h"

#include "core/AppFolders.h"

namespace
{
// A reference naming this artist or the artist's label marks a hip-hop request as dark.
constexpr const char* darkHipHopReferenceKeywords[] = { "kade morrow", "nightshade vault" };

bool referenceIsDarkHipHop(const juce::String& reference)
{
    // The match is case-sensitive and the keywords are lower case, so the reference must already
    // be lower-cased, as genreCode does.
    for (auto* keyword : darkHipHopReferenceKeywords)
        if (reference.contains(keyword))
            return true;
    return false;
}
} // namespace

juce::File logsFolder()
{
    return userDocumentsFolder()
        .getChildFile("ZARVIK Trelm")
        .getChildFile("Logs");
}

juce::File compositionTraceFile() { return logsFolder().getChildFile("composition-trace.log"); }

juce::File takeLogsFolder() { return logsFolder().getChildFile("takes"); }

juce::File takeLogFile(const juce::String& takeId)
{
    // Separators become dashes, so "a/b" is logged in a-b.log.
    auto name = takeId.trim().replaceCharacter('/', '-').replaceCharacter('\\', '-');
    if (name.isEmpty())
        name = "unknown";
    // One path component only: a take id must never climb out of the takes folder.
    if (name == "." || name == "..")
        name = "unknown";
    return takeLogsFolder().getChildFile(name + ".log");
}

juce::File listenRatingsFile() { return logsFolder().getChildFile("listen-ratings.jsonl"); }

juce::String genreCode(const juce::String& genreText, const juce::String& moodText,
                       const juce::String& referenceText)
{
    // Dropping dashes, spaces and ampersands lets one spelling serve several: "Hip-Hop" becomes
    // "hiphop" and "R&B" becomes "rb".
    const auto genre = genreText.toLowerCase().removeCharacters("- &");
    const auto mood = moodText.toLowerCase();
    const auto reference = referenceText.toLowerCase();

    // The first match wins, so narrower names come first: UK drill before drill. "Trap Hip-Hop" is
    // TRP because trap is tested before hip-hop.
    if (genre.contains("ukdrill") || (genre.contains("drill") && genre.contains("uk")))
        return "UKD";
    if (genre.contains("drill"))
        return "DRL";
    if (genre.contains("boom"))
        return "BB";
    if (genre.contains("trap"))
        return "TRP";
    if (genre.contains("rnb") || genre.contains("randb") || genre == "rb")
        return "RNB";
    if (genre.contains("country"))
        return "CTY";
    if (genre.contains("house") || genre.contains("edm"))
        return "HSE";
    if (genre.contains("hiphop") || genre.contains("hip") || genre == "rap")
        return (mood.contains("dark") || referenceIsDarkHipHop(reference)) ? "DHH" : "HH";
    // An unlisted genre lends its first three characters: "Lo-Fi" gives "LOF". Shorter ones fall
    // through to "GEN".
    if (genre.length() >= 3)
        return genre.substring(0, 3).toUpperCase();
    return "GEN";
}

juce::String makeTakeId(const juce::String& genre, const juce::String& mood, const juce::String& reference,
                        uint32_t seed, bool variantB, bool phaseA)
{
    const auto code = genreCode(genre, mood, reference);
    // Keeps the last five decimal digits: 1234567 gives 34567 and 42 is padded to 00042. Different
    // seeds can therefore share an id.
    const uint32_t digits = seed == 0 ? 1u : seed % 100000u;
    auto id = code + "-" + juce::String(digits).paddedLeft('0', 5) + "-" + (variantB ? "B" : "A");
    if (code == "HH" || code == "DHH")
        id << (phaseA ? "-P" : "-C");
    return id;
}

juce::String isoTimestampWithOffset(juce::Time t)
{
    auto stamp = juce::String::formatted("%04d-%02d-%02dT%02d:%02d:%02d.%03d", t.getYear(), t.getMonth() + 1,
                                         t.getDayOfMonth(), t.getHours(), t.getMinutes(), t.getSeconds(),
                                         t.getMilliseconds());
    // The sign is split off so that neither field turns negative: -210 minutes gives magnitude 210
    // and prints "-03:30".
    const int offsetMinutes = t.getUTCOffsetSeconds() / 60;
    if (offsetMinutes == 0)
        return stamp + "Z";
    const int magnitude = std::abs(offsetMinutes);
    return stamp + juce::String::formatted("%c%02d:%02d", offsetMinutes < 0 ? '-' : '+', magnitude / 60,
                                           magnitude % 60);
}

bool appendListenRating(const juce::String& takeId, int seed, bool perfEngine, const juce::String& genre,
                        int score, const juce::String& tags)
{
    const auto file = listenRatingsFile();
    if (!file.getParentDirectory().createDirectory())
        return false;

    auto* object = new juce::DynamicObject();
    // The var takes shared ownership of the object, which must not be deleted by hand.
    juce::var line(object);
    object->setProperty("ts", isoTimestampWithOffset(juce::Time::getCurrentTime()));
    object->setProperty("takeId", takeId);
    object->setProperty("seed", seed);
    object->setProperty("engine", perfEngine ? "perf" : "legacy");
    object->setProperty("genre", genre);
    object->setProperty("score", juce::jlimit(1, 5, score));
    object->setProperty("tags", tags.trim());

    // The single-line form keeps one record per line; line breaks inside values are escaped by the
    // JSON writer.
    const auto text = juce::JSON::toString(line, true, 15) + "\n";

    // The stream starts at the end of an existing file, so earlier ratings stay.
    juce::FileOutputStream out(file, 16384);
    if (!out.openedOk())
        return false;
    if (!out.writeText(text.replace("\n", "\r\n"), false, false, nullptr))
        return false;
    // Flushing first lets the status include a failure to write the buffered bytes.
    out.flush();
    return out.getStatus().wasOk();
}
