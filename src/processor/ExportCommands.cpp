/*
 * Writes music out as files: the composed beat, the edited mix of a loaded take, the cloud
 * service's own downloads, and single lanes for dragging. exportSong refuses through the
 * completion when a condition is not met. An accepted export claims exportRunning, gathers copies
 * of what it needs on the calling thread and queues a job that works on those copies.
 * exportJobCompletion gives the claim back on the message thread. Lane drags do not use that
 * queue: they write their file before they return.
 */
#include "processor/ZarvikTrelmProcessor.h"

#include "core/AppFolders.h"
#include "generation/CloudExportAgreement.h"

#include <algorithm>
#include <exception>

namespace
{
constexpr int rackCopyBlockSize = 512;
constexpr int takeExportBlockSize = 4096;

const char* const chooseExportOption = "Choose an export option from the Export menu.";

// A flag parameter is on above one half.
bool isOn(float value) noexcept { return value > 0.5f; }

int choiceIndex(float value, int highest) noexcept
{
    // Rounds before clamping, so a stored 2.9 counts as choice 3 rather than 2, and 14.2 with a
    // highest of 13 gives 13.
    return juce::jlimit(0, highest, (int) std::lround(value));
}

bool existsWithContent(const juce::File& file) { return file.existsAsFile() && file.getSize() > 0; }

// Only a file that was really written is offered to the drop target.
juce::StringArray offeredFile(const juce::File& file)
{
    return existsWithContent(file) ? juce::StringArray(file.getFullPathName()) : juce::StringArray();
}

juce::Array<juce::File> sortedByLowerCasePath(juce::Array<juce::File> files)
{
    // Gives the files an order that does not depend on how the folder lists them. Paths that
    // differ only in case compare equal and keep the order they were found in.
    std::stable_sort(files.begin(), files.end(), [](const juce::File& a, const juce::File& b) {
        return a.getFullPathName().toLowerCase() < b.getFullPathName().toLowerCase();
    });
    return files;
}
} // namespace

ExportRenderer& ZarvikTrelmProcessor::getExportRenderer()
{
    // One renderer is made on first use and kept, so what is assigned to it carries over to the
    // next call. renderLaneFiles therefore sets the sample bank and the effects again each time.
    if (exportRenderer == nullptr)
        exportRenderer = std::make_unique<ExportRenderer>(
            juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("ZARVIKTrelm"));
    return *exportRenderer;
}

void ZarvikTrelmProcessor::setStatusMessage(const juce::String& message)
{
    const juce::ScopedLock lock(mainLock);
    statusText = message;
}

juce::String ZarvikTrelmProcessor::takeCloudJob() const
{
    // A missing render section or job reads as empty text, which the callers take to mean that the
    // take did not come from the cloud service.
    return neuralEngine.getTakeInfo()["render"].getProperty("cloud_job", {}).toString();
}

void ZarvikTrelmProcessor::exportSong(const juce::File& destination, int option, bool, ExportCompletion completion,
                                      juce::var)
{
    // Holds the completion by reference, so it may be used only within this call and before the
    // completion is moved on to another method.
    auto reply = [&completion](const juce::String& message) {
        if (completion)
            completion(message);
    };
    // Only a beat of the cloud service needs the account's publishing agreement.
    const auto cloudJob = takeCloudJob();
    // Comes before the options are told apart, so the agreement applies to a cloud take whichever
    // export was chosen.
    if (cloudJob.isNotEmpty())
        if (auto refusal = checkCloudExportAgreement(accountManager.apiBaseUrl(), accountManager.authorizationHeader(),
                                                     cloudJob, openAgreementPage);
            refusal.isNotEmpty())
            return reply(refusal);

    if (option == exportEditedMix && neuralEngine.isTakeLoaded())
        return exportTakeMix(destination, std::move(completion));
    // The original downloads of options 7 and 8 exist only for a cloud take.
    if ((option == exportOriginalWavMp3 || option == exportOriginalStemsMidi) && cloudJob.isNotEmpty())
        return exportDownloads(destination, option, std::move(completion));
    // Option 9 renders the composed beat while no generated take is loaded.
    if (option == exportEditedMix)
        option = exportComposedBeat;
    // Options 7 and 8 also end here when no cloud take is loaded, as their branch above was not
    // entered.
    if (option != exportComposedBeat)
        return reply(chooseExportOption);
    if (!accountManager.isSignedIn())
        return reply("Please sign in before exporting.");
    if (isRecording())
        return reply("Stop recording before exporting.");
    // A refused second export leaves the first one's claim in place.
    if (exportRunning.exchange(true))
        return reply("An export is already running.");

    juce::String error;
    auto snapshot = makeSongExportSnapshot(error);
    if (snapshot == nullptr)
    {
        // No job was queued that would clear the claim, so it is cleared here; otherwise later
        // exports would be refused as already running.
        exportRunning.store(false);
        return reply(error);
    }
    std::shared_ptr<const SongExportSnapshot> shared = std::move(snapshot);
    queueExportJob([shared, destination] { return renderSongExport(shared, destination, song_export::wav, true); },
                   std::move(completion));
}

void ZarvikTrelmProcessor::exportTakeMix(const juce::File& destination, ExportCompletion completion)
{
    auto reply = [&completion](const juce::String& message) {
        if (completion)
            completion(message);
    };
    if (isRecording())
        return reply("Stop recording before exporting.");
    // The engine's thread may still be preparing or recovering the tracks that are about to be
    // copied.
    if (neuralEngine.isThreadRunning())
        return reply("Wait for track preparation or recovery to finish before exporting edits.");
    if (exportRunning.exchange(true))
        return reply("An export is already running.");

    juce::String error;
    // An empty function means failure, with the reason left in error.
    auto job = makeTakeMixExport(destination, error);
    if (job == nullptr)
    {
        exportRunning.store(false);
        return reply(error);
    }
    queueExportJob(std::move(job), std::move(completion));
}

std::function<juce::String()> ZarvikTrelmProcessor::makeTakeMixExport(const juce::File& destination,
                                                                      juce::String& error)
{
    // All of this is copied on the calling thread, so edits made during the render do not reach
    // the file. Shared pointers keep the job copyable, as std::function demands, without copying
    // the data again.
    auto mixer = std::make_shared<TakeMixer>(neuralEngine.copyTakeMixer());
    const auto takeAudio = neuralEngine.getTakeAudioFile();
    auto tag = std::make_shared<ProducerTag>(neuralEngine.copyProducerTag());
    SoloFlags soloCopy;
    {
        const juce::ScopedLock lock(mainLock);
        soloCopy = solo;
    }
    auto vocals = std::make_shared<std::vector<ExportVocalTake>>(vocalBank.collectTakesForExport(soloCopy));
    const double tempo = getTempo();
    const float gain = readParameterOr("gain", 1.0f);
    // Prepared at the take's own sample rate, which need not be the host's. Without a rack no job
    // is returned, so the export stops before any file is written.
    std::shared_ptr<PluginFxRack> rack = effectRack.snapshot(mixer->sampleRate, takeExportBlockSize, error);
    if (rack == nullptr)
        return {};
    return [mixer, takeAudio, tag, vocals, tempo, gain, rack, destination] {
        return mixTakeToWav(*mixer, takeAudio, destination, *vocals, *tag, tempo, gain, rack.get());
    };
}

// The cloud service's own files of the loaded take, copied as they are.
void ZarvikTrelmProcessor::exportDownloads(const juce::File& destination, int option, ExportCompletion completion)
{
    auto reply = [&completion](const juce::String& message) {
        if (completion)
            completion(message);
    };
    const auto takeAudio = neuralEngine.getTakeAudioFile();
    const bool hasTakeFolder = takeAudio.isNotEmpty() && juce::File::isAbsolutePath(takeAudio);
    // The tracks lie beside the take's audio: "/takes/7/mix.wav" leads to "/takes/7/cloud-tracks".
    // The path is tested first because juce::File expects an absolute one.
    const auto tracks = hasTakeFolder ? juce::File(takeAudio).getSiblingFile("cloud-tracks") : juce::File();

    juce::Array<juce::File> files;
    if (option == exportOriginalWavMp3)
    {
        // An empty File is added on purpose when there is no take folder, so that the check below
        // reports the download as incomplete instead of exporting fewer files.
        files.add(hasTakeFolder ? juce::File(takeAudio) : juce::File());
        files.add(hasTakeFolder ? tracks.getChildFile("AI Beat.mp3") : juce::File());
    }
    else if (tracks.isDirectory())
    {
        // Other file types are left out, and so are files marked as approximate, such as "Bass
        // (approximate).mid".
        for (const auto& file : sortedByLowerCasePath(tracks.findChildFiles(juce::File::findFiles, false, "*")))
            if ((file.hasFileExtension("wav") || file.hasFileExtension("mid"))
                && !file.getFileName().contains(" (approximate)"))
                files.add(file);
    }

    bool hasMidi = false, hasWav = false;
    for (const auto& file : files)
    {
        hasMidi = hasMidi || file.hasFileExtension("mid");
        hasWav = hasWav || file.hasFileExtension("wav");
        // One bad file refuses the whole export. getSize is 0 for a missing file as well, so
        // missing and empty downloads are both caught.
        if (file == juce::File() || file.isDirectory() || file.getSize() == 0)
            return reply("Downloads are incomplete. Press RECOVER and export again; no charge.");
    }
    // Stems need at least one file of each kind: eight WAV files without a MIDI file are still
    // refused.
    if (files.isEmpty() || (option == exportOriginalStemsMidi && !(hasMidi && hasWav)))
        return reply("Stems/MIDI are not downloaded. Press RECOVER; no charge.");
    if (destination.getFullPathName().isNotEmpty() && destination.exists())
        return reply("Choose a new export folder.");
    // Claimed after the last check that can refuse, so no return above has a claim to give back.
    if (exportRunning.exchange(true))
        return reply("An export is already running.");
    queueExportJob([files, destination] { return copyExportDownloads(files, destination); }, std::move(completion));
}

std::shared_ptr<SongExportSnapshot> ZarvikTrelmProcessor::makeSongExportSnapshot(juce::String& error)
{
    auto snapshot = std::make_shared<SongExportSnapshot>();
    // The rack is copied first because it can fail, which then costs no copy of the beat or
    // samples. It is prepared for the export's fixed rate, not the host's.
    snapshot->effectRack = effectRack.snapshot(song_export::sampleRate, rackCopyBlockSize, error);
    if (snapshot->effectRack == nullptr)
        return nullptr;

    snapshot->beat = getBeat();
    // The current tempo replaces the one stored in the beat, and the master chain below takes it
    // from here too.
    snapshot->beat.bpm = getTempo();
    snapshot->sampleBank = snapshotSampleBank(sampleBank);
    SoloFlags soloCopy;
    {
        const juce::ScopedLock lock(mainLock);
        soloCopy = solo;
    }
    snapshot->vocalTakes = vocalBank.collectTakesForExport(soloCopy);
    // The export gets a chain of its own, so rendering does not disturb the filters and tails of
    // the live one.
    snapshot->masterFx = std::make_shared<MixFx>();
    snapshot->masterFx->prepare(song_export::sampleRate, song_export::blockSize);
    snapshot->hatMix = readParameterOr("hatMix", 0.7f);
    snapshot->gain = readParameterOr("gain", 1.0f);
    snapshot->masterFx->setEnabled(isOn(readParameterOr("fxOn", 1.0f)));
    // Has to run before masterEq is copied below, so that the copy reflects the parameters.
    initMasterEqFromParameters();
    {
        const juce::ScopedLock lock(mainLock);
        // Read under a single lock, so that part effects, stem settings, gains, mutes and EQ all
        // come from the same moment.
        snapshot->partMixFx = partFx->saveState();
        for (int t = 0; t < numTracks; ++t)
        {
            snapshot->stemFx[(size_t) t] = stemFx.getParams(trackIdFromIndex(t));
            snapshot->trackGains[(size_t) t] = exportTrackGain(trackGainDb[(size_t) t]);
        }
        snapshot->trackMuted = trackMute;
        snapshot->partMuted = partMute;
        // Solo is turned into mutes on the snapshot's copies, leaving the live mutes alone. The
        // solo flags are then cleared so that the renderer does not apply them a second time.
        applySoloToMutes(solo, snapshot->trackMuted, snapshot->partMuted);
        snapshot->trackSoloed = {};
        snapshot->masterFx->setEqState(masterEq);
    }
    applyMasterChainSettings(*snapshot->masterFx, snapshot->beat.bpm);
    return snapshot;
}

// The master chain as the parameters set it, in the order the live chain takes them.
void ZarvikTrelmProcessor::applyMasterChainSettings(MixFx& chain, int tempo) const
{
    auto read = [this](const char* id, float fallback) { return readParameterOr(id, fallback); };
    // These arguments are told apart by position only: threshold, ratio, attack, release, makeup,
    // knee, mix, bypass. Two swapped values would still compile.
    chain.setCompressor(read("fxCompThresh", -13.2f), read("fxCompRatio", 3.8f), read("fxCompAttack", 8.0f),
                        read("fxCompRelease", 152.0f), read("fxCompMakeup", 1.6f), read("fxCompKnee", 6.0f),
                        read("fxCompMix", 1.0f), isOn(read("fxCompBypass", 0.0f)));

    DelayParams delay;
    delay.timeMs = read("fxDelayTime", 375.0f);
    delay.feedback = read("fxDelayFeedback", 0.26f);
    delay.mix = read("fxDelayMix", 0.05f);
    delay.sync = isOn(read("fxDelaySync", 0.0f));
    // The highest index belongs to this list alone: delay divisions run from 0 to 13, reverb
    // divisions from 0 to 11. Adding a choice means raising its limit here, or the new one is
    // clamped to the old last.
    delay.division = choiceIndex(read("fxDelayDivision", 3.0f), 13);
    delay.width = read("fxDelayWidth", 1.0f);
    delay.pingPong = isOn(read("fxDelayPingPong", 0.0f));
    delay.lowCutHz = read("fxDelayLowCut", 0.0f);
    delay.highCutHz = read("fxDelayHighCut", 20000.0f);
    delay.outputDb = read("fxDelayOutput", 0.0f);
    delay.bypass = isOn(read("fxDelayBypass", 0.0f));
    chain.setDelay(delay);
    chain.setTempo((float) tempo);

    ReverbParams reverb;
    // Clamped before the cast, so the enum never receives a number outside 0 to 5; a stored 7
    // becomes 5.
    reverb.type = (ReverbType) choiceIndex(read("fxReverbType", 0.0f), 5);
    reverb.preDelayMs = read("fxReverbPreDelay", 12.0f);
    reverb.sync = isOn(read("fxReverbSync", 0.0f));
    reverb.division = choiceIndex(read("fxReverbDivision", 1.0f), 11);
    reverb.decaySec = read("fxReverbDecay", 1.6f);
    reverb.size = read("fxReverbRoom", 0.45f);
    reverb.damping = read("fxReverbDamp", 0.45f);
    reverb.lowCutHz = read("fxReverbLowCut", 80.0f);
    reverb.highCutHz = read("fxReverbHighCut", 12000.0f);
    reverb.width = read("fxReverbWidth", 1.0f);
    reverb.early = read("fxReverbEarly", 0.55f);
    reverb.wet = read("fxReverbWet", 0.1f);
    reverb.outputDb = read("fxReverbOutput", 0.0f);
    reverb.bypass = isOn(read("fxReverbBypass", 0.0f));
    chain.setReverb(reverb);

    LimiterParams limiter;
    limiter.inputDb = read("fxLimitInput", 0.0f);
    limiter.ceilingDb = read("fxLimitCeiling", -1.0f);
    limiter.releaseMs = read("fxLimitRelease", 100.0f);
    limiter.lookaheadMs = read("fxLimitLookahead", 1.5f);
    limiter.stereoLink = read("fxLimitStereoLink", 1.0f);
    limiter.truePeak = isOn(read("fxLimitTruePeak", 1.0f));
    limiter.outputDb = read("fxLimitOutput", 0.0f);
    limiter.bypass = isOn(read("fxLimitBypass", 0.0f));
    limiter.autoRelease = isOn(read("fxLimitAutoRelease", 0.0f));
    chain.setLimiter(limiter);
}

void ZarvikTrelmProcessor::queueExportJob(std::function<juce::String()> job, ExportCompletion completion)
{
    pool.addJob([this, state = lookupState, job = std::move(job), completion = std::move(completion)] {
        juce::String message;
        // A failed render must still reach the completion: an exception is turned into the
        // message, so the claim on exportRunning is released after a failure too.
        try
        {
            message = job();
        }
        catch (const std::exception& e)
        {
            message = e.what();
        }
        juce::MessageManager::callAsync([this, state, completion, message] {
            exportJobCompletion(this, state, completion, message);
        });
    });
}

void ZarvikTrelmProcessor::exportJobCompletion(ZarvikTrelmProcessor* processor,
                                               const std::shared_ptr<LookupState>& state,
                                               const ExportCompletion& completion, const juce::String& message)
{
    // The processor pointer may already dangle here. The flag lives in the shared state, so it is
    // tested before the pointer is used, and after shutdown the completion is not called either.
    if (!state->alive.load())
        return;
    // Released before the completion runs, so the completion can start another export at once.
    processor->exportRunning.store(false);
    if (completion)
        completion(message);
}

juce::StringArray ZarvikTrelmProcessor::laneDragFiles(int track, bool asWav, int part)
{
    // Drag-out is for cloud takes whose export agreement is signed; a composed beat or a
    // local take is exported through the Export menu.
    if (takeCloudJob().isEmpty())
    {
        setStatusMessage("Use Export to review the agreement and download a tagged mix or audio stems.");
        return {};
    }
    return renderLaneFiles(track, asWav, part);
}

juce::StringArray ZarvikTrelmProcessor::renderLaneFiles(int track, bool asWav, int part)
{
    // Tested in this method as well as by its caller's cloud check, so each path into lane
    // rendering meets the agreement. A drag has no completion to answer, so the refusal is shown
    // as the status.
    if (const auto cloudJob = takeCloudJob(); cloudJob.isNotEmpty())
        if (const auto refusal = checkCloudExportAgreement(accountManager.apiBaseUrl(),
                                                           accountManager.authorizationHeader(), cloudJob,
                                                           openAgreementPage);
            refusal.isNotEmpty())
        {
            setStatusMessage(refusal);
            return {};
        }

    const auto beat = getBeat();
    // numTracks itself is allowed and stands for the full beat. A negative track becomes lane 0,
    // and anything above numTracks becomes the full beat.
    const int lane = juce::jlimit(0, numTracks, track);
    if (neuralEngine.isTakeLoaded())
        return renderTakeLaneFiles(lane, asWav, part, beat);

    auto& exporter = getExportRenderer();
    // This points at the live bank rather than a snapshot, as the queued export uses, so the file
    // is written within this call.
    exporter.renderer.sampleBank = &sampleBank;
    {
        const juce::ScopedLock lock(mainLock);
        exporter.partMixFx = partFx->saveState();
        for (int t = 0; t < numTracks; ++t)
            exporter.stemFx[(size_t) t] = stemFx.getParams(trackIdFromIndex(t));
        exporter.mixEffectsOn = true;
    }
    // Before a usable sample rate is known, 44100 is used. The full beat has no single part, so
    // its part is passed as -1.
    const auto file = asWav ? writeStemWav(exporter, beat, lane, sampleRate > 1.0 ? sampleRate : 44100.0,
                                           lane == numTracks ? -1 : part)
                            : writeMidiFile(exporter, beat, lane, part);
    return offeredFile(file);
}

// A loaded take drags out its own audio: the whole mix, a lane or one part as the mixer
// plays them, or the take file itself when it was never split; MIDI is the transcribed beat.
juce::StringArray ZarvikTrelmProcessor::renderTakeLaneFiles(int track, bool asWav, int part, const Beat& beat)
{
    if (!asWav)
    {
        // The file is named in the key the take was heard in, not the beat's default root.
        auto named = beat;
        const auto key = neuralEngine.getTakeInfo().getProperty("estimatedKey", {}).toString();
        // A negative root means the key text could not be read, and the beat's own key stays.
        // Otherwise only the local copy is changed, and a key that does not mention "minor" counts
        // as major.
        if (const int root = NeuralBeatEngine::keyRootIndex(key); root >= 0)
        {
            named.rootNote = root;
            named.isMinor = key.containsIgnoreCase("minor");
        }
        return offeredFile(writeMidiFile(getExportRenderer(), named, track, part));
    }

    const auto mixer = neuralEngine.copyTakeMixer();
    int partIndex = -1;
    if (track < numTracks)
    {
        for (size_t i = 0; i < mixer.parts.size() && partIndex < 0; ++i)
            if (mixer.parts[i].track == track && mixer.parts[i].part == part)
                partIndex = (int) i;
        const bool laneHasParts = std::any_of(mixer.parts.begin(), mixer.parts.end(),
                                              [track](const TakeMixerPart& p) { return p.track == track; });
        // Suppose the lane has parts 0 and 1. Asking for part 1 finds its index, part 5 returns
        // nothing, and part -1 goes on with partIndex at -1 to write the whole lane. A lane
        // without parts returns nothing in any case.
        if (partIndex < 0 && (part != -1 || !laneHasParts))
            return {};
    }

    const auto temp = juce::File::getSpecialLocation(juce::File::tempDirectory);
    // A take that was never split has no lanes to offer, so only the full beat works, as a copy of
    // the take file. The copy gets an unused name, so an earlier drag's file is not overwritten.
    if (mixer.takeAudio == nullptr)
    {
        if (track < numTracks)
            return {};
        const auto copy = temp.getNonexistentChildFile("ZARVIK tagged beat", ".wav");
        if (!juce::File(neuralEngine.getTakeAudioFile()).copyFileTo(copy))
        {
            copy.deleteFile();
            return {};
        }
        return offeredFile(copy);
    }

    const auto folder = temp.getChildFile("ZARVIK Stem Exports");
    if (!folder.createDirectory())
        return {};
    const auto laneName = track < numTracks ? trackName(trackIdFromIndex(track)) : juce::String("Full beat");
    // A part's name may hold characters a file name cannot, so "Kick/Snare" becomes "KickSnare".
    // If nothing but blanks is left, the lane's name is used.
    auto name = juce::File::createLegalFileName(partIndex >= 0 ? mixer.parts[(size_t) partIndex].name : laneName);
    if (name.trim().isEmpty())
        name = laneName;
    const auto file = folder.getNonexistentChildFile(name, ".wav");
    // A partIndex of -1 asks for the whole lane, or the full mix when track is numTracks. A failed
    // write is deleted so that no partial file stays behind.
    if (!mixer.writePartWav(file, partIndex, track))
    {
        file.deleteFile();
        return {};
    }
    return offeredFile(file);
}

juce::File ZarvikTrelmProcessor::exportVocalTakeWav(int lane)
{
    const auto folder =
        juce::File::getSpecialLocation(juce::File::userDocumentsDirectory).getChildFile("ZARVIK Trelm Exports");
    folder.createDirectory();
    // Lanes count from 0 but file names from 1, so lane 0 is written as "ZARVIK_vocal_1.wav". The
    // returned file is built from the path saveTake gives back, not from the one asked for.
    return juce::File(vocalBank.saveTake(lane, folder.getChildFile("ZARVIK_vocal_" + juce::String(lane + 1) + ".wav")));
}
