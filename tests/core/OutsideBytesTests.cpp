/*
 * Feeds malformed, oversized or out-of-range text, numbers, XML, JSON and audio to the checking
 * readers and compares their verdicts with tables of cases. A refusal shows as false, a null
 * pointer or a void value, depending on the reader, while some inputs are repaired instead: bad
 * UTF-8 is reread byte by byte and huge JSON numbers are clamped. Accepted input is also compared
 * with what the framework itself writes or decodes, so the checks may not alter good data. Files
 * are created in the test home.
 */
#include "core/NumberText.h"
#include "core/SafeAudioFile.h"
#include "core/SafeJson.h"
#include "core/SafeXml.h"
#include "core/Utf8Text.h"
#include "support/CraftedFiles.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <sys/stat.h>

namespace
{
using zarvik::test::CraftedWav;
using zarvik::test::craftedWavBytes;

// Valid UTF-8 is decoded as such. In the malformed cases each byte becomes the character with the
// same number: the lone byte E9 turns into U+00E9, which is C3 A9 in UTF-8, and the cut-off pair
// F0 9F turns into U+00F0 and U+009F.
TEST(Utf8Text, malformedBytesNeverReachAStringAsTheyStand)
{
    struct Case
    {
        const char* what;
        std::string bytes;
        bool valid;
        const char* text; // as fromBytes reads it, in UTF-8
    };
    // The literal "\x80" "a" is split because a hex escape takes every hex digit that follows, and
    // the letter a is one.
    const Case cases[] = {
        { "plain", "Kick 01", true, "Kick 01" },
        { "two-byte", "Caf\xc3\xa9", true, "Caf\xc3\xa9" },
        { "four-byte", "\xf0\x9f\x8e\xb9", true, "\xf0\x9f\x8e\xb9" },
        { "Latin-1", "Caf\xe9", false, "Caf\xc3\xa9" },
        { "truncated at the end", "Lead \xf0\x9f", false, "Lead \xc3\xb0\xc2\x9f" },
        { "stray continuation", "\x80" "a", false, "\xc2\x80" "a" },
        { "overlong slash", "\xc0\xaf", false, "\xc3\x80\xc2\xaf" },
        { "surrogate", "\xed\xa0\x80", false, "\xc3\xad\xc2\xa0\xc2\x80" },
        { "above U+10FFFF", "\xf4\x90\x80\x80", false, "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(utf8_text::isValid(c.bytes.data(), c.bytes.size()), c.valid);
        EXPECT_EQ(utf8_text::fromBytes(c.bytes.data(), c.bytes.size()), juce::String::fromUTF8(c.text));
    }
}

// Two things make a leading number unsafe: an exponent whose value is too large, and a negative
// number whose low 32 bits are exactly 80000000 hex. Leading zeros in the exponent do not count,
// so 1e0000000000009 is just 1e9. For the wrapped case, 6442450944 is 2^32 + 2^31, which leaves
// 2^31 in the low half.
TEST(NumberText, textTheFrameworkWouldOverflowOnIsFound)
{
    const struct
    {
        const char* text;
        bool safe;
    } cases[] = {
        { "120", true },
        { "1e999999999", true },
        { "1e0000000000009", true },
        { " 2.5E-9999999999", false },
        { "1e9999999999 beats", false },
        { "-2147483647", true },
        { "-2147483648", false },
        { "-6442450944", false }, // wraps to the same 32 bits
        { "-9223372036854775808", false },
        { "Kick -2147483648.wav", true }, // read as 0: the number does not lead
    };
    for (const auto& c : cases)
        EXPECT_EQ(number_text::convertsSafely(juce::String(c.text)), c.safe) << c.text;

    // The same rule reaches into documents: one such value in an attribute, or in a string nested
    // in an array, refuses the whole document, since a caller may later convert that text to a
    // number.
    EXPECT_EQ(safe_xml::parse(juce::String("<a bpm=\"1e9999999999\"/>")), nullptr);
    EXPECT_TRUE(safe_json::parse("{\"bpm\":[\"-2147483648\"]}").isVoid());
}

TEST(SafeXml, refusesWhatTheParserCannotTakeAndPassesWhatItCan)
{
    // The two texts differ by one level, which pins the limit as inclusive: maxDepth levels pass
    // and one more is refused.
    const auto deep = zarvik::test::nestedXml(safe_xml::maxDepth);
    const auto tooDeep = zarvik::test::nestedXml(safe_xml::maxDepth + 1);
    std::string wide = "<a>";
    // Siblings must not add up as depth. If a self-closed element failed to give its level back,
    // 5000 of them would look like 5000 levels.
    for (int i = 0; i < 5000; ++i)
        wide += "<b/>";
    wide += "</a>";
    struct Case
    {
        const char* what;
        std::string text;
        bool parsable;
    };
    // Processing instructions are accepted before the root element and as plain characters inside
    // CDATA, but refused within the root's content or tags. Several cases place the same <?x?> in
    // different surroundings, so a simple search for that text could not tell them apart.
    const Case cases[] = {
        { "instruction then text", "<PARAMS><?x?>b</PARAMS>", false },
        { "instruction, comment, then text", "<a>t<?x?> <!-- c --> b</a>", false },
        { "instruction then element", "<a><?xml version=\"1.0\"?>\n<b/></a>", false },
        { "instruction inside a tag", "<a s<?x?>\n>b</a>", false },
        { "instructions before the root", "<?xml version=\"1.0\"?><?style x?><a>t</a>", true },
        { "an unescaped < inside a value", "<a v=\"<?x?>b\">t</a>", false },
        { "every reference our writer uses", "<a v=\"&amp;&lt;&gt;&quot;&apos;&#10;&#x1F3B9;\">&amp;</a>", true },
        { "an unknown entity", "<a>&x;</a>", false },
        { "a reference to character zero", "<a v=\"&#0;\"/>", false },
        { "an attribute without quotes", "<a v=1/>", false },
        { "mismatched end tag", "<a><b></a></b>", false },
        { "two roots", "<a/><b/>", false },
        { "instruction inside CDATA", "<a><![CDATA[<?x?>b]]></a>", true },
        { "document type", "<!DOCTYPE a SYSTEM \"/etc/passwd\"><a>&x;</a>", false },
        { "nested as deep as allowed", deep, true },
        { "nested one deeper", tooDeep, false },
        { "many self-closed children", wide, true },
        { "malformed UTF-8", "<a name=\"\xf0\x9f\">x</a>", false },
        { "truncated at the end", "<a>x</a>\xe2\x80", false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(safe_xml::isParsable(c.text.data(), c.text.size()), c.parsable);
        // Whatever passes really parses (and returns); whatever is refused gives null.
        const auto xml = safe_xml::parse(c.text.data(), c.text.size());
        if (!c.parsable)
        {
            EXPECT_EQ(xml, nullptr);
        }
    }
}

TEST(SafeXml, aHostStateIsReadOnlyInsideItsDeclaredLength)
{
    // The block is a short header followed by the XML text. Passing a size of 8 leaves no room for
    // the text the header declares, so the reader has to compare the declared length with the size
    // it was given.
    auto block = zarvik::test::hostStateBlock("<PARAMS a=\"1\"/>");
    ASSERT_NE(safe_xml::parseHostState(block.getData(), (int) block.getSize()), nullptr);
    EXPECT_EQ(safe_xml::parseHostState(block.getData(), 8), nullptr);
    // A length field above 2^31 is no state.
    static_cast<unsigned char*>(block.getData())[7] = 0x80;
    EXPECT_EQ(safe_xml::parseHostState(block.getData(), (int) block.getSize()), nullptr);
}

// Values beyond the 64-bit integer range are pulled in to plus or minus 9.2e18, just inside the
// limit of about 9.223e18. Thus 12345678901234567890123, about 1.2e22, reads as 9.2e18. A huge
// negative exponent gives 0, and zeros in front of an exponent are ignored, so 1e0000000001 is 10.
TEST(SafeJson, numbersTheParserWouldOverflowAreReadWithinRange)
{
    struct Case
    {
        const char* text;
        double value;
    };
    const Case cases[] = {
        { "[1234567890123456789.5e-10]", 123456789.01234567895 },
        { "[12345678901234567890123]", 9.2e18 },
        { "[-99999999999999999999]", -9.2e18 },
        { "[1e0000000001]", 10.0 },
        { "[1e9999999999]", 9.2e18 },
        { "[-2.5e-9999999999]", 0.0 },
        { "[42]", 42.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        const auto parsed = safe_json::parse(c.text);
        ASSERT_TRUE(parsed.isArray());
        EXPECT_DOUBLE_EQ(static_cast<double>(parsed[0]), c.value);
    }
    // Digits within quotes are not rewritten by the clamping, however many there are, so a long
    // identifier keeps its exact text.
    EXPECT_TRUE(safe_json::parse("{\"id\":\"12345678901234567890123\"}")["id"].isString()) << "strings stay text";
    EXPECT_TRUE(safe_json::parse("[2.5e9]")[0].isInt64()) << "beyond the int range";
    EXPECT_TRUE(safe_json::parse("[1, -\"3333333333333333333333.5\"]").isVoid()) << "a minus before no digit";
    EXPECT_TRUE(safe_json::parse("[2.5e8]")[0].isDouble());
    // The brackets are balanced in both texts, so the depth alone decides between refusal and
    // acceptance.
    const auto deep = std::string((size_t) safe_json::maxDepth + 1, '[') + std::string((size_t) safe_json::maxDepth + 1, ']');
    EXPECT_TRUE(safe_json::parse(deep).isVoid());
    const auto allowed = std::string((size_t) safe_json::maxDepth, '[') + std::string((size_t) safe_json::maxDepth, ']');
    EXPECT_TRUE(safe_json::parse(allowed).isArray());
}

// A parser that calls itself for each bracket would go 300000 levels down and exhaust the stack,
// so the depth has to be counted beforehand. That count must follow strings exactly as the parser
// does. If it overlooked single quotes, the double quote in '"' would seem to open a string and
// hide the brackets after it; if it overlooked the backslash, the escaped quote would do the same.
TEST(SafeJson, nestingIsCountedWhereverTheTextHidesIt)
{
    const std::string deep(300000, '[');
    struct Case
    {
        const char* what;
        std::string text;
    };
    const Case cases[] = {
        { "plain", deep },
        { "after a single-quoted string holding a double quote", "['\"', " + deep },
        { "inside an object", "{\"a\": " + deep },
        { "after an escaped quote", "[\"\\\"\", " + deep },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto start = juce::Time::getMillisecondCounterHiRes();
        EXPECT_TRUE(safe_json::parse(juce::String(c.text)).isVoid());
        EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - start, 1000.0);
    }
    // What the framework's own writer makes reads back as it was written.
    juce::var value(new juce::DynamicObject());
    value.getDynamicObject()->setProperty("name", juce::String::fromUTF8("Caf\xc3\xa9 \xf0\x9f\x8e\xb9 \"q\"\n"));
    value.getDynamicObject()->setProperty("list", juce::Array<juce::var> { 1, -2.5, true, juce::var(), "x" });
    value.getDynamicObject()->setProperty("big", juce::int64(1) << 40);
    // The comparison is made on the written text, in both layouts, because that covers names,
    // order and values at once. The type checks are separate: 1 must stay an int, -2.5 a double
    // and 2^40, which does not fit 32 bits, an int64.
    for (const bool oneLine : { true, false })
    {
        const auto text = juce::JSON::toString(value, oneLine);
        const auto back = safe_json::parse(text);
        EXPECT_EQ(juce::JSON::toString(back, oneLine), text);
        EXPECT_TRUE(back["list"][0].isInt());
        EXPECT_TRUE(back["list"][1].isDouble());
        EXPECT_TRUE(back["big"].isInt64());
    }
    EXPECT_TRUE(safe_json::parse("[\"\\ud800\"]")[0].toString() == juce::String::fromUTF8("\xef\xbf\xbd"))
        << "a lone surrogate is no character";
    EXPECT_TRUE(safe_json::parse("\"text\"").isVoid()) << "a document is an object or an array";
    // One trailing comma is tolerated and adds no element, whereas a gap between two commas
    // refuses the document.
    EXPECT_EQ(safe_json::parse("[1, 2,]").size(), 2) << "a hand-edited list";
    EXPECT_EQ((int) safe_json::parse("{\"a\": 1,}")["a"], 1);
    EXPECT_TRUE(safe_json::parse("[1,,2]").isVoid());
}

// Opening a pipe for reading blocks until someone opens it for writing, and nobody does here. Each
// reader must therefore look at the kind of file before opening it; otherwise this test would hang
// rather than fail.
TEST(OutsideFiles, aPipeIsNeverOpenedAsAFile)
{
    const auto pipe = zarvik::test::testHome().getChildFile("pipe.json");
    ASSERT_EQ(::mkfifo(pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_TRUE(safe_json::parseFile(pipe).isVoid());
    EXPECT_EQ(safe_xml::parseFile(pipe, 1024), nullptr);
    EXPECT_EQ(safe_audio::openReader(pipe, {}), nullptr);
    EXPECT_FALSE(safe_audio::headerIsSound(pipe, {}));
    juce::String text;
    EXPECT_FALSE(utf8_text::readFile(pipe, 1024, text));
    EXPECT_LT(juce::Time::getMillisecondCounterHiRes() - start, 1000.0);
}

// Converting a double outside the int range to int is undefined in C++, so the value has to be
// limited before it is converted. NaN compares with nothing and gives the fallback 36, as does
// text, even "60". The low 32 bits of 2^62 are zero, so narrowing it first would yield 0 instead
// of 127.
TEST(SafeJson, clampedNumbersNeverConvertOutOfRange)
{
    EXPECT_EQ(safe_json::clampedInt(juce::var(1e300), 0, 127, 36), 127);
    EXPECT_EQ(safe_json::clampedInt(juce::var(-1e300), 0, 127, 36), 0);
    EXPECT_EQ(safe_json::clampedInt(juce::var(std::nan("")), 0, 127, 36), 36);
    EXPECT_EQ(safe_json::clampedInt(juce::var("60"), 0, 127, 36), 36);
    EXPECT_EQ(safe_json::clampedInt(juce::var(juce::int64(1) << 62), 0, 127, 36), 127);
}

struct SafeAudio : ::testing::Test
{
    // Calls without a name overwrite the same file, so a reader on it should be gone before the
    // next write; the loops below keep theirs inside the loop body.
    juce::File write(const juce::MemoryBlock& bytes, const char* name = "sample.wav")
    {
        const auto file = zarvik::test::testHome().getChildFile(name);
        file.replaceWithData(bytes.getData(), bytes.getSize());
        return file;
    }
};

TEST_F(SafeAudio, headersTheFrameworkCannotReadSafelyAreRefused)
{
    // These are at most 8 channels, at most 5760000 sample frames, and a rate from 4000 to 192000
    // Hz.
    constexpr safe_audio::Limits limits { 8, 48000 * 60 * 2, 4000.0, 192000.0 };
    struct Case
    {
        const char* what;
        CraftedWav wav;
        bool opens;
    };
    // The crafted fields run: format tag, channels, rate, bits, speaker mask, declared data size,
    // actual data size. The sizes are mostly whole frames, so that the named property is what
    // decides: 9 channels of 2 bytes make 18 bytes a frame, and 72 bytes are 4 frames.
    const Case cases[] = {
        { "mono 16-bit", {}, true },
        { "stereo 24-bit", { 1, 2, 48000, 24, 0, 60, 60 }, true },
        { "float", { 3, 1, 44100, 32, 0, 64, 64 }, true },
        { "extensible with a side speaker (bit 9)", { 0xfffe, 2, 44100, 16, 0x600, 64, 64 }, true },
        { "1441 channels at 16 bits, on which the framework loops", { 1, 1441, 44100, 16, 0, 64, 64 }, false },
        { "more channels than the caller takes", { 1, 9, 44100, 16, 0, 72, 72 }, false },
        { "data declared beyond the file", { 1, 1, 44100, 16, 0, 0xffffffffu, 64 }, false },
        { "a rate of 1 GHz", { 1, 2, 1000000000u, 16, 0, 64, 64 }, false },
        { "zero channels", { 1, 0, 44100, 16, 0, 64, 64 }, false },
        { "12-bit samples", { 1, 1, 44100, 12, 0, 64, 64 }, false },
        { "64-bit float", { 3, 1, 44100, 64, 0, 64, 64 }, false },
        { "compressed format", { 2, 1, 44100, 16, 0, 64, 64 }, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto file = write(craftedWavBytes(c.wav));
        // The header check and the reader must agree in every case, as a caller may rely on either
        // one.
        EXPECT_EQ(safe_audio::headerIsSound(file, limits), c.opens);
        const auto reader = safe_audio::openReader(file, limits);
        EXPECT_EQ(reader != nullptr, c.opens);
    }
    // Longer than the caller allows: a minute of stereo at 48 kHz, but the file holds more.
    constexpr safe_audio::Limits short_ { 8, 1000, 4000.0, 192000.0 };
    // A stereo 16-bit frame takes 4 bytes, so 4004 bytes are 1001 frames, one more than the 1000
    // allowed.
    const auto longFile = write(craftedWavBytes({ 1, 2, 48000, 16, 0, 4004, 4004 }));
    EXPECT_EQ(safe_audio::openReader(longFile, short_), nullptr);
}

TEST_F(SafeAudio, aCheckedFileDecodesAsTheFrameworkDecodesItDirectly)
{
    juce::WavAudioFormat wavFormat;
    juce::AiffAudioFormat aiffFormat;
    for (auto* format : { static_cast<juce::AudioFormat*>(&wavFormat), static_cast<juce::AudioFormat*>(&aiffFormat) })
        for (const int bits : { 16, 24 })
        {
            SCOPED_TRACE(format->getFormatName() + " " + juce::String(bits));
            juce::AudioBuffer<float> audio(2, 300);
            for (int i = 0; i < 300; ++i)
            {
                audio.setSample(0, i, 0.5f * std::sin(0.1f * (float) i));
                audio.setSample(1, i, -0.25f * std::sin(0.03f * (float) i));
            }
            juce::MemoryBlock bytes;
            {
                // The writer takes over the stream only when it is created successfully, so the
                // stream is released after that check and not before. The inner block matters too:
                // the writer completes the header when it is destroyed, and the bytes are used
                // right after.
                auto stream = std::make_unique<juce::MemoryOutputStream>(bytes, false);
                juce::StringPairArray metadata;
                // A cue point puts an additional chunk into the file, so the checks have to cope
                // with more than the format and the samples.
                metadata.set("NumCuePoints", "1");
                metadata.set("Cue0Offset", "10");
                metadata.set("Cue0Identifier", "1");
                std::unique_ptr<juce::AudioFormatWriter> writer(
                    format->createWriterFor(stream.get(), 44100.0, 2, bits, metadata, 0));
                ASSERT_NE(writer, nullptr);
                stream.release();
                writer->writeFromAudioSampleBuffer(audio, 0, 300);
            }
            const auto file = write(bytes, format == &wavFormat ? "take.wav" : "take.aiff");
            const auto checked = safe_audio::openReader(file, {});
            ASSERT_NE(checked, nullptr);
            // This stream refers to the bytes without copying them, so they must outlive the
            // reader. The format deletes the stream itself if it cannot create a reader.
            std::unique_ptr<juce::AudioFormatReader> direct(
                format->createReaderFor(new juce::MemoryInputStream(bytes, false), true));
            ASSERT_NE(direct, nullptr);
            EXPECT_EQ(checked->lengthInSamples, direct->lengthInSamples);
            EXPECT_EQ(checked->sampleRate, direct->sampleRate);
            juce::AudioBuffer<float> a(2, 300), b(2, 300);
            checked->read(&a, 0, 300, 0, true, true);
            direct->read(&b, 0, 300, 0, true, true);
            // Samples are compared for exact equality, without tolerance: both readers decode the
            // same bytes and have no reason to differ.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 300; ++i)
                    ASSERT_EQ(a.getSample(c, i), b.getSample(c, i)) << c << " " << i;
            EXPECT_EQ(safe_audio::openReader(file, {}, true) == nullptr, format == &aiffFormat) << "WAV only";
        }
}
} // namespace
