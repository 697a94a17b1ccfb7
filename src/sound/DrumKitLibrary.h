#pragma once

#include "core/SongModel.h"
#include "sound/DrumKitScan.h"
#include "sound/Eight08Selection.h"
#include "sound/SampleBank.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

// The samples chosen for one beat, never changed once published.
struct KitAssignment
{
    juce::String family, kitId;
    uint32_t seed = 0;
    std::array<SampleSlot, numDrumRoles> roles; // by index into drumRoles()
    std::map<juce::String, SampleSlot> fxParts; // by the part's "fxsample:" id
};

// The paths indexed under one genre and role, in the order they were found.
struct KitRoleCandidates
{
    juce::StringArray paths;
    std::set<juce::String> known;
};

// The process-wide drum-kit library: the index of the user's kit samples by genre and role,
// the built-in kits beside the program, the loaded-sample cache and the samples assigned to
// the current beat. Scans and assignments hold the lock for their whole run, so they belong
// on the message thread; the audio thread asks liveSampleFor, which never waits and never
// reads a file.
class DrumKitLibrary
{
public:
    static DrumKitLibrary& instance();

    void ensureScanned();
    void rescanIfRootsChanged();
    void rescan();
    void scanBuiltInKits();
    void scanAllKitRoots();
    void scanKitFolder(const juce::File& root);

    void assignKitSamples(const Beat& beat);

    // The sample of one drum note, choosing and loading on demand when the beat is not the
    // one assigned. May wait for a scan and read files: offline renders only.
    SampleSlot sampleFor(const juce::String& kitId, const juce::String& family, uint32_t seed, int track, int pitch,
                         const juce::String& patchId);

    // The audio thread's request: the last published assignment's sample, or an empty slot
    // (the renderer then synthesises the drum) when there is none or the lock is busy.
    SampleSlot liveSampleFor(const juce::String& kitId, int track, int pitch, const juce::String& patchId) const;

    SampleSlot loadKitSample(const juce::File& file);
    juce::String pickSamplePath(const juce::String& family, const juce::String& role, uint32_t variant);
    SampleSlot loadCandidateSample(const juce::String& family, const juce::String& role, uint32_t variant);
    SampleSlot pickBuiltInSample(const juce::String& kit, const juce::String& role, uint32_t variant) const;
    SampleSlot builtInKitSample(const juce::String& kit, const juce::String& role, uint32_t variant) const;

    // The indexed paths under "genre|role" ("*" for all genres), in the order found.
    juce::StringArray candidatesFor(const juce::String& key) const;
    int builtInKitSampleCount() const;

    // Forgets the index, the kits, the cache and every assignment, so that tests never depend
    // on the order they run in.
    void resetForTesting();

private:
    DrumKitLibrary();

    void clearIndex();
    void publish(std::shared_ptr<const KitAssignment> next);
    void pruneRetired();
    bool isStillPlayed(const std::shared_ptr<const KitAssignment>& assignment,
                       const std::map<const juce::AudioBuffer<float>*, long>& ownHolds) const;
    std::map<const juce::AudioBuffer<float>*, long> countOwnHolds() const;

    mutable std::recursive_mutex lock;
    std::map<juce::String, SampleSlot> builtInKits;
    std::map<juce::String, SampleSlot> sampleCache;
    std::map<juce::String, KitRoleCandidates> candidates;
    std::shared_ptr<const KitAssignment> assigned;
    Eight08SelectionProfile selectionProfile;
    bool scanned = false;
    uint64_t signature = 0;

    // The audio thread copies `published` under this lock, which is only ever held for a
    // pointer copy or swap. A voice keeps the samples it took after their assignment has been
    // replaced, and the cache may forget them on a rescan; replaced assignments therefore wait
    // in `retired` (under `lock`) until neither the audio thread nor any voice holds them or
    // one of their samples, so that the audio thread never frees either.
    mutable std::mutex publishLock;
    std::shared_ptr<const KitAssignment> published;
    std::vector<std::shared_ptr<const KitAssignment>> retired;
};
