/*
 * Maintains the list of installed plug-ins, either instruments or effects, by letting a separate
 * service process examine each one. The constructor loads the last catalogue, so there is a list
 * before any scan; scanInBackground() starts the thread, and run() launches the service only for
 * plug-ins whose stamp differs from the cache, reading the stored output of the others. Results
 * enter the shared list as they arrive and replace it as a whole at the end. `plugins` and
 * `status` are shared between the thread and callers under `lock`, while an inter-process lock
 * keeps running copies from scanning the same kind together.
 */
#include "sound/InstrumentLibrary.h"

#include "core/AppFolders.h"
#include "core/LockNames.h"
#include "core/ProcessRunner.h"
#include "core/SafeJson.h"
#include "core/SafeXml.h"

namespace
{
constexpr int exitWaitMs = 1000;
// Far above what any number of installed plug-ins writes into the catalogue, the cache or a
// scan's output, and a bundle's module description.
constexpr juce::int64 maxLibraryFileBytes = 16 * 1024 * 1024;
constexpr juce::int64 maxModuleInfoBytes = 1024 * 1024;

juce::String& lockNamePrefix()
{
    // A static inside the function is built on first use, so it does not depend on the
    // initialisation order of other files.
    static juce::String prefix;
    return prefix;
}

juce::String timeStamp(const juce::File& file)
{
    return juce::String(file.getLastModificationTime().toMilliseconds());
}

// The stamp for plug-ins known by an identifier instead of a file path. Any change to one of the
// format's search folders alters the sum and so makes all of them due for a new scan.
juce::String formatFolderStamp(juce::AudioPluginFormat& format)
{
    juce::int64 sum = 0;
    const auto paths = format.getDefaultLocationsToSearch();
    for (int i = 0; i < paths.getNumPaths(); ++i)
        sum += paths[i].getLastModificationTime().toMilliseconds();
    return juce::String(sum);
}

// Shortens an identifier for the status text: "AudioUnit:Synths/aumu,abcd,efgh" becomes
// "aumu,abcd,efgh".
juce::String afterLastSlash(const juce::String& identifier)
{
    return identifier.containsChar('/') ? identifier.fromLastOccurrenceOf("/", false, false) : identifier;
}

void writeCache(const juce::File& file, const juce::DynamicObject::Ptr& cache)
{
    // The var shares ownership of the reference-counted object, so the caller's cache stays valid
    // after this temporary is gone.
    file.replaceWithText(juce::JSON::toString(juce::var(cache.get()), false), false, false, "\r\n");
}

void writeCatalog(const juce::File& file, const juce::Array<juce::PluginDescription>& found)
{
    juce::XmlElement catalog("instruments");
    for (const auto& description : found)
        catalog.addChildElement(description.createXml().release());
    catalog.writeTo(file);
}
} // namespace

juce::File instrumentLibraryFolder()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory)
        .getChildFile("Application Support")
        .getChildFile("ZARVIK Trelm")
        .getChildFile("InstrumentLibrary");
}

// A folder of its own keeps the effects' cache, catalogue and outputs apart from the instruments',
// whose files have the same names.
juce::File effectLibraryFolder() { return instrumentLibraryFolder().getChildFile("Effects"); }

juce::File instrumentServiceExecutable()
{
    return programModuleFile().getSiblingFile("ZARVIK Instrument Service");
}

// Never returns null: a missing, oversized or malformed cache gives an empty object, and every
// plug-in then counts as changed.
juce::DynamicObject::Ptr readInstrumentScanCache(const juce::File& folder)
{
    const auto parsed = safe_json::parseFile(folder.getChildFile("scan-cache.json"), maxLibraryFileBytes);
    if (auto* object = parsed.getDynamicObject())
        return object;
    return new juce::DynamicObject();
}

juce::Array<juce::PluginDescription> readInstrumentCatalog(const juce::File& folder)
{
    juce::Array<juce::PluginDescription> list;
    if (const auto catalog = safe_xml::parseFile(folder.getChildFile("catalog.xml"), maxLibraryFileBytes))
        for (const auto* element : catalog->getChildIterator())
        {
            juce::PluginDescription description;
            if (description.loadFromXml(*element))
                list.add(description);
        }
    return list;
}

juce::StringArray makeServiceScanArgs(const juce::File& serviceExecutable, const juce::String& mode,
                                      const juce::String& formatName, const juce::String& fileOrIdentifier,
                                      const juce::File& outputFile)
{
    return { serviceExecutable.getFullPathName(), mode, formatName, fileOrIdentifier,
             outputFile.getFullPathName() };
}

// Turns the name into a short hexadecimal text that serves as both cache property and output file
// name, since identifiers may contain slashes. Each character is added to 101 times the running
// value: "AB" gives 65 * 101 + 66 = 6631, or "19e7". A different formula would orphan all stored
// entries and cause a full rescan.
juce::String instrumentScanKey(const juce::String& formatName, const juce::String& fileOrIdentifier)
{
    std::uint64_t hash = 0;
    const auto text = formatName + fileOrIdentifier;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
        hash = hash * 101u + (std::uint64_t) *p;
    return juce::String::toHexString((juce::int64) hash);
}

// Returns 1 when the bundle declares an instrument class, 0 when its audio classes are all
// something else, and -1 when the file is missing or names no audio class.
int moduleInfoInstrumentVerdict(const juce::File& bundle)
{
    const auto info = safe_json::parseFile(bundle.getChildFile("Contents/Resources/moduleinfo.json"), maxModuleInfoBytes);
    const auto* classes = info["Classes"].getArray();
    if (classes == nullptr)
        return -1;
    int verdict = -1;
    for (const auto& entry : *classes)
    {
        if (entry["Category"].toString() != "Audio Module Class")
            continue;
        // Written out as JSON text, so the search works whether the value is a list or a single
        // text.
        const bool instrument = juce::JSON::toString(entry["Sub Categories"], true).contains("Instrument");
        // The maximum lets one instrument class outweigh any number of others.
        verdict = std::max(verdict, instrument ? 1 : 0);
    }
    return verdict;
}

InstrumentLibrary::InstrumentLibrary(bool effects)
    : juce::Thread(effects ? "Effect discovery" : "Instrument discovery"), isEffectLibrary(effects)
{
    getFolder().createDirectory();
    plugins = readInstrumentCatalog(getFolder());
}

// Waits without a time limit, so run() has to notice the exit request by itself: it checks before
// each plug-in and while the service is running.
InstrumentLibrary::~InstrumentLibrary() { stopThread(-1); }

// Takes effect for scans that start afterwards, because run() reads the prefix when it builds its
// lock name.
void InstrumentLibrary::setLockNamePrefixForTesting(const juce::String& prefix) { lockNamePrefix() = prefix; }

void InstrumentLibrary::scanInBackground(bool force)
{
    // A request during a scan is dropped, its force flag included. forceRescan is therefore
    // written only while no thread is reading it.
    if (isThreadRunning())
        return;
    forceRescan = force;
    startThread();
}

juce::String InstrumentLibrary::getStatus() const
{
    const juce::ScopedLock sl(lock);
    return status;
}

void InstrumentLibrary::setStatus(const juce::String& text)
{
    const juce::ScopedLock sl(lock);
    status = text;
}

juce::Array<juce::PluginDescription> InstrumentLibrary::getPlugins() const
{
    // The result is a copy made under the lock, so callers can go through it while a scan changes
    // the original.
    const juce::ScopedLock sl(lock);
    return plugins;
}

juce::File InstrumentLibrary::getFolder() const
{
    return isEffectLibrary ? effectLibraryFolder() : instrumentLibraryFolder();
}

bool InstrumentLibrary::skipsCandidate(const juce::String& formatName, const juce::String& identifier) const
{
    // The system's own plug-ins. A file is judged by its own name, so that plug-ins kept
    // under a folder that happens to carry the maker's name are still found.
    const auto ownName = juce::File::isAbsolutePath(identifier) ? juce::File(identifier).getFileName() : identifier;
    if (ownName.containsIgnoreCase("ZARVIK") || identifier.contains("aumu,ZtR2,Mrvu")
        || identifier.contains("aumu,ZtRz,Mrvu"))
        return true;
    // The identifier itself names the kind, so the wrong kind is left out without starting the
    // service.
    if (formatName == "AudioUnit")
        return !identifier.contains(isEffectLibrary ? "Effects/" : "Synths/");
    if (formatName == "VST3" && juce::File::isAbsolutePath(identifier))
    {
        const int verdict = moduleInfoInstrumentVerdict(juce::File(identifier));
        // An unknown verdict of -1 is not skipped, and the service finds out. A bundle with both
        // kinds has verdict 1, so the effect library leaves it out and the instrument library
        // takes it.
        return verdict >= 0 && (isEffectLibrary ? verdict == 1 : verdict == 0);
    }
    return false;
}

void InstrumentLibrary::run()
{
    const auto service = instrumentServiceExecutable();
    if (!service.existsAsFile())
    {
        setStatus("Instrument helper missing; reinstall this build.");
        return;
    }
    juce::InterProcessLock scanLock(interprocessLockName(
        lockNamePrefix() + (isEffectLibrary ? "ZARVIK-EFFECT-SCAN" : "ZARVIK-INSTRUMENT-SCAN")));
    // Does not wait. The lock is then held until run() returns, by whichever path.
    if (!scanLock.enter(0))
        return; // another running copy scans this kind right now

    const auto folder = getFolder();
    folder.createDirectory();
    const auto cacheFile = folder.getChildFile("scan-cache.json");
    auto cache = readInstrumentScanCache(folder);
    juce::Array<juce::PluginDescription> found;
    int unavailable = 0;

    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    for (auto* format : formats.getFormats())
    {
        const auto folderStamp = formatFolderStamp(*format);
        auto identifiers = format->searchPathsForPlugins(format->getDefaultLocationsToSearch(), true, false);
        // Identifiers ending in ",appl" are handled first; within both groups the order stays as
        // found.
        if (isEffectLibrary)
            std::stable_partition(identifiers.begin(), identifiers.end(),
                                  [](const juce::String& id) { return id.endsWith(",appl"); });

        for (const auto& identifier : identifiers)
        {
            // Leaving here keeps the old catalogue on disk, but the stamps and outputs stored so
            // far remain and spare the next scan that work.
            if (threadShouldExit())
                return;
            if (skipsCandidate(format->getName(), identifier))
                continue;

            // A plug-in with a path is stamped with its own modification time, any other with the
            // stamp of its format's folders.
            Candidate candidate { format->getName(), identifier, instrumentScanKey(format->getName(), identifier),
                                  juce::File::isAbsolutePath(identifier) ? timeStamp(juce::File(identifier))
                                                                         : folderStamp };
            const auto output = folder.getChildFile(candidate.key + ".xml");
            const juce::Identifier property(candidate.key);
            // A key that is not in the cache reads as empty text, which equals no stamp, so new
            // plug-ins are always scanned.
            if (forceRescan || cache->getProperty(property).toString() != candidate.stamp)
            {
                setStatus("Scanning: " + afterLastSlash(identifier));
                // The stamp is stored before the run, so a plug-in that crashes or hangs the
                // service is not run again until it changes or a scan is forced.
                const bool hadEntry = cache->hasProperty(property);
                const auto previous = cache->getProperty(property);
                cache->setProperty(property, candidate.stamp);
                writeCache(cacheFile, cache);
                // Removed before the run, so that a service that writes nothing can't pass off the
                // previous result as the new one.
                output.deleteFile();
                const auto outcome = runService(candidate, output);
                if (outcome == Outcome::interrupted)
                {
                    // A scan cut short by the library's end proved nothing about the plug-in.
                    if (hadEntry)
                        cache->setProperty(property, previous);
                    else
                        cache->removeProperty(property);
                    writeCache(cacheFile, cache);
                    return;
                }
                // The stamp stays in the cache, so the next unforced scan finds no output for the
                // unchanged plug-in and counts it as unavailable again without running the
                // service.
                if (outcome == Outcome::failed)
                    output.deleteFile(); // counts as unavailable
            }
            takeScanOutput(output, found, unavailable);
        }
    }

    // Written before the lock is taken, so callers of getPlugins() never wait for the disk.
    writeCatalog(folder.getChildFile("catalog.xml"), found);
    const juce::ScopedLock sl(lock);
    // Replacing the whole list drops plug-ins from the old catalogue that are no longer installed;
    // takeScanOutput only updates and adds.
    plugins = found;
    status = finalStatus(found.size(), unavailable);
}

InstrumentLibrary::Outcome InstrumentLibrary::runService(const Candidate& candidate, const juce::File& output)
{
    ProcessRunner child;
    const auto args = makeServiceScanArgs(instrumentServiceExecutable(), isEffectLibrary ? "scan-effects" : "scan",
                                          candidate.formatName, candidate.fileOrIdentifier, output);
    // No output exists in this case, so takeScanOutput counts the plug-in as unavailable.
    if (!child.start(args))
        return Outcome::finished;

    const auto started = juce::Time::getMillisecondCounterHiRes();
    // Ends when the service exits, the library is closing or the time limit is reached. wait()
    // returns early when the thread is told to stop, so closing does not sit out the 100 ms.
    while (child.isRunning() && !threadShouldExit()
           && juce::Time::getMillisecondCounterHiRes() - started < (double) timeLimitMs.load())
        wait(100);
    // Read once, before the kill, so that an exit request arriving during the kill does not turn a
    // timeout into an interruption.
    const bool interrupted = threadShouldExit();
    if (child.isRunning())
        child.kill(exitWaitMs);
    if (interrupted)
        return Outcome::interrupted;
    // A service that crashed or was stopped may have left half a list: nothing of it is taken.
    return child.succeeded() ? Outcome::finished : Outcome::failed;
}

void InstrumentLibrary::takeScanOutput(const juce::File& output, juce::Array<juce::PluginDescription>& found,
                                       int& unavailable)
{
    const auto document = safe_xml::parseFile(output, maxLibraryFileBytes);
    // An output that is missing, too large or not valid XML adds one, however many plug-ins the
    // file would have listed.
    if (document == nullptr)
    {
        ++unavailable;
        return;
    }
    for (const auto* element : document->getChildIterator())
    {
        juce::PluginDescription description;
        // Drops the other kind: instruments when this is the effect library, effects when it is
        // not.
        if (!description.loadFromXml(*element) || description.isInstrument == isEffectLibrary)
            continue;
        found.add(description);
        // `found` belongs to run() and needs no lock; the shared list does. Replacing a duplicate
        // in place lets callers see results during the scan without a plug-in appearing twice.
        const juce::ScopedLock sl(lock);
        auto existing = std::find_if(plugins.begin(), plugins.end(),
                                     [&](const juce::PluginDescription& d) { return d.isDuplicateOf(description); });
        if (existing != plugins.end())
            *existing = description;
        else
            plugins.add(description);
    }
}

// Gives, for example, "12 installed effects; 2 plugins unavailable"; the second part is left out
// when the count is zero.
juce::String InstrumentLibrary::finalStatus(int foundCount, int unavailable) const
{
    auto text = juce::String(foundCount) + (isEffectLibrary ? " installed effects" : " installed instruments");
    if (unavailable > 0)
        text << "; " << unavailable << " plugins unavailable";
    return text;
}
