#include "processor/ZarvikTrelmProcessor.h"

#include "project/SongTree.h"

#include <limits>

namespace
{
constexpr double largestVariation = (double) std::numeric_limits<int>::max();

juce::String textOr(const juce::ValueTree& tree, const char* key, const char* fallback)
{
    return tree.getProperty(key, juce::String(fallback)).toString();
}

// What this build can open: a project of its own song, or one without a readable song, for
// which a new one is composed. A project that names a generated take is refused before
// anything changes, as no take engine exists to load it.
bool canOpen(const ProjectDocument& project) { return textOr(project.tree, "neuralTake", "").isEmpty(); }
} // namespace

std::vector<ProjectVocalLane> ZarvikTrelmProcessor::getVocalLanes() const
{
    std::vector<ProjectVocalLane> lanes;
    for (int lane = 0; lane < vocalBank.getLaneCount(); ++lane)
        if (auto take = vocalBank.copyTake(lane))
            lanes.push_back({ take->offsetSeconds, take->sampleRate, std::move(take->audio) });
    return lanes;
}

void ZarvikTrelmProcessor::setVocalLanes(std::vector<ProjectVocalLane> lanes)
{
    vocalBank.clearAll();
    for (auto& source : lanes)
    {
        const int lane = vocalBank.addLane();
        if (lane < 0)
            break;
        vocalBank.setTake(lane, std::move(source.audio), source.sampleRate, source.offsetSeconds);
    }
}

juce::ValueTree ZarvikTrelmProcessor::makeProjectTree() const
{
    juce::ValueTree tree(project_folder::projectType);
    tree.setProperty("version", project_folder::currentVersion, nullptr);
    tree.setProperty("lyrics", getLyrics(), nullptr);
    // No generated take can be loaded yet, so a project never names one.
    tree.setProperty("neuralTake", juce::String(), nullptr);
    tree.appendChild(effectRack.saveState(), nullptr);
    tree.setProperty("genre", genre, nullptr);
    tree.setProperty("emotion", emotion, nullptr);
    tree.setProperty("reference", reference, nullptr);
    tree.setProperty("studyCharts", studyCharts, nullptr);
    tree.setProperty("variation", variationCounter.load(), nullptr);
    tree.setProperty("bpm", getTempo(), nullptr);
    tree.appendChild(writeBeatTree(), nullptr);

    const auto mix = collectMixTrees();
    for (const auto& child : { mix.stemMix, mix.partMix, mix.masterEq })
        tree.appendChild(child, nullptr);
    return tree;
}

bool ZarvikTrelmProcessor::saveProjectFolder(const juce::File& folder)
{
    ProjectDocument project { makeProjectTree(), getVocalLanes() };
    if (!project_folder::save(folder, project))
        return false;
    setProjectName(folder.getFileName());
    return true;
}

bool ZarvikTrelmProcessor::loadProjectFolder(const juce::File& folder)
{
    // Everything that can refuse runs first: until the project has been read whole, the
    // current song, settings and vocal lanes stay as they are.
    const auto project = project_folder::read(folder);
    if (!project.has_value() || !canOpen(*project))
        return false;

    applyProject(*project, folder);
    pushHistory("Open");
    if (onStateChanged)
        onStateChanged();
    return true;
}

void ZarvikTrelmProcessor::applyProject(const ProjectDocument& project, const juce::File& folder)
{
    const auto& tree = project.tree;
    setPlaying(false);

    genre = textOr(tree, "genre", "trap");
    emotion = textOr(tree, "emotion", "dark, confident");
    reference = textOr(tree, "reference", "");
    studyCharts = (bool) tree.getProperty("studyCharts", true);
    variationCounter.store((int) project_folder::clampedNumber(tree, "variation", 1.0, 1.0, largestVariation));

    if (!readBeatTree(tree.getChildWithName(song_tree::arrangementType)))
        generateFromSettings(genre, emotion, reference, true,
                             (int) project_folder::clampedNumber(tree, "bpm", 140.0, 0.0, 1000.0));
    setLyrics(textOr(tree, "lyrics", ""), false);
    effectRack.loadState(tree.getChildWithName(song_tree::pluginFxType));
    restoreMixTrees(tree, false);
    setVocalLanes(project.vocalLanes);
    setProjectName(folder.getFileName());
}
