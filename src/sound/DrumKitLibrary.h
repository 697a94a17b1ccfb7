#pragma once

#include "core/SongModel.h"
#include "sound/DrumKitScan.h"
#include "sound/Eight08Selection.h"
#include "sound/KitPitchCache.h"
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

// The kit one player plays live: the assignment its owner last published for its own song.
// Every processor and offline render has its own, so that two instances in one process never
// play each other's kit. The audio thread only ever tries its lock, held for a pointer swap.
class LiveKit
{
public:
    LiveKit() = default;
    LiveKit(const LiveKit&) = delete;
    LiveKit& operator=(const LiveKit&) = delete;

    // The published assignment; nothing when none is, or when it is being replaced right now.
    std::shared_ptr<const KitAssignment> tryCurrent() const noexcept;

private:
    friend class DrumKitLibrary;
    std::shared_ptr<const KitAssignment> exchange(std::shared_ptr<const KitAssignment> next);

    mutable std::mutex lock;
    std::shared_ptr<const KitAssignment> published;
};

// The paths indexed under one genre and role, in the order they were found.
struct KitRoleCandidates
{
    juce::StringArray paths;
    std::set<juce::String> known;
};

// The process-wide drum-kit library: the index of the user's kit samples by genre and role,
// the built-in kits beside the program, the loaded-sample cache and the samples assigned to
// the latest beat. Scans and assignments hold the lock for their whole run, so they belong
// on the message thread; the audio thread asks liveSampleFor of its own live kit, which
// never waits and never reads a file.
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

    // Chooses and loads the samples of a beat, which offline renders then find by sampleFor.
    std::shared_ptr<const KitAssignment> assignKitSamples(const Beat& beat);
    // The same, then published into the player's own live kit.
    void assignKitSamples(const Beat& beat, LiveKit& kit);

    // The sample of one drum note, choosing and loading on demand when the beat is not the
    // one assigned. May wait for a scan and read files: offline renders only.
    SampleSlot sampleFor(const juce::String& kitId, const juce::String& family, uint32_t seed, int track, int pitch,
                         const juce::String& patchId);

    // The audio thread's request: the sample of the kit's last published assignment, or an
    // empty slot (the renderer then synthesises the drum) when there is none or it is busy.
    SampleSlot liveSampleFor(const LiveKit& kit, const juce::String& kitId, int track, int pitch,
                             const juce::String& patchId) const;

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
    void publish(LiveKit& kit, std::shared_ptr<const KitAssignment> next);
    void pruneRetired();
    bool isStillPlayed(const std::shared_ptr<const KitAssignment>& assignment,
                       const std::map<const juce::AudioBuffer<float>*, long>& ownHolds) const;
    std::map<const juce::AudioBuffer<float>*, long> countOwnHolds() const;

    mutable std::recursive_mutex lock;
    std::map<juce::String, SampleSlot> builtInKits;
    std::map<juce::String, SampleSlot> sampleCache;
    KitPitchCache pitchCache;
    std::map<juce::String, KitRoleCandidates> candidates;
    std::shared_ptr<const KitAssignment> assigned;
    Eight08SelectionProfile selectionProfile;
    bool scanned = false;
    uint64_t signature = 0;

    // A voice keeps the samples it took after their assignment has been replaced in its live
    // kit, and the cache may forget them on a rescan; replaced assignments therefore wait in
    // `retired` (under `lock`) until neither an audio thread nor any voice holds them or one
    // of their samples, so that an audio thread never frees either. `live` follows what every
    // live kit holds now, so that its samples count as the library's own.
    std::vector<std::shared_ptr<const KitAssignment>> retired;
    std::vector<std::weak_ptr<const KitAssignment>> live;
};
