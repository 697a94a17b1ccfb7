#include "composition/MidiFileScan.h"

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
    juce::MidiFile read;
    if (! read.readFrom(stream, false))
        return false;
    const int division = read.getTimeFormat();
    if (division <= 0)
        return false;
    ticksPerQuarter = division;
    midi = std::move(read);
    return true;
}

bool isNonCommonTimeSignature(const juce::MidiMessage& message)
{
    if (! message.isTimeSignatureMetaEvent())
        return false;
    int numerator = 0, denominator = 0;
    message.getTimeSignatureInfo(numerator, denominator);
    return numerator != 4 || denominator != 4;
}
