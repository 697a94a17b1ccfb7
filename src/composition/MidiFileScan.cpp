/*
 * Gathers the MIDI files below a folder, loads one of them under size and timing checks, and
 * decodes a few meta events. The folder walk fills an unsorted list that is sorted once at the
 * end. The meta-event readers all go through metaEventBytes, which keeps data and length inside
 * the message, so they test the type first and the length before they index into the data.
 */
#include "composition/MidiFileScan.h"

#include "core/Utf8Text.h"

#include <algorithm>

namespace
{
// Deep enough for any sample pack's layout; a deeper tree is not searched further.
constexpr int maxFolderDepth = 16;

bool hasMidiExtension(const juce::File& file)
{
    const auto ext = file.getFileExtension().toLowerCase();
    return ext == ".mid" || ext == ".midi";
}

void collectMidiFiles(const juce::File& folder, int depth, std::vector<juce::File>& out)
{
    for (const auto& entry : folder.findChildFiles(juce::File::findFilesAndDirectories, false, "*"))
    {
        if (entry.isDirectory())
        {
            // The top folder is depth 0, so files in folders up to 16 levels below it are still
            // collected.
            if (! entry.isSymbolicLink() && depth < maxFolderDepth)
                collectMidiFiles(entry, depth + 1, out);
        }
        else if (hasMidiExtension(entry))
        {
            out.push_back(entry);
        }
    }
}
} // namespace

std::vector<juce::File> listMidiFilesBelow(const juce::File& folder)
{
    std::vector<juce::File> files;
    if (folder == juce::File() || ! folder.isDirectory())
        return files;
    collectMidiFiles(folder, 0, files);
    // The folder walk promises no order of its own; sorting makes the result the same on each run.
    std::sort(files.begin(), files.end(), [](const juce::File& a, const juce::File& b) {
        return a.getFullPathName().compare(b.getFullPathName()) < 0;
    });
    return files;
}

bool readUserMidiFile(const juce::File& file, juce::MidiFile& midi, int& ticksPerQuarter)
{
    if (! file.existsAsFile() || file.getSize() > maxUserMidiFileBytes)
        return false;
    juce::FileInputStream stream(file);
    if (! stream.openedOk())
        return false;
    // Parsed into a local, so midi and ticksPerQuarter stay untouched on every failing path.
    juce::MidiFile read;
    if (! read.readFrom(stream, false))
        return false;
    const int division = read.getTimeFormat();
    // JUCE reports SMPTE timing as a negative number, which has no ticks per quarter note.
    if (division <= 0)
        return false;
    ticksPerQuarter = division;
    midi = std::move(read);
    return true;
}

MetaEventBytes metaEventBytes(const juce::MidiMessage& message) noexcept
{
    MetaEventBytes meta;
    const auto* raw = message.getRawData();
    const int size = message.getRawDataSize();
    if (raw == nullptr || size < 2 || raw[0] != 0xff)
        return meta;
    // The length is a variable-length number of at most four bytes, all inside the message.
    int offset = 2;
    juce::int64 declared = 0;
    for (int i = 0; i < 4 && offset < size; ++i)
    {
        const auto byte = raw[offset++];
        // Seven bits per byte, high bits first: 0x81 0x48 gives (1 << 7) + 72 = 200.
        declared = (declared << 7) | (byte & 0x7f);
        if ((byte & 0x80) == 0)
            break;
    }
    meta.type = raw[1];
    meta.data = raw + offset;
    // With 200 bytes declared and 10 left, length is 10. It can be 0, and data then points past
    // the last byte, so length must be checked before reading.
    meta.length = (int) std::min<juce::int64>(declared, size - offset);
    return meta;
}

bool isNonCommonTimeSignature(const juce::MidiMessage& message)
{
    // The second byte is the denominator as a power of two: 4, 2 means 4/4, while 6, 3 means 6/8
    // and returns true.
    const auto meta = metaEventBytes(message);
    if (meta.type != 0x58)
        return false;
    // A signature too short to say what it is cannot be taken for 4/4.
    return meta.length < 2 || meta.data[0] != 4 || meta.data[1] != 2;
}

bool readKeySignature(const juce::MidiMessage& message, int& sharpsOrFlats, bool& minor) noexcept
{
    const auto meta = metaEventBytes(message);
    if (meta.type != 0x59 || meta.length < 2)
        return false;
    // The byte is signed: 0xfd becomes -3, three flats.
    sharpsOrFlats = (int) (juce::int8) meta.data[0];
    minor = meta.data[1] != 0;
    return true;
}

juce::String trackNameOf(const juce::MidiMessage& message)
{
    const auto meta = metaEventBytes(message);
    return meta.type == 0x03 ? utf8_text::fromBytes(meta.data, (size_t) meta.length) : juce::String();
}

int tickWithin(double roundedTick, int limit) noexcept
{
    // The range is tested before the cast because converting an out-of-range double to int is
    // undefined. With limit 64, 63 passes and 64 gives -1.
    return roundedTick >= 0.0 && roundedTick < (double) limit ? (int) roundedTick : -1;
}
