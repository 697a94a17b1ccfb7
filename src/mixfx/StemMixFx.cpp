/*
 * Runs a bank of effect chains, one per track, and feeds them from stored settings records.
 * Writers replace records under recordLock and raise dirty; applyParams later copies the records
 * into pushing, hands them to the chains and runs any resets asked for. linesLock covers providing
 * the delay and reverb lines, and is taken before recordLock where both are held. prepare has to
 * come first, as applyParams does nothing until then. applyGenreDefaults builds a whole bank of
 * records from genre, mood and note count.
 */
#include "mixfx/StemMixFx.h"

#include "style/GenreCatalogue.h"

namespace
{
constexpr int notesForFullDensity = 160;

bool bypassWordIsOn(const juce::String& text) noexcept
{
    const auto first = text[0];
    return first == '1' || first == 'T' || first == 't' || first == 'Y' || first == 'y';
}

// What the genre, the mood and the genre vocabularies say about the beat's character.
struct GenreFlags
{
    bool dark = false, bright = false, chill = false, country = false, trap = false, drill = false, rnb = false,
         boombap = false, house = false;

    bool trapOrDrill() const noexcept { return trap || drill; }
};

// g and c are the genre's ids in two vocabularies, and either may set a flag. Mood words match
// anywhere in the lower-cased text, so several flags can hold at once: "dark romantic" sets both
// dark and chill.
GenreFlags genreFlags(const juce::String& mood, const juce::String& g, const juce::String& c)
{
    const auto m = mood.toLowerCase();
    const auto moodHas = [&m](std::initializer_list<const char*> words) {
        for (auto* w : words)
            if (m.contains(w))
                return true;
        return false;
    };
    GenreFlags f;
    f.dark = moodHas({ "dark", "sad", "cold", "moody" });
    f.bright = moodHas({ "bright", "happy", "uplifting", "energetic" });
    f.chill = moodHas({ "chill", "smooth", "romantic" }) || c == "rnb" || c == "lofi";
    f.country = g == "country" || c == "country";
    f.trap = g == "trap" || c == "trap" || c == "phonk";
    f.drill = isDrillFamily(g) || c == "drill";
    f.rnb = g == "rnb" || c == "rnb";
    f.boombap = g == "boombap" || c == "boombap";
    f.house = g == "house" || c == "house";
    return f;
}

struct Macros
{
    float eqLow, eqMid, eqHigh, comp, delay, reverb, limit;
};

// The starting macro amounts of stems KICK..MELODY; the first condition that holds wins.
std::array<Macros, 7> genreMacros(const GenreFlags& f, float d)
{
    const bool td = f.trapOrDrill();
    // Country is tested first, so it wins over a chill mood. Dark adds its share afterwards: trap
    // goes from 0.26 to 0.32.
    float melodyReverb = f.country ? 0.16f : (f.rnb || f.chill) ? 0.32f : td ? 0.26f : f.boombap ? 0.2f : 0.22f;
    if (f.dark)
        melodyReverb = std::min(melodyReverb + 0.06f, 0.4f);

    // Each row is filled by position in the member order of Macros, and its place is also the
    // track index applyGenreDefaults writes to, so neither order can change alone. For trap, the
    // kick's eqLow of 0.62 ends up as 0.12 * 16 = 1.92 dB of low shelf; at a density of 0.5 its
    // limit is 0.22.
    return { {
        { f.country ? 0.52f : td ? 0.62f : 0.58f, f.boombap ? 0.54f : 0.48f, 0.42f,
          f.country ? 0.28f : td ? 0.48f : 0.38f, 0.0f, f.country ? 0.04f : 0.02f, 0.18f + 0.08f * d },
        { 0.46f, f.boombap ? 0.58f : 0.54f, f.bright ? 0.6f : f.dark ? 0.48f : 0.55f, 0.32f + 0.1f * d,
          f.country ? 0.0f : td ? 0.06f : 0.02f, f.country ? 0.10f : (f.rnb || f.chill) ? 0.16f : 0.12f, 0.12f },
        { 0.4f, 0.48f, f.dark ? 0.52f : 0.62f, 0.18f, f.house ? 0.1f : 0.04f, (f.chill || f.rnb) ? 0.14f : 0.08f,
          0.08f },
        // PERC: the delay answers trap alone, the reverb the chill flag alone.
        { 0.48f, 0.52f, 0.58f, 0.15f, (f.trap || f.house) ? 0.14f : 0.08f, f.chill ? 0.18f : 0.12f, 0.06f },
        { f.country ? 0.58f : td ? 0.68f : 0.6f, 0.44f, 0.38f, 0.42f, 0.0f, 0.0f, 0.22f + 0.08f * d },
        { f.country ? 0.55f : 0.58f, f.country ? 0.52f : 0.46f, 0.42f, 0.35f, 0.0f, f.country ? 0.04f : 0.02f, 0.15f },
        { f.dark ? 0.44f : 0.48f, f.country ? 0.54f : f.rnb ? 0.52f : 0.5f,
          f.bright ? 0.62f : f.dark ? 0.46f : 0.55f, (f.chill || f.rnb) ? 0.22f : 0.18f,
          f.country ? 0.08f : (td || f.house) ? 0.18f : (f.rnb || f.chill) ? 0.14f : 0.1f, melodyReverb, 0.08f },
    } };
}

// For a second-order filter, a Q of 0.707 is the Butterworth response, with no bump at the cutoff.
EqBand highPassAt(float hz) noexcept
{
    EqBand band;
    band.type = EqFilterType::HighPass;
    band.freqHz = hz;
    band.gainDb = 0.0f;
    band.q = 0.707f;
    band.slope = 0;
    band.bypass = false;
    return band;
}

// Trap wants dry drums and low end, a clean sub and a short, filtered melody space.
void applyTrapOverrides(StemMixFx::Records& r)
{
    // These overrides write details directly, so they must follow applyMacros, which would put the
    // macro amounts back.
    for (auto id : { TrackId::Kick, TrackId::Hats, TrackId::Perc, TrackId::Eight08, TrackId::Bass })
    {
        r[(size_t) trackIndex(id)].delayMix = 0.0f;
        r[(size_t) trackIndex(id)].reverbWet = 0.0f;
    }
    auto& snare = r[(size_t) trackIndex(TrackId::Snare)];
    snare.delayMix = 0.0f;
    snare.reverbWet = 0.035f;

    auto& sub = r[(size_t) trackIndex(TrackId::Eight08)];
    // Takes the place of the low shelf that eqLow made, so that shelf's boost goes with it.
    sub.eqBands[0] = highPassAt(27.0f);
    // The comp macro of 0.42 had made this 1 + 7 * 0.42 = 3.94.
    sub.compRatio = 1.6f;

    auto& melody = r[(size_t) trackIndex(TrackId::Melody)];
    melody.eqBands[0] = highPassAt(180.0f);
    melody.delaySync = true;
    melody.delayDivision = 3;
    melody.delayMix = 0.055f;
    melody.delayFeedback = 0.16f;
    melody.delayLowCut = 300.0f;
    melody.delayHighCut = 3800.0f;
    melody.reverbWet = 0.085f;
    melody.reverbDecaySec = 0.85f;
    melody.reverbLowCut = 350.0f;
    melody.reverbHighCut = 5200.0f;
}
} // namespace

// The unit getters pass on sanitized copies, and the stored record is not changed. The bands go
// straight from the record instead of through getEq, so their count is clamped here to stay inside
// the array.
void pushIntoChain(MixFx& chain, const StemFxParams& p) noexcept
{
    chain.setEnabled(p.enabled);
    chain.setEqBypass(p.eqBypass);
    chain.setEqBands(p.eqBands.data(), juce::jlimit(0, maxEqBands, p.numEqBands));
    chain.setCompressor(p.getCompressor());
    chain.setDelay(p.getDelay());
    chain.setReverb(p.getReverb());
    chain.setLimiter(p.getLimiter());
}

// Counts the notes of all tracks against 160 and caps the result at 1: 40 notes give 0.25, 400
// give 1 and an empty beat gives 0.
float beatDensity(const Beat& beat) noexcept
{
    size_t notes = 0;
    for (const auto& track : beat.tracks)
        notes += track.notes.size();
    return juce::jlimit(0.0f, 1.0f, static_cast<float>(notes) / static_cast<float>(notesForFullDensity));
}

StemMixFx::StemMixFx()
{
    records.fill(defaultStemFxParams());
    pushing = records;
}

StemMixFx::~StemMixFx() = default;

void StemMixFx::prepare(double sampleRate, int blockSize)
{
    {
        const std::lock_guard<std::mutex> providing(linesLock);
        for (auto& chain : chains)
            chain.prepare(sampleRate, blockSize, false);
        // provideLinesLocked returns early until this is set. Records stored before prepare
        // therefore get their lines in the loop below.
        linesSized = true;
        Records held;
        {
            const juce::SpinLock::ScopedLockType reading(recordLock);
            held = records;
        }
        for (size_t i = 0; i < chains.size(); ++i)
            provideLinesLocked(i, held[i]);
    }
    pendingResets = 0; // preparing cleared every tail already
    prepared = true;
    // The fallback text marks an unset variable, and then bypassed keeps the value it had.
    const auto bypassText = juce::SystemStats::getEnvironmentVariable("ZARVIK_DEV_BYPASS_STEM_FX", "\x01");
    if (bypassText != "\x01")
        bypassed = bypassWordIsOn(bypassText);
    // Forces a push even when no record changed, as the chains were only just prepared.
    dirty = true;
    applyParams();
}

void StemMixFx::applyParams() noexcept
{
    if (!prepared.load())
        return;
    // The flag is cleared before the copy, so a record stored during the push raises it again and
    // goes out next time. Clearing it afterwards could lose that write.
    if (dirty.exchange(false))
        pushRecords();
    if (pendingResets.load() != 0)
        runPendingResets();
}

void StemMixFx::pushRecords() noexcept
{
    {
        // Tries the lock and never waits for it, so a writer cannot stall the caller. The lock is
        // released before the chains are updated, so writers are held up by the copy alone.
        const juce::SpinLock::ScopedTryLockType copying(recordLock);
        if (!copying.isLocked())
        {
            dirty = true; // a writer is mid-copy: push at the next block
            return;
        }
        pushing = records;
    }
    for (size_t i = 0; i < chains.size(); ++i)
        pushIntoChain(chains[i], pushing[i]);
}

void StemMixFx::process(TrackId id, juce::AudioBuffer<float>& buffer) noexcept
{
    if (bypassed.load() || !inRange(id))
        return;
    chains[(size_t) trackIndex(id)].process(buffer);
}

void StemMixFx::processPair(StemMixFx& bankA, TrackId a, juce::AudioBuffer<float>& bufferA, StemMixFx& bankB,
                            TrackId b, juce::AudioBuffer<float>& bufferB) noexcept
{
    // The joint path needs two running chains that are not the same one. A chain given twice has a
    // single state, which must take bufferA and then bufferB in turn. The fallback calls repeat
    // the bypass and range tests themselves.
    const bool runsA = !bankA.bypassed.load() && inRange(a), runsB = !bankB.bypassed.load() && inRange(b);
    if (runsA && runsB && (&bankA != &bankB || a != b))
    {
        MixFx::processPair(bankA.chains[(size_t) trackIndex(a)], bufferA, bankB.chains[(size_t) trackIndex(b)],
                           bufferB);
        return;
    }
    bankA.process(a, bufferA);
    bankB.process(b, bufferB);
}

void StemMixFx::processTrio(StemMixFx& bankA, TrackId a, juce::AudioBuffer<float>& bufferA, StemMixFx& bankB,
                            TrackId b, juce::AudioBuffer<float>& bufferB, StemMixFx& bankC, TrackId c,
                            juce::AudioBuffer<float>& bufferC) noexcept
{
    const auto runs = [](const StemMixFx& bank, TrackId id) { return !bank.bypassed.load() && inRange(id); };
    const auto same = [](const StemMixFx& bankX, TrackId x, const StemMixFx& bankY, TrackId y)
    { return &bankX == &bankY && x == y; };
    // All three must run and no two may be the same chain. Otherwise a and b go through
    // processPair and c follows alone, so with bankC bypassed the first two can still run
    // together.
    if (runs(bankA, a) && runs(bankB, b) && runs(bankC, c) && !same(bankA, a, bankB, b) && !same(bankA, a, bankC, c)
        && !same(bankB, b, bankC, c))
    {
        MixFx::processTrio(bankA.chains[(size_t) trackIndex(a)], bufferA, bankB.chains[(size_t) trackIndex(b)],
                           bufferB, bankC.chains[(size_t) trackIndex(c)], bufferC);
        return;
    }
    processPair(bankA, a, bufferA, bankB, b, bufferB);
    bankC.process(c, bufferC);
}

bool StemMixFx::tailHasDied(TrackId id, juce::int64 quietSamples) const noexcept
{
    // Where no chain runs there is no tail to wait for, so the answer is true.
    return bypassed.load() || !inRange(id) || chains[(size_t) trackIndex(id)].tailHasDied(quietSamples);
}

int StemMixFx::pairingKind(TrackId id) const noexcept
{
    return bypassed.load() || !inRange(id) ? 0 : chains[(size_t) trackIndex(id)].pairingKind();
}

void StemMixFx::rest(TrackId id, int numSamples) noexcept
{
    if (!bypassed.load() && inRange(id))
        chains[(size_t) trackIndex(id)].rest(numSamples);
}

// Call with linesLock held. Before prepare it does nothing, since prepare provides for the stored
// records later. A disabled record asks for no lines; storing an enabled one does.
void StemMixFx::provideLinesLocked(size_t index, const StemFxParams& params)
{
    if (!linesSized || !params.enabled)
        return;
    // The decision uses sanitized values because pushIntoChain hands the chain sanitized ones, and
    // both must agree on whether a unit is on.
    auto delay = params.getDelay();
    delay.sanitize();
    auto reverb = params.getReverb();
    reverb.sanitize();
    chains[index].provideLines(Delay::switchesOn(delay), Reverb::switchesOn(reverb));
}

void StemMixFx::provideLines(TrackId id, const StemFxParams& params)
{
    if (!inRange(id))
        return;
    const std::lock_guard<std::mutex> providing(linesLock);
    provideLinesLocked((size_t) trackIndex(id), params);
}

size_t StemMixFx::lineBytes() const noexcept
{
    size_t bytes = 0;
    for (const auto& chain : chains)
        bytes += chain.lineBytes();
    return bytes;
}

StemFxParams StemMixFx::getParams(TrackId id) const
{
    if (!inRange(id))
        return defaultStemFxParams();
    const juce::SpinLock::ScopedLockType reading(recordLock);
    return records[(size_t) trackIndex(id)];
}

void StemMixFx::setParams(TrackId id, const StemFxParams& params)
{
    if (!inRange(id))
        return;
    {
        // The lines are in place before the record that needs them can reach the chain.
        const std::lock_guard<std::mutex> providing(linesLock);
        provideLinesLocked((size_t) trackIndex(id), params);
        const juce::SpinLock::ScopedLockType writing(recordLock);
        records[(size_t) trackIndex(id)] = params;
    }
    // Raised once the record is in place, so a push that sees the flag finds the new settings.
    dirty = true;
}

// The records change under one hold of the lock, so a push copies either the old bank or the new
// one, never a mix.
void StemMixFx::setAllParams(const Records& all)
{
    {
        const std::lock_guard<std::mutex> providing(linesLock);
        for (size_t i = 0; i < chains.size(); ++i)
            provideLinesLocked(i, all[i]);
        const juce::SpinLock::ScopedLockType writing(recordLock);
        records = all;
    }
    dirty = true;
}

void StemMixFx::setTempo(float bpm) noexcept
{
    // Every chain already holds the tempo it was last handed; only a chain changes it.
    if (bpm == chainTempo)
        return;
    chainTempo = bpm;
    for (auto& chain : chains)
        chain.setTempo(bpm);
}

// Bits gather until the next run: asking for delays and then reverbs resets both.
void StemMixFx::requestReset(int bits) noexcept
{
    // Runs at the next block, after any pending records are pushed.
    pendingResets.fetch_or(bits);
}

void StemMixFx::reset() noexcept { requestReset(MixFx::allBits); }
void StemMixFx::resetDelays() noexcept { requestReset(MixFx::delayBit); }
void StemMixFx::resetReverbs() noexcept { requestReset(MixFx::reverbBit); }
void StemMixFx::resetLimiters() noexcept { requestReset(MixFx::limiterBit); }

void StemMixFx::runPendingResets() noexcept
{
    // Reading and clearing in one step leaves a request that arrives during the loop for the next
    // run.
    const int bits = pendingResets.exchange(0);
    for (auto& chain : chains)
    {
        if (bits == MixFx::allBits)
        {
            chain.reset();
            continue;
        }
        if ((bits & MixFx::delayBit) != 0)
            chain.resetDelay();
        if ((bits & MixFx::reverbBit) != 0)
            chain.resetReverb();
        if ((bits & MixFx::limiterBit) != 0)
            chain.resetLimiter();
    }
}

// An id out of range gives a default snapshot, here and in the three getters below.
CompMeterSnapshot StemMixFx::getCompMeter(TrackId id) const noexcept
{
    return inRange(id) ? chains[(size_t) trackIndex(id)].getCompMeter() : CompMeterSnapshot {};
}

DelayMeterSnapshot StemMixFx::getDelayMeter(TrackId id) const noexcept
{
    return inRange(id) ? chains[(size_t) trackIndex(id)].getDelayMeter() : DelayMeterSnapshot {};
}

ReverbMeterSnapshot StemMixFx::getReverbMeter(TrackId id) const noexcept
{
    return inRange(id) ? chains[(size_t) trackIndex(id)].getReverbMeter() : ReverbMeterSnapshot {};
}

LimiterMeterSnapshot StemMixFx::getLimiterMeter(TrackId id) const noexcept
{
    return inRange(id) ? chains[(size_t) trackIndex(id)].getLimiterMeter() : LimiterMeterSnapshot {};
}

juce::ValueTree StemMixFx::saveState() const
{
    // The tree is built from a copy because building it allocates, and a push that finds
    // recordLock taken is put off.
    Records copy;
    {
        const juce::SpinLock::ScopedLockType reading(recordLock);
        copy = records;
    }
    juce::ValueTree tree("StemMixFx");
    for (int i = 0; i < numTracks; ++i)
        tree.appendChild(copy[(size_t) i].toValueTree(trackIdFromIndex(i)), nullptr);
    return tree;
}

void StemMixFx::loadState(const juce::ValueTree& tree)
{
    if (!tree.hasType("StemMixFx"))
        return;
    // Starts from the current records, so a track with no element in the tree keeps its settings.
    // If an id appears twice, the later element wins.
    auto loaded = [this] {
        const juce::SpinLock::ScopedLockType reading(recordLock);
        return records;
    }();
    for (const auto& child : tree)
    {
        const int id = child.hasType("Stem") ? static_cast<int>(child.getProperty("id", -1)) : -1;
        if (id >= 0 && id < numTracks)
            loaded[(size_t) id] = StemFxParams::fromValueTree(child);
    }
    setAllParams(loaded);
}

void StemMixFx::applyGenreDefaults(const juce::String& genre, const juce::String& mood, const Beat& beat)
{
    const float d = beatDensity(beat);
    const auto g = toGenreId(genre);
    const auto c = canonicalGenreId(genre);
    const auto macros = genreMacros(genreFlags(mood, g, c), d);

    // Built from defaults and not from the current records, so earlier edits to the bank are
    // dropped. Tracks past the macro rows keep the default amounts.
    Records fresh;
    fresh.fill(defaultStemFxParams());
    for (size_t i = 0; i < macros.size(); ++i)
    {
        const auto& m = macros[i];
        auto& r = fresh[i];
        r.eqLow = m.eqLow;
        r.eqMid = m.eqMid;
        r.eqHigh = m.eqHigh;
        r.comp = m.comp;
        r.delay = m.delay;
        r.reverb = m.reverb;
        r.limit = m.limit;
    }
    for (auto& r : fresh)
        r.applyMacros();
    // The beat's own family decides here, not the genre passed in: phonk gets the trap macros, but
    // these overrides only when the family is trap.
    if (beat.family == "trap")
        applyTrapOverrides(fresh);

    juce::Logger::writeToLog("StemMixFx defaults genre=" + genre + " fam=" + c + " gid=" + g
                             + " density=" + juce::String(d, 2)
                             + " melRev=" + juce::String(fresh[(size_t) trackIndex(TrackId::Melody)].reverb, 2));
    setAllParams(fresh);
}
