/*
 * Runs generation jobs on the engine's worker thread. generate() checks its input, writes the
 * request into a new take folder and starts the thread; run() then picks recovery, cloud or local
 * work from fields filled before startThread. The cloud path uses a blocking client, the local
 * path child scripts that leave JSON files in the take folder. A freshly generated take goes
 * through finishTake twice, first as playable audio and then with its editable tracks, while a
 * saved take is loaded in one pass.
 */
#include "generation/NeuralBeatEngine.h"

#include "core/ProcessRunner.h"
#include "generation/CloudGenerationClient.h"
#include "generation/RenderProgress.h"
#include "generation/TakeFiles.h"

#include "online/WebRequests.h"

#include <mutex>
#include <random>

namespace
{
double nowSeconds() { return juce::Time::getMillisecondCounterHiRes() / 1000.0; }

juce::String statusMessage(const juce::File& takeFolder)
{
    return take_files::readJsonObject(takeFolder.getChildFile("status.json")).getProperty("message", {}).toString();
}

bool namesExistingFile(const juce::String& path)
{
    // The absolute-path test comes before the File is built, because juce::File expects an
    // absolute path and would otherwise depend on the working directory.
    return path.isNotEmpty() && juce::File::isAbsolutePath(path) && juce::File(path).existsAsFile();
}

int drawRequestSeed()
{
    // The generator is shared by all callers and drawing changes its state, so each draw holds the
    // mutex. The seed is 0 to 2147483646, which fits a signed 32-bit integer.
    static std::mutex mutex;
    static std::mt19937 generator { std::random_device {}() };
    const std::lock_guard<std::mutex> guard(mutex);
    return std::uniform_int_distribution<int>(0, 2147483646)(generator);
}
} // namespace

bool NeuralBeatEngine::generate(const juce::String& family, const juce::String& direction, int durationSeconds,
                                bool planner, const juce::String& key, const juce::String& authorization)
{
    // A running job reads the fields set below, so nothing is touched until the thread has ended.
    if (isThreadRunning())
        return false;

    const auto runtime = take_files::readJsonObject(rendererFolder.getChildFile("runtime.json"));
    const auto python = runtime.getProperty("python", {}).toString();
    generationBase = generationBaseUrl();
    authorizationHeader = authorization;

    // A non-empty base URL alone selects the cloud; the local Python and render.py are then not
    // required.
    const bool cloud = generationBase.isNotEmpty();
    if (cloud && (!isSecureOrLoopbackUrl(generationBase) || authorizationHeader.isEmpty()))
    {
        setStatusText("Cloud generation needs HTTPS and account sign-in.");
        return false;
    }
    if (!cloud && (!namesExistingFile(python) || !rendererFolder.getChildFile("render.py").existsAsFile()))
    {
        setStatusText("Local renderer is not installed on this computer.");
        return false;
    }

    const auto takeFolder = take_files::createTakeFolder(rendererFolder);
    if (takeFolder == juce::File())
    {
        setStatusText("Cannot create render folder.");
        return false;
    }

    juce::var request(new juce::DynamicObject());
    auto* fields = request.getDynamicObject();
    fields->setProperty("family", family);
    fields->setProperty("direction", direction);
    fields->setProperty("duration", durationSeconds);
    fields->setProperty("planner", planner);
    fields->setProperty("seed", drawRequestSeed());
    if (key.isNotEmpty())
        fields->setProperty("key", key);

    // An empty File means that no reference is set for this family. A set reference stops a cloud
    // job instead of being silently ignored, and a local job when the file has since gone.
    const auto reference = getReferenceAudio(family);
    if (reference != juce::File())
    {
        if (cloud)
        {
            setStatusText("Cloud audio-reference upload is not available yet. Clear Learn Audio to use text generation.");
            return false;
        }
        if (!reference.existsAsFile())
        {
            setStatusText("Reference audio is missing. Choose or clear it in Learn Audio.");
            return false;
        }
        fields->setProperty("reference_audio", reference.getFullPathName());
    }

    requestFile = takeFolder.getChildFile("request.json");
    if (!take_files::writeJsonFile(requestFile, request))
        return false;
    if (cloud)
        take_files::writeTextFile(rendererFolder.getChildFile("pending-cloud-take.txt"), takeFolder.getFullPathName());

    // The flags choose the branch in run(), so leftovers from an earlier load, adjustment or
    // recovery must be cleared before the thread starts. A void held mix makes finishTake look for
    // the take's own instrument-mix.json.
    loadSavedRequest = false;
    adjustRequest = false;
    recoveryRequest = false;
    heldInstrumentMix = juce::var();
    interpreterPath = python;
    setStatusText("~0% complete | ETA calculating...");
    startThread();
    return true;
}

void NeuralBeatEngine::run()
{
    // Recovery is tested first, and its flag is dropped before the work so that the next start
    // does not repeat it.
    if (recoveryRequest)
    {
        recoveryRequest = false;
        runRecovery();
        authorizationHeader.clear();
        return;
    }
    // Saved takes and adjustments go to runLocal even when a cloud base URL is still set from an
    // earlier job. The authorization is cleared as soon as a cloud job returns, so it lasts for
    // one job.
    if (!loadSavedRequest && !adjustRequest && generationBase.isNotEmpty())
    {
        runCloud();
        authorizationHeader.clear();
        return;
    }
    runLocal();
}

std::unique_ptr<CloudGenerationClient> NeuralBeatEngine::makeCloudClient(const juce::String& baseUrl)
{
    // Both callbacks capture this and are called on the worker thread while the client blocks. The
    // client is local to its job and so ends before the engine does.
    auto client = std::make_unique<CloudGenerationClient>(
        baseUrl, authorizationHeader, [this] { return threadShouldExit(); },
        [this](const juce::String& text) { setStatusText(text); });
    client->setPollIntervalMs(limits.cloudPollMs);
    return client;
}

void NeuralBeatEngine::runCloud()
{
    const auto takeFolder = requestFile.getParentDirectory();
    const auto startSeconds = nowSeconds();
    const auto client = makeCloudClient(generationBase);
    // The client has already put the reason into the status text, so a failure just ends the job.
    if (!client->start(take_files::readJsonObject(requestFile), takeFolder))
        return;

    const auto resultFile = takeFolder.getChildFile("result.json");
    auto result = take_files::readJsonObject(resultFile);
    // finishTake returns nothing; it raises the generation count only after publishing. An
    // unchanged count therefore means failure, with its message already set.
    const int before = getGenerationCount();
    finishTake(takeFolder, result, {}, false);
    if (getGenerationCount() == before)
        return;

    // The published take information stays as it was; the copy carries the time to playable audio.
    result = result.clone();
    // A var shares its object when copied, and takeInfo holds this result under "render". Without
    // the clone, this write would change an object that other threads may be reading.
    if (auto* fields = result.getDynamicObject())
        fields->setProperty("client_playable_seconds", nowSeconds() - startSeconds);
    take_files::writeJsonFile(resultFile, result);

    setStatusText("Audio ready - press Play | Preparing editable tracks...");
    // The audio is already playable here, so a failure to fetch tracks only extends the status
    // text and leaves the take loaded.
    if (client->fetchTracks(takeFolder))
        finishTake(takeFolder, result, take_files::readJsonObject(takeFolder.getChildFile("transcription.json")), true);
    else
        setStatusText(getStatusText() + " | Use RECOVER for this beat (no charge).");
}

// Starts a child and polls it until it exits, is cancelled or exceeds limitMs. onPoll runs on the
// worker thread once per round, so it should stay short. Callers must look at started, cancelled
// and timedOut before exitCode, which is filled only when the child ended by itself.
NeuralBeatEngine::ChildOutcome NeuralBeatEngine::runScript(const juce::StringArray& command, int limitMs,
                                                           const std::function<void()>& onPoll)
{
    ChildOutcome outcome;
    ProcessRunner child;
    // Nothing is read from the child: its output goes nowhere, so it can never block on it.
    if (!child.start(command))
        return outcome;
    outcome.started = true;
    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    while (child.isRunning())
    {
        outcome.cancelled = threadShouldExit();
        // Cancellation wins when both hold, so a user's stop is not reported as a timeout.
        outcome.timedOut = !outcome.cancelled && juce::Time::getMillisecondCounterHiRes() - startMs > limitMs;
        if (outcome.cancelled || outcome.timedOut)
        {
            child.kill(limits.killWaitMs);
            return outcome;
        }
        onPoll();
        // Thread::wait returns early on notify(), so a stop request need not wait out the full
        // interval.
        wait(limits.pollMs);
    }
    // A script killed by a signal failed: it reports as the shell does, 128 and the signal.
    outcome.exitCode = child.wasSignalled() ? 128 + child.getSignal() : child.getExitCode();
    return outcome;
}

void NeuralBeatEngine::runLocal()
{
    // The lock lives until this function returns, so it covers adjustment, rendering, track
    // separation and also the loading of a saved take.
    RenderLock renderLock(limits.renderLockName);
    if (!renderLock.tryEnter())
        return setStatusText("Another ZARVIK instance is rendering. Try again when it finishes.");

    const auto takeFolder = requestFile.getParentDirectory();
    const bool loadSaved = loadSavedRequest;
    if (adjustRequest && !runAdjustment(takeFolder))
        return;

    RenderProgress progress;
    ChildOutcome render;
    if (!loadSaved)
    {
        const auto request = take_files::readJsonObject(requestFile);
        // A request without these fields is estimated as 180 seconds with the planner on.
        progress.init(rendererFolder, (int) request.getProperty("duration", 180),
                      (bool) request.getProperty("planner", true), nowSeconds());
        setStatusText(progress.format(nowSeconds(), -1.0));

        render = runScript(makeScriptCommand(interpreterPath, rendererFolder.getChildFile("render.py"), requestFile),
                           limits.renderMs,
                           [&] { setStatusText(progress.update(statusMessage(takeFolder), takeFolder, nowSeconds())); });
        if (!render.started)
            return setStatusText("Could not start local renderer.");
        if (render.cancelled || threadShouldExit())
            return setStatusText("Cancelled");
        if (render.timedOut)
            return setStatusText("Render timed out. Try a shorter take.");
    }

    const auto result = take_files::readJsonObject(takeFolder.getChildFile("result.json"));
    // A fresh render needs both exit code 0 and "success" true in result.json. A saved take ran no
    // script, so only "success" counts; a missing one is read as false.
    if ((!loadSaved && render.exitCode != 0) || !(bool) result.getProperty("success", false))
    {
        const auto error = result.getProperty("error", {}).toString();
        return setStatusText("Render failed: "
                             + (result.hasProperty("error") ? error : "See render.log in " + takeFolder.getFullPathName()));
    }

    // Passed to finishTake as tracksOnly. It stays false for a saved take, whose single call must
    // also load the tag and reset the playhead.
    bool audioPublished = false;
    if (!loadSaved)
    {
        const int before = getGenerationCount();
        finishTake(takeFolder, result, {}, false);
        if (getGenerationCount() == before)
            return;
        audioPublished = true;
        setStatusText("Audio ready - press Play | Preparing editable tracks...");
    }

    const auto runtime = take_files::readJsonObject(rendererFolder.getChildFile("runtime.json"));
    const auto transcriptionPython = runtime.getProperty("transcription_python", {}).toString();
    const auto transcriptionFile = takeFolder.getChildFile("transcription.json");
    juce::var transcription;
    if (loadSaved)
        transcription = take_files::readJsonObject(transcriptionFile);
    else if (transcriptionPython.isNotEmpty() && rendererFolder.getChildFile("transcribe.py").existsAsFile())
    {
        setStatusText("Audio ready - press Play | Separating tracks...");
        const auto prepared = runScript(
            makeScriptCommand(transcriptionPython, rendererFolder.getChildFile("transcribe.py"), requestFile),
            limits.transcribeMs, [&] { setStatusText("Audio ready - press Play | " + statusMessage(takeFolder)); });
        if (prepared.cancelled)
            return setStatusText("Audio ready | Track preparation cancelled");
        // A child stopped at its time limit may have left a half-written transcription; only a
        // preparation that ended by itself with exit code 0 is read.
        if (prepared.started && !prepared.timedOut && prepared.exitCode == 0)
            transcription = take_files::readJsonObject(transcriptionFile);
    }

    // Last chance to stop before finishTake replaces the mixer.
    if (threadShouldExit())
        return setStatusText("Cancelled");
    // A void transcription is allowed: the take still loads, and the status then says that MIDI is
    // unavailable.
    finishTake(takeFolder, result, transcription, audioPublished);
}
