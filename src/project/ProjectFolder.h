#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_data_structures/juce_data_structures.h>

#include <functional>
#include <optional>
#include <vector>

// A project folder on disk: "project.xml" with the project tree, and one mono WAV
// "vocal_<lane>.wav" per vocal lane that holds audio. File names come only from lane
// numbers, so nothing a project file says can reach outside its folder.

// One vocal lane as a project stores it. The lane number is the position in the list.
struct ProjectVocalLane
{
    double offsetSeconds = 0.0;
    double sampleRate = 44100.0;
    juce::AudioBuffer<float> audio; // one channel; no samples when the lane holds no audio

    bool hasAudio() const noexcept { return audio.getNumChannels() > 0 && audio.getNumSamples() > 0; }
};

// Everything a project folder holds, decoded: the "ZARVIKProject" tree and the vocal lanes.
struct ProjectDocument
{
    juce::ValueTree tree;
    std::vector<ProjectVocalLane> vocalLanes;
};

namespace project_folder
{
extern const juce::Identifier projectType;
extern const char* const projectFileName;
constexpr int currentVersion = 2;
constexpr int maxVocalLanes = 8;
constexpr double maxVocalOffsetSeconds = 600.0;

juce::File vocalFile(const juce::File& folder, int lane);

// A number property brought into lowest..highest; fallback when absent or not finite. Text
// that is not a number reads as 0, as the framework converts it.
double clampedNumber(const juce::ValueTree& tree, const juce::Identifier& key, double fallback, double lowest,
                     double highest);

// Writes bytes as the whole content of a file; false when that did not succeed. Saving
// only ever hands it fresh temporary files beside their targets.
using FileWriter = std::function<bool(const juce::File& file, const juce::MemoryBlock& bytes)>;
bool writeWholeFile(const juce::File& file, const juce::MemoryBlock& bytes);

// Writes the tree (with "numVocals" and the lane offsets set from the lanes) and the
// lanes' audio. Every file is written beside its target first and only then moved over
// it, project.xml last, so a failed or interrupted save leaves the previous project
// readable. False when the folder cannot be made or any file fails.
bool save(const juce::File& folder, const ProjectDocument& document, const FileWriter& writer = writeWholeFile);

// The folder's project, or nothing when "project.xml" is missing, not XML, not a
// "ZARVIKProject" or of another version. Lane count and offsets are brought into range;
// a vocal file that cannot be read leaves its lane empty.
std::optional<ProjectDocument> read(const juce::File& folder);
} // namespace project_folder
