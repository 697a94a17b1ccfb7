/*
 * Indexes drum samples on disk, chooses one for each drum role of a beat and hands the result to
 * playback. A scan loads the built-in kits at once but notes only the paths found under the kit
 * roots, keyed by genre and role; their audio is loaded and cached once a path is picked.
 * Assigning a beat gathers the chosen samples into one KitAssignment, which is swapped into a
 * LiveKit for lookups that skip the library's mutex. Replaced assignments stay in a retired list
 * until reference counts show no holder outside the library. That recursive mutex guards the
 * indexes, cache and lists, and scanning has to precede picking.
 */
#include "sound/DrumKitLibrary.h"

#include "beat/Eight08Calibration.h"
#include "beat/SongArrangement.h"
#include "core/RegularFile.h"
#include "sound/KitSampleChoice.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace
{
// Notes on this track are looked up by patchId among an assignment's FX parts instead of by drum
// role.
constexpr int fxSamplesTrack = 7;
// Both bounds are inclusive and apply only to files found under the kit roots; built-in kits and
// FX parts skip this size test.
constexpr juce::int64 minKitFileBytes = 2000;
constexpr juce::int64 maxKitFileBytes = 12582912;
// The longest role cap (12 s of an FX sample) in stereo at 192 kHz; a higher rate is no drum
// sample, and one far out of range would shrink a huge length to a short duration.
constexpr safe_audio::Limits kitSampleLimits { 8, 12LL * 192000 * 2, 8000.0, 192000.0 };

// The role to try when a role has no sample of its own, with the variant offsets of a
// beat's assignment and of an on-demand request.
struct RoleAlternative
{
    const char* role;
    const char* alternative;
    // Added to the variant so that the borrowed role is picked with a different number: a hat_roll
    // assigned with variant 100 asks for hat_closed with 111, while on demand it asks with 109.
    uint32_t assignOffset;
    uint32_t onDemandOffset;
};

constexpr RoleAlternative roleAlternatives[] = {
    { "clap", "snare", 3, 3 },       { "hat_tick", "hat_closed", 9, 9 }, { "hat_roll", "hat_closed", 11, 9 },
    { "hat_ride", "hat_open", 13, 13 }, { "cowbell", "perc", 7, 7 },      { "shaker", "perc", 7, 7 },
    { "clave", "perc", 7, 7 },       { "conga", "perc", 7, 7 },
};

// Gives a pointer into the constant table, so it stays valid, or nullptr for a role without a
// substitute. Callers take one step only; the substitute's own alternative is not looked up.
const RoleAlternative* alternativeOf(const juce::String& role)
{
    for (const auto& a : roleAlternatives)
        if (role == a.role)
            return &a;
    return nullptr;
}

// Built-in kits keep their own alternatives: a tick or roll falls back to the closed hat,
// a ride to the open hat.
juce::String builtInAlternativeOf(const juce::String& role)
{
    // A clap gets no snare here, unlike in roleAlternatives.
    if (role == "hat_tick" || role == "hat_roll")
        return "hat_closed";
    if (role == "hat_ride")
        return "hat_open";
    return {};
}

// Tried in this order after the requested kit, and the first one that yields a sample wins, so
// reordering them changes how songs with incomplete kits sound.
constexpr const char* fallbackKits[] = { "trap-modern", "house-modern", "pop-modern", "rnb-modern", "boom-modern" };

// Sorted by lower-case path, so that what is found never depends on the file system's order.
juce::Array<juce::File> sortedFiles(const juce::File& folder, int whatToFind, bool recursive)
{
    auto files = folder.findChildFiles(whatToFind, recursive, "*", juce::File::FollowSymlinks::noCycles);
    std::stable_sort(files.begin(), files.end(), [](const juce::File& a, const juce::File& b) {
        return a.getFullPathName().toLowerCase() < b.getFullPathName().toLowerCase();
    });
    return files;
}

float peakOf(const juce::AudioBuffer<float>& buffer)
{
    // Starts at zero, so a buffer without channels counts as silent.
    float peak = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        peak = std::max(peak, buffer.getMagnitude(ch, 0, buffer.getNumSamples()));
    return peak;
}

// Kit samples come at every level; loud ones are brought down to where each role sits in
// the mix, quiet ones are left alone rather than lifting their noise.
void limitPeak(juce::AudioBuffer<float>& buffer, const juce::String& role)
{
    const float peak = peakOf(buffer);
    if (peak <= 0.001f)
        return;
    // A snare peaking at 0.9 is scaled by 0.72 / 0.9 = 0.8, and a closed hat at 0.84 is halved to
    // 0.42. A clap at 0.5 lies under its target and keeps its level.
    const float target = role == "808" ? 0.78f : role.startsWith("hat") ? 0.42f : 0.72f;
    if (peak > target)
        buffer.applyGain(target / peak);
}

bool exceedsRoleCap(double seconds, const juce::String& role, bool fx)
{
    // The FX folder decides before the role does: an 808 there may last 12 s instead of 6 s. A
    // length equal to the cap still passes.
    const double cap = fx ? 12.0 : (role == "808" ? 6.0 : 2.8);
    if (seconds > cap)
        return true;
    // The hi-hat limits hold inside the FX folder too: a long closed hat is a loop or a wash.
    return (role == "hat_closed" || role == "hat_tick" || role == "hat_roll" || role == "hat_open")
        && seconds > roleDurationCap(role);
}
} // namespace

DrumKitLibrary& DrumKitLibrary::instance()
{
    static DrumKitLibrary library;
    return library;
}

DrumKitLibrary::DrumKitLibrary()
{
    // Cached samples outlive any JUCE object made later; a buffer made now keeps the order of
    // static destruction such that the library's buffers go before their leak counter does.
    const juce::AudioBuffer<float> leakCounterFirst;
}

// Does the work once and returns at once afterwards. The lock is held for the whole scan, so a
// second caller waits and then finds the flag set; the scan steps lock again, which works only
// because the mutex is recursive.
void DrumKitLibrary::ensureScanned()
{
    const std::lock_guard<std::recursive_mutex> guard(lock);
    if (scanned)
        return;
    scanBuiltInKits();
    scanAllKitRoots();
    selectionProfile.load();
    signature = rootSignature();
    scanned = true;
    // Loading the built-in kits may have added pitch estimates, so they are saved once here rather
    // than per file.
    pitchCache.save();
}

// When two callers notice the same change, the first rescans and stores the new signature; the
// second then finds its own value equal to it and returns.
void DrumKitLibrary::rescanIfRootsChanged()
{
    const auto current = rootSignature();
    const std::lock_guard<std::recursive_mutex> guard(lock);
    if (scanned && current == signature)
        return;
    rescan();
}

void DrumKitLibrary::rescan()
{
    // Held across both steps so that no other locking caller meets the emptied index in between.
    const std::lock_guard<std::recursive_mutex> guard(lock);
    clearIndex();
    ensureScanned();
}

// Takes no lock, so the caller must hold it. The live and retired lists are left alone on purpose:
// assignments still being played have to survive a rescan.
void DrumKitLibrary::clearIndex()
{
    builtInKits.clear();
    sampleCache.clear();
    candidates.clear();
    assigned.reset();
    scanned = false;
    signature = 0;
}

void DrumKitLibrary::resetForTesting()
{
    const std::lock_guard<std::recursive_mutex> guard(lock);
    clearIndex();
    selectionProfile = {};
    pitchCache.clear();
    retired.clear();
    live.clear();
}

// Each direct subfolder is one kit, and its samples are stored under "kit|sample name". Audio is
// loaded here, not on demand, because pickBuiltInSample only looks into this map. A file that
// loadKitSample rejects leaves no entry.
void DrumKitLibrary::scanBuiltInKits()
{
    const std::lock_guard<std::recursive_mutex> guard(lock);
    const auto folder = findBuiltInKitsFolder();
    if (!folder.isDirectory())
        return;
    for (const auto& kit : sortedFiles(folder, juce::File::findDirectories, false))
        for (const auto& file : sortedFiles(kit, juce::File::findFiles, false))
        {
            if (!file.hasFileExtension("wav"))
                continue;
            auto slot = loadKitSample(file);
            if (!slot.isEmpty())
                builtInKits[kit.getFileName() + "|" + sampleNameOf(file)] = std::move(slot);
        }
}

void DrumKitLibrary::scanAllKitRoots()
{
    const std::lock_guard<std::recursive_mutex> guard(lock);
    for (const auto& root : collectKitRoots())
        scanKitFolder(root);
}

// Adds paths, not audio, to the candidate lists. A file must pass the name, size, path, role, file
// type and length tests in turn, and the reader is opened only to learn rate and length.
void DrumKitLibrary::scanKitFolder(const juce::File& root)
{
    const std::lock_guard<std::recursive_mutex> guard(lock);
    if (!root.isDirectory())
        return;
    const auto files = sortedFiles(root, juce::File::findFiles, true);
    // The extension is the outer loop, so in each list this root's wav files come before its aif,
    // aiff and flac files, each group in path order.
    for (const auto* extension : { "wav", "aif", "aiff", "flac" })
        for (const auto& file : files)
        {
            // The cheap tests come first so that folders of loops and stems cost little.
            if (!file.getFileExtension().substring(1).equalsIgnoreCase(extension) || file.getFileName().startsWithChar('.'))
                continue;
            const auto size = file.getSize();
            const auto path = file.getFullPathName();
            if (size < minKitFileBytes || size > maxKitFileBytes || isSkippedSamplePath(path))
                continue;
            const auto role = classifyDrumRole(path);
            if (role.isEmpty())
                continue;
            if (!regular_file::isRegularFile(file))
                continue;
            const auto reader = safe_audio::openReader(file, kitSampleLimits);
            if (reader == nullptr || reader->sampleRate <= 0.0 || reader->lengthInSamples <= 0)
                continue;
            if ((double) reader->lengthInSamples / reader->sampleRate > roleDurationCap(role))
                continue;

            const auto addUnder = [&](const juce::String& key) {
                // The set of known paths keeps a file reached through two overlapping roots from
                // being listed twice.
                auto& list = candidates[key];
                if (list.known.insert(path).second)
                    list.paths.add(path);
            };
            // Each accepted file goes under "*" as well, the list pickSamplePath turns to when a
            // genre has nothing for the role.
            addUnder("*|" + role);
            for (const auto& genre : kitGenresForPath(path))
                addUnder(genre + "|" + role);
        }
}

// Returns the cached slot or loads, levels and tunes the file. An empty slot means it was refused
// or unreadable; such failures are not cached, so the next request tries the file again.
SampleSlot DrumKitLibrary::loadKitSample(const juce::File& file)
{
    const std::lock_guard<std::recursive_mutex> guard(lock);
    const auto path = file.getFullPathName();
    if (const auto cached = sampleCache.find(path); cached != sampleCache.end())
        return cached->second;

    // Saved songs name FX samples by path: a pipe or device there would block or never end.
    if (!regular_file::isRegularFile(file))
        return {};
    const auto reader = safe_audio::openReader(file, kitSampleLimits);
    if (reader == nullptr || reader->lengthInSamples <= 0)
        return {};
    const double seconds = (double) reader->lengthInSamples / std::max(reader->sampleRate, 1.0);
    const auto role = classifyDrumRole(path);
    const bool fx = withForwardSlashes(path).contains("/FX Samples/");
    if (exceedsRoleCap(seconds, role, fx))
        return {};

    // The level is lowered in the buffer itself before it is shared, so each user of the slot
    // hears the same gain.
    auto buffer = readWholeFile(*reader);
    limitPeak(*buffer, role);
    auto slot = makeSampleSlot(std::move(buffer), reader->sampleRate, file);

    if (role == "808")
    {
        // An 808 plays melodies, so it is tuned by its calibration even when that is only a
        // guess: a guess from the file name beats an estimate of a distorted sub.
        const auto calibration = Eight08CalibrationStore::instance().lookup(path);
        slot.rootNote = calibration.rootNote;
        slot.fineTuneCents = calibration.fineTuneCents;
        slot.usableLow = calibration.usableLow;
        slot.usableHigh = calibration.usableHigh;
        slot.prefersGlide = calibration.prefersGlide;
        slot.pitchDetected = true;
    }
    else if (!fx)
    {
        // FX samples get no pitch estimate, except that one classified as "808" has already taken
        // the calibration branch above.
        applyPitchEstimate(slot, pitchCache.estimateFor(file, *slot.buffer, slot.sampleRate));
    }
    // Stored only after tuning, since a cache hit returns before any of the steps above.
    sampleCache[path] = slot;
    return slot;
}

// Chooses a path by score and variant. A family list with even one entry shuts out the "*" list,
// however low its scores. The result is empty only when both lists are missing or empty.
juce::String DrumKitLibrary::pickSamplePath(const juce::String& family, const juce::String& role, uint32_t variant)
{
    const std::lock_guard<std::recursive_mutex> guard(lock);
    const auto listUnder = [this](const juce::String& key) -> const juce::StringArray* {
        const auto found = candidates.find(key);
        return (found == candidates.end() || found->second.paths.isEmpty()) ? nullptr : &found->second.paths;
    };
    const auto* list = listUnder(family + "|" + role);
    if (list == nullptr)
        list = listUnder("*|" + role);
    if (list == nullptr)
        return {};

    struct Scored
    {
        juce::String path;
        int score;
    };
    std::vector<Scored> scored;
    for (const auto& path : *list)
        scored.push_back({ path, scoreKitSample(path, role, family) });
    std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
        // Ties are broken by path, so the order does not depend on which root or extension was
        // scanned first.
        return a.score != b.score ? a.score > b.score : a.path < b.path;
    });
    // Both loops trim from the low end but always leave one sample. Scores 20, 15, 7 and 3 lose
    // the 3 for being under 6, then the 7 for being under 20 - 12 = 8, so the variant chooses
    // between 20 and 15.
    while (scored.size() > 1 && scored.back().score < 6)
        scored.pop_back();
    while (scored.size() > 1 && scored.back().score < scored.front().score - 12)
        scored.pop_back();
    if (scored.size() > 64)
        scored.resize(64);
    return scored[(size_t) kitPickIndex(variant, role, (int) scored.size())].path;
}

SampleSlot DrumKitLibrary::loadCandidateSample(const juce::String& family, const juce::String& role, uint32_t variant)
{
    const auto path = pickSamplePath(family, role, variant);
    return path.isEmpty() ? SampleSlot() : loadKitSample(juce::File(path));
}

SampleSlot DrumKitLibrary::pickBuiltInSample(const juce::String& kit, const juce::String& role, uint32_t variant) const
{
    const std::lock_guard<std::recursive_mutex> guard(lock);
    juce::StringArray names { role, role + "_2", role + "_3", role + "_4", role + "_5" };
    if (role == "hat_tick" || role == "hat_closed")
        names.add("hat_pedal");
    // These pointers lead into builtInKits and hold only while the lock does, so the chosen slot
    // is returned as a copy.
    std::vector<const SampleSlot*> kept;
    for (const auto& name : names)
        if (const auto found = builtInKits.find(kit + "|" + name); found != builtInKits.end() && !found->second.isEmpty())
            kept.push_back(&found->second);
    if (kept.empty())
        return {};
    return *kept[(size_t) kitPickIndex(variant, role, (int) kept.size())];
}

// Within each kit the role is tried first and then its alternative, before the next kit is asked.
// A closed hat from the requested kit therefore beats a real tick from a fallback kit.
SampleSlot DrumKitLibrary::builtInKitSample(const juce::String& kit, const juce::String& role, uint32_t variant) const
{
    const auto alternative = builtInAlternativeOf(role);
    const auto pickInKit = [&](const juce::String& k) {
        auto slot = pickBuiltInSample(k, role, variant);
        if (slot.isEmpty() && alternative.isNotEmpty())
            slot = pickBuiltInSample(k, alternative, variant);
        return slot;
    };
    auto slot = pickInKit(kit);
    for (const auto* fallback : fallbackKits)
        if (slot.isEmpty())
            slot = pickInKit(fallback);
    return slot;
}

std::shared_ptr<const KitAssignment> LiveKit::tryCurrent() const noexcept
{
    // Never waits: if exchange holds the mutex, the caller gets nullptr and treats it as having no
    // sample. The pointer is copied before the guard is released, and that copy shows up in the
    // use count isStillPlayed reads.
    std::unique_lock<std::mutex> guard(lock, std::try_to_lock);
    return guard.owns_lock() ? published : nullptr;
}

std::shared_ptr<const KitAssignment> LiveKit::exchange(std::shared_ptr<const KitAssignment> next)
{
    const std::lock_guard<std::mutex> guard(lock);
    // The old assignment is handed back, not dropped, so its release is left to the caller instead
    // of happening under this mutex.
    return std::exchange(published, std::move(next));
}

void DrumKitLibrary::assignKitSamples(const Beat& beat, LiveKit& kit)
{
    auto next = assignKitSamples(beat);
    // publish changes the live and retired lists without locking, so the lock is taken here.
    const std::lock_guard<std::recursive_mutex> guard(lock);
    publish(kit, std::move(next));
}

std::shared_ptr<const KitAssignment> DrumKitLibrary::assignKitSamples(const Beat& beat)
{
    ensureScanned();
    const std::lock_guard<std::recursive_mutex> guard(lock);
    auto next = std::make_shared<KitAssignment>();
    next->family = beat.family;
    next->kitId = beat.kitId;
    next->seed = (uint32_t) beat.seed;

    uint32_t v = next->seed;
    // Every role gets its own variant, 17 apart, wrapping round on overflow: seed 100 gives 100,
    // 117, 134 and so on.
    for (int i = 0; i < numDrumRoles; ++i, v += 17u)
    {
        const juce::String role(drumRoles()[i]);
        auto path = role == "808" ? selectionProfile.chooseSample(beat) : juce::String();
        if (path.isEmpty())
            path = pickSamplePath(beat.family, role, v);
        // The alternative is used only when no path was found. A path that then fails to load goes
        // straight to the built-in kits.
        if (const auto* alt = alternativeOf(role); path.isEmpty() && alt != nullptr)
            path = pickSamplePath(beat.family, alt->alternative, v + alt->assignOffset);
        auto slot = path.isEmpty() ? SampleSlot() : loadKitSample(juce::File(path));
        // With seed 100 the second role passes 117 ^ 100 = 17, and the first role always passes 0.
        if (slot.isEmpty())
            slot = builtInKitSample(beat.kitId, role, v ^ next->seed);
        next->roles[(size_t) i] = std::move(slot);
    }

    for (const auto& part : beat.trackParts(TrackId::FxSamples))
    {
        const auto file = fxSampleFile(part.instId);
        if (file == juce::File())
            continue;
        auto slot = loadKitSample(file);
        // Parts whose file is missing or refused are left out, so their lookup by patchId ends in
        // an empty slot.
        if (!slot.isEmpty())
            next->fxParts[part.instId] = std::move(slot);
    }

    // sampleFor serves requests for this same beat from here, which keeps them in step with what
    // was assigned.
    assigned = next;
    pitchCache.save();
    return next;
}

// Needs the lock held. The replaced assignment moves to the retired list, so the library still
// owns it when a reader lets go and the reader does not have to free it.
void DrumKitLibrary::publish(LiveKit& kit, std::shared_ptr<const KitAssignment> next)
{
    live.push_back(next);
    auto previous = kit.exchange(std::move(next));
    if (previous != nullptr)
        retired.push_back(std::move(previous));
    pruneRetired();
}

// The library's own references to each sample buffer: the cache, the built-in kits and every
// assignment it keeps. A buffer held more often than that is held by a voice (or a render).
std::map<const juce::AudioBuffer<float>*, long> DrumKitLibrary::countOwnHolds() const
{
    // A buffer in the cache and in two roles of one assignment counts 3, because each slot holds
    // its own reference; a voice playing it makes the real count higher.
    std::map<const juce::AudioBuffer<float>*, long> holds;
    const auto count = [&holds](const SampleSlot& slot) {
        if (slot.buffer != nullptr)
            ++holds[slot.buffer.get()];
    };
    for (const auto& entry : sampleCache)
        count(entry.second);
    for (const auto& entry : builtInKits)
        count(entry.second);
    // Each assignment counts once, however many of these lists hold it.
    std::set<const KitAssignment*> kept { assigned.get() };
    for (const auto& assignment : retired)
        kept.insert(assignment.get());
    // Owning pointers keep these assignments from vanishing while raw pointers to them are walked.
    // They are gone when this method returns, so they do not inflate the use counts read by
    // isStillPlayed.
    std::vector<std::shared_ptr<const KitAssignment>> held;
    for (const auto& entry : live)
        if (auto assignment = entry.lock())
            held.push_back(std::move(assignment));
    for (const auto& assignment : held)
        kept.insert(assignment.get());
    // No beat may be assigned yet, or a rescan may have cleared it.
    kept.erase(nullptr);
    for (const auto* assignment : kept)
    {
        for (const auto& slot : assignment->roles)
            count(slot);
        for (const auto& entry : assignment->fxParts)
            count(entry.second);
    }
    return holds;
}

bool DrumKitLibrary::isStillPlayed(const std::shared_ptr<const KitAssignment>& assignment,
                                   const std::map<const juce::AudioBuffer<float>*, long>& ownHolds) const
{
    // The retired list accounts for one reference, so a second means another holder, which may
    // also be the library's own assigned pointer.
    if (assignment.use_count() > 1)
        return true; // the audio thread is reading it
    // It may have just let go: what it read before then is done once this is seen.
    std::atomic_thread_fence(std::memory_order_acquire);
    const auto heldElsewhere = [&ownHolds](const SampleSlot& slot) {
        // The lookup throws for an unknown buffer, so the map must come from countOwnHolds with
        // this assignment still in the retired list.
        return slot.buffer != nullptr && !isHeldOnlyBy(slot, ownHolds.at(slot.buffer.get()));
    };
    return std::any_of(assignment->roles.begin(), assignment->roles.end(), heldElsewhere)
        || std::any_of(assignment->fxParts.begin(), assignment->fxParts.end(),
                       [&](const auto& entry) { return heldElsewhere(entry.second); });
}

void DrumKitLibrary::pruneRetired()
{
    // Every assignment is judged while all of them still exist, so that no count drops under
    // the library's own before the others are judged.
    const auto ownHolds = countOwnHolds();
    std::vector<std::shared_ptr<const KitAssignment>> kept;
    std::vector<std::shared_ptr<const KitAssignment>> released;
    for (auto& assignment : retired)
        (isStillPlayed(assignment, ownHolds) ? kept : released).push_back(std::move(assignment));
    // Released assignments live until the end of this method, so their entries in the live list
    // expire only for a later call.
    retired = std::move(kept);
    live.erase(std::remove_if(live.begin(), live.end(), [](const auto& entry) { return entry.expired(); }), live.end());
}

// Answers from the current assignment if seed, family and kit all match, and otherwise picks and
// loads on demand. It does not start a scan itself.
SampleSlot DrumKitLibrary::sampleFor(const juce::String& kitId, const juce::String& family, uint32_t seed, int track,
                                     int pitch, const juce::String& patchId)
{
    const std::lock_guard<std::recursive_mutex> guard(lock);
    if (track == fxSamplesTrack)
    {
        if (assigned == nullptr)
            return {};
        const auto found = assigned->fxParts.find(patchId);
        return found == assigned->fxParts.end() ? SampleSlot() : found->second;
    }
    const auto role = noteDrumRole(kitId, track, pitch, patchId);
    if (role.isEmpty())
        return {};

    const int index = drumRoleIndex(role);
    if (assigned != nullptr && index >= 0 && seed == assigned->seed && family == assigned->family
        && kitId == assigned->kitId && !assigned->roles[(size_t) index].isEmpty())
        return assigned->roles[(size_t) index];

    // Uses the bare seed without the step of 17 per role, so it can choose another file than
    // assignKitSamples would. Here a failed load also leads to the alternative role.
    auto slot = loadCandidateSample(family, role, seed);
    if (const auto* alt = alternativeOf(role); slot.isEmpty() && alt != nullptr)
        slot = loadCandidateSample(family, alt->alternative, seed + alt->onDemandOffset);
    return slot.isEmpty() ? builtInKitSample(kitId, role, seed) : slot;
}

// Reads only the published assignment, without the library's mutex, file access or a fallback
// search, because those choices were made when it was built. A kit being swapped at that moment
// yields an empty slot.
SampleSlot DrumKitLibrary::liveSampleFor(const LiveKit& kit, const juce::String& kitId, int track, int pitch,
                                         const juce::String& patchId) const
{
    const auto current = kit.tryCurrent();
    if (current == nullptr)
        return {};
    if (track == fxSamplesTrack)
    {
        const auto found = current->fxParts.find(patchId);
        return found == current->fxParts.end() ? SampleSlot() : found->second;
    }
    const int index = noteDrumRoleIndex(kitId, track, pitch, patchId);
    return index < 0 ? SampleSlot() : current->roles[(size_t) index];
}

// Keys have the form "genre|role" or "*|role". The list is returned as a copy, so it can be used
// after the lock is released.
juce::StringArray DrumKitLibrary::candidatesFor(const juce::String& key) const
{
    const std::lock_guard<std::recursive_mutex> guard(lock);
    const auto found = candidates.find(key);
    return found == candidates.end() ? juce::StringArray() : found->second.paths;
}

int DrumKitLibrary::builtInKitSampleCount() const
{
    const std::lock_guard<std::recursive_mutex> guard(lock);
    return (int) builtInKits.size();
}
