#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <string>

namespace zarvik::test
{
// The fields of a WAV header that damaged files get wrong.
struct CraftedWav
{
    uint16_t format = 1; // 1 PCM, 3 float, 0xfffe extensible
    uint16_t channels = 1;
    uint32_t sampleRate = 44100;
    uint16_t bits = 16;
    uint32_t channelMask = 0; // extensible only
    uint32_t declaredDataBytes = 64;
    uint32_t actualDataBytes = 64;
};

// A WAV file with those fields, whatever they say, and actualDataBytes of a quiet ramp.
inline juce::MemoryBlock craftedWavBytes(const CraftedWav& w)
{
    juce::MemoryOutputStream out;
    const bool extensible = w.format == 0xfffe;
    const uint32_t fmtBytes = extensible ? 40 : 16;
    const auto blockAlign = (uint16_t) (w.channels * (w.bits / 8));
    out.write("RIFF", 4);
    out.writeInt((int) (4 + 8 + fmtBytes + 8 + w.declaredDataBytes));
    out.write("WAVEfmt ", 8);
    out.writeInt((int) fmtBytes);
    out.writeShort((short) w.format);
    out.writeShort((short) w.channels);
    out.writeInt((int) w.sampleRate);
    out.writeInt((int) (w.sampleRate * blockAlign));
    out.writeShort((short) blockAlign);
    out.writeShort((short) w.bits);
    if (extensible)
    {
        static const unsigned char pcmGuid[16] = { 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                   0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
        out.writeShort(22);
        out.writeShort((short) w.bits);
        out.writeInt((int) w.channelMask);
        out.write(pcmGuid, 16);
    }
    out.write("data", 4);
    out.writeInt((int) w.declaredDataBytes);
    for (uint32_t i = 0; i < w.actualDataBytes; ++i)
        out.writeByte((char) (i * 7));
    return out.getMemoryBlock();
}

inline juce::MemoryBlock bytesOf(const std::string& text) { return { text.data(), text.size() }; }

// The block a plug-in host stores: the state's magic number, the text's length, the text.
inline juce::MemoryBlock hostStateBlock(const std::string& text)
{
    juce::MemoryOutputStream out;
    out.writeInt(0x21324356);
    out.writeInt((int) text.size());
    out.write(text.data(), text.size());
    out.writeByte(0);
    return out.getMemoryBlock();
}

// Elements nested `levels` deep: <a><a>...</a></a>.
inline std::string nestedXml(int levels, const std::string& tag = "a")
{
    std::string text;
    for (int i = 0; i < levels; ++i)
        text += "<" + tag + ">";
    for (int i = 0; i < levels; ++i)
        text += "</" + tag + ">";
    return text;
}
} // namespace zarvik::test
