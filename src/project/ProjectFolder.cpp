#include "project/ProjectFolder.h"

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
constexpr double maxVocalSeconds = 30.0 * 60.0;
constexpr double minVocalRate = 8000.0;
constexpr double maxVocalRate = 384000.0;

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

// The bytes under a temporary name beside the target, to be moved over it once every file of
// the save is written; nothing when they could not be written whole.
std::unique_ptr<juce::TemporaryFile> stage(const juce::File& target, const juce::MemoryBlock& bytes,
                                           const project_folder::FileWriter& writer)
{
    if (bytes.isEmpty())
        return nullptr;
    auto staged = std::make_unique<juce::TemporaryFile>(target);
    const auto& file = staged->getFile();
    if (!writer(file, bytes) || file.getSize() != (juce::int64) bytes.getSize())
        return nullptr;
    return staged;
}

ProjectVocalLane readVocalFile(const juce::File& file)
{
    ProjectVocalLane lane;
    if (!file.existsAsFile())
        return lane;
    constexpr safe_audio::Limits vocalLimits { 8, (juce::int64) (maxVocalSeconds * 48000.0 * 2.0), minVocalRate,
                                               maxVocalRate };
    const auto reader = safe_audio::openReader(file, vocalLimits, true);
    if (reader == nullptr || reader->numChannels < 1 || !std::isfinite(reader->sampleRate)
        || reader->sampleRate < minVocalRate || reader->sampleRate > maxVocalRate)
        return lane;
    const auto length = reader->lengthInSamples;
    if (length <= 0 || (double) length > maxVocalSeconds * reader->sampleRate)
        return lane;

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
    return file.replaceWithData(bytes.getData(), bytes.getSize());
}

bool save(const juce::File& folder, const ProjectDocument& document, const FileWriter& writer)
{
    if (!folder.createDirectory().wasOk() || !folder.isDirectory())
        return false;

    auto tree = document.tree.createCopy();
    const int laneCount = juce::jmin((int) document.vocalLanes.size(), maxVocalLanes);
    tree.setProperty("numVocals", laneCount, nullptr);
    for (int lane = 0; lane < laneCount; ++lane)
        tree.setProperty(vocalOffsetKey(lane), document.vocalLanes[(size_t) lane].offsetSeconds, nullptr);

    std::vector<std::unique_ptr<juce::TemporaryFile>> staged;
    for (int lane = 0; lane < laneCount; ++lane)
    {
        const auto& take = document.vocalLanes[(size_t) lane];
        if (!take.hasAudio())
            continue;
        staged.push_back(stage(vocalFile(folder, lane), vocalWavBytes(take), writer));
        if (staged.back() == nullptr)
            return false;
    }

    const auto projectFile = folder.getChildFile(projectFileName);
    staged.push_back(stage(projectFile, projectXmlBytes(tree), writer));
    if (staged.back() == nullptr)
        return false;

    for (auto& file : staged)
        if (!file->overwriteTargetFileWithTemporary())
            return false;

    // A lane cleared since the last save must not come back from its old file.
    for (int lane = 0; lane < maxVocalLanes; ++lane)
        if (lane >= laneCount || !document.vocalLanes[(size_t) lane].hasAudio())
            vocalFile(folder, lane).deleteFile();
    return projectFile.existsAsFile();
}

std::optional<ProjectDocument> read(const juce::File& folder)
{
    const auto file = folder.getChildFile(projectFileName);
    if (!file.existsAsFile() || file.getSize() > maxProjectFileBytes)
        return std::nullopt;
    const auto xml = safe_xml::parseFile(file, maxProjectFileBytes);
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
        auto take = readVocalFile(vocalFile(folder, lane));
        take.offsetSeconds = clampedNumber(tree, vocalOffsetKey(lane), 0.0, 0.0, maxVocalOffsetSeconds);
        document.vocalLanes.push_back(std::move(take));
    }
    return document;
}
} // namespace project_folder
