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
// only ever hands it the staged files beside their targets.
using FileWriter = std::function<bool(const juce::File& file, const juce::MemoryBlock& bytes)>;
bool writeWholeFile(const juce::File& file, const juce::MemoryBlock& bytes);

// The vocal takes a project keeps: the reader opens these and no others, and a save refuses
// a lane holding any other rather than write a take that would reopen empty.
constexpr double minVocalRate = 8000.0;
constexpr double maxVocalRate = 384000.0;
constexpr double maxVocalSeconds = 30.0 * 60.0;
// The most samples a lane holds decoded: half an hour of stereo at 48 kHz. The bank, the save
// and the reader share it, so every take a save keeps opens again.
constexpr juce::int64 maxVocalSamples = 30LL * 60 * 48000 * 2;
bool keepsVocalTake(double sampleRate, juce::int64 samples);

// Writes the tree (with "numVocals" and the lane offsets set from the lanes) and the lanes'
// audio as one change: every file is written beside its target first, then a journal lists
// the moves and the vocal files of lanes that no longer hold audio, then the moves and
// removals are made. A save stopped at any moment leaves the previous project or,
// once the journal stands, the new one, which the next open or save completes; either also
// removes what a stopped save left behind. False when the folder cannot be made, a take is
// one the reader would not keep or any file fails. `beforeEachStep` runs before every write
// and move, for tests that stop a save part way.
bool save(const juce::File& folder, const ProjectDocument& document, const FileWriter& writer = writeWholeFile,
          const std::function<void()>& beforeEachStep = {});

// The folder's project, or nothing when "project.xml" is missing, not a plain file of the
// folder itself, not XML, not a "ZARVIKProject" or of another version, or when a stopped
// save cannot be completed. Lane count and offsets are brought into range; a vocal file
// that is not a plain file of the folder or cannot be read leaves its lane empty.
std::optional<ProjectDocument> read(const juce::File& folder);
} // namespace project_folder
