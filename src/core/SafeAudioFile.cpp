/*
 * Checks audio headers against limits before the framework decodes the file. A WAV or AIFF file is
 * walked chunk by chunk into a CheckedAudio; a minimal header is then written from it and joined
 * to the file's sample data by CheckedAudioStream, so the framework's reader does not see the
 * original chunks. Other formats go to the framework as they are. In both cases the properties the
 * reader reports are held to the limits at the end. headerIsSound() makes only the header check,
 * while openReader() goes the whole way.
 */
#include "core/SafeAudioFile.h"

#include "core/RegularFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace
{
constexpr int hardMaxChannels = 64; // keeps a frame far inside the framework's read buffer

// What the checked header says: the format the rebuilt header gives the framework and where
// the sample data lies in the file.
struct CheckedAudio
{
    bool aiff = false;
    bool littleEndian = true;
    bool floatingPoint = false;
    int channels = 0;
    int bits = 0;
    double rate = 0.0;
    // The sample rate as it stands in the COMM chunk, kept raw so that the rebuilt header can
    // repeat it bit for bit.
    unsigned char aiffRate[10] {};
    // Counted from the start of the file, past any chunk header and offset.
    juce::int64 dataStart = 0;
    // Cut to whole frames once checkFrame() has passed.
    juce::int64 dataBytes = 0;
};

// Gives the four letters the same byte order as readInt(), so ids compare as plain integers. AIFF
// ids are therefore read with readInt() too, although the numbers in that format are big-endian.
juce::uint32 chunkId(const char* name) noexcept
{
    return juce::ByteOrder::littleEndianInt(name);
}

bool fitsLimits(int channels, double rate, juce::int64 frames, const safe_audio::Limits& limits) noexcept
{
    const int maxChannels = std::min(limits.maxChannels, hardMaxChannels);
    // maxSamples counts all channels together. The limit is divided instead of multiplying the
    // frames, which could overflow: with a limit of 1000 and 2 channels, 500 frames pass and 501
    // do not. Testing the channels first keeps a zero away from the division, and a rate that is
    // not a number fails both comparisons.
    return channels >= 1 && channels <= maxChannels && rate >= limits.minRate && rate <= limits.maxRate
           && frames >= 0 && frames <= limits.maxSamples / channels;
}

bool checkFrame(CheckedAudio& audio, const safe_audio::Limits& limits) noexcept
{
    const bool pcm = audio.bits == 8 || audio.bits == 16 || audio.bits == 24 || audio.bits == 32;
    if (!pcm || (audio.floatingPoint && audio.bits != 32) || audio.channels < 1)
        return false;
    // At least 1, since the test above leaves no fewer than one channel and 8 bits; the division
    // below depends on that.
    const auto frameBytes = (juce::int64) audio.channels * (audio.bits / 8);
    if (!fitsLimits(audio.channels, audio.rate, audio.dataBytes / frameBytes, limits))
        return false;
    // Drops an incomplete last frame: 1003 bytes of 16-bit stereo, at 4 bytes a frame, become
    // 1000.
    audio.dataBytes -= audio.dataBytes % frameBytes;
    return true;
}

std::optional<CheckedAudio> checkWav(juce::InputStream& in, juce::int64 fileSize, const safe_audio::Limits& limits)
{
    in.setPosition(0);
    const auto riff = (juce::uint32) in.readInt();
    in.readInt();
    if ((riff != chunkId("RIFF") && riff != chunkId("RF64")) || (juce::uint32) in.readInt() != chunkId("WAVE"))
        return std::nullopt;

    CheckedAudio audio;
    bool haveFormat = false, haveData = false;
    juce::int64 ds64DataBytes = -1;
    // The first chunk follows the 12 bytes of id, size and "WAVE". Fewer than 8 bytes left at the
    // end cannot hold a chunk header and are ignored.
    for (juce::int64 pos = 12; pos + 8 <= fileSize;)
    {
        in.setPosition(pos);
        const auto id = (juce::uint32) in.readInt();
        const auto length = (juce::int64) (juce::uint32) in.readInt();
        const auto payload = pos + 8;
        auto declared = length;
        // In RF64 this length refers to the 64-bit one in the ds64 chunk, which has to come before
        // the data. If it has not, ds64DataBytes is still -1 and the file is refused below.
        if (id == chunkId("data") && riff == chunkId("RF64") && length == 0xffffffff)
            declared = ds64DataBytes;
        if (declared < 0 || payload + declared > fileSize)
            return std::nullopt; // a chunk that reaches beyond the file
        if (id == chunkId("ds64"))
        {
            if (length < 28)
                return std::nullopt;
            in.readInt64(); // the RIFF size
            ds64DataBytes = in.readInt64();
        }
        else if (id == chunkId("fmt "))
        {
            if (length < 16)
                return std::nullopt;
            const auto format = (juce::uint16) in.readShort();
            // The unsigned casts here keep large values from turning negative: 65535 channels stay
            // 65535 and then fail the limit.
            audio.channels = (juce::uint16) in.readShort();
            audio.rate = (double) (juce::uint32) in.readInt();
            in.readInt(); // bytes per second
            const auto blockAlign = (juce::uint16) in.readShort();
            audio.bits = (juce::uint16) in.readShort();
            auto subFormat = format;
            // This is the extensible form, where the real format code comes later, in the first
            // two bytes of a 16-byte identifier whose other 14 must equal guidTail.
            if (format == 0xfffe)
            {
                // The 16 basic bytes plus 24 of extension: 2 for its size, 2 for the valid bits, 4
                // for the speaker positions and 16 for the identifier.
                if (length < 40)
                    return std::nullopt;
                in.readShort(); // extension size
                in.readShort(); // valid bits
                in.readInt();   // speaker positions: not needed, and left out of the rebuilt header
                subFormat = (juce::uint16) in.readShort();
                static const unsigned char guidTail[14] = { 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                            0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
                unsigned char tail[14];
                if (in.read(tail, 14) != 14 || std::memcmp(tail, guidTail, 14) != 0)
                    return std::nullopt;
            }
            // Only integer samples (1) and floating-point samples (3) are taken, whichever of the
            // two forms named them.
            if (subFormat != 1 && subFormat != 3)
                return std::nullopt;
            audio.floatingPoint = subFormat == 3;
            // The declared frame size must agree with the computed one: 2 channels of 24 bits need
            // 6. Odd sizes such as 12 bits can pass here, as 12 / 8 is 1, but are refused by
            // checkFrame().
            if (blockAlign != audio.channels * (audio.bits / 8))
                return std::nullopt;
            haveFormat = true;
        }
        else if (id == chunkId("data"))
        {
            // The format has to come before the data, and a second data chunk is refused so that
            // dataStart has one meaning.
            if (!haveFormat || haveData)
                return std::nullopt;
            audio.dataStart = payload;
            audio.dataBytes = declared;
            haveData = true;
        }
        // Chunks start at even distances, and the padding byte is not part of the length: after a
        // 5-byte chunk at 12 the next one is at 12 + 8 + 5 + 1 = 26.
        pos = payload + declared + (declared & 1);
    }
    if (!haveFormat || !haveData || !checkFrame(audio, limits))
        return std::nullopt;
    return audio;
}

std::optional<CheckedAudio> checkAiff(juce::InputStream& in, juce::int64 fileSize, const safe_audio::Limits& limits)
{
    in.setPosition(0);
    if ((juce::uint32) in.readInt() != chunkId("FORM"))
        return std::nullopt;
    in.readInt();
    const auto type = (juce::uint32) in.readInt();
    if (type != chunkId("AIFF") && type != chunkId("AIFC"))
        return std::nullopt;

    CheckedAudio audio;
    audio.aiff = true;
    // Samples are big-endian here unless the compression id "sowt" says otherwise.
    audio.littleEndian = false;
    bool haveFormat = false, haveData = false;
    // Needed only until the walk is over, when it caps dataBytes. That waits for the end because
    // COMM and SSND may come in either order.
    juce::int64 frames = 0;
    // The real file length bounds this walk, not the FORM size skipped above. Each round moves on
    // by at least 8 bytes, as length is never negative, so empty chunks cannot stall it.
    for (juce::int64 pos = 12; pos + 8 <= fileSize;)
    {
        in.setPosition(pos);
        const auto id = (juce::uint32) in.readInt();
        const auto length = (juce::int64) (juce::uint32) in.readIntBigEndian();
        const auto payload = pos + 8;
        if (payload + length > fileSize)
            return std::nullopt;
        if (id == chunkId("COMM"))
        {
            if (length < 18)
                return std::nullopt;
            audio.channels = (juce::uint16) in.readShortBigEndian();
            frames = (juce::uint32) in.readIntBigEndian();
            audio.bits = (juce::uint16) in.readShortBigEndian();
            if (in.read(audio.aiffRate, 10) != 10)
                return std::nullopt;
            // The framework reads the rate from the exponent and the top 32 bits of the
            // mantissa; only exponents it shifts by 0..30 bits are taken.
            const int exponent = juce::ByteOrder::bigEndianShort(audio.aiffRate);
            // A negative rate is refused here as well, since its sign bit makes this value at
            // least 32768.
            if (exponent < 16384 || exponent > 16412)
                return std::nullopt;
            // For 44100 Hz the exponent is 16398 and the top of the mantissa is 44100 shifted left
            // by 16; moving it right by 16414 - 16398 = 16 gives 44100 again. Any fraction of a
            // hertz is lost in audio.rate, though not in aiffRate.
            audio.rate = (double) (juce::ByteOrder::bigEndianInt(audio.aiffRate + 2) >> (16414 - exponent));
            // AIFC puts a compression id after the 18 common bytes. Without one the samples are
            // taken as big-endian integers, as in plain AIFF.
            if (type == chunkId("AIFC") && length > 18)
            {
                const auto compression = (juce::uint32) in.readInt();
                if (compression == chunkId("sowt"))
                    audio.littleEndian = true;
                else if (compression == chunkId("fl32") || compression == chunkId("FL32"))
                    audio.floatingPoint = true;
                else if (compression != chunkId("NONE") && compression != chunkId("twos"))
                    return std::nullopt;
            }
            haveFormat = true;
        }
        else if (id == chunkId("SSND"))
        {
            if (length < 8 || haveData)
                return std::nullopt;
            // The chunk begins with two 4-byte numbers, the offset and a block size that is not
            // needed. With a length of 108 and an offset of 4, the samples start 12 bytes into the
            // payload and fill 96.
            const auto offset = (juce::int64) (juce::uint32) in.readIntBigEndian();
            if (offset > length - 8)
                return std::nullopt;
            audio.dataStart = payload + 8 + offset;
            audio.dataBytes = length - 8 - offset;
            haveData = true;
        }
        pos = payload + length + (length & 1);
    }
    if (!haveFormat || !haveData || audio.channels < 1 || audio.bits < 8)
        return std::nullopt;
    // The smaller claim counts: 100 frames of 16-bit stereo make 400 bytes even when the SSND
    // chunk holds 500. checkFrame() then judges that smaller amount.
    audio.dataBytes = std::min(audio.dataBytes, frames * audio.channels * (audio.bits / 8));
    if (!checkFrame(audio, limits))
        return std::nullopt;
    return audio;
}

// A header of the framework's own format around the checked sample data: a format chunk and
// a data chunk, nothing else.
juce::MemoryBlock rebuiltHeader(const CheckedAudio& audio)
{
    juce::MemoryOutputStream out;
    const auto data = (juce::uint32) audio.dataBytes;
    if (!audio.aiff)
    {
        out.write("RIFF", 4);
        // What follows this field besides the samples: 4 for "WAVE", 8 + 16 for the format chunk
        // and 8 for the data chunk's header. The whole header is 44 bytes.
        out.writeInt((int) (data + 36));
        out.write("WAVEfmt ", 8);
        out.writeInt(16);
        out.writeShort(audio.floatingPoint ? 3 : 1);
        out.writeShort((short) audio.channels);
        out.writeInt((int) audio.rate);
        out.writeInt((int) audio.rate * audio.channels * (audio.bits / 8));
        out.writeShort((short) (audio.channels * (audio.bits / 8)));
        out.writeShort((short) audio.bits);
        out.write("data", 4);
        out.writeInt((int) data);
        return out.getMemoryBlock();
    }
    // Counted from the checked bytes and not copied from the COMM chunk, which may claim more
    // frames than there is data for.
    const auto frames = data / (juce::uint32) (audio.channels * (audio.bits / 8));
    out.write("FORM", 4);
    // Besides the samples there are 52 bytes after this field: the type, the COMM header and its
    // body, the SSND header, and its offset and block size.
    out.writeIntBigEndian((int) (data + 4 + 8 + 24 + 8 + 8));
    // Written as AIFC even when the file was plain AIFF, because only that type has a field for
    // the sample layout.
    out.write("AIFCCOMM", 8);
    // The body written below: 2 for channels, 4 for frames, 2 for bits, 10 for the rate, 4 for the
    // compression id and 2 for its empty name.
    out.writeIntBigEndian(24);
    out.writeShortBigEndian((short) audio.channels);
    out.writeIntBigEndian((int) frames);
    out.writeShortBigEndian((short) audio.bits);
    out.write(audio.aiffRate, 10);
    out.write(audio.floatingPoint ? "fl32" : (audio.littleEndian ? "sowt" : "NONE"), 4);
    out.writeShort(0); // an empty compression name
    out.write("SSND", 4);
    out.writeIntBigEndian((int) (data + 8));
    // Offset and block size are both zero, so the samples begin right behind the header, where
    // CheckedAudioStream supplies them.
    out.writeIntBigEndian(0);
    out.writeIntBigEndian(0);
    return out.getMemoryBlock();
}

// The rebuilt header followed by the file's sample data, as one stream.
class CheckedAudioStream final : public juce::InputStream
{
public:
    // Takes over the file stream. dataStart and dataBytes must come from a passed check, since
    // nothing here compares them with the file's length.
    CheckedAudioStream(juce::MemoryBlock headerBytes, std::unique_ptr<juce::InputStream> fileStream,
                       juce::int64 dataStart, juce::int64 dataBytes)
        : header(std::move(headerBytes)), file(std::move(fileStream)), start(dataStart), dataLength(dataBytes)
    {
    }

    // Ends with the sample data, so chunks that follow it in the file stay out of the reader's
    // sight.
    juce::int64 getTotalLength() override { return (juce::int64) header.getSize() + dataLength; }
    bool isExhausted() override { return position >= getTotalLength(); }
    juce::int64 getPosition() override { return position; }

    bool setPosition(juce::int64 newPosition) override
    {
        // Only the position in the joined stream moves here; read() moves the file. A target
        // outside the stream is pulled to its nearest end.
        position = juce::jlimit<juce::int64>(0, getTotalLength(), newPosition);
        return true;
    }

    int read(void* destBuffer, int maxBytesToRead) override
    {
        auto* dest = static_cast<char*>(destBuffer);
        int done = 0;
        const auto headerSize = (juce::int64) header.getSize();
        // One call may cross from header to file: with a 44-byte header, a read of 100 bytes from
        // position 0 copies 44 from memory and takes 56 from the file.
        while (done < maxBytesToRead && position < getTotalLength())
        {
            const int wanted = maxBytesToRead - done;
            if (position < headerSize)
            {
                const int n = (int) std::min<juce::int64>(wanted, headerSize - position);
                std::memcpy(dest + done, static_cast<const char*>(header.getData()) + position, (size_t) n);
                done += n;
                position += n;
                continue;
            }
            const int n = (int) std::min<juce::int64>(wanted, getTotalLength() - position);
            // The file is positioned before each read, because the header check and setPosition()
            // leave it anywhere. Position 50 behind a 44-byte header is byte start + 6 of the
            // file.
            if (!file->setPosition(start + position - headerSize))
                break;
            const int got = file->read(dest + done, n);
            if (got <= 0)
                break;
            done += got;
            position += got;
        }
        return done;
    }

private:
    juce::MemoryBlock header;
    std::unique_ptr<juce::InputStream> file;
    juce::int64 start, dataLength, position = 0;
};

// An empty result has two meanings, told apart by isWavOrAiff: true for a WAV or AIFF file that
// failed its check, false for a file of some other kind.
std::optional<CheckedAudio> checkHeader(juce::InputStream& in, juce::int64 fileSize, const safe_audio::Limits& limits,
                                        bool& isWavOrAiff)
{
    char magic[4] {};
    in.setPosition(0);
    isWavOrAiff = false;
    // A file of fewer than four bytes counts as neither kind.
    if (in.read(magic, 4) != 4)
        return std::nullopt;
    if (std::memcmp(magic, "RIFF", 4) == 0 || std::memcmp(magic, "RF64", 4) == 0)
    {
        isWavOrAiff = true;
        return checkWav(in, fileSize, limits);
    }
    if (std::memcmp(magic, "FORM", 4) == 0)
    {
        isWavOrAiff = true;
        return checkAiff(in, fileSize, limits);
    }
    return std::nullopt;
}

constexpr juce::int64 maxSamplesPerByte = 4096;

// Judges what the framework's reader reports, which for compressed formats is the first look at
// channels, rate and length.
bool readerFits(const juce::AudioFormatReader& reader, const safe_audio::Limits& limits) noexcept
{
    return std::isfinite(reader.sampleRate) && reader.numChannels <= (unsigned) hardMaxChannels
           && fitsLimits((int) reader.numChannels, reader.sampleRate, reader.lengthInSamples, limits);
}
} // namespace

namespace safe_audio
{
bool headerIsSound(const juce::File& file, const Limits& limits)
{
    const auto in = regular_file::open(file);
    if (in == nullptr)
        return false;
    bool isWavOrAiff = false;
    const auto checked = checkHeader(*in, in->getTotalLength(), limits, isWavOrAiff);
    // A file of another kind passes here, as no header was checked for it; openReader() judges
    // such files by their decoder's answer.
    return checked.has_value() || !isWavOrAiff;
}

std::unique_ptr<juce::AudioFormatReader> openReader(const juce::File& file, const Limits& limits, bool wavOnly)
{
    auto in = regular_file::open(file);
    if (in == nullptr)
        return nullptr;
    // If this comes back true while checked is empty, neither branch below makes a reader and the
    // result is null: a refused WAV or AIFF file is not offered to the other decoders.
    bool isWavOrAiff = false;
    const auto checked = checkHeader(*in, in->getTotalLength(), limits, isWavOrAiff);

    std::unique_ptr<juce::AudioFormatReader> reader;
    // Stays 0 for a rebuilt header, whose length was already measured against the bytes in the
    // file, and so switches off the last test below.
    juce::int64 fileBytes = 0;
    if (checked.has_value())
    {
        // The branch for other formats tests wavOnly too, so with it set only a checked WAV file
        // gets a reader.
        if (wavOnly && checked->aiff)
            return nullptr;
        auto stream = std::make_unique<CheckedAudioStream>(rebuiltHeader(*checked), std::move(in),
                                                           checked->dataStart, checked->dataBytes);
        std::unique_ptr<juce::AudioFormat> format;
        if (checked->aiff)
            format = std::make_unique<juce::AiffAudioFormat>();
        else
            format = std::make_unique<juce::WavAudioFormat>();
        // The format takes over the stream, and the true makes it delete the stream on failure
        // too, so release() loses nothing.
        reader.reset(format->createReaderFor(stream.release(), true));
    }
    else if (!isWavOrAiff && !wavOnly)
    {
        // The format is the one the file's name says, as the framework picks it for a file;
        // each attempt reads the plain file afresh, since a failed one deletes its stream.
        fileBytes = in->getTotalLength();
        in.reset();
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        for (auto* format : formats)
        {
            if (!format->canHandleFile(file))
                continue;
            // Both wrappers take over what they are given: the buffer deletes the file stream, and
            // the reader deletes the buffer.
            if (auto stream = regular_file::open(file))
                reader.reset(format->createReaderFor(new juce::BufferedInputStream(stream.release(), 65536, true), true));
            if (reader != nullptr)
                break;
        }
    }
    // Applies to both ways of making a reader, so a rebuilt file has to pass the limits a second
    // time as the framework understood it.
    if (reader == nullptr || !readerFits(*reader, limits))
        return nullptr;
    // A compressed stream's header may declare any length; no codec the framework reads packs
    // more than a few thousand samples into one byte, so a longer claim sizes no allocation.
    if (fileBytes > 0 && reader->lengthInSamples * (juce::int64) reader->numChannels > fileBytes * maxSamplesPerByte)
        return nullptr;
    return reader;
}
} // namespace safe_audio
