/*
 * Drives the stem effects, the part bank and the stock chain through their calls and checks the
 * records they keep, the audio they write and the trees they save. The stem sound checks follow
 * one path: a record is built from macros, stored with setParams, carried to the chain by prepare
 * or applyParams, and heard by comparing a processed block with its input. Random signals come
 * from fixed seeds, so a run repeats exactly. Order matters in several tests, since a stored
 * record or a requested reset changes no sound until the processing side takes it up.
 */
#include "mixfx/PartMixFxBank.h"
#include "mixfx/StemMixFx.h"
#include "mixfx/StockFxChain.h"

#include <gtest/gtest.h>

namespace
{
// Deals the notes out in turn, note i going to track i % numTracks, so the count sets how dense
// the whole beat is without crowding one track. A count of 0 adds none.
Beat beatWithNotes(int count, const juce::String& family)
{
    Beat beat;
    beat.family = family;
    for (int i = 0; i < count; ++i)
    {
        Note note;
        note.start = i * 10;
        beat.tracks[(size_t) (i % numTracks)].notes.push_back(note);
    }
    return beat;
}

TrackPart layerWithSound(const juce::String& soundId)
{
    TrackPart layer;
    layer.instId = soundId;
    return layer;
}

SoundPreset sound(const char* id, const char* family, int synthType)
{
    SoundPreset preset;
    preset.id = id;
    preset.family = family;
    preset.synthType = synthType;
    return preset;
}

// Installs itself as the JUCE logger, which keeps only a bare pointer, so the destructor has to
// take it out again before the lines go away. Afterwards no logger is set.
struct LogCapture : juce::Logger
{
    LogCapture() { juce::Logger::setCurrentLogger(this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger(nullptr); }
    void logMessage(const juce::String& message) override { lines.add(message); }
    juce::StringArray lines;
};

std::array<float, 7> macrosOf(const StemFxParams& p)
{
    return { p.eqLow, p.eqMid, p.eqHigh, p.comp, p.delay, p.reverb, p.limit };
}

void expectMacros(const StemFxParams& p, std::array<float, 7> expected, const char* what)
{
    const auto got = macrosOf(p);
    for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], expected[i], 1e-5f) << what << " macro " << i;
}

// The seed is the same on each call, so two calls with one length give equal buffers. The right
// channel continues the sequence after the left, so the two sides differ.
juce::AudioBuffer<float> noiseBuffer(int samples)
{
    juce::AudioBuffer<float> buffer(2, samples);
    juce::Random random(7);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < samples; ++i)
            buffer.setSample(ch, i, random.nextFloat() - 0.5f);
    return buffer;
}

// Zeros written out, not a buffer flagged as cleared, so the chain really runs over it.
juce::AudioBuffer<float> silentBuffer(int samples)
{
    juce::AudioBuffer<float> buffer(2, samples);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::clear(buffer.getWritePointer(ch), samples);
    return buffer;
}

// Exact, with no tolerance, and a NaN never equals itself. Sizes are taken from a, so b needs at
// least as many channels and samples.
bool buffersEqual(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        for (int i = 0; i < a.getNumSamples(); ++i)
            if (a.getSample(ch, i) != b.getSample(ch, i))
                return false;
    return true;
}

// applyMacros has to follow the change, as it turns macro positions into the unit settings that
// the chain runs on.
StemFxParams loudReverb()
{
    auto p = defaultStemFxParams();
    p.reverb = 1.0f;
    p.applyMacros();
    return p;
}
} // namespace

TEST(StemMixFx, trapDarkDefaultsGiveTheKickMacrosThe808HighPassAndTheLogLine)
{
    LogCapture log;
    StemMixFx fx;
    fx.applyGenreDefaults("trap", "dark", beatWithNotes(80, "trap"));

    expectMacros(fx.getParams(TrackId::Kick), { 0.62f, 0.48f, 0.42f, 0.48f, 0.0f, 0.02f, 0.22f }, "kick");
    const auto melody = fx.getParams(TrackId::Melody);
    // The macro position and the wet level are separate values, 0.32 against 0.085, so both are
    // pinned.
    EXPECT_NEAR(melody.reverb, 0.32f, 1e-5f);
    EXPECT_FLOAT_EQ(melody.reverbWet, 0.085f);
    EXPECT_EQ(melody.eqBands[0].type, EqFilterType::HighPass);
    EXPECT_FLOAT_EQ(melody.eqBands[0].freqHz, 180.0f);
    EXPECT_TRUE(melody.delaySync);

    const auto sub = fx.getParams(TrackId::Eight08);
    EXPECT_EQ(sub.eqBands[0].type, EqFilterType::HighPass);
    EXPECT_FLOAT_EQ(sub.eqBands[0].freqHz, 27.0f);
    EXPECT_FLOAT_EQ(sub.eqBands[0].q, 0.707f);
    EXPECT_FLOAT_EQ(sub.compRatio, 1.6f);
    EXPECT_FLOAT_EQ(fx.getParams(TrackId::Snare).reverbWet, 0.035f);
    EXPECT_FLOAT_EQ(fx.getParams(TrackId::Hats).delayMix, 0.0f);

    ASSERT_EQ(log.lines.size(), 1);
    EXPECT_TRUE(log.lines[0].startsWith("StemMixFx defaults genre=trap fam=trap gid=trap")) << log.lines[0];
    EXPECT_TRUE(log.lines[0].contains("density=0.50 melRev=0.32")) << log.lines[0];
}

// Each row reads one macro of one stem. The beat's own family stays generic, so what a row expects
// comes from its genre, mood and number of notes.
TEST(StemMixFx, genreDefaultTableCases)
{
    struct Case
    {
        const char* genre;
        const char* mood;
        int notes;
        TrackId stem;
        float StemFxParams::*macro;
        float expected;
    };
    const Case cases[] = {
        { "country", "", 40, TrackId::Melody, &StemFxParams::delay, 0.08f },
        { "country", "", 40, TrackId::Snare, &StemFxParams::delay, 0.0f },
        { "country", "", 40, TrackId::Eight08, &StemFxParams::eqLow, 0.58f },
        { "lofi", "", 40, TrackId::Hats, &StemFxParams::reverb, 0.14f },
        { "lofi", "", 40, TrackId::Perc, &StemFxParams::reverb, 0.18f },
        { "lofi", "", 40, TrackId::Melody, &StemFxParams::reverb, 0.32f },
        { "trap", "", 400, TrackId::Kick, &StemFxParams::limit, 0.26f },
        { "trap", "", 400, TrackId::Eight08, &StemFxParams::limit, 0.3f },
        { "trap", "", 400, TrackId::Snare, &StemFxParams::comp, 0.42f },
        { "drill", "", 0, TrackId::Perc, &StemFxParams::delay, 0.08f },
        { "house", "happy", 0, TrackId::Snare, &StemFxParams::eqHigh, 0.6f },
        { "boombap", "", 0, TrackId::Melody, &StemFxParams::reverb, 0.2f },
    };
    for (const auto& c : cases)
    {
        StemMixFx fx;
        fx.applyGenreDefaults(c.genre, c.mood, beatWithNotes(c.notes, "generic"));
        EXPECT_NEAR(fx.getParams(c.stem).*c.macro, c.expected, 1e-5f) << c.genre << " stem " << trackIndex(c.stem);
        expectMacros(fx.getParams(TrackId::FxSamples), { 0.5f, 0.5f, 0.5f, 0, 0, 0, 0 }, c.genre);
    }
}

// A record may be written before prepare, but applyParams then leaves it waiting and isDirty stays
// true. prepare passes it to the chain and clears the flag.
TEST(StemMixFx, recordsReachTheChainsOnlyOncePrepared)
{
    StemMixFx fx;
    fx.setParams(TrackId::Hats, loudReverb());
    fx.applyParams();
    EXPECT_TRUE(fx.isDirty());

    // Index 9 is past the last track: writing there changes nothing, reading gives the defaults,
    // and process leaves the buffer as it was.
    fx.setParams(trackIdFromIndex(9), loudReverb());
    EXPECT_EQ(fx.getParams(trackIdFromIndex(9)).reverb, defaultStemFxParams().reverb);

    fx.prepare(44100.0, 256);
    EXPECT_FALSE(fx.isDirty());
    auto dry = noiseBuffer(256);
    auto wet = dry;
    fx.process(TrackId::Hats, wet);
    EXPECT_FALSE(buffersEqual(dry, wet));
    auto untouched = dry;
    fx.process(trackIdFromIndex(9), untouched);
    EXPECT_TRUE(buffersEqual(dry, untouched));
}

// One object runs through all rows and their order matters, because an unset variable keeps the
// last choice. Unset after Yes is still bypassed, while unset after 0 still processes.
TEST(StemMixFx, developerBypassIsReadWhenPrepared)
{
    struct Case
    {
        const char* value; // nullptr: unset
        bool expectBypassed;
    };
    const Case cases[] = { { "Yes", true }, { nullptr, true }, { "0", false }, { nullptr, false }, { "true", true } };
    StemMixFx fx;
    fx.setParams(TrackId::Snare, loudReverb());
    for (const auto& c : cases)
    {
        if (c.value != nullptr)
            setenv("ZARVIK_DEV_BYPASS_STEM_FX", c.value, 1);
        else
            unsetenv("ZARVIK_DEV_BYPASS_STEM_FX");
        // The variable is read here, so each row has to prepare again. The record set before the
        // loop survives that.
        fx.prepare(44100.0, 128);
        auto dry = noiseBuffer(128);
        auto processed = dry;
        fx.process(TrackId::Snare, processed);
        EXPECT_EQ(buffersEqual(dry, processed), c.expectBypassed) << (c.value ? c.value : "unset");
    }
    // The environment belongs to the whole process, so a value left behind would reach tests that
    // run later.
    unsetenv("ZARVIK_DEV_BYPASS_STEM_FX");
}

TEST(StemMixFx, loadStateReplacesOnlyNamedStemsAndIgnoresOtherTrees)
{
    StemMixFx fx;
    fx.prepare(44100.0, 64);
    auto kick = defaultStemFxParams();
    kick.comp = 0.9f;
    kick.applyMacros();
    fx.setParams(TrackId::Kick, kick);
    fx.applyParams();

    fx.loadState(juce::ValueTree("PartMixFx"));
    EXPECT_FALSE(fx.isDirty());

    auto hats = defaultStemFxParams();
    hats.delay = 0.7f;
    hats.applyMacros();
    // Only Hats is named, so Kick must keep its compressor at 0.9: a load is laid over the records
    // rather than starting them afresh.
    juce::ValueTree tree("StemMixFx");
    tree.appendChild(hats.toValueTree(TrackId::Hats), nullptr);
    fx.loadState(tree);
    EXPECT_TRUE(fx.isDirty());
    EXPECT_NEAR(fx.getParams(TrackId::Hats).delay, 0.7f, 1e-5f);
    EXPECT_NEAR(fx.getParams(TrackId::Kick).comp, 0.9f, 1e-5f);

    // Loading and saving need no prepared chain. Comparing the XML text covers each saved property
    // without listing them.
    StemMixFx reloaded;
    reloaded.loadState(fx.saveState());
    EXPECT_EQ(reloaded.saveState().toXmlString(), fx.saveState().toXmlString());
}

// reset only leaves a request, which applyParams carries out at the start of a block. A process
// call in between still plays the old tail.
TEST(StemMixFx, tailResetsWaitForTheProcessingSide)
{
    constexpr int block = 4096;
    StemMixFx fx;
    fx.setParams(TrackId::Melody, loudReverb());
    fx.prepare(44100.0, block);
    auto burst = noiseBuffer(block);
    fx.process(TrackId::Melody, burst);

    fx.reset();
    auto tail = silentBuffer(block);
    fx.process(TrackId::Melody, tail);
    EXPECT_GT(tail.getMagnitude(0, block), 0.0f) << "the reset runs only at the next block start";

    fx.applyParams();
    auto afterReset = silentBuffer(block);
    fx.process(TrackId::Melody, afterReset);
    EXPECT_LT(afterReset.getMagnitude(0, block), 1.0e-6f);
}

// Delay and reverb lines are made only when a record first switches those units on, on the
// writing side; until then the chain holds none and sounds exactly as one that held them all
// along, and so does it afterwards, whatever it did in between.
TEST(StemMixFx, linesAreMadeWhenARecordFirstNeedsThemAndChangeNothingHeard)
{
    struct Case
    {
        const char* name;
        float delay, reverb;
        bool restFirst;
    };
    const Case cases[] = { { "delay", 0.6f, 0.0f, false },
                           { "reverb", 0.0f, 0.7f, false },
                           { "both after resting", 0.5f, 0.5f, true } };
    constexpr double rate = 44100.0;
    constexpr int block = 300; // so that line positions do not fall on round numbers
    for (const auto& c : cases)
    {
        StemMixFx stems;
        stems.prepare(rate, block);
        EXPECT_EQ(stems.lineBytes(), 0u) << c.name;
        MixFx whole; // holds every line from the start
        whole.prepare(rate, block);
        pushIntoChain(whole, defaultStemFxParams());

        auto record = defaultStemFxParams();
        record.delay = c.delay;
        record.reverb = c.reverb;
        record.applyMacros();
        record.delayTime = 231.7f; // a delay read between samples

        juce::Random random(11);
        // Gathered over all blocks and checked once per row, so a mismatch gives one message
        // instead of one for each later block.
        bool same = true;
        const auto playBlock = [&](bool silent) {
            juce::AudioBuffer<float> input(2, block);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < block; ++i)
                    input.setSample(ch, i, silent ? 0.0f : random.nextFloat() - 0.5f);
            auto viaStems = input;
            stems.applyParams();
            stems.process(TrackId::Perc, viaStems);
            whole.process(input);
            same = same && buffersEqual(viaStems, input);
        };
        // 37 blocks of 300 are 11100 samples, so the lines first appear well into the run. 5
        // blocks are noise, the other 32 silence or rest.
        for (int b = 0; b < 37; ++b)
        {
            if (c.restFirst && b >= 5)
            {
                stems.applyParams();
                // Both chains rest for the same number of samples, which keeps them in step for
                // the comparison that follows.
                stems.rest(TrackId::Perc, block);
                whole.rest(block);
            }
            else
                playBlock(b >= 5);
        }
        stems.setParams(TrackId::Perc, record);
        pushIntoChain(whole, record);
        // Checked before the next applyParams, because the memory has to exist once setParams
        // returns, leaving none to be made while processing.
        EXPECT_GT(stems.lineBytes(), 0u) << c.name;
        EXPECT_LE(stems.lineBytes(), whole.lineBytes()) << c.name;
        // 20 blocks of noise, then 40 of silence in which the echoes and the tail are compared on
        // their own.
        for (int b = 0; b < 60; ++b)
            playBlock(b >= 20);
        EXPECT_TRUE(same) << c.name;
    }

    auto bank = makePartMixFxBank();
    bank->prepare(rate, block);
    EXPECT_EQ(bank->lineBytes(), 0u) << "the parts a beat never switches on hold no lines";
}

TEST(PartMixFxBank, startsAtDefaultsAndClampsPartsAndGains)
{
    auto bank = makePartMixFxBank();
    for (int part = 0; part < numPartsPerTrack; ++part)
        for (int track = 0; track < numTracks; ++track)
        {
            EXPECT_EQ(bank->getPartGainDb(track, part), 0.0f);
            // Each record is written out under the name Kick, so the stem name in the tree cannot
            // make equal records differ.
            EXPECT_EQ(bank->getParams(trackIdFromIndex(track), part).toValueTree(TrackId::Kick).toXmlString(),
                      defaultStemFxParams().toValueTree(TrackId::Kick).toXmlString());
        }

    // Gains are held between -24 and 12 dB, so 20 is stored as 12 and -40 as -24.
    bank->setPartGainDb(trackIndex(TrackId::Melody), 2, 20.0f);
    bank->setPartGainDb(trackIndex(TrackId::Kick), 0, -40.0f);
    EXPECT_EQ(bank->getPartGainDb(6, 2), 12.0f);
    EXPECT_EQ(bank->getPartGainDb(0, 0), -24.0f);

    // A part out of range goes to the nearest end: 11 lands on 7, the last part, and -3 on 0.
    const std::pair<int, int> writes[] = { { 11, 7 }, { -3, 0 } };
    for (auto [given, stored] : writes)
    {
        auto p = defaultStemFxParams();
        p.delay = 0.3f + 0.1f * (float) stored;
        bank->setParams(TrackId::Bass, given, p);
        EXPECT_FLOAT_EQ(bank->getParams(TrackId::Bass, stored).delay, p.delay) << given;
    }
}

TEST(PartMixFxBank, melodyLayersGetDefaultsForTheirInstrument)
{
    struct Case
    {
        SoundPreset sound;
        int division;
        ReverbType type;
        float delayMix, wet, decay;
    };
    // The Guitar Keys row takes its division and room from the guitar side but has the mix, wet
    // level and decay of the piano row, so the two choices are made apart.
    const Case cases[] = {
        { sound("pno-grand", "piano", 12), 3, ReverbType::Plate, 0.1f, 0.16f, 1.45f },
        { sound("gtr-nylon", "guitar", 10), 8, ReverbType::Room, 0.075f, 0.12f, 1.05f },
        { sound("gtr-keys", "Guitar Keys", 0), 8, ReverbType::Room, 0.1f, 0.16f, 1.45f },
        { sound("pad-warm", "pad", 9), 3, ReverbType::Plate, 0.045f, 0.09f, 1.3f },
    };
    for (const auto& c : cases)
    {
        Beat beat;
        // More layers than the 8 parts of a track, so layers past the last part are tried too.
        for (int i = 0; i < 11; ++i)
            beat.melodyLayers.push_back(layerWithSound(c.sound.id));
        auto bank = makePartMixFxBank();
        // Set beforehand to show that layer defaults also put the part gain back to 0.
        bank->setPartGainDb(6, 0, -6.0f);
        bank->applyLayerDefaults(beat, [&](const juce::String&) { return c.sound; });
        const auto p = bank->getParams(TrackId::Melody, 0);
        EXPECT_EQ(p.delayDivision, c.division) << c.sound.id;
        EXPECT_EQ(p.reverbType, (int) c.type) << c.sound.id;
        EXPECT_FLOAT_EQ(p.delayMix, c.delayMix) << c.sound.id;
        EXPECT_FLOAT_EQ(p.reverbWet, c.wet) << c.sound.id;
        EXPECT_FLOAT_EQ(p.reverbDecaySec, c.decay) << c.sound.id;
        EXPECT_TRUE(p.limitBypass);
        EXPECT_EQ(bank->getPartGainDb(6, 0), 0.0f);
        EXPECT_FLOAT_EQ(bank->getParams(TrackId::Melody, 7).delayMix, c.delayMix);
        EXPECT_FLOAT_EQ(bank->getParams(TrackId::Bass, 0).delayMix, defaultStemFxParams().delayMix);
    }

    Beat piano;
    piano.melodyLayers.push_back(layerWithSound("pno-grand"));
    auto bank = makePartMixFxBank();
    bank->applyLayerDefaults(piano, [&](const juce::String&) { return cases[0].sound; });
    expectMacros(bank->getParams(TrackId::Melody, 0), { 0.40625f, 0.416667f, 0.5f, 0.542857f, 0.238095f, 0.290909f, 0.0f },
                 "piano");
}

TEST(PartMixFxBank, saveAndLoadReproduceRecordsAndGains)
{
    auto bank = makePartMixFxBank();
    auto p = defaultStemFxParams();
    p.comp = 0.6f;
    p.reverb = 0.3f;
    p.applyMacros();
    bank->setParams(TrackId::Perc, 5, p);
    bank->setPartGainDb(3, 5, -7.5f);
    bank->setPartGainDb(7, 0, 4.0f);

    const auto saved = bank->saveState();
    // There is one child for each part, including those left at their defaults. The count is
    // asserted first because the next line reads child 5.
    ASSERT_EQ(saved.getNumChildren(), 8);
    EXPECT_EQ((int) saved.getChild(5).getProperty("layer"), 5);

    auto reloaded = makePartMixFxBank();
    reloaded->loadState(saved);
    EXPECT_EQ(reloaded->saveState().toXmlString(), saved.toXmlString());
    EXPECT_EQ(reloaded->getPartGainDb(3, 5), -7.5f);
}

TEST(PartMixFxBank, loadingSkipsChildrenWithoutLayerButTakesGainsFromOtherTypes)
{
    auto bank = makePartMixFxBank();
    // This gain has to be wiped by the load. Unlike StemMixFx, the bank returns gains to 0 dB
    // before it reads, so a tree with no usable child still clears them.
    bank->setPartGainDb(1, 1, 5.0f);

    juce::ValueTree noLayers("PartMixFx");
    noLayers.appendChild(juce::ValueTree("StemMixFx"), nullptr);
    bank->loadState(noLayers);
    EXPECT_EQ(bank->getPartGainDb(1, 1), 0.0f);

    auto odd = defaultStemFxParams();
    odd.delay = 0.8f;
    odd.applyMacros();
    // The type is foreign but the layer is valid. The gain is still taken, clamped from 30 to 12
    // dB, while the effect record beside it is passed over and the delay stays at its default.
    juce::ValueTree child("Other");
    child.setProperty("layer", 3, nullptr);
    auto stem = odd.toValueTree(TrackId::Snare);
    stem.setProperty("partGainDb", 30.0, nullptr);
    child.appendChild(stem, nullptr);
    juce::ValueTree tree("PartMixFx");
    tree.appendChild(child, nullptr);
    bank->loadState(tree);
    EXPECT_FLOAT_EQ(bank->getParams(TrackId::Snare, 3).delay, defaultStemFxParams().delay);
    EXPECT_EQ(bank->getPartGainDb(1, 3), 12.0f);
}

// In an enabled chain, a gain other than 0 dB is enough to be active, and so is one unit out of
// bypass. Disabled at 0 dB, even an open unit does not count. Each step builds on the values set
// before it.
TEST(StockFxChain, activityFollowsGainEnabledAndBypasses)
{
    auto chain = makeStockFxChain();
    EXPECT_FALSE(chain->isActive());
    chain->gainDb = -3.0f;
    EXPECT_TRUE(chain->isActive());
    chain->gainDb = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(chain->isActive());

    chain->gainDb = 0.0f;
    chain->params.enabled = false;
    EXPECT_FALSE(chain->isActive());
    chain->params.reverbBypass = false;
    EXPECT_FALSE(chain->isActive());
    chain->params.enabled = true;
    EXPECT_TRUE(chain->isActive());
}

TEST(StockFxChain, outputGainScalesTheChannel)
{
    // 12 dB is a factor of 10^(12/20), or 3.98107, which takes 0.1 to about 0.398. At -100 dB the
    // factor is 0.00001, which the tolerance below accepts as silence.
    const std::pair<float, float> cases[] = { { -100.0f, 0.0f }, { 12.0f, 3.98107f } };
    for (auto [db, factor] : cases)
    {
        auto chain = makeStockFxChain();
        chain->chain.prepare(44100.0, 512);
        chain->apply();
        chain->gainDb = db;
        juce::AudioBuffer<float> buffer(2, 512);
        for (int block = 0; block < 40; ++block) // past the bypass cross-fades
        {
            // Filled anew for each block, because process writes over its input and the gain would
            // otherwise pile up.
            for (int ch = 0; ch < 2; ++ch)
                juce::FloatVectorOperations::fill(buffer.getWritePointer(ch), 0.1f, 512);
            chain->process(buffer, 120.0f);
        }
        EXPECT_NEAR(buffer.getSample(1, 511), 0.1f * factor, 1e-4f) << db;
    }
}

TEST(StockFxChain, elementRoundTripAndClampedReading)
{
    auto chain = makeStockFxChain();
    auto limiter = chain->params.getLimiter();
    limiter.inputDb = 3.0f;
    limiter.bypass = false;
    chain->params.setLimiter(limiter);
    chain->gainDb = -2.0f;

    auto loaded = makeStockFxChain();
    loaded->loadState(chain->saveState());
    // setLimiter turns the 3 dB of input drive into the record's own fields: a threshold of -2.25
    // and a macro of 0.5.
    EXPECT_FLOAT_EQ(loaded->params.limitThresh, -2.25f);
    EXPECT_FLOAT_EQ(loaded->params.limit, 0.5f);
    EXPECT_FLOAT_EQ(loaded->gainDb, -2.0f);
    EXPECT_EQ(loaded->saveState().toXmlString(), chain->saveState().toXmlString());

    juce::ValueTree loud("Stock");
    loud.setProperty("gain", 30.0, nullptr);
    loaded->loadState(loud);
    EXPECT_EQ(loaded->gainDb, 12.0f);

    // Properties that are missing fall back to their defaults, so the 12 dB and the open limiter
    // from the earlier loads do not linger.
    loaded->loadState(juce::ValueTree("Stock"));
    const auto defaults = defaultStockFxParams();
    EXPECT_TRUE(loaded->params.eqBypass && loaded->params.compBypass && loaded->params.delayBypass
                && loaded->params.reverbBypass && loaded->params.limitBypass);
    EXPECT_EQ(loaded->params.limitLookahead, defaults.limitLookahead);
    EXPECT_FALSE(loaded->isActive());
}
