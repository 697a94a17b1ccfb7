/*
 * Turns a rendered melody sound into its saved form and back, and fingerprints a melody part's
 * notes. Loading runs from cheap checks to costly ones: first the path and tempo, then the file's
 * header against the limits, then the decoded samples. A failure at any stage gives a null
 * pointer, so a caller gets a complete record or none. The fingerprint lays out the beat's
 * settings and the part's notes as bytes in a fixed order and hashes those.
 */
#include "sound/RenderedInstrument.h"

#include "core/RegularFile.h"
#include "core/SafeAudioFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
constexpr juce::int64 maxRenderedSamples = 172800000; // an hour at 48 kHz
constexpr double minRenderedRate = 8000.0;

void appendLittleEndian(std::vector<uint8_t>& bytes, uint32_t value)
{
    // Shifting instead of copying memory gives the same bytes on any machine: 258 becomes 02 01 00
    // 00.
    for (int i = 0; i < 4; ++i)
        bytes.push_back(static_cast<uint8_t>((value >> (8 * i)) & 0xFFu));
}

void appendInt(std::vector<uint8_t>& bytes, int32_t value) { appendLittleEndian(bytes, static_cast<uint32_t>(value)); }

void appendFloat(std::vector<uint8_t>& bytes, float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof(bits));
    appendLittleEndian(bytes, bits);
}

bool holdsOnlyFiniteSamples(const juce::AudioBuffer<float>& audio)
{
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        const auto* data = audio.getReadPointer(ch);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            if (!std::isfinite(data[i]))
                return false;
    }
    return true;
}
} // namespace

juce::var RenderedInstrument::toVar() const
{
    auto* object = new juce::DynamicObject();
    object->setProperty("path", path);
    object->setProperty("name", name);
    object->setProperty("pluginXml", pluginXml);
    object->setProperty("pluginState", pluginState);
    object->setProperty("bpm", bpm);
    return juce::var(object);
}

std::shared_ptr<RenderedInstrument> RenderedInstrument::fromVar(const juce::var& value)
{
    auto record = std::make_shared<RenderedInstrument>();
    record->path = value.getProperty("path", {}).toString();
    record->name = value.getProperty("name", {}).toString();
    record->pluginXml = value.getProperty("pluginXml", {}).toString();
    record->pluginState = value.getProperty("pluginState", {}).toString();
    record->bpm = static_cast<double>(value.getProperty("bpm", 0.0));
    // The negated comparison also refuses a NaN tempo, while infinity passes it and needs the
    // finite test. A missing property arrives here as an empty path or a tempo of 0 and is
    // refused.
    if (!juce::File::isAbsolutePath(record->path) || !(record->bpm >= 1.0) || !std::isfinite(record->bpm)
        || !regular_file::isRegularFile(juce::File(record->path)))
        return {};

    const safe_audio::Limits limits { 2, maxRenderedSamples * 2, minRenderedRate, 384000.0 };
    const auto reader = safe_audio::openReader(juce::File(record->path), limits);
    if (reader == nullptr || reader->lengthInSamples < 1 || reader->lengthInSamples > maxRenderedSamples
        || reader->sampleRate < minRenderedRate)
        return {};

    record->sampleRate = reader->sampleRate;
    // The length is at most 172800000 by now, so it fits an int.
    const auto length = static_cast<int>(reader->lengthInSamples);
    record->audio.setSize(2, length);
    record->audio.clear();
    // A mono file is read into both sides.
    if (!reader->read(&record->audio, 0, length, 0, true, true))
        return {};
    // Float files can store NaN or infinity, and one such sample would spread through whatever it
    // is mixed into.
    if (!holdsOnlyFiniteSamples(record->audio))
        return {};
    return record;
}

juce::String layerMidiHash(const Beat& beat, int partIndex)
{
    const auto& parts = beat.trackParts(TrackId::Melody);
    if (partIndex < 0 || partIndex >= static_cast<int>(parts.size()))
        return {};

    // The order of these fields is part of the fingerprint. The header takes 16 bytes and each
    // note 20, so a part with one note hashes 36 bytes.
    std::vector<uint8_t> bytes;
    for (const int32_t value : { beat.seed, beat.bars, beat.ppq, beat.bpm })
        appendInt(bytes, value);
    for (const auto& note : parts[(size_t) partIndex].notes)
    {
        for (const int32_t value : { note.start, note.dur, note.pitch, note.vel })
            appendInt(bytes, value);
        appendFloat(bytes, note.gain);
    }

    // The hash runs over the bytes' spaced hex text, the form the fingerprint was defined on,
    // without building that text.
    static constexpr char hexDigits[] = "0123456789abcdef";
    // Unsigned arithmetic wraps on overflow, which the hash relies on. A lone byte 0x0A is hashed
    // as '0' then 'a': 48 * 31 + 97 = 1585.
    uint32_t hash = 0;
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        if (i > 0)
            hash = hash * 31u + static_cast<uint32_t>(' ');
        hash = hash * 31u + static_cast<uint32_t>(hexDigits[bytes[i] >> 4]);
        hash = hash * 31u + static_cast<uint32_t>(hexDigits[bytes[i] & 0x0Fu]);
    }
    // The remainder keeps the result within 0 to 2147483646.
    return juce::String(static_cast<juce::int64>(hash % 2147483647u));
}
