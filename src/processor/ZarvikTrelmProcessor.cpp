#include "processor/ZarvikTrelmProcessor.h"

#include "composition/AiAssist.h"
#include "sound/InstrumentLibrary.h"
#include "style/GenreFolders.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace
{
// The parameters whose changes the processor follows: the tempo and the effect macros with
// the detail parameters that move them.
constexpr const char* listenedParameters[] = {
    "bpm",          "fxEqLow",      "fxEqMid",       "fxEqHigh",     "fxComp",       "fxDelay",
    "fxReverb",     "fxLimit",      "fxEqLowGain",   "fxEqMidGain",  "fxEqHighGain", "fxCompThresh",
    "fxCompRatio",  "fxCompMakeup", "fxDelayMix",    "fxReverbWet",  "fxLimitThresh", "fxLimitInput",
};

constexpr int learningTimerPeriodMs = 60000;
constexpr int parameterPumpPeriodMs = 15;
constexpr int poolDrainTimeoutMs = 8000;

bool environmentSwitchIsOn(const char* name)
{
    const auto text = juce::SystemStats::getEnvironmentVariable(name, {});
    return text.isNotEmpty() && juce::String("1tTyY").containsChar(text[0]);
}
} // namespace

ZarvikTrelmProcessor::BusesProperties ZarvikTrelmProcessor::makeBuses()
{
    return BusesProperties()
        .withInput("Input", juce::AudioChannelSet::stereo(), false)
        .withOutput("Output", juce::AudioChannelSet::stereo(), true);
}

ZarvikTrelmProcessor::ZarvikTrelmProcessor()
    : juce::AudioProcessor(makeBuses()),
      parameters(*this, nullptr, "PARAMS", createParameterLayout()),
      rawParameters(CallbackParameters::from(parameters)),
      partFx(makePartMixFxBank())
{
    if (tasteStore.samples > 0)
    {
        genre = tasteStore.topGenre(genre);
        emotion = tasteStore.topEmotion(emotion);
    }

    // A saved state or project loads only effects that the user's own effect scan found;
    // the catalog is read when a slot asks, so a scan made since start-up counts.
    effectRack.setKnownEffects([](const juce::PluginDescription& saved) {
        return PluginFxRack::knownEffectsFrom(readInstrumentCatalog(effectLibraryFolder()))(saved);
    });

    // The genre folders hold kit roots, so they exist before the first beat takes its kit.
    ensureAllGenreFolders(genreFolderLock());
    composeDefaultBeat();

    if (auto* bpm = parameters.getParameter("bpm"))
        if (juce::roundToInt(parameterValueOr("bpm", 0.0f)) != currentBeat.bpm)
            bpm->setValueNotifyingHost(bpm->convertTo0to1((float) currentBeat.bpm));

    {
        const juce::ScopedLock lock(mainLock);
        statusText = buildStatusLine();
    }
    publishCurrentBeat();

    addParameterListeners();
    parameterPump.startTimer(parameterPumpPeriodMs);
    startTimer(learningTimerPeriodMs);
    // The timer's work once at once, then the ad feed, forced.
    startLearningScan();
    ensureAdsSync(true);
    accountManager.onSessionChanged = [this] {
        if (onAccountChanged)
            onAccountChanged();
    };
}

// The first beat a producer hears: composed synchronously with seed 1 from the learned (or
// default) genre and mood, passed through the post-compose road and arranged into a song.
void ZarvikTrelmProcessor::composeDefaultBeat()
{
    constexpr int defaultSeed = 1;
    const auto taste = tasteStore.toTaste();
    const ChartClimate climate;
    const auto plan = AiAssist::planLocally(genre, emotion, reference, climate, (uint32_t) defaultSeed, taste);

    Beat beat;
    BeatComposer::compose(beat, genre, emotion, reference, defaultSeed, climate, plan, taste);
    runPostComposePasses(beat, genre, emotion, reference, plan, false);

    const juce::ScopedLock lock(mainLock);
    currentBeat = std::move(beat);
    beatReady = true;
}

ZarvikTrelmProcessor::~ZarvikTrelmProcessor()
{
    stopTimer();
    lookupState->alive.store(false);
    ++lookupState->generation;
    pool.removeAllJobs(true, poolDrainTimeoutMs);
    removeParameterListeners();
    parameterPump.stopTimer();
    parameterPump.cancelPendingUpdate();
    accountManager.onSessionChanged = nullptr;
}

void ZarvikTrelmProcessor::addParameterListeners()
{
    for (auto* id : listenedParameters)
        parameters.addParameterListener(id, this);
}

void ZarvikTrelmProcessor::removeParameterListeners()
{
    for (auto* id : listenedParameters)
        parameters.removeParameterListener(id, this);
}

void ZarvikTrelmProcessor::prepareToPlay(double rate, int maximumBlockSize)
{
    sampleRate = rate;
    effectRack.prepare(rate, maximumBlockSize);
    masterFx.prepare(rate, maximumBlockSize);
    partFx->prepare(rate, maximumBlockSize);
    stemFx.prepare(rate, maximumBlockSize);
    vocalBank.prepareInputBuffer(rate, maximumBlockSize);
    renderer.prepare(rate, maximumBlockSize);
    // Done here once, so the audio callback's own call never has to.
    initMasterEqFromParameters();
    preparedToPlay.store(true);
    assignKitSamplesFor(getBeat());
    positionBeats = 0.0;
    if (environmentSwitchIsOn("ZARVIK_DEV_BYPASS_MASTER_FX"))
        masterFx.setBypassMask(MixFx::allBits);
}

// The host has stopped processing: a running take ends here and nothing rings on into the
// next start.
void ZarvikTrelmProcessor::releaseResources()
{
    vocalBank.stopRecording();
    renderer.reset();
    lastBlockRendered = false;
    pendingRendererReset.store(false);
    masterFx.reset();
    stemFx.reset();
}

bool ZarvikTrelmProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    const auto in = layouts.getMainInputChannelSet();
    const bool outputOk = out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
    const bool inputOk = in.isDisabled() || in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo();
    return outputOk && inputOk;
}

void ZarvikTrelmProcessor::runPendingMasterResets() noexcept
{
    const int bits = pendingMasterResets.exchange(0);
    if ((bits & MixFx::delayBit) != 0)
        masterFx.resetDelay();
    if ((bits & MixFx::reverbBit) != 0)
        masterFx.resetReverb();
    if ((bits & MixFx::limiterBit) != 0)
        masterFx.resetLimiter();
}

// While a generated take is loaded the engine owns the play head; beats follow the tempo of
// the song made from the take.
double ZarvikTrelmProcessor::getPlayheadBeats() const noexcept
{
    if (neuralEngine.isTakeLoaded())
        return neuralEngine.getPlayheadSeconds() * snapshotTempo() / 60.0;
    return publishedPositionBeats.load();
}

void ZarvikTrelmProcessor::seekToBeat(double beats) noexcept
{
    if (neuralEngine.isTakeLoaded())
        return neuralEngine.setTakePosition((std::isnan(beats) ? 0.0 : beats) * 60.0 / snapshotTempo());
    pendingSeekBeats.store(std::isnan(beats) ? 0.0 : std::max(beats, 0.0));
}

double ZarvikTrelmProcessor::snapshotTempo() const noexcept
{
    const juce::SpinLock::ScopedLockType lock(snapshotLock);
    return publishedBeat != nullptr && publishedBeat->beat.bpm > 0 ? (double) publishedBeat->beat.bpm : 120.0;
}

std::shared_ptr<const Beat> ZarvikTrelmProcessor::getBeatSnapshot() const
{
    const auto played = getPlayedSnapshot();
    return played != nullptr ? std::shared_ptr<const Beat>(played, &played->beat) : nullptr;
}

std::shared_ptr<const ZarvikTrelmProcessor::PlayedBeat> ZarvikTrelmProcessor::getPlayedSnapshot() const
{
    const juce::SpinLock::ScopedLockType lock(snapshotLock);
    return publishedBeat;
}

void ZarvikTrelmProcessor::publishBeat(std::shared_ptr<const PlayedBeat> snapshot)
{
    // Room for the retired copy is made before the lock, so the swap never allocates.
    retiredBeats.reserve(retiredBeats.size() + 1);
    {
        const juce::SpinLock::ScopedLockType lock(snapshotLock);
        std::swap(publishedBeat, snapshot);
        if (snapshot != nullptr)
            retiredBeats.push_back(std::move(snapshot));
    }
    releaseRetiredBeats();
}

void ZarvikTrelmProcessor::publishCurrentBeat() { publishBeat(std::make_shared<const PlayedBeat>(getBeat())); }

void ZarvikTrelmProcessor::releaseRetiredBeats()
{
    std::vector<std::shared_ptr<const PlayedBeat>> unused;
    unused.reserve(retiredBeats.size());
    {
        const juce::SpinLock::ScopedLockType lock(snapshotLock);
        // A copy only this list holds can no longer reach the audio thread: it is not
        // published, so nobody can take it again.
        auto held = std::partition(retiredBeats.begin(), retiredBeats.end(),
                                   [](const auto& beat) { return beat.use_count() > 1; });
        std::move(held, retiredBeats.end(), std::back_inserter(unused));
        retiredBeats.erase(held, retiredBeats.end());
    }
}

void ZarvikTrelmProcessor::installBeat(Beat beat, bool soundOnly)
{
    auto snapshot = std::make_shared<const PlayedBeat>(beat);
    {
        const juce::ScopedLock lock(mainLock);
        currentBeat = std::move(beat);
        beatReady = true;
        if (!soundOnly)
            statusText = buildStatusLine();
    }
    publishBeat(std::move(snapshot));
}

juce::String ZarvikTrelmProcessor::getLyrics() const
{
    const juce::ScopedLock lock(mainLock);
    return lyrics;
}

void ZarvikTrelmProcessor::setLyrics(const juce::String& text, bool storeInHistory)
{
    const juce::ScopedLock lock(mainLock);
    lyrics = text;
    if (storeInHistory && !neuralEngine.isTakeLoaded())
        if (auto* entry = history.current())
            entry->lyrics = text;
}

bool ZarvikTrelmProcessor::isBeatReady() const
{
    const juce::ScopedLock lock(mainLock);
    return beatReady;
}

void ZarvikTrelmProcessor::setProjectName(const juce::String& name)
{
    const juce::ScopedLock lock(mainLock);
    projectName = name;
    statusText = buildStatusLine();
}

juce::String ZarvikTrelmProcessor::getListenTakeId() { return listenAbState().takeId; }
int ZarvikTrelmProcessor::getLockedSeed() { return listenAbState().seed; }
bool ZarvikTrelmProcessor::isListenLocked() { return listenAbState().locked && listenAbState().seed != 0; }
bool ZarvikTrelmProcessor::isPhaseAEnabled() { return composerSwitches().phaseAEnabled; }

void ZarvikTrelmProcessor::setPhaseAEnabled(bool enabled)
{
    composerSwitches().phaseAEnabled = enabled;
    composerSwitches().traceEnabled = true;
}

bool ZarvikTrelmProcessor::isPerfEngineSelected()
{
    const int mode = composerSwitches().engineMode;
    return mode == 2 || mode == 3;
}

int ZarvikTrelmProcessor::selectEngine(int choice)
{
    auto& s = composerSwitches();
    s.engineMode = choice + 1;
    if (choice == 1)
    {
        s.variantB = true;
        s.traceEnabled = true;
    }
    else if (choice == 0)
    {
        s.variantB = false;
    }
    return s.engineMode;
}

void ZarvikTrelmProcessor::disableLineEngine() { composerSwitches().lineEngineEnabled = false; }

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new ZarvikTrelmProcessor(); }
