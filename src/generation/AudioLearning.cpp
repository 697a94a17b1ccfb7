/*
 * Keeps an archive of measured audio features for a genre folder and a profile averaged from it. A
 * scan moves dropped WAV files into the learning folder, then learnReferenceAudio loads the stored
 * JSON, analyses files whose signature is unknown, saves the archive, then the profile, and last
 * deletes expired audio. The order matters: audio goes only after its features are on disk. The
 * signature ties a file to its record from one pass to the next. Records outlive their audio, so
 * the profile counts records, not the files present.
 */
#include "generation/AudioLearning.h"

#include "core/SafeJson.h"
#include "core/SafeAudioFile.h"
#include "generation/AudioAnalysis.h"
#include "core/AppFolders.h"
#include "core/LockNames.h"
#include "style/GenreCatalogue.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>

namespace
{
// Computed in int before it is widened: 67,108,864 fits, but 2048 MB written this way would
// overflow.
constexpr int64_t maxAudioBytes = 64 * 1024 * 1024;
constexpr int64_t minDropBytes = 44; // a WAV header alone
constexpr int maxDropEntriesPerCall = 32;
constexpr int maxAnalysesPerPass = 32;
constexpr int64_t expiryMs = 2592000000LL; // 30 days
constexpr const char* audioExtensions = "wav;aiff;aif;flac;mp3;ogg;m4a";
constexpr const char* defaultFamily = "trap";

// One lock for the whole process, shared by the passes over all folders; the local static is built
// on first use.
juce::CriticalSection& processLearningLock()
{
    static juce::CriticalSection lock;
    return lock;
}

// An allow-list without dot, slash or colon, so a name can neither be an absolute path nor climb
// to a parent folder.
bool isSafeFolderName(const juce::String& name)
{
    return name.isNotEmpty() && name.length() <= 64 && name.trim() == name
        && name.containsOnly("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -_&");
}

// Families that could name another folder never reach the file system.
bool isUsableFamily(const juce::String& family)
{
    return family.isNotEmpty() && !family.containsAnyOf("/\\.");
}

juce::File familyFolderInside(const juce::File& root, const juce::String& family)
{
    // A name that fails the check lands in the default family's folder. The parent comparison then
    // confirms that the result is a direct child of root.
    const juce::File folder = root.getChildFile(isSafeFolderName(family) ? family : juce::String(defaultFamily));
    return folder.getParentDirectory() == root ? folder : root.getChildFile(defaultFamily);
}

int64_t lastWriteMs(const juce::File& file) { return file.getLastModificationTime().toMilliseconds(); }

juce::Array<juce::File> listNewestFirst(const juce::File& folder, const juce::String& pattern)
{
    // Does not descend into subfolders. The order decides which files the caps on drops and
    // analyses leave waiting.
    juce::Array<juce::File> files = folder.findChildFiles(juce::File::findFiles, false, pattern);
    std::sort(files.begin(), files.end(), newerFileFirst);
    return files;
}

bool isLearnableAudio(const juce::File& file)
{
    return file.hasFileExtension(audioExtensions) && !file.isSymbolicLink();
}

// A missing or malformed file reads as nothing (a void var).
juce::var readJson(const juce::File& file)
{
    if (!file.existsAsFile())
        return {};
    return safe_json::parseFile(file);
}

// Drops the analyser version: local-v2|a.wav|900|5 and local-v3|a.wav|900|5 both give a.wav|900|5.
juce::String signatureIdentity(const juce::String& signature) { return signature.fromFirstOccurrenceOf("|", false, false); }

// The whole signature must match, version included, so an older analyser's features are not
// reused. A void result means there is no match.
juce::var findFeatures(const juce::Array<juce::var>& entries, const juce::String& signature)
{
    for (const auto& entry : entries)
        if (entry["signature"].toString() == signature)
            return entry["features"];
    return {};
}

// Returns a copy, so the caller can add and remove records without changing the parsed document.
// Anything but an array reads as empty.
juce::Array<juce::var> arrayOf(const juce::var& v)
{
    if (const auto* array = v.getArray())
        return *array;
    return {};
}

// Properties keep the order given here, which writeJsonIfChanged relies on because it compares
// text.
juce::var makeObject(std::initializer_list<std::pair<const char*, juce::var>> properties)
{
    juce::DynamicObject::Ptr object = new juce::DynamicObject();
    for (const auto& [name, value] : properties)
        object->setProperty(name, value);
    return juce::var(object.get());
}

bool featuresValid(const juce::var& features) { return features.isObject() && static_cast<bool>(features["valid"]); }

int64_t learnedMsOf(const juce::var& record, int64_t nowMs)
{
    const juce::var v = record["learnedMs"];
    // A missing time counts as now, so the record has age 0 and its audio does not expire in this
    // pass.
    return v.isVoid() ? nowMs : static_cast<int64_t>(static_cast<juce::int64>(v));
}

// Numbers from an edited file are held to the ranges the analysis itself can produce.
double readNumber(const juce::var& object, const char* name, double lo, double hi)
{
    const juce::var v = object[name];
    const double x = v.isVoid() ? 0.0 : static_cast<double>(v);
    return std::isfinite(x) ? std::clamp(x, lo, hi) : 0.0;
}

// Entered without waiting, so it is only released here, on every way out of a pass.
struct HeldFolderLock
{
    juce::InterProcessLock& lock;
    ~HeldFolderLock() { lock.exit(); }
};

struct PassCounts
{
    int analysed = 0;
    int failed = 0;
    int removed = 0;
};

// Step 5 and 6 of a pass: the records to keep working on, or false when the archive is
// not one this pass may rewrite.
bool loadWorkingRecords(const juce::File& archiveFile, const juce::var& archive, const juce::var& oldProfile,
                        const juce::String& family, int64_t nowMs, juce::Array<juce::var>& records)
{
    if (archiveFile.existsAsFile())
    {
        // Returning false ends the pass before anything is written, so a damaged archive, or one
        // of another family, is left as it is.
        if (!archive.isObject() || static_cast<int>(archive["schema"]) != 1 || archive["family"].toString() != family
            || !archive["records"].isArray())
            return false;
        records = arrayOf(archive["records"]);
        return true;
    }
    // Without an archive the old profile seeds one. Its entries carry no learning time, so their
    // 30 days start at nowMs.
    for (const auto& entry : arrayOf(oldProfile["files"]))
        if (featuresValid(entry["features"]))
            records.add(makeObject({ { "signature", entry["signature"] },
                                     { "features", entry["features"] },
                                     { "learnedMs", static_cast<juce::int64>(nowMs) } }));
    return true;
}

juce::var analyseFile(const juce::File& file, const juce::String& family)
{
    // The analysis reads a few windows, never the whole file, so only the header is checked.
    constexpr safe_audio::Limits anyLength { 8, std::numeric_limits<juce::int64>::max(), 4000.0, 384000.0 };
    const auto reader = safe_audio::openReader(file, anyLength);
    // A file that cannot be opened yields features with valid false, not a void, so the failure
    // can be stored like any other result.
    return reader != nullptr ? analyseAudioFile(*reader, family).toVar() : AudioFeatures {}.toVar();
}

// A re-learned file keeps its first learning time, and an older analyser's record of the
// same file gives way to the new one.
void storeRecord(juce::Array<juce::var>& records, const juce::String& signature, const juce::var& features,
                 int64_t nowMs)
{
    int64_t learned = nowMs;
    const juce::String identity = signatureIdentity(signature);
    // Runs backwards because removing an entry shifts the later ones down.
    for (int i = records.size(); --i >= 0;)
    {
        const juce::String other = records[i]["signature"].toString();
        if (!other.startsWith("local-v") || signatureIdentity(other) != identity)
            continue;
        const int64_t earlier = learnedMsOf(records[i], nowMs);
        if (earlier > 0 && earlier < learned)
            learned = earlier;
        records.remove(i);
    }
    // The record moves to the end even if nothing changed. The listing order repeats from pass to
    // pass, so an unchanged folder still gives the same archive text.
    records.add(makeObject({ { "signature", signature },
                             { "features", features },
                             { "learnedMs", static_cast<juce::int64>(learned) } }));
}

// Builds the profile's file list and updates the records in one go. Features are sought in the
// archive first, then in the old profile, where failed files are remembered too: those count as
// failed again but are not analysed again.
juce::Array<juce::var> learnListedFiles(const juce::Array<juce::File>& listing, const juce::String& family,
                                        const juce::Array<juce::var>& oldFiles, juce::Array<juce::var>& records,
                                        int64_t nowMs, PassCounts& counts)
{
    juce::Array<juce::var> files;
    for (const auto& file : listing)
    {
        if (!isLearnableAudio(file) || file.getSize() > maxAudioBytes)
            continue;
        const juce::String signature = learningSignature(file);
        juce::var features = findFeatures(records, signature);
        if (!features.isObject())
            features = findFeatures(oldFiles, signature);
        if (!features.isObject())
        {
            // The rest wait for a later pass, so one pass stays bounded.
            if (counts.analysed >= maxAnalysesPerPass)
                continue;
            // Counted before the outcome is known, so failures and files that change while being
            // read use up the cap as well. Files with stored features do not, which is why the
            // loop goes on past the cap.
            ++counts.analysed;
            features = analyseFile(file, family);
            if (learningSignature(file) != signature)
                continue; // changed while it was read; a later pass takes it
        }
        files.add(makeObject({ { "signature", signature }, { "features", features } }));
        if (featuresValid(features))
            storeRecord(records, signature, features, nowMs);
        else
            ++counts.failed;
    }
    return files;
}

struct AudioProfileSums
{
    int audioCount = 0;
    // Indexes 0 to 11 are the major keys by tonic, 12 to 23 the minor ones.
    std::array<double, 24> keyScores {};
    double onsetSum = 0.0, brightnessSum = 0.0;
    double bpmSum = 0.0, tempoConfidenceSum = 0.0;
    // Counted apart from audioCount, as a record without a clear tempo still adds to the other
    // sums.
    int tempoCount = 0;
};

// Covers records whose audio has already been deleted, so expiry does not change the profile's
// averages.
AudioProfileSums sumValidRecords(const juce::Array<juce::var>& records)
{
    AudioProfileSums sums;
    for (const auto& record : records)
    {
        const juce::var features = record["features"];
        if (!featuresValid(features))
            continue;
        ++sums.audioCount;
        const int key = features["key"].isVoid() ? -1 : static_cast<int>(features["key"]);
        const bool minor = static_cast<bool>(features["minor"]);
        const double keyConfidence = static_cast<double>(features["keyConfidence"]);
        // Weak key guesses would let noise outvote the files that clearly have a key.
        if (key >= 0 && key <= 11 && std::isfinite(keyConfidence) && keyConfidence >= 0.2)
            sums.keyScores[static_cast<size_t>(key + (minor ? 12 : 0))] += std::min(keyConfidence, 1.0);
        sums.onsetSum += readNumber(features, "onsetRate", 0.0, 100.0);
        sums.brightnessSum += readNumber(features, "brightness", 0.0, 1.0);
        const double confidence = readNumber(features, "confidence", 0.0, 1.0);
        // Below this confidence neither the tempo nor the count is added, so a drone's bpm of 0
        // does not pull the average down.
        if (confidence >= 0.15)
        {
            sums.bpmSum += readNumber(features, "bpm", 0.0, 200.0);
            sums.tempoConfidenceSum += confidence;
            ++sums.tempoCount;
        }
    }
    return sums;
}

struct PrevailingKey
{
    int key = -1;
    bool minor = false;
    double confidence = 0.0;
};

// A key prevails only when it holds at least 60 % of all key weight.
PrevailingKey prevailingKey(const AudioProfileSums& sums)
{
    int best = -1;
    double total = 0.0;
    for (size_t i = 0; i < sums.keyScores.size(); ++i)
    {
        total += sums.keyScores[i];
        // On a tie the lower index stays, so major wins over minor.
        if (sums.keyScores[i] > 0.0 && (best < 0 || sums.keyScores[i] > sums.keyScores[static_cast<size_t>(best)]))
            best = static_cast<int>(i);
    }
    if (best < 0)
        return {};
    const double largest = sums.keyScores[static_cast<size_t>(best)];
    if (total > 0.0 && largest / total < 0.6)
        return {};
    // Divided by all valid records, so files without a clear key lower the confidence. Scores of
    // 0.9 at index 21 and 0.3 at index 0 give a share of 0.75: key 9, minor, and with 3 records a
    // confidence of 0.3.
    return { best % 12, best >= 12, largest / std::max(sums.audioCount, 1) };
}

// Comparing text compares content, even when the two sides are separately built objects; both use
// the same limit of 15 decimals.
juce::String multiLine(const juce::var& v) { return juce::JSON::toString(v, false, 15); }

// An unchanged folder keeps its old time, so that its profile is not rewritten.
int64_t profileUpdatedMs(const juce::var& oldProfile, const juce::var& newFiles, int audioCount, int64_t nowMs)
{
    const juce::var oldCount = oldProfile["audioCount"];
    // A missing count becomes -1, which no real count equals, so the time is renewed.
    const int previousCount = oldCount.isVoid() ? -1 : static_cast<int>(oldCount);
    if (multiLine(newFiles) == multiLine(oldProfile["files"]) && previousCount == audioCount)
    {
        const juce::var updated = oldProfile["updatedMs"];
        return updated.isVoid() ? nowMs : static_cast<int64_t>(static_cast<juce::int64>(updated));
    }
    return nowMs;
}

juce::var buildProfile(const juce::String& family, const juce::Array<juce::var>& files, const AudioProfileSums& sums,
                       int failed, const juce::var& oldProfile, int64_t nowMs)
{
    const PrevailingKey key = prevailingKey(sums);
    const double count = sums.audioCount;
    const juce::var filesVar(files);
    // Four onsets per second give 0.5, and the clamp takes hold below 1.6 and above 6.4. Without
    // records the middle value 0.5 is used, which also avoids dividing by zero.
    const double density = sums.audioCount > 0 ? std::clamp(sums.onsetSum / count * 0.125, 0.2, 0.8) : 0.5;
    const double brightness = sums.audioCount > 0 ? sums.brightnessSum / count : 0.5;
    const double bpm = sums.tempoCount > 0 ? sums.bpmSum / sums.tempoCount : 0.0;
    const double tempoConfidence = sums.tempoCount > 0 ? sums.tempoConfidenceSum / sums.tempoCount : 0.0;
    return makeObject({ { "schema", 2 },
                        { "family", family },
                        { "files", filesVar },
                        { "audioCount", sums.audioCount },
                        { "failed", failed },
                        { "bpm", bpm },
                        { "tempoConfidence", tempoConfidence },
                        { "density", density },
                        { "brightness", brightness },
                        { "key", key.key },
                        { "minor", key.minor },
                        { "keyConfidence", key.confidence },
                        { "updatedMs", static_cast<juce::int64>(profileUpdatedMs(oldProfile, filesVar, sums.audioCount, nowMs)) } });
}

// The learned features outlive the audio: only the file goes.
int expireLearnedAudio(const juce::Array<juce::File>& listing, const juce::Array<juce::var>& records, int64_t nowMs)
{
    int removed = 0;
    for (const auto& file : listing)
    {
        if (!isLearnableAudio(file))
            continue;
        // Taken afresh from the disk, so a file changed since it was learned matches no record and
        // stays.
        const juce::String signature = learningSignature(file);
        for (const auto& record : records)
        {
            if (record["signature"].toString() != signature)
                continue;
            const int64_t learned = learnedMsOf(record, nowMs);
            // A time below 1 or later than nowMs deletes nothing, which covers unreadable values
            // and a clock that was set back. deleteFile stands last, so it runs once all the
            // checks hold, and only a successful deletion is counted.
            if (featuresValid(record["features"]) && learned >= 1 && learned <= nowMs && nowMs - learned >= expiryMs
                && file.deleteFile())
                ++removed;
            break;
        }
    }
    return removed;
}
} // namespace

juce::File audioLearningFolder() { return userDocumentsAppFolder().getChildFile("AudioLearning"); }

juce::File audioLearningFolderFor(const juce::String& family) { return familyFolderInside(audioLearningFolder(), family); }

// Only builds the path and does not create the folder; listReferenceDownloads returns early when
// it does not exist.
juce::File referenceDropFolder(const juce::String& family)
{
    const juce::File root = juce::File::getSpecialLocation(juce::File::userHomeDirectory)
                                .getChildFile("Downloads")
                                .getChildFile("ZARVIK Trelm References");
    return familyFolderInside(root, family);
}

// Moves WAV files from the family's drop folder into its learning folder. The cap covers the 32
// newest entries, including those that are then skipped.
void listReferenceDownloads(const juce::String& family)
{
    // Must come first, because familyFolderInside would turn such a name into the default family's
    // folder.
    if (!isUsableFamily(family))
        return;
    const juce::File dropFolder = referenceDropFolder(family);
    if (!dropFolder.isDirectory())
        return;
    const juce::File learningFolder = audioLearningFolderFor(family);

    const juce::Array<juce::File> dropped = listNewestFirst(dropFolder, "*.wav");
    for (int i = 0; i < std::min(dropped.size(), maxDropEntriesPerCall); ++i)
    {
        const juce::File& file = dropped.getReference(i);
        const int64_t size = file.getSize();
        const juce::File target = learningFolder.getChildFile(file.getFileName());
        // When the name is already taken, the dropped file stays where it is and the learned one
        // is not overwritten.
        if (size < minDropBytes || size > maxAudioBytes || target.exists())
            continue;
        // Created once a file is ready to move, so a family without usable drops gets no empty
        // folder.
        if (!learningFolder.isDirectory() && !learningFolder.createDirectory().wasOk())
            return;
        // A rename keeps the last-write time, and with it the file's signature.
        file.moveFileTo(target);
    }
}

// Name, size and last-write time stand in for the content, so nothing has to be hashed. Raising
// the version makes the files present count as unknown and be analysed again. storeRecord needs
// the local-v prefix and the first bar right after the version.
juce::String learningSignature(const juce::File& file)
{
    return "local-v3|" + file.getFileName() + "|" + juce::String(file.getSize()) + "|" + juce::String(lastWriteMs(file));
}

bool writeJsonIfChanged(const juce::File& target, const juce::var& value)
{
    const juce::String text = juce::JSON::toString(value, true, 15);
    // Equal text is a success without a write. The JSON is a single line, so the line-ending
    // argument below does not disturb this comparison.
    if (target.existsAsFile() && target.loadFileAsString() == text)
        return true;
    // The text is written in full before it replaces the target, so a failed write leaves the old
    // JSON in place.
    const juce::TemporaryFile temporary(target);
    return temporary.getFile().replaceWithText(text, false, false, "\r\n") && temporary.overwriteTargetFileWithTemporary();
}

// A polynomial hash of the full path, wrapping modulo 2^64: the text ab gives 97 * 101 + 98 =
// 9895. Instances that use the same path arrive at the same name, and no path separators get into
// it.
juce::String learningLockName(const juce::File& learningFolder)
{
    uint64_t h = 0;
    for (const auto c : learningFolder.getFullPathName())
        h = 101u * h + static_cast<uint64_t>(c);
    return "zarvik-learning-" + juce::String::toHexString(static_cast<juce::int64>(h));
}

bool newerFileFirst(const juce::File& a, const juce::File& b)
{
    const int64_t ta = lastWriteMs(a), tb = lastWriteMs(b);
    if (ta != tb)
        return ta > tb;
    // The name settles equal times, so the order does not depend on how the file system lists the
    // folder.
    return a.getFileName().compare(b.getFileName()) < 0;
}

juce::String learnReferenceAudio(const juce::File& learningFolder, const juce::String& family, bool expireOldAudio,
                                 int64_t nowMs)
{
    // Neither lock is waited for. This one admits a single pass in the process, whatever its
    // folder; the folder lock below keeps other processes out of the same folder.
    const juce::ScopedTryLock processLock(processLearningLock());
    if (!processLock.isLocked())
        return "Audio analysis already running";
    if (!learningFolder.isDirectory())
        return "Add reference audio to start learning";

    juce::InterProcessLock folderLock(interprocessLockName(learningLockName(learningFolder)));
    if (!folderLock.enter(0))
        return "Audio analysis already running in another instance";
    // Declared after folderLock, so it is destroyed first and releases a lock that still exists. A
    // return placed between enter and this line would skip the explicit release.
    const HeldFolderLock held { folderLock };

    const juce::File archiveFile = learningFolder.getChildFile("learned-features.json");
    const juce::File profileFile = learningFolder.getChildFile("profile.json");
    // Both files are read with the locks held, so no other pass can rewrite them between this read
    // and the save.
    const juce::var oldProfile = readJson(profileFile);
    const juce::var archive = readJson(archiveFile);

    juce::Array<juce::var> records;
    if (!loadWorkingRecords(archiveFile, archive, oldProfile, family, nowMs, records))
        return "Learning archive unreadable; audio cleanup skipped";

    // Listed once and used again for expiry, so a file that arrives during the pass waits for the
    // next one.
    const juce::Array<juce::File> listing = listNewestFirst(learningFolder, "*");
    PassCounts counts;
    const juce::Array<juce::var> files =
        learnListedFiles(listing, family, arrayOf(oldProfile["files"]), records, nowMs, counts);

    const juce::var newArchive = makeObject({ { "schema", 1 },
                                              { "analyzerVersion", 3 },
                                              { "family", family },
                                              { "records", juce::var(records) } });
    // Saved before the profile, because the archive holds the features the averages are computed
    // from. On failure no audio has been deleted yet.
    if (!writeJsonIfChanged(archiveFile, newArchive))
        return "Could not save learning archive; audio cleanup skipped";

    const juce::var profile = buildProfile(family, files, sumValidRecords(records), counts.failed, oldProfile, nowMs);
    if (!writeJsonIfChanged(profileFile, profile))
        return "Could not save audio profile; audio cleanup skipped";

    if (expireOldAudio)
        counts.removed = expireLearnedAudio(listing, records, nowMs);

    return juce::String(static_cast<int>(profile["audioCount"])) + " stored references; " + juce::String(counts.failed)
         + " unreadable/silent; " + juce::String(counts.removed) + " expired audio files removed";
}

// Takes the genres in catalogue order. keepGoing is asked before each genre and not during one, so
// a stop waits for the current pass to finish.
void runReferenceLearningScan(const std::function<bool()>& keepGoing)
{
    const GenreCatalogEntry* catalogue = genreCatalog();
    for (int i = 0; i < genreCatalogSize && keepGoing(); ++i)
    {
        const juce::String family = catalogue[i].id;
        // Comes before the learning pass, so newly dropped files are learned in the same scan.
        listReferenceDownloads(family);
        // The status text is not used: a busy or failing folder does not keep the later genres
        // from being scanned.
        learnReferenceAudio(audioLearningFolderFor(family), family, true, juce::Time::currentTimeMillis());
    }
}
