/*
 * Tests how a sound is mapped to a font and preset, where font files are looked up, and how a bank
 * loads, plays, silences and shares them. One table of sounds and expected pairs drives both the
 * resolving test and the test of the built-in fonts, so a new row with a set pair also demands a
 * font that loads and sounds. The tests in between write small fixture fonts first and then
 * prepare a fresh bank. From there they start notes, render a part into a cleared buffer and
 * measure its peak, or look straight at the synth behind a part.
 */
#include "core/AppFolders.h"
#include "sound/SoundFontBank.h"
#include "sound/TestSoundFontWriter.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

using namespace zarvik::test;

namespace
{
constexpr double rate = 44100.0;

struct ResolveCase
{
    const char* id;
    const char* family;
    int synthType;
    // An empty pair means that the sound gets no font; the built-in font test skips such rows.
    SoundFontPair expected;
};

// One case per rule, in the rules' order, with cases that show the order deciding.
const std::vector<ResolveCase>& resolveCases()
{
    // Rows with a shared trait show which rule wins: type 11 alone gives "ens-a" { 2, 7 }, but
    // "bass-sub" has the same type and gets { 2, 6 } through its family. The last row shows that
    // matching is case-sensitive, since "Studio-grand" gets nothing where "studio-grand" gets font
    // 4.
    static const std::vector<ResolveCase> cases = {
        { "studio-grand", "piano", 12, { 4, 0 } },
        { "studio-steel", "guitar", 10, { 5, 0 } },
        { "studio-clean", "guitar", 10, { 6, 0 } },
        { "studio-distorted", "guitar", 10, { 15, 0 } },
        { "studio-organ", "keys", 0, { 16, 0 } },
        { "studio-tenor-sax", "winds", 0, { 17, 0 } },
        { "studio-surge", "lead", 2, { 7, 0 } },
        { "studio-fifths", "lead", 4, { 8, 0 } },
        { "studio-choir", "pad", 9, { 9, 0 } },
        { "studio-sweep", "pad", 9, { 10, 0 } },
        { "studio-fm-electric", "keys", 5, { 11, 0 } },
        { "studio-kalimba", "bells", 7, { 12, 0 } },
        { "studio-finger-bass", "bass", 0, { 13, 0 } },
        { "studio-synth-strings", "strings", 11, { 14, 0 } },
        { "bass-log", "bass", 0, {} },
        { "trap-air-reed", "lead", 0, { 3, 0 } },
        { "trap-shadow-ensemble", "pad", 9, { 3, 1 } },
        { "trap-muted-mallet", "bells", 7, { 3, 2 } },
        { "ref-trap-pluck", "lead", 6, {} },
        { "ref-piano", "piano", 12, {} },
        { "str-pizz", "strings", 11, { 2, 8 } },
        { "epiano-x", "piano", 5, {} },
        { "keys-a", "piano", 0, { 0, 0 } },
        { "keys-b", "keys", 12, { 0, 0 } },
        { "pno-soft", "keys", 0, { 0, 0 } },
        { "gtr-x", "guitar", 0, { 1, 0 } },
        { "pluck-x", "arp", 10, { 1, 0 } },
        { "gtr-muted", "lead", 0, { 1, 0 } },
        { "mel-flute", "lead", 0, { 2, 11 } },
        { "lead-a", "lead", 11, {} },
        { "counter-a", "counter", 7, {} },
        { "arp-a", "arp", 9, {} },
        { "bass-sub", "bass", 11, { 2, 6 } },
        { "eight-a", "808", 0, { 2, 6 } },
        { "str-a", "strings", 0, { 2, 7 } },
        { "ens-a", "keys", 11, { 2, 7 } },
        { "bell-a", "bells", 0, { 2, 2 } },
        { "mallet-a", "keys", 7, { 2, 2 } },
        { "pad-a", "pad", 0, { 2, 14 } },
        { "wash-a", "keys", 9, { 2, 14 } },
        { "stack-a", "keys", 8, { 2, 12 } },
        { "other", "keys", 0, {} },
        { "Studio-grand", "Piano", 3, {} },
    };
    return cases;
}

// Sets just the three fields the cases vary; the rest of the preset keeps its defaults.
SoundPreset soundOf(const ResolveCase& c)
{
    SoundPreset sound;
    sound.id = c.id;
    sound.family = c.family;
    sound.synthType = c.synthType;
    return sound;
}

// Reads the first and the last channel, which covers mono and stereo; channels between them would
// be ignored. Magnitudes are absolute, so a negative peak counts too.
double peakOf(const juce::AudioBuffer<float>& buffer)
{
    return std::max(buffer.getMagnitude(0, 0, buffer.getNumSamples()),
                    buffer.getMagnitude(buffer.getNumChannels() - 1, 0, buffer.getNumSamples()));
}

// Returns void because the ASSERT macros need it. A failed one leaves this helper alone: the
// calling test is marked as failed but runs on.
void writeFont(const juce::File& file, const TestSoundFontWriter& font)
{
    const auto bytes = font.bytes();
    ASSERT_TRUE(file.getParentDirectory().createDirectory());
    ASSERT_TRUE(file.replaceWithData(bytes.data(), bytes.size()));
}

juce::File documentsFont(const char* name)
{
    return userDocumentsAppFolder().getChildFile("Instruments").getChildFile(name);
}

// The program lives in a folder of the test home, so only the fixtures here are found.
class SoundFontBankTest : public ::testing::Test
{
protected:
    // The lookup folders follow from this path: "Resources" lies one level above the program's
    // "bin" folder, while a plain "Instruments" folder lies inside "bin".
    void SetUp() override { setProgramModuleFileForTesting(programFolder.getChildFile("bin").getChildFile("zarvik")); }
    // The override outlives the fixture object, so it is cleared here; the built-in font test runs
    // without this fixture and must not look in the test's program folder.
    void TearDown() override { setProgramModuleFileForTesting({}); }

    const juce::File programFolder = testHome().getChildFile("program");
};
} // namespace

TEST(SoundFontBankResolve, EverySoundResolvesByTheFirstRuleThatMatches)
{
    for (const auto& c : resolveCases())
        EXPECT_EQ(resolveSoundFontPreset(soundOf(c)), c.expected) << c.id;
}

TEST(SoundFontBankResolve, APairPacksTheFontLowAndThePresetHigh)
{
    const SoundFontPair pair { 3, 2 };
    // With font 3 and preset 2 the packed value is 2 * 4294967296 + 3 = 8589934595.
    EXPECT_EQ(pair.packed(), (std::int64_t { 2 } << 32) | 3);
    EXPECT_EQ(SoundFontPair::fromPacked(pair.packed()), pair);
    EXPECT_EQ(SoundFontPair::fromPacked(SoundFontPair {}.packed()), SoundFontPair {});
    // A valid font is not enough: a negative preset alone makes the pair unset.
    EXPECT_FALSE((SoundFontPair { 2, -1 }).isSet());
}

// Copies are added from the lowest priority to the highest and none is removed, so each change of
// result shows that the newer place wins over those already filled.
TEST_F(SoundFontBankTest, FontsAreFoundInDocumentsFirstThenBesideTheProgramButNeverInTheWorkingFolder)
{
    const auto beside = programFolder.getChildFile("Resources").getChildFile("Instruments").getChildFile("kalimba.sf2");
    const auto plain = programFolder.getChildFile("bin").getChildFile("Instruments").getChildFile("kalimba.sf2");
    const auto working = testHome().getChildFile("work");
    writeFont(working.getChildFile("Resources").getChildFile("Instruments").getChildFile("kalimba.sf2"), sineFont());
    const auto previousWorkingFolder = juce::File::getCurrentWorkingDirectory();
    ASSERT_TRUE(working.setAsCurrentWorkingDirectory());
    // At this point the working folder must hold the only copy. A kalimba.sf2 left in the
    // documents folder would be found here and fail the test.
    EXPECT_EQ(findSoundFontFile("kalimba.sf2"), juce::File());
    // The working folder belongs to the whole process, so it is put back before anything else
    // runs.
    previousWorkingFolder.setAsCurrentWorkingDirectory();

    writeFont(beside, sineFont());
    EXPECT_EQ(findSoundFontFile("kalimba.sf2"), beside);
    writeFont(plain, sineFont());
    EXPECT_EQ(findSoundFontFile("kalimba.sf2"), plain);
    writeFont(documentsFont("kalimba.sf2"), sineFont());
    EXPECT_EQ(findSoundFontFile("kalimba.sf2"), documentsFont("kalimba.sf2"));

    SoundFontBank bank;
    bank.prepare(rate);
    EXPECT_TRUE(bank.isFontLoaded(12));
    EXPECT_EQ(bank.fontName(12), "kalimba.sf2");
    // No file was written for font 11, and its absence must not keep font 12 from loading.
    EXPECT_FALSE(bank.isFontLoaded(11));
}

TEST_F(SoundFontBankTest, AMalformedFontStaysUnloadedAndItsNotesDoNothing)
{
    ASSERT_TRUE(documentsFont("kalimba.sf2").getParentDirectory().createDirectory());
    ASSERT_TRUE(documentsFont("kalimba.sf2").replaceWithText("RIFF not a font"));
    // A folder that bears a font's name exists on disk but cannot be read as a file, so font 4
    // must stay unloaded as well.
    ASSERT_TRUE(documentsFont("studio-grand.sf2").createDirectory());
    SoundFontBank bank;
    bank.prepare(rate);
    EXPECT_FALSE(bank.isFontLoaded(12));
    EXPECT_FALSE(bank.isFontLoaded(4));
    bank.noteOn({ 12, 0 }, 60, 1.0f, 0, 1.0f);
    EXPECT_FALSE(bank.isChannelActive(0, 12));
}

TEST_F(SoundFontBankTest, OnlyAudibleNoteOnsOfAValidPairAndChannelWakeTheChannel)
{
    writeFont(documentsFont("kalimba.sf2"), sineFont());
    SoundFontBank bank;
    bank.prepare(rate);
    // The first row is the one that wakes the channel. Each later row changes a single value of
    // it, so a failure points at the check for that value.
    const struct
    {
        SoundFontPair pair;
        int channel;
        float velocity, gain;
        bool wakes;
    } cases[] = {
        { { 12, 0 }, 5, 1.0f, 1.0f, true }, { { 12, 0 }, 5, 0.0f, 1.0f, false },
        { { 12, 0 }, 5, 1.0f, 0.0f, false }, { { 12, 0 }, 64, 1.0f, 1.0f, false },
        { { 12, 0 }, -1, 1.0f, 1.0f, false }, { { 12, -1 }, 5, 1.0f, 1.0f, false },
        { { 11, 0 }, 5, 1.0f, 1.0f, false },
    };
    for (const auto& c : cases)
    {
        // Without this the channel woken by the first row would still be active in the rows that
        // expect silence.
        bank.releaseAll();
        bank.noteOn(c.pair, 69, c.velocity, c.channel, c.gain);
        // The bad channels 64 and -1 are passed on here too, so the query itself must accept them
        // and answer false.
        EXPECT_EQ(bank.isChannelActive(c.channel, c.pair.font), c.wakes)
            << c.pair.font << " " << c.channel << " " << c.velocity << " " << c.gain;
    }
}

TEST_F(SoundFontBankTest, EachPartPlaysItsOwnCopyAtTheFontsGainUntilItFallsSilent)
{
    writeFont(documentsFont("kalimba.sf2"), sineFont());
    SoundFontBank bank;
    bank.prepare(rate);
    bank.noteOn({ 12, 0 }, 69, 1.0f, 3, 0.5f);
    juce::AudioBuffer<float> part3(2, 4410), part4(2, 4410);
    part3.clear();
    part4.clear();
    bank.renderChannel(3, part3, 0, 4410);
    bank.renderChannel(4, part4, 0, 4410);
    EXPECT_EQ(peakOf(part4), 0.0);
    // A full-scale sine of the fixture font at -6 dB, the part's gain 0.5 and the font's 0.8.
    const double expectedPeak = (16000.0 / 32767.0) * std::pow(10.0, -6.0 / 20.0) * 0.5 * 0.8 * std::sqrt(0.5);
    // The square root of a half is each side's share of a centred note at equal power. The product
    // is about 0.0692, so the peak may miss it by about 0.0014.
    EXPECT_NEAR(peakOf(part3), expectedPeak, expectedPeak * 0.02);

    bank.noteOff({ 12, 0 }, 69, 3);
    part3.clear();
    // This render holds the release tail. The voice must end within these 4410 frames, a tenth of
    // a second, and only the next render has to be silent.
    bank.renderChannel(3, part3, 0, 4410);
    EXPECT_FALSE(bank.isChannelActive(3, 12));
    part3.clear();
    bank.renderChannel(3, part3, 0, 4410);
    EXPECT_EQ(peakOf(part3), 0.0);
}

TEST_F(SoundFontBankTest, SteelAndCleanGuitarsDarkenSofterNotes)
{
    // These become fonts 5, 6 and 4. The grand is the control: a soft note on it must keep the
    // font's own filter.
    for (const char* name : { "steel-guitar.sf2", "clean-electric.sf2", "studio-grand.sf2" })
        writeFont(documentsFont(name), sineFont());
    SoundFontBank bank;
    bank.prepare(rate);
    // The third case raises 2640 Hz by 31 semitones, the distance from note 69 to 100, to about
    // 15822 Hz. That is still below the cap of 0.45 * 44100 = 19845 Hz applied further down.
    const struct
    {
        int font;
        float velocity;
        int note;
        double cutoffHz; // 0: the font's own filter stays
    } cases[] = {
        { 5, 0.2f, 40, 2220.0 },
        { 6, 1.0f, 60, 12300.0 },
        { 5, 0.5f, 100, 2640.0 * std::pow(2.0, 31.0 / 12.0) },
        { 4, 0.2f, 40, 0.0 },
    };
    for (const auto& c : cases)
    {
        bank.releaseAll();
        bank.noteOn({ c.font, 0 }, c.note, c.velocity, 0, 1.0f);
        // The bank has just been emptied, so the new note is expected in the first voice; the
        // assertion stops the test before it would compare the filter of an idle one.
        const auto& voice = bank.channelSynth(0, c.font)->allVoices()[0];
        ASSERT_TRUE(voice.isPlaying());
        SoundFontSynth::Lowpass expected;
        if (c.cutoffHz > 0.0)
        {
            // An inverse Q of the square root of two gives a lowpass without a resonant peak. The
            // other branch expects the open filter, 13500 cents above 8.176 Hz or about 19913 Hz.
            expected.qInverse = std::sqrt(2.0);
            expected.setCoefficients(std::min(c.cutoffHz, 0.45 * rate) / rate);
        }
        else
            expected.setCoefficients(8.176 * std::pow(2.0, 13500.0 / 1200.0) / rate);
        EXPECT_NEAR(voice.lowpass.a0, expected.a0, 1e-7) << c.font << " " << c.note;
        EXPECT_NEAR(voice.lowpass.b2, expected.b2, 1e-7) << c.font << " " << c.note;
    }
}

TEST_F(SoundFontBankTest, ReleasingEverythingFreesEveryVoiceAtOnce)
{
    writeFont(documentsFont("kalimba.sf2"), sineFont());
    SoundFontBank bank;
    bank.prepare(rate);
    // Steps of 7 leave parts without notes in between; the checks below cover every part, played
    // or not.
    for (int channel = 0; channel < SoundFontBank::channelCount; channel += 7)
        bank.noteOn({ 12, 0 }, 69, 1.0f, channel, 1.0f);
    // Nothing is rendered before the voices are checked, so they must be freed by this call itself
    // and not fade out in a later render.
    bank.releaseAll();
    juce::AudioBuffer<float> out(2, 512);
    out.clear();
    for (int channel = 0; channel < SoundFontBank::channelCount; ++channel)
    {
        EXPECT_FALSE(bank.isChannelActive(channel, 12));
        EXPECT_FALSE(bank.channelSynth(channel, 12)->anyVoicePlaying());
        bank.renderChannel(channel, out, 0, 512);
    }
    bank.renderChannelZero(out, 0, 512);
    EXPECT_EQ(peakOf(out), 0.0);
}

TEST(BuiltInSoundFonts, EveryFontLoadsWithThePresetsItsSoundsNeedAndEachPlaysAloud)
{
    SoundFontBank bank;
    bank.prepare(rate);
    // Maps each font to the preset count it needs, the highest expected index plus one. Font 2 is
    // used up to preset 14 and so needs 15; a missing entry starts at zero.
    std::map<int, int> presetsNeeded;
    for (const auto& c : resolveCases())
        if (c.expected.isSet())
            presetsNeeded[c.expected.font] = std::max(presetsNeeded[c.expected.font], c.expected.preset + 1);
    // The table must name every font at least once. It uses fonts 0 to 17, so a font added to the
    // bank without a row here fails at this line.
    ASSERT_EQ(presetsNeeded.size(), static_cast<std::size_t>(SoundFontBank::fontCount));
    for (const auto& [font, count] : presetsNeeded)
    {
        // Asserted, not just expected, because the next line goes through the font's synth.
        ASSERT_TRUE(bank.isFontLoaded(font)) << SoundFontBank::fontFiles[static_cast<std::size_t>(font)].fileName;
        EXPECT_GE(bank.channelSynth(0, font)->presetCount(), count) << font;
    }
    for (const auto& c : resolveCases())
    {
        if (!c.expected.isSet())
            continue;
        // Cuts off the previous row's note, whose tail could otherwise hide a silent preset.
        bank.releaseAll();
        // The service's way: notes on part 0, every font's part-0 copy mixed in.
        bank.noteOn(c.expected, 60, 0.8f, 0, 1.0f);
        juce::AudioBuffer<float> out(2, 22050);
        out.clear();
        bank.renderChannelZero(out, 0, out.getNumSamples());
        // Half a second is rendered. The lower bound catches a silent preset; the upper one lets a
        // peak pass full scale but not double it.
        EXPECT_GT(peakOf(out), 0.01) << c.id;
        EXPECT_LT(peakOf(out), 2.0) << c.id;
    }
}

// Fonts cut from one instrument's samples hold a single pool; a font whose words differ in
// any place keeps its own, and a font on a shared pool plays as it would on its own.
TEST_F(SoundFontBankTest, FontsWithTheSameSampleWordsShareOnePool)
{
    writeFont(documentsFont("freepats-natural-piano.sf2"), sineFont());
    // Different generators make this another file with the same sample words, so sharing has to
    // depend on the words and not on the whole file.
    writeFont(documentsFont("studio-grand.sf2"), sineFont({ gen(54, 0), gen(48, 60) }));
    auto oneWordOff = sineFont();
    oneWordOff.pool[123] = static_cast<std::int16_t>(oneWordOff.pool[123] + 1);
    writeFont(documentsFont("kalimba.sf2"), oneWordOff);
    SoundFontBank bank;
    bank.prepare(rate);
    const struct
    {
        int font, other;
        bool shared;
    } cases[] = { { 0, 4, true }, { 0, 12, false }, { 4, 12, false } };
    for (const auto& c : cases)
    {
        ASSERT_TRUE(bank.isFontLoaded(c.font) && bank.isFontLoaded(c.other));
        // The two synths come from different parts, 0 and 7, so the pool must be shared between
        // the parts' copies as well as between the fonts.
        EXPECT_EQ(bank.channelSynth(0, c.font)->samplePool() == bank.channelSynth(7, c.other)->samplePool(), c.shared)
            << c.font << " " << c.other;
    }
    // Font 4 is one of the two on the shared pool, and it must still be heard.
    bank.noteOn({ 4, 0 }, 69, 1.0f, 2, 1.0f);
    juce::AudioBuffer<float> out(2, 441);
    out.clear();
    bank.renderChannel(2, out, 0, 441);
    EXPECT_GT(peakOf(out), 0.01);
}
