/*
 * Starts and runs two kinds of job on a saved take: recovering its stems and MIDI, and changing
 * its key or tempo. recover and adjustBeat check what the job needs, set the request file and the
 * mode flags, and start the thread. runRecovery and runAdjustment then do the work through a
 * renderer script or, for a cloud take, through the cloud client. Both starters refuse while the
 * thread runs, so they never change those fields under a running job.
 */
#include "generation/NeuralBeatEngine.h"

#include "generation/CloudGenerationClient.h"
#include "generation/TakeFiles.h"

#include "online/WebRequests.h"

// Recovery and key or tempo adjustment: jobs on an existing take. Neither touches the
// loaded take before its final completion, so every failure leaves it playing as it was.

namespace
{
const char* const keyNames[12] = { "C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B" };

// The transcription interpreter, when it names an existing file and the script is there.
juce::String transcriptionTool(const juce::File& rendererFolder, const char* script)
{
    const auto python = take_files::readJsonObject(rendererFolder.getChildFile("runtime.json"))
                            .getProperty("transcription_python", {})
                            .toString();
    const bool usable = python.isNotEmpty() && juce::File::isAbsolutePath(python) && juce::File(python).existsAsFile()
                     && rendererFolder.getChildFile(script).existsAsFile();
    return usable ? python : juce::String();
}

// Only a real string counts. A number, an object or a missing member reads as empty text, where
// toString alone would turn a number into text.
juce::String text(const juce::var& object, const char* key)
{
    const auto v = object.getProperty(key, {});
    return v.isString() ? v.toString() : juce::String();
}
} // namespace

juce::String NeuralBeatEngine::keyName(int index) { return index >= 0 && index < 12 ? keyNames[index] : ""; }

// Compares the part before the first space exactly, case included: "Eb minor" gives 3, while "D#"
// or "eb" gives -1.
int NeuralBeatEngine::keyRootIndex(const juce::String& keyText)
{
    const auto root = keyText.upToFirstOccurrenceOf(" ", false, false);
    for (int i = 0; i < 12; ++i)
        if (root == keyNames[i])
            return i;
    return -1;
}

// Folds a shift by whole octaves into -6..6, which keeps the resulting key: 8 becomes -4 and -11
// becomes 1, while 6 and -6 both stay.
int NeuralBeatEngine::foldSemitones(int semitones) noexcept
{
    while (semitones > 6)
        semitones -= 12;
    while (semitones < -6)
        semitones += 12;
    return semitones;
}

//==============================================================================
bool NeuralBeatEngine::recover(const juce::String& authorization)
{
    if (isThreadRunning())
        return false;

    const auto takes = rendererFolder.getChildFile("Takes");
    // Three sources are tried in order: the last request if a result lies beside it, the pending
    // cloud take, and then the loaded take.
    juce::File chosen;
    if (requestFile != juce::File() && requestFile.getSiblingFile("result.json").existsAsFile())
        chosen = requestFile;
    if (chosen == juce::File())
    {
        // The path comes from a plain text file, so it counts only when it is absolute, lies
        // inside Takes and leads to a folder with a result. Trimming removes a line end that would
        // spoil the path.
        const auto pending = rendererFolder.getChildFile("pending-cloud-take.txt").loadFileAsString().trim();
        if (juce::File::isAbsolutePath(pending) && juce::File(pending).isAChildOf(takes)
            && juce::File(pending).getChildFile("result.json").existsAsFile())
            chosen = juce::File(pending).getChildFile("request.json");
    }
    if (chosen == juce::File())
    {
        if (!isTakeLoaded())
        {
            setStatusText("Open a saved generated beat before recovery.");
            return false;
        }
        chosen = juce::File(getTakeAudioFile()).getSiblingFile("request.json");
    }

    requestFile = chosen;
    authorizationHeader = authorization;
    // Drops a mix held by an earlier adjustment, so that it does not carry over into this job.
    heldInstrumentMix = juce::var();
    loadSavedRequest = false;
    adjustRequest = false;
    recoveryRequest = true;
    setStatusText(juce::String::fromUTF8("Recovering stems / MIDI for this beat \xe2\x80\x94 no new generation..."));
    startThread();
    return true;
}

// The client is built from the address stored with the take, not from the configured one, so the
// caller must have compared the two first, as runRecovery does.
bool NeuralBeatEngine::recoverFromCloud(const juce::File& takeFolder)
{
    const auto url = take_files::readJsonObject(takeFolder.getChildFile("result.json")).getProperty("cloud_url", {});
    return makeCloudClient(url.toString())->recover(takeFolder);
}

void NeuralBeatEngine::runRecovery()
{
    const auto takeFolder = requestFile.getParentDirectory();
    const auto firstResult = take_files::readJsonObject(takeFolder.getChildFile("result.json"));

    // A job name in the result marks a take made by the cloud service; without one, the local
    // transcription script does the work.
    if (text(firstResult, "cloud_job").isNotEmpty())
    {
        // The account's token goes only to the service this take was made with, and only
        // when that is the configured one over a secure (or loopback) address.
        const auto url = text(firstResult, "cloud_url");
        if (url != generationBaseUrl() || !isSecureOrLoopbackUrl(url))
            return setStatusText("Recovery cloud service does not match this app configuration.");
        if (!recoverFromCloud(takeFolder))
            return setStatusText("Recovery incomplete. Original beat retained; use RECOVER to retry.");
    }
    else
    {
        const auto python = transcriptionTool(rendererFolder, "transcribe.py");
        if (python.isEmpty())
            return setStatusText("Track recovery requires the local transcription runtime for this saved beat.");
        // Lives to the end of this branch, so the lock covers the whole script run and is free
        // again before finishTake.
        RenderLock renderLock(limits.renderLockName);
        if (!renderLock.tryEnter())
            return setStatusText("Another render is running; retry recovery when it finishes.");
        const auto outcome = runScript(makeScriptCommand(python, rendererFolder.getChildFile("transcribe.py"), requestFile),
                                       limits.transcribeMs, [] {});
        if (!outcome.started)
            return setStatusText("Could not start track recovery.");
        // A stopped child's files are never read: it may have been killed half way.
        if (outcome.cancelled || outcome.timedOut)
            return setStatusText("Recovery stopped. Original beat retained.");
        if (outcome.exitCode != 0)
            return setStatusText("Recovery failed. Original beat retained; use RECOVER to retry.");
    }

    // A good exit is not enough: the transcription record must itself report success. A missing or
    // broken file reads as an empty object and so ends here as well.
    const auto transcription = take_files::readJsonObject(takeFolder.getChildFile("transcription.json"));
    if (!(bool) transcription.getProperty("success", false))
        return setStatusText("Recovery incomplete. Original beat retained.");
    // Read again, because the recovery may have changed the file since the first read.
    const auto result = take_files::readJsonObject(takeFolder.getChildFile("result.json"));
    const auto loadedAudio = getTakeAudioFile();
    // The recovered take need not be the loaded one, since the request may come from the pending
    // file. finishTake is told which case holds.
    const bool isLoaded = isTakeLoaded() && juce::File::isAbsolutePath(loadedAudio)
                       && juce::File(loadedAudio).getParentDirectory() == takeFolder;
    finishTake(takeFolder, result, transcription, isLoaded);
}

//==============================================================================
bool NeuralBeatEngine::adjustBeat(int bpm, int keyIndex)
{
    // A negative keyIndex is allowed and means that the key stays as it is.
    if (isThreadRunning() || !isTakeLoaded() || keyIndex > 11)
        return false;

    const auto info = getTakeInfo();
    const auto currentFolder = juce::File(getTakeAudioFile()).getParentDirectory();
    const auto render = info.getProperty("render", {});

    const auto python = transcriptionTool(rendererFolder, "adjust_audio.py");
    if (python.isEmpty())
    {
        setStatusText("Audio adjustment tools are unavailable.");
        return false;
    }

    // The key comes from an earlier adjustment, else from the estimate, else from what was
    // requested. The basis goes with it, so the new take records whether its key rests on an
    // estimate or on a target.
    auto keyText = text(render, "edit_key");
    if (keyText.isEmpty())
        keyText = text(info, "estimatedKey");
    auto basis = text(render, "edit_key_basis");
    if (basis.isEmpty())
        basis = "estimated";
    if (keyText.isEmpty())
    {
        keyText = text(render, "requested_key");
        basis = "target";
    }
    const int detected = keyRootIndex(keyText);

    // Asking for the present tempo and key starts no job and sets no status text. A take without a
    // stored tempo counts as 120.
    const int currentTempo = (int) info.getProperty("transcription", {}).getProperty("bpm", 120);
    if (currentTempo == bpm && (keyIndex < 0 || keyIndex == detected))
        return false;

    int semitones = (int) render.getProperty("edit_semitones", 0);
    if (keyIndex >= 0)
    {
        if (detected < 0)
        {
            setStatusText("Key could not be detected; tempo can still be adjusted.");
            return false;
        }
        // The shift counts from the origin take, so the earlier shift is added. A take moved from
        // C up 5 to F and now asked for Bb gives 5 + 10 - 5 = 10, folded to -2.
        semitones = foldSemitones(semitones + keyIndex - detected);
        // Only the root changes. A key text that does not say minor is written as major.
        keyText = keyName(keyIndex) + (keyText.containsIgnoreCase("minor") ? " minor" : " major");
    }

    const auto newFolder = take_files::createTakeFolder(rendererFolder);
    if (newFolder == juce::File())
        return false;

    // An already adjusted take passes on its own origin, so a chain of adjustments keeps naming
    // the take from which the summed semitones count.
    auto origin = text(render, "edit_origin");
    if (origin.isEmpty())
        origin = currentFolder.getFullPathName();
    const auto exportName = currentFolder.getChildFile("Export Name.txt");
    juce::var job(new juce::DynamicObject());
    auto* fields = job.getDynamicObject();
    fields->setProperty("origin", origin);
    // The job holds a tempo of 60..200, so a request for 250 is written as 200.
    fields->setProperty("bpm", juce::jlimit(60, 200, bpm));
    fields->setProperty("semitones", semitones);
    fields->setProperty("key", keyText);
    fields->setProperty("key_basis", basis);
    fields->setProperty("export_name", exportName.existsAsFile() ? exportName.loadFileAsString() : juce::String());
    const auto jobFile = newFolder.getChildFile("edit-job.json");
    if (!take_files::writeJsonFile(jobFile, job))
        return false;

    // The request, the flags and the playback change only once the job file is written, so every
    // earlier return leaves them as they were.
    requestFile = jobFile;
    heldInstrumentMix = saveInstrumentMix();
    interpreterPath = python;
    stopTakePlayback();
    // All three flags are set each time, because the previous job left its own values in them.
    recoveryRequest = false;
    loadSavedRequest = true;
    adjustRequest = true;
    setStatusText("Adjusting beat: 0% complete");
    startThread();
    return true;
}

// Runs the script on the job file and shows its status messages meanwhile. True means that the
// script succeeded and requestFile now names the new take's request.
bool NeuralBeatEngine::runAdjustment(const juce::File& takeFolder)
{
    const auto outcome = runScript(
        makeScriptCommand(interpreterPath, rendererFolder.getChildFile("adjust_audio.py"), requestFile), limits.adjustMs,
        [&] {
            const auto message = take_files::readJsonObject(takeFolder.getChildFile("status.json"))
                                     .getProperty("message", {})
                                     .toString();
            // A status file that is missing or unreadable at this moment gives no message, and the
            // last text then stays on show.
            if (message.isNotEmpty())
                setStatusText(message);
        });
    if (!outcome.started)
    {
        setStatusText("Could not start audio adjustment.");
        return false;
    }
    // Tested before the exit code, so that a stopped run is reported as cancelled and not as
    // failed.
    if (outcome.cancelled || outcome.timedOut)
    {
        setStatusText("Adjustment cancelled; original beat retained.");
        return false;
    }
    if (outcome.exitCode != 0)
    {
        const auto error = take_files::readJsonObject(takeFolder.getChildFile("edit-error.json")).getProperty("error", {});
        setStatusText("Adjustment failed; original retained. "
                      + (error.isVoid() ? juce::String("See adjustment log") : error.toString()));
        return false;
    }
    // Replaces the job file as the current request. A later recover may hand this path to the
    // transcription script, which must get the take's request and not the adjustment job.
    requestFile = takeFolder.getChildFile("request.json");
    return true;
}
