#include "project/ProjectFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

// A save killed at any moment, in a process of its own: the folder then opens as the old
// project or the new one, whole, and the next save leaves no temporary file behind.

namespace
{
struct ProjectVersion
{
    const char* lyrics;
    int lanes;
    float level; // exact on the 24-bit grid
};

constexpr ProjectVersion oldProject { "old words", 2, 0.25f };
constexpr ProjectVersion newProject { "new words", 3, 0.5f };
constexpr int takeSamples = 96000;

juce::StringArray saveCommand(const juce::File& folder, const ProjectVersion& version, int stopAt)
{
    juce::StringArray args { ZARVIK_DEV_BINARY, "save-project", "--folder", folder.getFullPathName(), "--lyrics",
                             version.lyrics, "--lanes", juce::String(version.lanes), "--level",
                             juce::String(version.level), "--samples", juce::String(takeSamples) };
    if (stopAt > 0)
        args.addArray({ "--stop-at", juce::String(stopAt) });
    return args;
}

// Saves in a child process and waits for it; true when the save ran to its end.
bool saveInChild(const juce::File& folder, const ProjectVersion& version, int stopAt = 0)
{
    juce::ChildProcess child;
    if (!child.start(saveCommand(folder, version, stopAt)))
        return false;
    const auto output = child.readAllProcessOutput();
    return child.waitForProcessToFinish(30000) && output.contains("saved");
}

ProjectDocument documentFor(const ProjectVersion& version)
{
    ProjectDocument document { juce::ValueTree(project_folder::projectType), {} };
    document.tree.setProperty("version", project_folder::currentVersion, nullptr);
    document.tree.setProperty("lyrics", version.lyrics, nullptr);
    for (int lane = 0; lane < version.lanes; ++lane)
    {
        ProjectVocalLane take;
        take.audio.setSize(1, takeSamples);
        juce::FloatVectorOperations::fill(take.audio.getWritePointer(0), version.level, takeSamples);
        document.vocalLanes.push_back(std::move(take));
    }
    return document;
}

bool holdsWhole(const ProjectDocument& project, const ProjectVersion& version)
{
    if (project.tree.getProperty("lyrics").toString() != version.lyrics
        || (int) project.vocalLanes.size() != version.lanes)
        return false;
    for (const auto& lane : project.vocalLanes)
    {
        if (!lane.hasAudio() || lane.audio.getNumSamples() != takeSamples)
            return false;
        const auto range = juce::FloatVectorOperations::findMinAndMax(lane.audio.getReadPointer(0), takeSamples);
        if (range.getStart() != version.level || range.getEnd() != version.level)
            return false;
    }
    return true;
}

juce::StringArray folderContents(const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& entry : juce::RangedDirectoryIterator(folder, false, "*", juce::File::findFilesAndDirectories))
        names.add(entry.getFile().getFileName());
    names.sort(false);
    return names;
}

struct ProjectSaveKill : ::testing::Test
{
    void SetUp() override
    {
        folder = juce::File::getSpecialLocation(juce::File::userHomeDirectory).getChildFile("killed-saves");
        folder.deleteRecursively();
        ASSERT_TRUE(saveInChild(folder, oldProject));
        const auto saved = project_folder::read(folder);
        ASSERT_TRUE(saved.has_value() && holdsWhole(*saved, oldProject));
    }
    void TearDown() override { folder.deleteRecursively(); }

    // After a killed save: the old or the new project, whole; then a finished save of the
    // old one leaves exactly the project's own files.
    void expectOldOrNewThenCleanSave(const juce::String& label)
    {
        const auto opened = project_folder::read(folder);
        ASSERT_TRUE(opened.has_value()) << label;
        EXPECT_TRUE(holdsWhole(*opened, oldProject) || holdsWhole(*opened, newProject))
            << label << ": a mixture of two saves, lyrics \"" << opened->tree.getProperty("lyrics").toString()
            << "\", " << opened->vocalLanes.size() << " lanes";

        ASSERT_TRUE(project_folder::save(folder, documentFor(oldProject))) << label;
        EXPECT_EQ(folderContents(folder), juce::StringArray({ "project.xml", "vocal_0.wav", "vocal_1.wav" })) << label;
    }

    juce::File folder;
};
} // namespace

TEST_F(ProjectSaveKill, aSaveStoppedBeforeAnyWriteOrMoveOpensOldOrNewWhole)
{
    // Both ways: three lanes saved over two, and two over three, which removes a lane's file.
    struct Direction
    {
        ProjectVersion from, to;
    };
    for (const auto& [from, to] : { Direction { oldProject, newProject }, Direction { newProject, oldProject } })
    {
        SCOPED_TRACE(to.lyrics);
        int stopAt = 1;
        for (; stopAt < 64; ++stopAt)
        {
            ASSERT_TRUE(project_folder::save(folder, documentFor(from)));
            if (saveInChild(folder, to, stopAt))
                break; // past the save's last step: it finished
            expectOldOrNewThenCleanSave("stopped before step " + juce::String(stopAt));
        }
        EXPECT_GE(stopAt, 10) << "every write, the journal and every move is a step";
        EXPECT_TRUE(holdsWhole(*project_folder::read(folder), to));
    }
}

// What earlier saves and stopped ones left goes with the next save; other files stay.
TEST_F(ProjectSaveKill, theNextSaveRemovesWhatStoppedSavesLeft)
{
    const char* leftovers[] = { "vocal_0.wav.saving", "project.xml.saving", "save.journal.saving",
                                "vocal_1_temp5e7a91c2.wav", ".project_temp0b3f_temp77aa10.xml" };
    const char* kept[] = { "notes.txt", "vocal_9_temp1234.wav", "my_temp_take.wav", "project.xml.bak" };
    for (const auto* name : leftovers)
        ASSERT_TRUE(folder.getChildFile(name).replaceWithText("left"));
    for (const auto* name : kept)
        ASSERT_TRUE(folder.getChildFile(name).replaceWithText("mine"));

    ASSERT_TRUE(project_folder::save(folder, documentFor(newProject)));
    for (const auto* name : leftovers)
        EXPECT_FALSE(folder.getChildFile(name).exists()) << name;
    for (const auto* name : kept)
        EXPECT_EQ(folder.getChildFile(name).loadFileAsString(), "mine") << name;
}

TEST_F(ProjectSaveKill, aSaveKilledAtRandomMomentsOpensOldOrNewWhole)
{
    const auto announced = [](juce::ChildProcess& child) {
        char started[8] {};
        return child.readProcessOutput(started, 7) == 7;
    };
    // How long one save takes here once announced, so that the kills spread over all of it.
    juce::ChildProcess timed;
    ASSERT_TRUE(timed.start(saveCommand(folder, newProject, 0)) && announced(timed));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(timed.waitForProcessToFinish(30000));
    const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_TRUE(project_folder::save(folder, documentFor(oldProject)));

    std::mt19937 random(31);
    std::uniform_int_distribution<long> moment(0, std::max<long>(1, (long) whole.count()));
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        juce::ChildProcess child;
        ASSERT_TRUE(child.start(saveCommand(folder, newProject, 0)));
        ASSERT_TRUE(announced(child));
        // A random moment of the save, not a wait for a state: where the kill lands is the point.
        std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
        child.kill();
        ASSERT_TRUE(child.waitForProcessToFinish(30000));
        expectOldOrNewThenCleanSave("kill " + juce::String(attempt));
    }
}
