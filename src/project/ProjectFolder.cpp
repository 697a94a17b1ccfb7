#include "project/ProjectFolder.h"

#include "core/RegularFile.h"
#include "core/SafeAudioFile.h"
#include "core/SafeXml.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <memory>

namespace project_folder
{
const juce::Identifier projectType { "ZARVIKProject" };
const char* const projectFileName = "project.xml";
} // namespace project_folder

namespace
{
constexpr int vocalBitsPerSample = 24;
// Far beyond any song, small enough that a hostile file cannot make us allocate gigabytes.
constexpr juce::int64 maxProjectFileBytes = 64 * 1024 * 1024;
// A save writes each file under this ending beside its target, then lists the moves in the
// journal; once the journal stands, the next open or save finishes whatever a killed save left.
const juce::String stagedSuffix = ".saving";
const juce::String journalName = "save.journal";
const juce::String journalHeader = "ZARVIK save journal 1";

juce::String vocalOffsetKey(int lane) { return "vocalOffset" + juce::String(lane); }

juce::MemoryBlock vocalWavBytes(const ProjectVocalLane& lane)
{
    juce::MemoryBlock bytes;
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::MemoryOutputStream>(bytes, false);
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), lane.sampleRate, 1, vocalBitsPerSample, {}, 0));
    if (writer == nullptr)
        return {};
    stream.release(); // the writer owns and finishes it
    if (!writer->writeFromAudioSampleBuffer(lane.audio, 0, lane.audio.getNumSamples()))
        return {};
    writer.reset();
    return bytes;
}

juce::MemoryBlock projectXmlBytes(const juce::ValueTree& tree)
{
    const auto xml = tree.createXml();
    if (xml == nullptr)
        return {};
    const auto text = xml->toString();
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

// Only the files a project consists of ever move, so a damaged journal cannot touch others.
bool isProjectFileName(const juce::String& name)
{
    if (name == project_folder::projectFileName)
        return true;
    for (int lane = 0; lane < project_folder::maxVocalLanes; ++lane)
        if (name == project_folder::vocalFile({}, lane).getFileName())
            return true;
    return false;
}

juce::File stagedFile(const juce::File& folder, const juce::String& name)
{
    return folder.getChildFile(name + stagedSuffix);
}

// What a journal changes, in its order: a file moved into place from its staged copy, or
// (a vocal lane cleared since the last save) removed so that it cannot come back.
struct JournalStep
{
    bool remove;
    juce::String name;
};

// The steps of the folder's journal; nothing when it is not a journal.
std::optional<std::vector<JournalStep>> readJournal(const juce::File& folder)
{
    auto stream = regular_file::openInFolder(folder, journalName);
    if (stream == nullptr || stream->getTotalLength() > 4096)
        return std::nullopt;
    juce::StringArray lines;
    lines.addLines(stream->readEntireStreamAsString());
    lines.removeEmptyStrings();
    if (lines.isEmpty() || lines[0] != journalHeader)
        return std::nullopt;
    std::vector<JournalStep> steps;
    for (int i = 1; i < lines.size(); ++i)
    {
        const bool remove = lines[i].startsWith("remove ");
        const auto name = lines[i].fromFirstOccurrenceOf(" ", false, false);
        if ((remove || lines[i].startsWith("move ")) && isProjectFileName(name))
            steps.push_back({ remove, name });
    }
    return steps;
}

// Earlier saves wrote each file under the framework's temporary name beside its target
// ("vocal_0_temp1a2b3c4d.wav", hidden or not, sometimes twice over), which a stopped save left.
bool isEarlierTemporaryName(juce::String name)
{
    if (name.startsWithChar('.'))
        name = name.substring(1);
    const auto stem = name.upToFirstOccurrenceOf("_temp", false, false);
    const auto rest = name.fromFirstOccurrenceOf("_temp", false, false);
    const auto extension = rest.fromLastOccurrenceOf(".", true, false);
    const auto marks = rest.dropLastCharacters(extension.length()).replace("_temp", "");
    return rest.isNotEmpty() && marks.isNotEmpty() && marks.containsOnly("0123456789abcdef")
        && isProjectFileName(stem + extension);
}

// Staged files, journals and earlier temporaries that no finished save will ever use.
void removeLeftovers(const juce::File& folder)
{
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFiles))
    {
        const auto name = entry.getFile().getFileName();
        const auto target = name.dropLastCharacters(stagedSuffix.length());
        if ((name.endsWith(stagedSuffix) && (isProjectFileName(target) || target == journalName))
            || isEarlierTemporaryName(name))
            entry.getFile().deleteFile();
    }
}

// Finishes the moves of a save that stopped after its journal was written, then clears away
// what any stopped save left. False when a pending move cannot be made: the folder then holds
// neither project whole and must not be read.
bool completePendingSave(const juce::File& folder)
{
    const auto journal = folder.getChildFile(journalName);
    if (journal.existsAsFile() || journal.isSymbolicLink())
    {
        if (const auto steps = readJournal(folder))
            for (const auto& step : *steps)
            {
                const auto target = folder.getChildFile(step.name);
                const auto staged = stagedFile(folder, step.name);
                if (step.remove ? !target.deleteFile() : (staged.existsAsFile() && !staged.replaceFileIn(target)))
                    return false;
            }
        if (!journal.deleteFile())
            return false;
    }
    removeLeftovers(folder);
    return true;
}

// The bytes under their staged name beside the target; false when they could not be written whole.
bool stage(const juce::File& staged, const juce::MemoryBlock& bytes, const project_folder::FileWriter& writer)
{
    return !bytes.isEmpty() && writer(staged, bytes) && staged.getSize() == (juce::int64) bytes.getSize();
}

ProjectVocalLane readVocalFile(const juce::File& folder, int laneIndex)
{
    ProjectVocalLane lane;
    // Only a plain file directly in the folder, never through a link, and only a header
    // that holds what a lane can keep.
    const auto file = project_folder::vocalFile(folder, laneIndex);
    if (regular_file::openInFolder(folder, file.getFileName()) == nullptr)
        return lane;
    constexpr safe_audio::Limits vocalLimits { 8, project_folder::maxVocalSamples, project_folder::minVocalRate,
                                               project_folder::maxVocalRate };
    const auto reader = safe_audio::openReader(file, vocalLimits, true);
    if (reader == nullptr || reader->numChannels < 1
        || !project_folder::keepsVocalTake(reader->sampleRate, reader->lengthInSamples))
        return lane;

    const auto length = reader->lengthInSamples;
    juce::AudioBuffer<float> audio(1, (int) length);
    if (!reader->read(&audio, 0, (int) length, 0, true, false))
        return lane;
    lane.sampleRate = reader->sampleRate;
    lane.audio = std::move(audio);
    return lane;
}

// Without a lane count, the lanes reach up to the highest vocal file present.
int vocalLaneCount(const juce::ValueTree& tree, const juce::File& folder)
{
    const int stated = (int) project_folder::clampedNumber(tree, "numVocals", 0.0, 0.0, project_folder::maxVocalLanes);
    if (stated >= 1)
        return stated;
    for (int lane = project_folder::maxVocalLanes - 1; lane >= 0; --lane)
        if (project_folder::vocalFile(folder, lane).existsAsFile())
            return lane + 1;
    return 0;
}
} // namespace

namespace project_folder
{
juce::File vocalFile(const juce::File& folder, int lane)
{
    return folder.getChildFile("vocal_" + juce::String(juce::jlimit(0, maxVocalLanes - 1, lane)) + ".wav");
}

double clampedNumber(const juce::ValueTree& tree, const juce::Identifier& key, double fallback, double lowest,
                     double highest)
{
    // Read as a double so that huge or malformed numbers clamp instead of overflowing an int.
    const auto property = tree.getProperty(key);
    const double value = property.isVoid() ? fallback : property.toString().trim().getDoubleValue();
    return std::isfinite(value) ? juce::jlimit(lowest, highest, value) : fallback;
}

bool writeWholeFile(const juce::File& file, const juce::MemoryBlock& bytes)
{
    // Straight into the file: it is itself the staged copy, and no further temporary of
    // another name may outlive a stopped save.
    if (!file.deleteFile())
        return false;
    juce::FileOutputStream out(file);
    return out.openedOk() && out.write(bytes.getData(), bytes.getSize()) && (out.flush(), out.getStatus().wasOk());
}

bool keepsVocalTake(double sampleRate, juce::int64 samples)
{
    return std::isfinite(sampleRate) && sampleRate >= minVocalRate && sampleRate <= maxVocalRate && samples > 0
        && (double) samples <= maxVocalSeconds * sampleRate && samples <= maxVocalSamples;
}

bool save(const juce::File& folder, const ProjectDocument& document, const FileWriter& writer,
          const std::function<void()>& beforeEachStep)
{
    const auto step = [&beforeEachStep] {
        if (beforeEachStep)
            beforeEachStep();
    };
    if (!folder.createDirectory().wasOk() || !folder.isDirectory() || !completePendingSave(folder))
        return false;

    auto tree = document.tree.createCopy();
    const int laneCount = juce::jmin((int) document.vocalLanes.size(), maxVocalLanes);
    tree.setProperty("numVocals", laneCount, nullptr);
    for (int lane = 0; lane < laneCount; ++lane)
        tree.setProperty(vocalOffsetKey(lane), document.vocalLanes[(size_t) lane].offsetSeconds, nullptr);

    // Every file is written under its staged name first; until the journal stands, a stop
    // leaves the previous project as it was.
    struct StagedWrite
    {
        juce::String name;
        juce::MemoryBlock bytes;
    };
    std::vector<StagedWrite> writes;
    for (int lane = 0; lane < laneCount; ++lane)
    {
        const auto& take = document.vocalLanes[(size_t) lane];
        if (!take.hasAudio())
            continue;
        // A take the reader would refuse is not saved as if it were kept.
        if (!keepsVocalTake(take.sampleRate, take.audio.getNumSamples()))
            return false;
        writes.push_back({ vocalFile(folder, lane).getFileName(), vocalWavBytes(take) });
    }
    writes.push_back({ projectFileName, projectXmlBytes(tree) });

    // A lane cleared since the last save must not come back from its old file.
    juce::StringArray removals;
    for (int lane = 0; lane < maxVocalLanes; ++lane)
        if ((lane >= laneCount || !document.vocalLanes[(size_t) lane].hasAudio())
            && vocalFile(folder, lane).existsAsFile())
            removals.add(vocalFile(folder, lane).getFileName());

    juce::String journalText = journalHeader + "\n";
    for (const auto& write : writes)
    {
        step();
        if (!stage(stagedFile(folder, write.name), write.bytes, writer))
        {
            removeLeftovers(folder);
            return false;
        }
        journalText << "move " << write.name << "\n";
    }
    for (const auto& name : removals)
        journalText << "remove " << name << "\n";

    // The journal is the one step that turns the old project into the new one.
    step();
    const auto stagedJournal = stagedFile(folder, journalName);
    if (!stage(stagedJournal, { journalText.toRawUTF8(), journalText.getNumBytesAsUTF8() }, writer))
    {
        removeLeftovers(folder);
        return false;
    }
    step();
    if (!stagedJournal.replaceFileIn(folder.getChildFile(journalName)))
    {
        removeLeftovers(folder);
        return false;
    }

    for (const auto& write : writes)
    {
        step();
        if (!stagedFile(folder, write.name).replaceFileIn(folder.getChildFile(write.name)))
            return false; // the journal stays: the next open or save finishes the moves
    }
    for (const auto& name : removals)
    {
        step();
        if (!folder.getChildFile(name).deleteFile())
            return false;
    }
    step();
    folder.getChildFile(journalName).deleteFile();
    return folder.getChildFile(projectFileName).existsAsFile();
}

std::optional<ProjectDocument> read(const juce::File& folder)
{
    if (!completePendingSave(folder))
        return std::nullopt;
    auto input = regular_file::openInFolder(folder, projectFileName);
    if (input == nullptr || input->getTotalLength() > maxProjectFileBytes)
        return std::nullopt;
    juce::MemoryBlock bytes;
    input->readIntoMemoryBlock(bytes);
    const auto xml = safe_xml::parse(static_cast<const char*>(bytes.getData()), bytes.getSize());
    if (xml == nullptr)
        return std::nullopt;
    auto tree = juce::ValueTree::fromXml(*xml);
    if (!tree.hasType(projectType) || tree.getProperty("version").toString().trim() != juce::String(currentVersion))
        return std::nullopt;

    ProjectDocument document;
    document.tree = tree;
    const int laneCount = vocalLaneCount(tree, folder);
    for (int lane = 0; lane < laneCount; ++lane)
    {
        auto take = readVocalFile(folder, lane);
        take.offsetSeconds = clampedNumber(tree, vocalOffsetKey(lane), 0.0, 0.0, maxVocalOffsetSeconds);
        document.vocalLanes.push_back(std::move(take));
    }
    return document;
}
} // namespace project_folder
