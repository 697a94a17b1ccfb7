#include "core/AppFolders.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace
{
juce::File userDirs() { return zarvik::test::testHome().getChildFile(".config/user-dirs.dirs"); }

void writeUserDirs(const juce::String& text)
{
    ASSERT_TRUE(userDirs().getParentDirectory().createDirectory());
    ASSERT_TRUE(userDirs().replaceWithText(text));
}
} // namespace

// The program keeps what ~/.config/user-dirs.dirs said between asks; every change the user
// or the desktop makes to it, or to the folders it names, must still be seen at once, as the
// system's own lookup sees it.
TEST(AppFolders, documentsAndSettingsFollowTheUserFoldersFileThroughEveryChange)
{
    const auto home = zarvik::test::testHome();
    const auto elsewhere = home.getChildFile("Papers");
    const auto other = home.getChildFile("Sheets");
    const auto settings = home.getChildFile("Prefs");
    ASSERT_TRUE(settings.createDirectory());
    const std::function<void()> steps[] = {
        [] { userDirs().deleteFile(); },
        [] { writeUserDirs("XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n"); },
        [&] { ASSERT_TRUE(elsewhere.createDirectory()); },
        // The same length written over the same file: only its times and bytes tell.
        [] {
            juce::FileOutputStream out(userDirs());
            ASSERT_TRUE(out.openedOk() && out.setPosition(0) && out.truncate().wasOk());
            ASSERT_TRUE(out.writeText("XDG_DOCUMENTS_DIR=\"$HOME/Sheets\"\n", false, false, nullptr));
        },
        [&] { ASSERT_TRUE(other.createDirectory()); },
        [] { writeUserDirs("  XDG_CONFIG_HOME=\"$HOME/Prefs\"\nXDG_DOCUMENTS_DIR=\"$HOME/Gone\"\n"
                           "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n"); },
        [&] { ASSERT_TRUE(elsewhere.deleteRecursively()); },
        [] { userDirs().deleteFile(); },
    };
    for (size_t i = 0; i < std::size(steps); ++i)
    {
        steps[i]();
        EXPECT_EQ(userDocumentsFolder(), juce::File::getSpecialLocation(juce::File::userDocumentsDirectory)) << i;
        EXPECT_EQ(userDocumentsAppFolder(), userDocumentsFolder().getChildFile("ZARVIK Trelm")) << i;
        EXPECT_EQ(userAppDataFolder(),
                  juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("ZARVIK Trelm"))
            << i;
    }
}

// The Resources candidates are kept between asks: a module folder made after the first ask
// must bring the walk up to the root with it.
TEST(AppFolders, resourcesCandidatesWalkUpOnceTheModuleFolderExists)
{
    const auto module = zarvik::test::testHome().getChildFile("program/bin/zarvik");
    setProgramModuleFileForTesting(module);
    EXPECT_EQ(programResourcesCandidates(),
              (juce::Array<juce::File> { module.getParentDirectory().getSiblingFile("Resources"),
                                          module.getSiblingFile("Resources") }));
    ASSERT_TRUE(module.getParentDirectory().createDirectory());
    const auto walked = programResourcesCandidates();
    ASSERT_GT(walked.size(), 4);
    EXPECT_EQ(walked[2], module.getSiblingFile("Resources"));
    EXPECT_EQ(walked[3], module.getParentDirectory().getChildFile("Version 2/Resources"));
    EXPECT_EQ(walked.getLast(), juce::File("/").getChildFile("Version 2/Resources"));
    setProgramModuleFileForTesting({});
}
