/*
 * Takes a genre, a mood and a reference song all the way to a playing beat. The local and the
 * online entry both build a RoadRequest in prepareRoad, give it a composition number and a seed,
 * and lock the listening record before a plan is made. composeAndApply then composes, settles the
 * tempo, runs the finishing passes, stores the beat under mainLock and publishes a snapshot of it.
 * An online plan arrives later and is used only if variationCounter still holds its request's
 * number.
 */
#include "processor/ZarvikTrelmProcessor.h"

#include "beat/BuiltinInstruments.h"
#include "beat/DrumGrooveImport.h"
#include "beat/GenreHarmony.h"
#include "beat/MelodyArticulation.h"
#include "beat/PhraseLibrary.h"
#include "beat/SongArrangement.h"
#include "beat/SoundPalette.h"
#include "composition/AiAssist.h"
#include "generation/AudioProfileClimate.h"
#include "generation/OnlinePlanner.h"
#include "core/ReferenceStyle.h"
#include "online/ChartStore.h"
#include "processor/TempoRule.h"
#include "core/TakeLogs.h"
#include "sound/DrumKitLibrary.h"
#include "style/GenreCatalogue.h"
#include "style/GenreFolders.h"

namespace
{
constexpr const char* statusSeparator = "  |  ";
}

juce::String ZarvikTrelmProcessor::referenceSuffix(const ReferenceSong& resolved, const juce::String& status)
{
    // An unverified or untitled reference gives empty text, so callers can append the result
    // without a test of their own.
    if (!resolved.verified || resolved.title.isEmpty())
        return {};
    juce::String suffix = status.isNotEmpty() ? statusSeparator : "";
    return suffix + "ref: " + resolved.displayText() + " (" + resolved.source + ")";
}

// Genre, mood and reference as the composer will see them, with the transport stopped and
// the climate, genre folder and kit index ready.
ZarvikTrelmProcessor::RoadRequest ZarvikTrelmProcessor::prepareRoad(const juce::String& genreText,
                                                                    const juce::String& emotionText,
                                                                    const juce::String& referenceText)
{
    RoadRequest request;
    request.genre = resolveReferenceGenre(genreText, referenceText);
    request.emotion = emotionText;
    tasteStore.fillBlanksFromTaste(request.genre, request.emotion);
    setPlaying(false);

    // Composition may not wait on the network: the reference is resolved from local data.
    request.resolved = resolveReferenceSong(referenceText, false);
    request.referenceText = referenceText;
    // The composer gets the resolved name when there is one. The typed text stays in
    // referenceText, which is what taste learning receives.
    request.composeReference = request.resolved.display.isNotEmpty() ? request.resolved.display : referenceText;

    genre = request.genre;
    emotion = request.emotion;
    reference = referenceText;

    // The sources are tried in rising order of weight. With studyCharts on, the chart climate is
    // taken and the learned one is not consulted; with it off, a valid learned climate is used, or
    // else the default one. A valid audio profile then replaces either.
    ChartClimate climate;
    if (studyCharts)
        climate = ChartStore::instance().climateForGenre(request.genre);
    else if (auto learned = loadLearnedClimate(request.genre); learned.valid)
        climate = learned;
    // What the user's own reference audio taught wins over the charts.
    if (auto fromAudio = climateFromAudioProfile(canonicalGenreId(request.genre)); fromAudio.valid)
        climate = fromAudio;
    request.climate = climate;

    ensureGenreFolder(genreFolderLock(), request.genre);
    DrumKitLibrary::instance().rescanIfRootsChanged();
    return request;
}

int ZarvikTrelmProcessor::drawFreshSeed(int composition) const
{
    // The counter separates two compositions within one millisecond; the clock and the
    // performance counter separate sessions.
    const auto ms = (uint32_t) juce::Time::currentTimeMillis();
    const auto ticks = (uint32_t) juce::Time::getHighResolutionTicks();
    // The arithmetic is unsigned so that it wraps without undefined behaviour, and the result may
    // be negative. With equal clock values, compositions 3 and 4 get seeds that differ in the
    // three lowest bits, as 3 ^ 4 is 7.
    return (int) ((uint32_t) composition ^ (ms << 7) ^ (ticks * 0x9E3779B9u));
}

void ZarvikTrelmProcessor::lockListenPrompt(const RoadRequest& request) const
{
    // This is a reference to shared state, so the writes below last beyond the call. The seed must
    // already be in the request, since it is copied here.
    auto& listen = listenAbState();
    const auto& r = request.resolved;
    listen.genre = request.genre;
    listen.emotion = request.emotion;
    listen.reference = request.composeReference;
    listen.query = r.query.isNotEmpty() ? r.query : request.referenceText;
    listen.title = r.title;
    listen.artist = r.artist;
    listen.source = r.source;
    listen.verified = r.verified;
    listen.seed = request.seed;
    // Both belong to the previous take. composeAndApply makes a take ID only when it finds none,
    // so an old one left here would be given to the new beat.
    listen.composedSeed = 0;
    listen.takeId = {};
    listen.locked = true;
}

void ZarvikTrelmProcessor::generate(const juce::String& genreText, const juce::String& emotionText,
                                    const juce::String& referenceText, int seed, bool useComposedTempo,
                                    int requestedBpm, bool learn)
{
    auto request = prepareRoad(genreText, emotionText, referenceText);
    // Raising the counter also makes any online plan still under way count as late in
    // composeFromAiPlan.
    request.composition = ++variationCounter;
    request.seedArgument = seed;
    // Zero asks for a fresh seed; any other value is used as it is. seedArgument keeps the
    // difference for the history label: 42 gives "Generate (42)", 0 gives plain "Generate".
    request.seed = seed != 0 ? seed : drawFreshSeed(request.composition);
    request.useComposedTempo = useComposedTempo;
    request.requestedBpm = requestedBpm;
    request.learn = learn;
    lockListenPrompt(request);
    request.taste = tasteStore.toTaste();
    const auto plan = AiAssist::planLocally(request.genre, request.emotion, request.composeReference,
                                            request.climate, (uint32_t) request.seed, request.taste);
    composeAndApply(request, plan);
}

void ZarvikTrelmProcessor::generateFromSettings(const juce::String& genreText, const juce::String& emotionText,
                                                const juce::String& referenceText, bool useComposedTempo,
                                                int requestedBpm)
{
    generate(genreText, emotionText, referenceText, 0, useComposedTempo, requestedBpm, true);
}

void ZarvikTrelmProcessor::generateWithAiOnline(const juce::String& genreText, const juce::String& emotionText,
                                                const juce::String& referenceText, bool useComposedTempo,
                                                int requestedBpm, std::function<void()> onDone)
{
    // A signed-out user gets onDone at once, so a waiting caller is released. No composition
    // number is taken, so a plan already under way stays valid.
    if (!accountManager.isSignedIn())
    {
        {
            const juce::ScopedLock lock(mainLock);
            statusText = {};
        }
        if (onDone)
            onDone();
        return;
    }

    auto request = prepareRoad(genreText, emotionText, referenceText);
    request.composition = ++variationCounter;
    request.seed = drawFreshSeed(request.composition);
    request.useComposedTempo = useComposedTempo;
    request.requestedBpm = requestedBpm;
    // composeAndApply clears the lyrics unless this is set, so words already written survive an
    // online composition.
    request.keepLyrics = true;
    lockListenPrompt(request);
    request.taste = tasteStore.toTaste();
    {
        const juce::ScopedLock lock(mainLock);
        statusText = request.taste.samples > 0 ? "Composing from your taste..." : "Composing...";
        if (request.resolved.verified && request.resolved.title.isNotEmpty())
            statusText << statusSeparator << "ref: " << request.resolved.displayText();
    }

    // The callback holds its own copy of the request, as the local one is gone by the time the
    // plan arrives. It tests alive before it touches the processor.
    AiAssist::planOnlineAsync(request.genre, request.emotion, request.composeReference, request.climate,
                              (uint32_t) request.seed, request.taste,
                              [this, state = lookupState, request, onDone](const AiPlan& plan) {
                                  if (state->alive.load())
                                      composeFromAiPlan(request, plan, onDone);
                              });
}

void ZarvikTrelmProcessor::composeFromAiPlan(const RoadRequest& request, const AiPlan& plan,
                                             const std::function<void()>& onDone)
{
    // A newer composition owns the song now; this late plan would replace it.
    if (variationCounter.load() != request.composition)
        return;
    composeAndApply(request, plan);
    if (onDone)
        onDone();
}

void ZarvikTrelmProcessor::runPostComposePasses(Beat& beat, const juce::String& genreText,
                                                const juce::String& emotionText, const juce::String& referenceText,
                                                const AiPlan& plan, bool learn)
{
    // Each pass works on the beat the previous one left, so the order is part of the result.
    // arrangeSong returns a whole new beat, so kit samples, stem defaults and taste learning come
    // after it and see the arranged song.
    importDrumGrooves(beat);
    applyGenreHarmony(beat);
    assignBuiltinInstruments(beat);
    importInstrumentPhrases(beat);
    articulateMelodyLayers(beat);
    partFx->applyLayerDefaults(beat, [](const juce::String& id) { return findSoundPreset(id); });
    beat = arrangeSong(beat);
    assignKitSamplesFor(beat);
    stemFx.applyGenreDefaults(genreText, emotionText, beat);
    if (learn)
        tasteStore.learn(genreText, emotionText, referenceText, beat, plan.energy, plan.darkness, plan.density,
                         plan.swing, plan.leap);
}

void ZarvikTrelmProcessor::composeAndApply(const RoadRequest& request, const AiPlan& plan)
{
    Beat beat;
    BeatComposer::compose(beat, request.genre, request.emotion, request.composeReference, request.seed,
                          request.climate, plan, request.taste);

    // Gathered before anything is overwritten: the bpm parameter still holds the value from before
    // this take, and matchedReference is still the composer's own match, not the name filled in
    // further down.
    TempoRuleInput tempo;
    tempo.composedBpm = beat.bpm;
    tempo.requestedBpm = request.requestedBpm;
    tempo.useComposedTempo = request.useComposedTempo;
    tempo.matchedReference = beat.matchedReference.isNotEmpty();
    tempo.bpmParameter = parameterValueOr("bpm", (float) beat.bpm);
    tempo.tasteSamples = request.taste.samples;
    tempo.tasteBpm = request.taste.bpm;
    tempo.reference = request.composeReference;
    const int takeBpm = takeTempo(tempo);
    // Set before the finishing passes, so that they and the taste store work with the tempo the
    // take will play at.
    beat.bpm = takeBpm;

    const auto trimmedReference = request.composeReference.trim();
    // A match made by the composer is kept. Without one, a requested tempo of at least minTempo
    // makes the reference text the match as it stands; otherwise the resolved song's name is used
    // if it has a title.
    if (request.requestedBpm >= minTempo && beat.matchedReference.isEmpty() && trimmedReference.isNotEmpty())
        beat.matchedReference = trimmedReference;
    else if (beat.matchedReference.isEmpty() && request.resolved.title.isNotEmpty())
        beat.matchedReference = request.resolved.displayText();

    runPostComposePasses(beat, request.genre, request.emotion, request.referenceText, plan, request.learn);

    auto& listen = listenAbState();
    listen.composedSeed = beat.seed;
    if (listen.takeId.isEmpty())
    {
        const auto& switches = composerSwitches();
        listen.takeId = makeTakeId(request.genre, request.emotion, request.composeReference, (uint32_t) request.seed,
                                   switches.variantB, switches.phaseAEnabled);
    }

    // The copy must be made before the beat is moved into currentBeat below, or the published
    // snapshot would be taken from a moved-from object.
    auto snapshot = std::make_shared<const PlayedBeat>(beat);
    {
        const juce::ScopedLock lock(mainLock);
        if (!request.keepLyrics)
            lyrics = {};
        currentBeat = std::move(beat);
        beatReady = true;
        statusText = buildStatusLine();
        // The suffix is given the fresh status line because it starts with a separator only when
        // there is text to separate from.
        statusText << referenceSuffix(request.resolved, statusText);
    }
    publishBeat(std::move(snapshot));
    setTempoAndParameter(takeBpm);
    {
        // The tempo write may have rebuilt the line without the reference.
        const juce::ScopedLock lock(mainLock);
        statusText = buildStatusLine();
        statusText << referenceSuffix(request.resolved, statusText);
    }

    seekToBeat(0.0);
    publishedPositionBeats.store(0.0);

    pushHistory(request.seedArgument != 0 ? "Generate (" + juce::String(request.seedArgument) + ")" : "Generate");
    if (onStateChanged)
        onStateChanged();
}
