#include "processor/ZarvikTrelmProcessor.h"

#include "core/SafeJson.h"
#include "core/SafeXml.h"
#include "project/SongTree.h"
#include "sound/DrumKitLibrary.h"

#include <cmath>

namespace
{
const juce::Identifier masterEqType { "MasterEq" };
const juce::Identifier stemMixFxType { "StemMixFx" };
const juce::Identifier partMixFxType { "PartMixFx" };

constexpr int tracksWithDefaultSample = 6;

juce::String layerSampleKey(int track, int layer)
{
    return "userSampleT" + juce::String(track) + "L" + juce::String(layer);
}

void replaceChild(juce::ValueTree& parent, const juce::ValueTree& child)
{
    parent.removeChild(parent.getChildWithName(child.getType()), nullptr);
    parent.appendChild(child, nullptr);
}

juce::String readText(const juce::ValueTree& tree, const juce::String& key)
{
    return tree.getProperty(key).toString();
}

template <size_t N>
juce::String flagsToText(const std::array<bool, N>& flags)
{
    juce::String text;
    for (bool flag : flags)
        text << (flag ? "1" : "0");
    return text;
}

// A missing or short text leaves the flags it does not cover off.
template <size_t N>
void flagsFromText(const juce::String& text, std::array<bool, N>& flags)
{
    for (size_t i = 0; i < N; ++i)
        flags[i] = (int) i < text.length() && text[(int) i] == '1';
}

// Parameter values that would put a non-number into a parameter go back to their defaults,
// which the parameter tree uses for an entry without a value.
void dropNonFiniteParameterValues(juce::ValueTree& state)
{
    for (auto child : state)
        if (child.hasProperty("value") && !std::isfinite((double) child.getProperty("value")))
            child.removeProperty("value", nullptr);
}

// Beside the value a parameter means, its entry keeps the normalised value as the host set
// it, so a switch the host left between two steps comes back where the host left it.
const juce::Identifier hostValueKey { "hostValue" };

void writeHostValues(juce::ValueTree& state, const juce::Array<juce::AudioProcessorParameter*>& parameters)
{
    for (auto* parameter : parameters)
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
        {
            auto entry = state.getChildWithProperty("id", ranged->getParameterID());
            if (entry.isValid())
                entry.setProperty(hostValueKey, (double) ranged->getValue(), nullptr);
        }
}

// The host's value where the entry has one that means the saved value, else the saved value,
// else the default. A value written without its host value (by an older version, or by hand)
// is taken as it stands.
float savedNormalisedValue(const juce::ValueTree& entry, const juce::RangedAudioParameter& parameter)
{
    const auto value = entry.getProperty("value");
    if (value.isVoid())
        return parameter.getDefaultValue();
    const float meaning = parameter.convertTo0to1((float) (double) value);
    const double hostValue = entry.getProperty(hostValueKey, -1.0);
    if (std::isfinite(hostValue) && hostValue >= 0.0 && hostValue <= 1.0
        && std::abs(parameter.convertTo0to1(parameter.convertFrom0to1((float) hostValue)) - meaning) < 1.0e-6f)
        return (float) hostValue;
    return meaning;
}
} // namespace

juce::ValueTree ZarvikTrelmProcessor::writeBeatTree() const
{
    const auto beat = getBeat();
    return song_tree::writeBeat(beat, effectRack.saveState());
}

bool ZarvikTrelmProcessor::readBeatTree(const juce::ValueTree& tree)
{
    if (tree.isValid())
        effectRack.loadState(tree.getChildWithName(song_tree::pluginFxType));

    auto beat = song_tree::readBeat(tree);
    if (!beat.has_value())
        return false;

    const int tempo = beat->bpm;
    installBeat(std::move(*beat));
    assignKitSamplesFor(getBeat());
    setTempoAndParameter(tempo);
    return true;
}

void ZarvikTrelmProcessor::assignKitSamplesFor(const Beat& beat)
{
    auto& kits = DrumKitLibrary::instance();
    kits.ensureScanned();
    kits.assignKitSamples(beat, renderer.liveKit);
}

void ZarvikTrelmProcessor::pushHistory(const juce::String& label)
{
    HistoryEntry entry;
    entry.beat = getBeat();
    entry.pluginFx = effectRack.saveState();
    entry.genre = genre;
    entry.emotion = emotion;
    entry.reference = reference;
    {
        const juce::ScopedLock lock(mainLock);
        entry.lyrics = lyrics;
        entry.tempo = currentBeat.bpm;
    }
    entry.label = label.isNotEmpty() ? label : "Take " + juce::String(variationCounter.load());
    history.push(std::move(entry));
}

bool ZarvikTrelmProcessor::undo()
{
    const auto* entry = history.stepBack();
    if (entry == nullptr)
        return false;
    applyHistoryEntry(HistoryEntry(*entry));
    return true;
}

bool ZarvikTrelmProcessor::redo()
{
    const auto* entry = history.stepForward();
    if (entry == nullptr)
        return false;
    applyHistoryEntry(HistoryEntry(*entry));
    return true;
}

void ZarvikTrelmProcessor::applyHistoryEntry(const HistoryEntry& entry)
{
    setPlaying(false);
    genre = entry.genre;
    emotion = entry.emotion;
    reference = entry.reference;
    readBeatTree(entry.tree());
    setTempoAndParameter(entry.tempo);
    {
        const juce::ScopedLock lock(mainLock);
        lyrics = entry.lyrics;
        statusText = "History: " + entry.label;
        beatReady = true;
    }
    seekToBeat(0.0);
    if (onStateChanged)
        onStateChanged();
}

void ZarvikTrelmProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    // A host tempo still on its way to the message thread belongs in the saved song, and so
    // do the parameters an automated macro moves.
    if (juce::MessageManager::existsAndIsCurrentThread())
        runPendingParameterWork();
    else if (pendingHostTempo.exchange(false))
        applyHostTempo();
    auto state = parameters.copyState();
    writeHostValues(state, getParameters());
    state.setProperty("lyrics", getLyrics(), nullptr);
    replaceChild(state, effectRack.saveState());
    state.setProperty("neuralMix", juce::JSON::toString(neuralEngine.saveInstrumentMix()), nullptr);
    state.setProperty("neuralTake", loadedTakeFolder(), nullptr);
    state.setProperty("genre", genre, nullptr);
    state.setProperty("emotion", emotion, nullptr);
    state.setProperty("reference", reference, nullptr);
    state.setProperty("variation", variationCounter.load(), nullptr);
    state.setProperty("studyCharts", studyCharts, nullptr);
    state.setProperty("seed", getBeat().seed, nullptr);
    saveMixerFlags(state);
    // A loaded take is the song: it comes back from its folder, not from a song tree.
    state.removeChild(state.getChildWithName(song_tree::arrangementType), nullptr);
    if (!neuralEngine.isTakeLoaded())
        replaceChild(state, writeBeatTree());

    for (int track = 0; track < tracksWithDefaultSample; ++track)
        state.setProperty("userSample" + juce::String(track), sampleBank.getSample(track, -1).path, nullptr);
    for (int track = 0; track < numTracks; ++track)
        for (int layer = 0; layer < numPartsPerTrack; ++layer)
            state.setProperty(layerSampleKey(track, layer), sampleBank.getSample(track, layer).path, nullptr);

    const auto mix = collectMixTrees();
    for (const auto& tree : { mix.masterEq, mix.stemMix, mix.partMix })
        replaceChild(state, tree);

    if (auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void ZarvikTrelmProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 0)
        return;
    const auto xml = safe_xml::parseHostState(data, sizeInBytes);
    if (xml == nullptr)
        return;
    auto state = juce::ValueTree::fromXml(*xml);
    // Only our own parameter tree is a state; anything else would leave the parameters
    // without their entries.
    if (!state.isValid() || !state.hasType(parameters.state.getType()))
        return;
    // A state whose take cannot be loaded is refused whole, before anything changes.
    const auto takeFolder = readText(state, "neuralTake");
    if (takeFolder.isNotEmpty() && !startLoadingSavedTake(takeFolder, readText(state, "neuralMix")))
        return;

    dropNonFiniteParameterValues(state);
    restoringState.store(true);
    parameters.replaceState(state);
    restoreEveryParameter(state);
    // A change noted before the restore belongs to the replaced state.
    pendingCouplings.store(0);
    restoringState.store(false);
    effectRack.loadState(state.getChildWithName(song_tree::pluginFxType));

    genre = state.getProperty("genre", genre).toString();
    emotion = state.getProperty("emotion", emotion).toString();
    reference = state.getProperty("reference", reference).toString();
    variationCounter.store((int) state.getProperty("variation", 1));
    studyCharts = (bool) state.getProperty("studyCharts", true);

    if (takeFolder.isNotEmpty())
    {
        // The take's song arrives when the engine publishes it.
        {
            const juce::ScopedLock lock(mainLock);
            currentBeat = Beat();
            beatReady = false;
        }
        publishCurrentBeat();
    }
    else
    {
        neuralEngine.unloadTake();
        // A state without a readable song gets a new one, at the tempo its parameters hold.
        if (!readBeatTree(state.getChildWithName(song_tree::arrangementType)))
            generateFromSettings(genre, emotion, reference, false, 0);
    }

    restoreMixerFlags(state);
    setLyrics(readText(state, "lyrics"), false);
    restoreUserSamples(state);
    restoreMixTrees(state, true);
}

// The parameter tree only moves parameters whose stored meaning differs from the one it
// knows, so a value a host left between two steps of a switch would stay. Every parameter is
// set to exactly its saved normalised value instead, and the host hears of each.
void ZarvikTrelmProcessor::restoreEveryParameter(const juce::ValueTree& state)
{
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
            ranged->setValueNotifyingHost(
                savedNormalisedValue(state.getChildWithProperty("id", ranged->getParameterID()), *ranged));
}

// The loop mixer's mutes, solos and lane gains travel with the song, so a reopened session
// sounds as it was left.
void ZarvikTrelmProcessor::saveMixerFlags(juce::ValueTree& state) const
{
    const juce::ScopedLock lock(mainLock);
    juce::String partMutes, partSolos;
    for (int track = 0; track < numTracks; ++track)
    {
        partMutes << flagsToText(partMute[(size_t) track]);
        partSolos << flagsToText(solo.partSolo[(size_t) track]);
    }
    juce::StringArray gains;
    for (float db : trackGainDb)
        gains.add(juce::String(db));
    state.setProperty("trackMutes", flagsToText(trackMute), nullptr);
    state.setProperty("partMutes", partMutes, nullptr);
    state.setProperty("trackSolos", flagsToText(solo.trackSolo), nullptr);
    state.setProperty("partSolos", partSolos, nullptr);
    state.setProperty("vocalSolos", flagsToText(solo.vocalSolo), nullptr);
    state.setProperty("trackGainsDb", gains.joinIntoString(","), nullptr);
}

void ZarvikTrelmProcessor::restoreMixerFlags(const juce::ValueTree& state)
{
    const auto partMutes = readText(state, "partMutes");
    const auto partSolos = readText(state, "partSolos");
    juce::StringArray gains;
    gains.addTokens(readText(state, "trackGainsDb"), ",", {});

    const juce::ScopedLock lock(mainLock);
    flagsFromText(readText(state, "trackMutes"), trackMute);
    flagsFromText(readText(state, "trackSolos"), solo.trackSolo);
    flagsFromText(readText(state, "vocalSolos"), solo.vocalSolo);
    for (int track = 0; track < numTracks; ++track)
    {
        flagsFromText(partMutes.substring(track * numPartsPerTrack), partMute[(size_t) track]);
        flagsFromText(partSolos.substring(track * numPartsPerTrack), solo.partSolo[(size_t) track]);
        const float db = track < gains.size() ? gains[track].getFloatValue() : 0.0f;
        trackGainDb[(size_t) track] = std::isfinite(db) ? juce::jlimit(minGainDb, maxGainDb, db) : 0.0f;
    }
}

void ZarvikTrelmProcessor::restoreUserSamples(const juce::ValueTree& state)
{
    auto load = [this](int track, int variant, const juce::String& path) {
        // Only absolute paths name a file; anything else is not a sample we saved.
        if (path.isNotEmpty() && juce::File::isAbsolutePath(path))
            sampleBank.loadSample(track, juce::File(path), variant);
    };

    for (int track = 0; track < tracksWithDefaultSample; ++track)
        load(track, -1, readText(state, "userSample" + juce::String(track)));

    const auto legacyMelody = readText(state, "userSample6");
    for (int track = 0; track < numTracks; ++track)
    {
        for (int layer = 0; layer < numPartsPerTrack; ++layer)
        {
            auto path = readText(state, layerSampleKey(track, layer));
            if (path.isEmpty() && track == trackIndex(TrackId::Melody))
                path = readText(state, "userSampleMel" + juce::String(layer));
            if (path.isEmpty() && track == trackIndex(TrackId::Hats))
                path = readText(state, "userSampleHat" + juce::String(layer));
            if (path.isEmpty() && track == trackIndex(TrackId::Melody) && layer == 0)
                path = legacyMelody;
            load(track, layer, path);
        }
    }
}

ZarvikTrelmProcessor::MixTrees ZarvikTrelmProcessor::collectMixTrees() const
{
    const juce::ScopedLock lock(mainLock);
    return { masterEq.toValueTree(masterEqType), stemFx.saveState(), partFx->saveState() };
}

void ZarvikTrelmProcessor::restoreMixTrees(const juce::ValueTree& state, bool masterEqFollowsParametersWhenAbsent)
{
    const auto eqTree = state.getChildWithName(masterEqType);
    if (eqTree.isValid())
    {
        {
            const juce::ScopedLock lock(mainLock);
            masterEq.fromValueTree(eqTree);
            masterEqInitialised.store(true);
            masterFx.setEqState(masterEq);
        }
    }
    else if (masterEqFollowsParametersWhenAbsent)
    {
        masterEqInitialised.store(false);
        initMasterEqFromParameters();
    }

    partFx->loadState(state.getChildWithName(partMixFxType));

    const auto stemTree = state.getChildWithName(stemMixFxType);
    if (stemTree.isValid())
    {
        const juce::ScopedLock lock(mainLock);
        stemFx.loadState(stemTree);
    }
}

juce::String ZarvikTrelmProcessor::loadedTakeFolder() const
{
    if (!neuralEngine.isTakeLoaded())
        return {};
    const auto audioPath = neuralEngine.getTakeAudioFile();
    return juce::File::isAbsolutePath(audioPath) ? juce::File(audioPath).getParentDirectory().getFullPathName()
                                                 : juce::String();
}

// Only a full path names a take folder; the engine refuses a folder without its result or
// while it runs another job.
bool ZarvikTrelmProcessor::startLoadingSavedTake(const juce::String& folderPath, const juce::String& mixText)
{
    if (!juce::File::isAbsolutePath(folderPath))
        return false;
    return neuralEngine.loadSavedTake(juce::File(folderPath), safe_json::parse(mixText));
}
