/*
 * Builds a small folder tree and checks which files the MIDI scan lists, in what order, and that
 * links and missing folders do no harm.
 */
#include "composition/MidiFileScan.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

TEST(MidiFileScan, listsMidiFilesOfAnyCaseSortedAndNeverFollowsLinkedFolders)
{
    const auto root = zarvik::test::testHome().getChildFile("scan");
    // The files hold only "x", so the listing must go by extension. They are created out of order
    // to make the sorting visible.
    for (const char* name : { "b/Two.MID", "a/one.midi", "c.mid", "notes.txt", "d/deeper/three.Midi" })
    {
        root.getChildFile(name).getParentDirectory().createDirectory();
        root.getChildFile(name).replaceWithText("x");
    }
    // A link back to the root would send a naive walk round for ever.
    ASSERT_TRUE(root.createSymbolicLink(root.getChildFile("loop"), true));

    const auto files = listMidiFilesBelow(root);
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0].getRelativePathFrom(root), "a/one.midi");
    EXPECT_EQ(files[1].getRelativePathFrom(root), "b/Two.MID");
    EXPECT_EQ(files[2].getRelativePathFrom(root), "c.mid");
    EXPECT_EQ(files[3].getRelativePathFrom(root), "d/deeper/three.Midi");
    // A folder that does not exist gives an empty list.
    EXPECT_TRUE(listMidiFilesBelow(root.getChildFile("missing")).empty());
}
