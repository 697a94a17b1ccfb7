#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

// Finds the instrument plug-ins (or, in its effect instance, the effect plug-ins) installed
// on the machine without loading any of them here: each candidate file goes to one run of
// the instrument service, whose answer is kept in a catalog and, with the candidate's
// modification stamp, in a cache, so that unchanged plug-ins are not scanned again.
class InstrumentLibrary final : public juce::Thread
{
public:
    static constexpr int serviceTimeLimitMs = 20000;

    explicit InstrumentLibrary(bool isEffectLibrary);
    ~InstrumentLibrary() override;

    // Starts one scan unless one is running; a forced scan runs every candidate again.
    void scanInBackground(bool forceRescan);

    juce::String getStatus() const;
    void setStatus(const juce::String& text);
    juce::Array<juce::PluginDescription> getPlugins() const;

    // The working folder: the library folder, or its "Effects" subfolder.
    juce::File getFolder() const;

    void run() override;

    // Tests shorten the service's time limit and give the machine-wide scan locks a name
    // of their own, so that parallel tests never meet each other's scans.
    void setServiceTimeLimitMs(int milliseconds) { timeLimitMs = milliseconds; }
    static void setLockNamePrefixForTesting(const juce::String& prefix);

private:
    enum class Outcome
    {
        finished,
        interrupted, // the library is ending
        failed,      // the service crashed, was killed or ran out of time
    };

    struct Candidate
    {
        juce::String formatName;
        juce::String fileOrIdentifier;
        juce::String key;
        juce::String stamp;
    };

    bool skipsCandidate(const juce::String& formatName, const juce::String& identifier) const;
    Outcome runService(const Candidate& candidate, const juce::File& output);
    void takeScanOutput(const juce::File& output, juce::Array<juce::PluginDescription>& found, int& unavailable);
    juce::String finalStatus(int found, int unavailable) const;

    mutable juce::CriticalSection lock;
    juce::Array<juce::PluginDescription> plugins;
    juce::String status;
    const bool isEffectLibrary;
    std::atomic<bool> forceRescan { false };
    std::atomic<int> timeLimitMs { serviceTimeLimitMs };
};

// Application data / "Application Support/ZARVIK Trelm/InstrumentLibrary".
juce::File instrumentLibraryFolder();
// The effect library's working folder inside it.
juce::File effectLibraryFolder();
// "ZARVIK Instrument Service" in the folder of the running module.
juce::File instrumentServiceExecutable();

// A library's "scan-cache.json": scan key to the stamp of the plug-in last scanned under it;
// empty when unreadable.
juce::DynamicObject::Ptr readInstrumentScanCache(const juce::File& folder);

// The descriptions a library's "catalog.xml" holds, in its order; empty when unreadable.
juce::Array<juce::PluginDescription> readInstrumentCatalog(const juce::File& folder);

// The service's scan command line as an argument list: never through a shell.
juce::StringArray makeServiceScanArgs(const juce::File& serviceExecutable, const juce::String& mode,
                                      const juce::String& formatName, const juce::String& fileOrIdentifier,
                                      const juce::File& outputFile);

// The cache key of a candidate: hash x 101 + code point over format name and identifier,
// as lower-case hexadecimal.
juce::String instrumentScanKey(const juce::String& formatName, const juce::String& fileOrIdentifier);

// What a VST3 bundle's "Contents/Resources/moduleinfo.json" says of its audio modules:
// 1 when one names "Instrument", 0 when none does, -1 when it says nothing.
int moduleInfoInstrumentVerdict(const juce::File& bundle);
