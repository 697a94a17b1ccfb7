/*
 * Exercises one track lane through mouse, drag and file-drop events, and by painting it into an
 * image whose pixels are then read. The lane can be set up as a group, part, plain track or vocal
 * lane, and the same chips then take on different actions. What the user does leaves the lane
 * through callbacks, which the fixture counts in a Calls object. Tests that change a lane's setup
 * or size call resized() before they paint or click, because they take positions from the note
 * area and the chips.
 */
#include "editor/TrackLane.h"
#include "mixfx/RenderFixtures.h"
#include "support/DesktopEvents.h"
#include "support/TestEnvironment.h"
#include "ui/ThemeLook.h"

#include <gtest/gtest.h>

#include <set>

using zarvik::test::DesktopEvents;
using zarvik::test::renderNote;

namespace
{

// A beat whose KICK track has one part and a few hits.
Beat smallBeat()
{
    Beat beat;
    // Every track gets the id that belongs to its position, so index 0 and TrackId::Kick lead to
    // the same track.
    for (int i = 0; i < numTracks; ++i)
        beat.tracks[(size_t)i].id = trackIdFromIndex(i);
    TrackPart kick;
    kick.name = "Kick";
    kick.role = "kick";
    kick.colour = 0xff00ff00;
    kick.notes = {renderNote(0, 240, 36, 110)};
    beat.trackParts(TrackId::Kick).push_back(kick);
    // The hits are stored in the part and again in the track, since a beat holds the two lists
    // separately.
    beat.track(TrackId::Kick).notes = kick.notes;
    return beat;
}

struct Calls
{
    int dragOut = 0, pickSample = 0, reset = 0, toggle = 0, offsets = 0;
    juce::StringArray dropped;
    // No drag can report -1, because offsets stop at 0, so this value means nothing has been
    // reported yet.
    double lastOffset = -1.0;

    void attach(TrackLane& lane)
    {
        // The MIDI and WAV chips both end up here and share one counter; only the bool, ignored
        // here, tells them apart.
        lane.onDragOut = [this](TrackId, bool, int) { ++dragOut; };
        lane.onPickSample = [this](TrackId, int) { ++pickSample; };
        lane.onResetInstrument = [this](TrackId, int) { ++reset; };
        lane.onToggleParts = [this] { ++toggle; };
        // Keeping just the file name makes the expected values independent of the test's home
        // folder.
        lane.onSampleDropped = [this](TrackId, int, juce::File f) { dropped.add(f.getFileName()); };
        lane.onOffsetChanged = [this](double s)
        {
            ++offsets;
            lastOffset = s;
        };
    }
};

juce::Point<float> centreOf(const juce::Component& c)
{
    return c.getBounds().getCentre().toFloat();
}

struct TrackLaneTest : ::testing::Test
{
    theme::Look look;
    TrackLane lane;
    Calls calls;

    void SetUp() override
    {
        lane.setLookAndFeel(&look);
        lane.setSize(900, 44);
        lane.setupGroupLane(smallBeat(), 0, false);
        calls.attach(lane);
    }
    void TearDown() override { lane.setLookAndFeel(nullptr); }
};

// The lane drawn on its own into an image, as the editor would paint it.
juce::Image render(TrackLane& lane)
{
    // The image has the lane's size and starts out transparent, so a pixel's position in it equals
    // its position in the lane.
    juce::Image image(juce::Image::ARGB, lane.getWidth(), lane.getHeight(), true);
    juce::Graphics g(image);
    lane.paintEntireComponent(g, false);
    return image;
}

bool differs(juce::Colour a, juce::Colour b)
{
    // Adds up the red, green and blue differences and ignores alpha. A total of 12 still counts as
    // equal, for example 4 in each channel, which absorbs rounding from blending.
    return std::abs(a.getRed() - b.getRed()) + std::abs(a.getGreen() - b.getGreen()) +
               std::abs(a.getBlue() - b.getBlue()) >
           12;
}
} // namespace

TEST_F(TrackLaneTest, chipsClickOnlyOnAStillReleaseAndResetOnARightPress)
{
    DesktopEvents events(lane);

    // The pointer leaves the press position by 30 px before the release, and that alone must
    // cancel the click.
    events.drag(centreOf(lane.midiChip), centreOf(lane.midiChip) + juce::Point<float>(30.0f, 0.0f));
    EXPECT_EQ(calls.dragOut, 0) << "a drag that starts on the chip is no click";

    events.click(centreOf(lane.midiChip));
    EXPECT_EQ(calls.dragOut, 1);

    events.click(centreOf(lane.midiChip), true);
    EXPECT_EQ(calls.dragOut, 1) << "the MIDI chip has no right-click action";

    // The second argument asks for the right button. On the sample chip it resets the instrument
    // where the left one picks a sample.
    events.click(centreOf(lane.sampleChip), true);
    EXPECT_EQ(calls.reset, 1);
    EXPECT_EQ(calls.pickSample, 0) << "a right-click never picks a sample";

    events.click(centreOf(lane.sampleChip));
    EXPECT_EQ(calls.pickSample, 1);
    EXPECT_EQ(calls.reset, 1);
}

TEST_F(TrackLaneTest, aChipClickHeldStillAnyTimeFiresOnceAndAShortDragNever)
{
    // REC and CLEAR exist only in the vocal setup, so they need a second lane beside the fixture's
    // group lane.
    TrackLane vocal;
    vocal.setLookAndFeel(&look);
    vocal.setSize(900, 46);
    vocal.isVocal = true;
    vocal.setVocalLane("REC 1", true, false, false, std::vector<float>(64, 0.5f));
    int arms = 0, clears = 0;
    vocal.onArm = [&] { ++arms; };
    vocal.onClear = [&] { ++clears; };
    // The FX chip has to be showing, since the loop asserts that each chip is visible before
    // pressing it.
    lane.showMixFx(true);
    int fx = 0, mutes = 0;
    lane.onShowFx = [&](TrackId) { ++fx; };
    lane.onMute = [&](TrackId, int) { ++mutes; };

    // The counter is held by reference, so each read sees its present value; a copy would stay at
    // what it was when the table was built. In the vocal lane the REC and CLEAR actions sit on the
    // MIDI and sample chips.
    struct Case
    {
        const char* chip;
        TrackLane& lane;
        TrackLane::Chip& target;
        const int& fired;
    };
    const Case cases[] = {
        {"MIDI", lane, lane.midiChip, calls.dragOut},   {"WAV", lane, lane.wavChip, calls.dragOut},
        {"SAMPLE", lane, lane.sampleChip, calls.pickSample}, {"M", lane, lane.muteChip, mutes},
        {"FX", lane, lane.fxChip, fx},                  {"REC", vocal, vocal.midiChip, arms},
        {"CLEAR", vocal, vocal.sampleChip, clears},
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE(c.target.isVisible()) << c.chip;
        DesktopEvents events(c.lane);
        // Counters are compared with their value before the press because MIDI and WAV share one:
        // WAV starts at 1, not 0.
        const int before = c.fired;
        const auto at = centreOf(c.target);
        // Holding the button for 500 ms without moving is still a click, so time plays no part,
        // only movement.
        events.slowClick(at, 500);
        EXPECT_EQ(c.fired, before + 1) << c.chip << ": held for half a second";
        events.drag(at, at + juce::Point<float>(10.0f, 0.0f));
        EXPECT_EQ(c.fired, before + 1) << c.chip << ": a 10 px drag is no click";
    }
    vocal.setLookAndFeel(nullptr);
}

TEST_F(TrackLaneTest, theMarkerStripAndDoubleClicksToggleTheParts)
{
    DesktopEvents events(lane);
    const juce::Point<float> marker(20.0f, 22.0f);
    const auto inNotes = lane.noteArea.getCentre().toFloat();

    events.click(marker);
    EXPECT_EQ(calls.toggle, 1) << "a single click on the marker";
    events.click(inNotes);
    EXPECT_EQ(calls.toggle, 1) << "a single click right of the strip";
    // A double-click contains two presses, yet the count may rise by just one, from 1 to 2.
    events.doubleClick(inNotes);
    EXPECT_EQ(calls.toggle, 2) << "a double-click right of the strip";

    auto noParts = smallBeat();
    noParts.trackParts(TrackId::Kick).clear();
    // Setting the lane up again keeps the callbacks attached by the fixture, which is why the
    // count can go on from 2.
    lane.setupGroupLane(noParts, 0, false);
    ASSERT_EQ(lane.groupState, 0);
    events.click(marker);
    EXPECT_EQ(calls.toggle, 2) << "a lane without parts has no marker";
    events.doubleClick(inNotes);
    EXPECT_EQ(calls.toggle, 3) << "a double-click still toggles";
}

TEST_F(TrackLaneTest, aDropHandsOverOnlyTheFirstUsableSampleFile)
{
    const auto home = zarvik::test::testHome();
    // The files hold only the text RIFF and are no playable audio, so the lane must be judging a
    // drop by its name and by whether it is a file.
    const auto wav = [&](const juce::String& name)
    {
        auto f = home.getChildFile(name);
        f.replaceWithText("RIFF");
        return f.getFullPathName();
    };
    // Shows that a fitting extension is not enough when the path is a folder.
    const auto folderNamedWav = home.getChildFile("loops.wav");
    folderNamedWav.createDirectory();
    const auto plainFolder = home.getChildFile("samples");
    plainFolder.createDirectory();

    struct Case
    {
        const char* name;
        juce::StringArray files;
        bool estimated;
        juce::String expected; // file name handed over, empty for none
    };
    // Only the head of the list is looked at: with a.wav in front it is handed over and the other
    // two are ignored, but with notes.txt in front g.wav is not reached and nothing is handed
    // over. The extension is matched without regard to case.
    const Case cases[] = {
        {"three WAVs", {wav("a.wav"), wav("b.wav"), wav("c.wav")}, false, "a.wav"},
        {"upper-case AIFF", {wav("D.AIFF")}, false, "D.AIFF"},
        {"FLAC", {wav("e.flac")}, false, "e.flac"},
        {"a folder", {plainFolder.getFullPathName()}, false, {}},
        {"a folder named like a WAV", {folderNamedWav.getFullPathName()}, false, {}},
        {"an MP3", {wav("f.mp3")}, false, {}},
        {"a text file before a WAV", {wav("notes.txt"), wav("g.wav")}, false, {}},
        {"a WAV on an estimated lane", {wav("h.wav")}, true, {}},
    };
    DesktopEvents events(lane);
    for (const auto& c : cases)
    {
        // Set for every case, so the estimated mode of one row does not carry over to another.
        lane.setEstimatedMode(c.estimated);
        calls.dropped.clear();
        events.dropFiles(c.files, lane.noteArea.getCentre());
        EXPECT_EQ(calls.dropped.joinIntoString(","), c.expected) << c.name;
    }
}

TEST_F(TrackLaneTest, aVocalTakeDragsWithinTheSongAndStaysPutWhileRecording)
{
    struct Case
    {
        const char* name;
        double songSeconds, takeSeconds, startOffset;
        float dragFraction; // of the note area's width
        bool recording;
        double expected;
    };
    // The start is held between 0 and song length minus take length. A quarter of 100 s added to
    // 10 gives 35; 10 - 50 stops at 0; 10 + 95 stops at 100 - 20 = 80. A 40 s take in a 30 s song
    // has no room at all and stays at 0.
    const Case cases[] = {
        {"a quarter to the right", 100.0, 20.0, 10.0, 0.25f, false, 35.0},
        {"left past the start", 100.0, 20.0, 10.0, -0.5f, false, 0.0},
        {"right past the end", 100.0, 20.0, 10.0, 0.95f, false, 80.0},
        {"a take longer than the song", 30.0, 40.0, 0.0, 0.5f, false, 0.0},
        {"while recording", 100.0, 20.0, 10.0, 0.25f, true, 10.0},
    };
    DesktopEvents events(lane);
    for (const auto& c : cases)
    {
        // The setup comes first and the times after it, so that each case starts from its own
        // numbers and not from what the last drag left.
        lane.setVocalLane("VOCALS", true, c.recording, false, std::vector<float>(64, 0.5f));
        lane.songSeconds = c.songSeconds;
        lane.takeSeconds = c.takeSeconds;
        lane.takeOffsetSeconds = c.startOffset;
        lane.resized();
        calls.offsets = 0;
        const auto area = lane.noteArea.toFloat();
        // Starting at 30 % of the width, the longest drags end outside the area: 20 % left of it
        // for -0.5 and 25 % right of it for 0.95. The drag must go on following the pointer there.
        const juce::Point<float> from(area.getX() + area.getWidth() * 0.3f, area.getCentreY());
        events.drag(from, from + juce::Point<float>(area.getWidth() * c.dragFraction, 0.0f));
        // The half second of slack covers whole-pixel movement, as one pixel of a 100 s song on
        // this 900 px lane is worth more than 0.1 s.
        EXPECT_NEAR(lane.takeOffsetSeconds, c.expected, 0.5) << c.name;
        if (c.recording)
            EXPECT_EQ(calls.offsets, 0) << c.name;
        else
            EXPECT_NEAR(calls.lastOffset, c.expected, 0.5) << c.name;
    }
}

TEST_F(TrackLaneTest, barLinesFallOnEveryBarUpToSixteenBarsThenEveryEighth)
{
    struct Case
    {
        int bars;
        std::vector<int> linesAt;
    };
    // Neither the start nor the end of the song gets a line, so 12 bars have 11 lines, and 24 bars
    // have lines at 8 and 16 only.
    const Case cases[] = {
        {12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {16, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {24, {8, 16}},
    };
    for (const auto& c : cases)
    {
        TrackPattern empty;
        lane.setTrack(empty, c.bars, TicksPerQuarter, 140);
        lane.resized();
        const auto image = render(lane);
        const auto area = lane.noteArea;
        // The pattern has no notes, so any pixel on this row that differs from the sampled fill
        // belongs to a bar line. The scan leaves out 3 px at both ends, where the area's edge
        // could be mistaken for one.
        const auto fill = image.getPixelAt(area.getX() + 3, area.getCentreY());
        std::set<int> found;
        for (int x = area.getX() + 3; x < area.getRight() - 3; ++x)
            if (differs(image.getPixelAt(x, area.getCentreY()), fill))
                found.insert(x);
        // Positions are computed in float and then cut to whole pixels; rounding instead would
        // move some lines by a pixel. Bar 8 of 24 falls at a third of the width.
        std::set<int> expected;
        for (int b : c.linesAt)
            expected.insert((int)((float)b / (float)c.bars * (float)area.getWidth() + (float)area.getX()));
        EXPECT_EQ(found, expected) << c.bars << " bars";
    }
}

TEST_F(TrackLaneTest, drumHitsStandOnTheirRowAndPitchedNotesStayInsideTheArea)
{
    // A 66 px lane has a 50 px note area: the drum row is 39 px high below a 6 px offset.
    lane.setSize(900, 66);
    struct Case
    {
        const char* name;
        TrackId track;
        int pitch, vel;
        int expectedTop, expectedHeight; // relative to the note area
    };
    // Drum hits grow upwards from 6 + 39 = 45: velocity 127 fills all 39 px, while velocity 0
    // keeps 3 px and so starts at 42. Pitched notes are 5 px high and their pitch is held to
    // 48..96, so 30 lands where 48 does and 120 where 96 does.
    const Case cases[] = {
        {"velocity 0 is still 3 px high", TrackId::Kick, 36, 0, 42, 3},
        {"velocity 127 fills the row", TrackId::Kick, 36, 127, 6, 39},
        {"pitch 48 sits at the bottom", TrackId::Bass, 48, 100, 42, 5},
        {"pitch 30 sits at the bottom too", TrackId::Bass, 30, 100, 42, 5},
        {"pitch 96 sits at the top", TrackId::Bass, 96, 100, 0, 5},
        {"pitch 120 sits at the top too", TrackId::Bass, 120, 100, 0, 5},
    };
    for (const auto& c : cases)
    {
        TrackPattern p;
        p.id = c.track;
        p.colour = 0xffffffff;
        // Four of eight bars long, the note covers the left half of the area, including the column
        // read below.
        p.notes = {renderNote(0, TicksPerBar * 4, c.pitch, c.vel)};
        lane.setTrack(p, 8, TicksPerQuarter, 140);
        lane.pitched = c.track == TrackId::Bass;
        lane.resized();
        const auto image = render(lane);
        const auto area = lane.noteArea;
        // A sixteenth of the width is the middle of the first of eight bars.
        const int column = area.getX() + area.getWidth() / 16; // between bar lines
        // The first bright row gives the top and the number of bright rows gives the height. If no
        // note is painted, top stays -1 and the height check fails with 0.
        int top = -1, height = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            if (image.getPixelAt(column, y).getBrightness() > 0.5f)
            {
                if (top < 0)
                    top = y - area.getY();
                ++height;
            }
        EXPECT_NEAR(top, c.expectedTop, 1) << c.name;
        EXPECT_NEAR(height, c.expectedHeight, 1) << c.name;
    }
}

TEST_F(TrackLaneTest, groupLaneNotesTakeTheirPartColourOnlyForPartsTheTrackHas)
{
    auto beat = smallBeat();
    // The last argument is the part number, counted from 1. The kick has one part, so 1 finds a
    // colour and 5 does not.
    beat.track(TrackId::Kick).notes = {renderNote(0, TicksPerBar, 36, 127, 1),
                                       renderNote(TicksPerBar * 4, TicksPerBar, 36, 127, 5)};
    lane.setupGroupLane(beat, 0, false);
    const auto image = render(lane);
    const auto area = lane.noteArea;
    const int y = area.getCentreY();
    // With eight bars across the area, these two columns are the middle of bar one and of bar
    // five, well inside the two one-bar notes.
    const auto partColour = image.getPixelAt(area.getX() + area.getWidth() / 16, y);
    const auto laneColour = image.getPixelAt(area.getX() + area.getWidth() / 2 + area.getWidth() / 16, y);
    EXPECT_GT(partColour.getGreen(), 200);
    EXPECT_LT(partColour.getRed(), 60) << "part 1 is the kick part's green";
    // Rebuilds the painted result: the track colour at 92 % over the slightly brightened
    // background, compared with the tolerance of differs().
    const auto expected = theme::background().brighter(0.04f).overlaidWith(
        juce::Colour(trackColour(TrackId::Kick)).withAlpha(0.92f));
    EXPECT_FALSE(differs(laneColour, expected))
        << "part 5 does not exist, so the lane keeps the track colour";
}

TEST_F(TrackLaneTest, eachSetupRoutesTheChipsToItsOwnActions)
{
    juce::StringArray fired;
    lane.onArm = [&] { fired.add("arm"); };
    lane.onClear = [&] { fired.add("clear"); };
    lane.onExport = [&] { fired.add("export"); };
    lane.onMute = [&](TrackId t, int p)
    { fired.add("mute " + juce::String(trackIndex(t)) + " " + juce::String(p)); };
    lane.onDragOut = [&](TrackId, bool audio, int) { fired.add(audio ? "wav" : "midi"); };
    lane.onPickSample = [&](TrackId, int) { fired.add("pick"); };
    lane.onResetInstrument = [&](TrackId, int) { fired.add("reset"); };
    lane.onChooseInstrument = [&](TrackId, int p) { fired.add("choose " + juce::String(p)); };
    DesktopEvents events(lane);
    // Left-clicks and then right-clicks every visible chip and returns the callbacks in the order
    // they fired. A button without an action simply adds nothing to the text.
    const auto clickAll = [&]
    {
        fired.clear();
        lane.resized();
        for (auto* chip : {&lane.midiChip, &lane.wavChip, &lane.sampleChip, &lane.muteChip})
            if (chip->isVisible())
            {
                events.click(centreOf(*chip));
                events.click(centreOf(*chip), true);
            }
        return fired.joinIntoString(",");
    };

    // CLEAR answers to both buttons, hence two entries, while the others answer to the left one
    // only. A vocal lane reports itself to onMute as track 8, part -2.
    lane.setVocalLane("VOX", true, false, false, {});
    EXPECT_EQ(lane.midiChip.text, "REC");
    EXPECT_EQ(clickAll(), "arm,export,clear,clear,mute 8 -2");

    // The chip keeps its old caption but already has its new action: it reads CLEAR and picks a
    // sample. Part -1 stands for the track as a whole.
    lane.setTrack(smallBeat().track(TrackId::Kick), 8, TicksPerQuarter, 140);
    EXPECT_EQ(lane.sampleChip.text, "CLEAR") << "only setUserSample names the chip again";
    EXPECT_EQ(clickAll(), "midi,wav,pick,reset,mute 0 -1");

    // With the instrument choice on, left and right both open the choice, and the part number 2
    // goes along with each callback.
    TrackPart lead;
    lead.name = "Soft Lead";
    lane.setupPartLane(TrackId::Melody, lead, 2, 8, TicksPerQuarter, 140);
    lane.showInstrumentChoice(true, "Nylon");
    EXPECT_EQ(lane.nameLabel.getText(), "LEAD");
    EXPECT_EQ(lane.sampleChip.text, "SOUND");
    EXPECT_EQ(clickAll(), "midi,wav,choose 2,choose 2,mute 6 2");
}
