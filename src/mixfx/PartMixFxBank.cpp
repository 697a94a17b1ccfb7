/*
 * Runs a part of a lane through its mix chain and then its part gain, and keeps, saves and
 * restores the settings of both. Writes from the message thread are made under one lock, and the
 * processing side takes new chain settings up in applyParams, which gives way when the lock is
 * busy. Gains are atomics instead, read without the lock after the chain has run. In the process
 * calls a part out of range is clamped, while a track out of range leaves its buffer untouched.
 */
#include "mixfx/PartMixFxBank.h"

#include "mixfx/FxMath.h"

namespace
{
// Either sign is enough: the synth type number, or the family text, which is matched anywhere in
// the name and in any case.
bool soundIsKeys(const SoundPreset& sound)
{
    return sound.synthType == 12 || sound.synthType == 5 || sound.family.containsIgnoreCase("piano")
           || sound.family.containsIgnoreCase("keys");
}

bool soundIsGuitar(const SoundPreset& sound)
{
    return sound.synthType == 10 || sound.family.containsIgnoreCase("guitar");
}

EqBand band(EqFilterType type, float hz, float gainDb, float q)
{
    EqBand b;
    b.type = type;
    b.freqHz = hz;
    b.gainDb = gainDb;
    b.q = q;
    return b;
}

// A melodic layer sits back in the mix: gentle glue, a tempo-synced echo and a short space
// sized for the instrument (keys get the most air, a guitar a room and a dotted echo).
StemFxParams melodyLayerRecord(bool keys, bool guitar)
{
    // Starts from the default record, so a field not named below keeps its default.
    auto r = defaultStemFxParams();
    r.enabled = true;
    r.eqBypass = false;
    r.numEqBands = 3;
    r.eqBands[0] = band(EqFilterType::LowShelf, 180.0f, -1.5f, 0.7f);
    r.eqBands[1] = band(EqFilterType::Peak, 320.0f, -1.0f, 0.8f);
    r.eqBands[2] = ParametricEqState::defaultBands()[2];

    r.compThresh = -24.0f;
    r.compRatio = 1.6f;
    r.compAttack = 25.0f;
    r.compRelease = 150.0f;
    r.compMakeup = 0.0f;
    r.compKnee = 3.0f;
    r.compMix = 0.65f;
    r.compBypass = false;

    r.delaySync = true;
    // The division follows guitar alone, but the mix below asks keys first. A sound that is both
    // gets division 8 with mix 0.1; one that is neither gets division 3 with mix 0.045.
    r.delayDivision = guitar ? 8 : 3;
    r.delayMix = keys ? 0.1f : guitar ? 0.075f : 0.045f;
    r.delayFeedback = 0.18f;
    r.delayWidth = 0.8f;
    r.delayLowCut = 220.0f;
    r.delayHighCut = 5200.0f;
    r.delayTime = 375.0f;
    r.delayPingPong = false;
    r.delayOutputDb = 0.0f;
    r.delayBypass = false;

    // Guitar alone picks the type here too, while keys win the amounts: both at once give a Room
    // with wet 0.16, neither gives a Plate with 0.09.
    r.reverbType = static_cast<int>(guitar ? ReverbType::Room : ReverbType::Plate);
    r.reverbWet = keys ? 0.16f : guitar ? 0.12f : 0.09f;
    r.reverbDecaySec = keys ? 1.45f : guitar ? 1.05f : 1.3f;
    r.reverbPreDelayMs = 22.0f;
    r.reverbRoom = 0.35f;
    r.reverbWidth = 0.85f;
    r.reverbLowCut = 200.0f;
    r.reverbHighCut = 7000.0f;
    r.reverbSync = false;
    r.reverbDivision = 1;
    r.reverbDamp = 0.45f;
    r.reverbEarly = 0.55f;
    r.reverbOutputDb = 0.0f;
    r.reverbBypass = false;

    r.limitBypass = true;
    // Last, so that it works on the finished record.
    r.deriveMacros();
    return r;
}
} // namespace

PartMixFxBank::PartMixFxBank()
{
    // Set by hand because a default-made std::atomic<float> has no defined value before C++20.
    for (auto& part : partGainDb)
        for (auto& gain : part)
            gain.store(0.0f);
}

PartMixFxBank::~PartMixFxBank() = default;

void PartMixFxBank::resetToDefaults()
{
    // The lock is re-entrant, so applyLayerDefaults and loadState can call this while they hold
    // it.
    const juce::ScopedLock sl(lock);
    StemMixFx::Records defaults;
    defaults.fill(defaultStemFxParams());
    for (auto& bank : banks)
        bank.setAllParams(defaults);
    for (auto& part : partGainDb)
        for (auto& gain : part)
            gain.store(0.0f);
}

void PartMixFxBank::prepare(double sampleRate, int blockSize)
{
    for (auto& bank : banks)
        bank.prepare(sampleRate, blockSize);
}

void PartMixFxBank::reset() noexcept
{
    // Each bank only notes the reset for its processing side, so the audio thread can ask
    // for one without waiting for the message thread to finish with the records.
    for (auto& bank : banks)
        bank.reset();
}

void PartMixFxBank::setParams(TrackId track, int part, const StemFxParams& params)
{
    // New lines are made before the lock the processing side tries, so it never skips a part
    // while they are zeroed.
    banks[(size_t) clampPart(part)].provideLines(track, params);
    const juce::ScopedLock sl(lock);
    banks[(size_t) clampPart(part)].setParams(track, params);
}

StemFxParams PartMixFxBank::getParams(TrackId track, int part) const
{
    return banks[(size_t) clampPart(part)].getParams(track);
}

void PartMixFxBank::setPartGainDb(int track, int part, float db)
{
    const juce::ScopedLock sl(lock);
    // A value that is not finite becomes 0 dB, since NaN comparisons would not bound it in jlimit.
    // Otherwise 20 dB is stored as 12 and -60 dB as -24.
    const float clamped = std::isfinite(db) ? juce::jlimit(minPartGainDb, maxPartGainDb, db) : 0.0f;
    partGainDb[(size_t) clampPart(part)][(size_t) clampTrack(track)].store(clamped);
}

float PartMixFxBank::getPartGainDb(int track, int part) const noexcept
{
    return partGainDb[(size_t) clampPart(part)][(size_t) clampTrack(track)].load();
}

void PartMixFxBank::applyLayerDefaults(const Beat& beat, const SoundLookup& findSound)
{
    // Layers beyond the number of banks are ignored. Sound lookups and new lines are done before
    // the lock, so only the short handover of the records can make applyParams give way.
    const auto layers = std::min(beat.melodyLayers.size(), banks.size());
    std::array<StemFxParams, numPartsPerTrack> layerRecords;
    for (size_t i = 0; i < layers; ++i)
    {
        const auto sound = findSound ? findSound(beat.melodyLayers[i].instId) : SoundPreset {};
        layerRecords[i] = melodyLayerRecord(soundIsKeys(sound), soundIsGuitar(sound));
        banks[i].provideLines(TrackId::Melody, layerRecords[i]);
    }
    const juce::ScopedLock sl(lock);
    // Resets the records of all lanes and all part gains, not only the melody, and must come
    // before the loop, or it would wipe the new records. One lock spans both, so applyParams
    // cannot run between them.
    resetToDefaults();
    for (size_t i = 0; i < layers; ++i)
        banks[i].setParams(TrackId::Melody, layerRecords[i]);
}

size_t PartMixFxBank::lineBytes() const noexcept
{
    size_t bytes = 0;
    for (const auto& bank : banks)
        bytes += bank.lineBytes();
    return bytes;
}

juce::ValueTree PartMixFxBank::saveState() const
{
    // Held for the whole tree, so that no setter can change a record or gain halfway through.
    const juce::ScopedLock sl(lock);
    juce::ValueTree tree("PartMixFx");
    for (int part = 0; part < numPartsPerTrack; ++part)
    {
        auto child = banks[(size_t) part].saveState();
        child.setProperty("layer", part, nullptr);
        for (int track = 0; track < numTracks && track < child.getNumChildren(); ++track)
            child.getChild(track).setProperty("partGainDb", (double) getPartGainDb(track, part), nullptr);
        tree.appendChild(child, nullptr);
    }
    return tree;
}

void PartMixFxBank::loadState(const juce::ValueTree& tree)
{
    const juce::ScopedLock sl(lock);
    // Parts and tracks that the tree does not mention stay at the defaults set here.
    resetToDefaults();
    for (const auto& child : tree)
    {
        const int layer = child.getProperty("layer", -1);
        // A missing layer reads as -1. Layers out of range are skipped, because clamping them
        // would overwrite a valid part's settings.
        if (layer < 0 || layer >= numPartsPerTrack)
            continue;
        banks[(size_t) layer].loadState(child);
        for (const auto& stem : child)
        {
            const int id = stem.getProperty("id", -1);
            // Tested here because setPartGainDb clamps: an id beyond the last track would
            // otherwise overwrite the last track's gain.
            if (id >= 0 && id < numTracks)
                setPartGainDb(id, layer, static_cast<float>(static_cast<double>(stem.getProperty("partGainDb", 0.0))));
        }
    }
}

void PartMixFxBank::setTempo(float bpm) noexcept
{
    for (auto& bank : banks)
        bank.setTempo(bpm);
}

void PartMixFxBank::applyParams() noexcept
{
    const juce::ScopedTryLock tl(lock);
    if (!tl.isLocked())
        return; // the records stay pending until a block finds the bank free
    for (auto& bank : banks)
        bank.applyParams();
}

void PartMixFxBank::process(TrackId track, int part, juce::AudioBuffer<float>& buffer) noexcept
{
    const int t = trackIndex(track);
    if (t < 0 || t >= numTracks)
        return;
    const int p = clampPart(part);
    banks[(size_t) p].process(track, buffer);
    applyPartGain(t, p, buffer);
}

void PartMixFxBank::applyPartGain(int track, int part, juce::AudioBuffer<float>& buffer) noexcept
{
    // At 0 dB the power is 1 whatever the library: no call.
    const float db = partGainDb[(size_t) part][(size_t) track].load();
    // The gain was loaded once above, so this test and the conversion below use the same value
    // even if a new one is stored in between.
    if (db == 0.0f)
        return;
    const float gain = fxmath::dbToGain(db);
    if (gain != 1.0f)
        buffer.applyGain(gain);
}

void PartMixFxBank::processPair(TrackId trackA, int partA, juce::AudioBuffer<float>& bufferA, TrackId trackB,
                                int partB, juce::AudioBuffer<float>& bufferB) noexcept
{
    const int tA = trackIndex(trackA), tB = trackIndex(trackB);
    // With a bad track the two run one after the other: process skips the bad one, and the good
    // one still gets its chain and gain.
    if (tA < 0 || tA >= numTracks || tB < 0 || tB >= numTracks)
    {
        process(trackA, partA, bufferA);
        process(trackB, partB, bufferB);
        return;
    }
    const int pA = clampPart(partA), pB = clampPart(partB);
    StemMixFx::processPair(banks[(size_t) pA], trackA, bufferA, banks[(size_t) pB], trackB, bufferB);
    applyPartGain(tA, pA, bufferA);
    applyPartGain(tB, pB, bufferB);
}

void PartMixFxBank::processTrio(TrackId trackA, int partA, juce::AudioBuffer<float>& bufferA, TrackId trackB,
                                int partB, juce::AudioBuffer<float>& bufferB, TrackId trackC, int partC,
                                juce::AudioBuffer<float>& bufferC) noexcept
{
    const int tA = trackIndex(trackA), tB = trackIndex(trackB), tC = trackIndex(trackC);
    const auto valid = [](int t) { return t >= 0 && t < numTracks; };
    // Falls back in steps. If only C is bad, A and B still go as a pair; if only B is bad,
    // processPair splits into single calls, so A and C still run.
    if (!valid(tA) || !valid(tB) || !valid(tC))
    {
        processPair(trackA, partA, bufferA, trackB, partB, bufferB);
        process(trackC, partC, bufferC);
        return;
    }
    const int pA = clampPart(partA), pB = clampPart(partB), pC = clampPart(partC);
    StemMixFx::processTrio(banks[(size_t) pA], trackA, bufferA, banks[(size_t) pB], trackB, bufferB,
                           banks[(size_t) pC], trackC, bufferC);
    applyPartGain(tA, pA, bufferA);
    applyPartGain(tB, pB, bufferB);
    applyPartGain(tC, pC, bufferC);
}

bool PartMixFxBank::tailHasDied(TrackId track, int part, juce::int64 quietSamples) const noexcept
{
    return banks[(size_t) clampPart(part)].tailHasDied(track, quietSamples);
}

int PartMixFxBank::pairingKind(TrackId track, int part) const noexcept
{
    return banks[(size_t) clampPart(part)].pairingKind(track);
}

void PartMixFxBank::rest(TrackId track, int part, int numSamples) noexcept
{
    banks[(size_t) clampPart(part)].rest(track, numSamples);
}

void destroyPartMixFxBank(PartMixFxBank* bank) noexcept { delete bank; }

void PartMixFxBankDeleter::operator()(PartMixFxBank* bank) const noexcept { destroyPartMixFxBank(bank); }

PartMixFxBankPtr makePartMixFxBank()
{
    PartMixFxBankPtr bank(new PartMixFxBank());
    // The constructor sets only the gains; the chain records get their defaults here.
    bank->resetToDefaults();
    return bank;
}
