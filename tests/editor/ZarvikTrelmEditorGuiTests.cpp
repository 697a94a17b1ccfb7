/*
 * Runs the complete plugin editor on a real processor and checks layout, menus, messages, stored
 * state and what is left after closing. Message boxes, file choosers and popup menus go through
 * replaceable functions in ZarvikTrelmEditor::seams(); the fixture records what was to be shown
 * and keeps the completion function, which a test calls itself to play the user's answer. The
 * processor exists from SetUp on, and open() builds the editor later, so a test can sign in or
 * prepare state in between. Teardown runs the other way: editor, pending messages, processor, then
 * the shared settings.
 */
#include "core/AppFolders.h"
#include "core/ComposerSwitches.h"
#include "editor/EditorTestAccount.h"
#include "editor/ZarvikTrelmEditor.h"
#include "processor/ZarvikTrelmProcessor.h"
#include "support/DesktopEvents.h"
#include "support/TestAudio.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <map>

using namespace zarvik::test;

namespace
{
struct Message
{
    juce::MessageBoxIconType icon;
    juce::String title, text;
};

// Entries are copied out of the popup menu, because it is only lent to the hook for the length of
// the call.
struct MenuItem
{
    juce::String text;
    int id;
    bool enabled, header;
};

// A processor and its editor as the host makes them; message boxes and file choosers go
// to the test instead of the screen.
struct EditorTest : ::testing::Test
{
    std::unique_ptr<ZarvikTrelmProcessor> processor;
    std::unique_ptr<ZarvikTrelmEditor> editor;
    std::vector<Message> messages;
    // Empty until the editor asks for a chooser, so testing it for null shows whether one was
    // launched.
    std::function<void(const juce::FileChooser&)> chooserDone;
    std::vector<MenuItem> menu;
    std::function<void(int)> menuDone;
    ZarvikTrelmEditor::Seams saved;

    void SetUp() override
    {
        // The switches are shared by the whole process and opening an editor changes them, so they
        // are reset before and after each test.
        resetComposerSwitchesForTesting();
        // The hooks are shared as well, so the originals are kept to be put back in TearDown.
        saved = ZarvikTrelmEditor::seams();
        ZarvikTrelmEditor::seams().showMessage = [this](juce::MessageBoxIconType icon, const juce::String& title,
                                                        const juce::String& text)
        { messages.push_back({icon, title, text}); };
        // No chooser appears; the request stays unanswered until a test calls the stored function.
        ZarvikTrelmEditor::seams().launchChooser = [this](juce::FileChooser&, int,
                                                          std::function<void(const juce::FileChooser&)> done)
        { chooserDone = std::move(done); };
        ZarvikTrelmEditor::seams().showMenu = [this](juce::PopupMenu& shown, const juce::PopupMenu::Options&,
                                                     std::function<void(int)> done)
        {
            // The list always describes the latest menu, so its size can be checked after every
            // click.
            menu.clear();
            for (juce::PopupMenu::MenuItemIterator it(shown); it.next();)
            {
                const auto& item = it.getItem();
                menu.push_back({item.text, item.itemID, item.isEnabled, item.isSectionHeader});
            }
            menuDone = std::move(done);
        };
        processor = std::make_unique<ZarvikTrelmProcessor>();
    }

    void TearDown() override
    {
        // The editor works on the processor by reference and has to go first. Messages it posted
        // are then delivered while the processor is still there.
        editor.reset();
        runPendingMessages();
        processor.reset();
        // Only once the processor and its background jobs are gone.
        ::unsetenv("ZARVIK_LOCAL_RENDERER");
        // The replaced hooks capture this fixture and must not outlive it.
        ZarvikTrelmEditor::seams() = saved;
        resetComposerSwitchesForTesting();
    }

    void signIn()
    {
        // Needed by tests that click in the window: the login overlay covers the whole editor and
        // would take the clicks of someone not signed in.
        zarvik::test::signInForEditorTest(*processor);
    }

    ZarvikTrelmEditor& open()
    {
        // Built on demand, so that what a test did to the processor beforehand is what the editor
        // finds on opening.
        editor = std::make_unique<ZarvikTrelmEditor>(*processor);
        return *editor;
    }

    // Finds a button by the caption it has at this moment. Captions change with state, for example
    // LEARN AUDIO becomes REFERENCE ON, so tests look a button up again after such a change.
    juce::TextButton& button(const juce::String& caption)
    {
        auto* b = editor->findButton(caption);
        EXPECT_NE(b, nullptr) << caption;
        return *b;
    }

    // Where a control of the content sits in the editor's own coordinates.
    juce::Point<float> centreInEditor(juce::Component& c)
    {
        // The content lies in a scrolling viewport, so the conversion also takes in the scroll
        // position.
        return editor->getLocalPoint(&c, c.getLocalBounds().getCentre()).toFloat();
    }
};

// Moving n notes by k semitones changes this sum by n * k, which lets a key change be checked with
// one number per track.
int notesPitchSum(const TrackPattern& track)
{
    int sum = 0;
    for (const auto& n : track.notes)
        sum += n.pitch;
    return sum;
}
} // namespace

TEST_F(EditorTest, ContentKeepsItsWidthAndBothScrollBarsAtEveryWindowSize)
{
    struct Case
    {
        int w, h, contentWidth;
    };
    // The scroll bars take 14 px, and the content is never narrower than 1040: 1400 gives 1386,
    // 1054 gives exactly 1040, and 720 stays at 1040 and scrolls.
    const Case cases[] = {{720, 480, 1040}, {1040, 760, 1040}, {1054, 774, 1040}, {1400, 900, 1386}};
    auto& e = open();
    for (const auto& c : cases)
    {
        e.setSize(c.w, c.h);
        auto& content = e.getContent();
        const int W = content.getWidth();
        EXPECT_EQ(W, c.contentWidth) << c.w;
        EXPECT_EQ(content.getHeight(), juce::jmax(c.h - 14, e.getContentHeight())) << c.w;
        EXPECT_TRUE(e.getViewport().isVerticalScrollBarShown()) << c.w;
        EXPECT_TRUE(e.getViewport().isHorizontalScrollBarShown()) << c.w;
        EXPECT_EQ(e.getViewport().getBounds(), e.getLocalBounds());

        EXPECT_EQ(button("SCAN PLUGINS").getRight(), W - 28) << c.w;
        EXPECT_EQ(button("SCAN PLUGINS").getWidth(), 135);
        // The widest row keeps every control at its nominal width.
        EXPECT_EQ(button("RECOVER").getBounds(), juce::Rectangle<int>(28 + 958 - 88, 294, 88, 30)) << c.w;
        EXPECT_EQ(button("PLUGINS").getRight(), 28 + 108 + 40 + 10 + 52 + 6 + 56 + 6 + 60 + 6 + 68 + 6 + 56 + 6 + 80);
        EXPECT_EQ(e.getKeyBox().getBounds(), juce::Rectangle<int>(28 + 452 + 38, 296, 156, 26));
        EXPECT_EQ(e.getBpmSlider().getBounds(), juce::Rectangle<int>(28 + 332, 218, 108, 32));
        EXPECT_EQ(e.getStatusLabel().getBounds(), juce::Rectangle<int>(28 + 448, 216, W - 56 - 448, 36));
        // Whole-number division leaves a remainder, which goes to the song box. At W = 1386 a
        // column is 1330 / 3 = 443 and the song box gets 1330 - 886 = 444.
        const int column = (W - 56) / 3;
        EXPECT_EQ(e.getGenreBox().getBounds(), juce::Rectangle<int>(28, 170, column - 10, 36));
        EXPECT_EQ(e.getSongEditor().getBounds(),
                  juce::Rectangle<int>(28 + 2 * column, 170, W - 56 - 2 * column, 36));
        EXPECT_EQ(e.getAdBanner().getBounds(), juce::Rectangle<int>(16, 372, W - 32, 120));
        EXPECT_EQ(e.getTimeline().getBounds(), juce::Rectangle<int>(16, 502, W - 32, 50));
        EXPECT_EQ(e.getLoginOverlay().getBounds(), e.getLocalBounds());
    }
}

TEST_F(EditorTest, DefaultBeatShowsItsGroupLanesThenOneVocalLane)
{
    // The processor starts with no vocal lane; it is opening the editor that adds the first one.
    ASSERT_EQ(processor->getVocalLaneCount(), 0);
    auto& e = open();
    EXPECT_EQ(processor->getVocalLaneCount(), 1);
    const Beat beat = processor->getBeat();
    // Lanes are stacked without gaps for hidden ones: y moves on by 47, the 44 px lane plus 3 px,
    // only when a lane is shown.
    int y = 556, shown = 0;
    for (int t = 0; t < numTracks; ++t)
    {
        const auto id = trackIdFromIndex(t);
        const bool hasNotes = !beat.track(id).notes.empty() || !beat.trackParts(id).empty();
        auto& lane = e.getGroupLane(t);
        // The FxSamples lane is shown even without notes or parts. The others need one or the
        // other.
        ASSERT_EQ(lane.isVisible(), hasNotes || id == TrackId::FxSamples) << t;
        if (!lane.isVisible())
            continue;
        ++shown;
        EXPECT_EQ(lane.getBounds(), juce::Rectangle<int>(16, y, 1040 - 32, 44)) << t;
        y += 47;
    }
    EXPECT_TRUE(e.getGroupLane(0).isVisible());
    EXPECT_TRUE(e.getVocalLane(0).isVisible());
    EXPECT_EQ(e.getVocalLane(0).getBounds(), juce::Rectangle<int>(16, y, 1040 - 32, 46));
    EXPECT_FALSE(e.getVocalLane(1).isVisible());
    // The floor of 820 matters only for a single group lane, 682 + 47 + 50 = 779; two already give
    // 826.
    EXPECT_EQ(e.getContentHeight(), juce::jmax(820, 682 + 47 * shown + 50));
}

TEST_F(EditorTest, AProcessorWithVocalLanesGetsNoMore)
{
    processor->addVocalLane();
    processor->addVocalLane();
    auto& e = open();
    EXPECT_EQ(processor->getVocalLaneCount(), 2);
    EXPECT_TRUE(e.getVocalLane(1).isVisible());
    EXPECT_FALSE(e.getVocalLane(2).isVisible());
}

TEST_F(EditorTest, OpeningSetsTheComposerSwitchesAndKeepsTheListeningStripHidden)
{
    // Making a processor leaves the switches at their reset values, so the values below come from
    // opening the editor.
    EXPECT_EQ(composerSwitches().engineMode, 0);
    auto& e = open();
    const auto& s = composerSwitches();
    EXPECT_EQ(s.engineMode, 3);
    EXPECT_TRUE(s.variantB);
    EXPECT_TRUE(s.traceEnabled);
    EXPECT_TRUE(s.phaseAEnabled);
    const auto strip = e.listenStripComponents();
    EXPECT_EQ(strip.size(), 16u);
    for (auto* c : strip)
    {
        EXPECT_FALSE(c->isVisible()) << c->getName();
        EXPECT_EQ(c->getParentComponent(), &e.getContent());
    }
    // Resizing lays the content out again, which must not bring the strip back.
    e.setSize(1400, 1000);
    for (auto* c : strip)
        EXPECT_FALSE(c->isVisible());
}

TEST_F(EditorTest, BoxesShowTheProcessorsGenreAndMood)
{
    auto& e = open();
    auto& genre = e.getGenreBox();
    // 21 catalogue genres, with the Auto entry last at index 21.
    EXPECT_EQ(genre.getNumItems(), 22);
    EXPECT_EQ(genre.getItemId(21), ZarvikTrelmEditor::autoGenreId);
    EXPECT_EQ(genre.getItemText(21), "Auto (reference)");
    EXPECT_EQ(genre.getSelectedId(), 1); // "trap" is shown by the first item
    // The processor's mood is free text that matches no item. The box then reports id 0, which in
    // JUCE means no selection, while still showing the text.
    EXPECT_EQ(e.getEmotionBox().getSelectedId(), 0);
    EXPECT_EQ(e.getEmotionBox().getText(), "dark, confident");
}

TEST_F(EditorTest, GenreChangeMakesTheGenreFolderExceptForAuto)
{
    auto& e = open();
    const auto genres = userDocumentsAppFolder().getChildFile("Genres");
    struct Case
    {
        int id;
        const char* folder;
        bool made;
    };
    const Case cases[] = {{ZarvikTrelmEditor::autoGenreId, "Auto (reference)", false}, {3, "Drill", true}};
    for (const auto& c : cases)
    {
        // The synchronous notification runs the change handler before the call returns, so the
        // folder can be checked straight away.
        e.getGenreBox().setSelectedId(c.id, juce::sendNotificationSync);
        EXPECT_EQ(genres.getChildFile(c.folder).isDirectory(), c.made) << c.folder;
    }
}

TEST_F(EditorTest, ReferenceAudioNeedsACatalogueGenre)
{
    auto& e = open();
    e.getGenreBox().setSelectedId(ZarvikTrelmEditor::autoGenreId, juce::sendNotificationSync);
    e.showReferenceMenu();
    // An assertion, not an expectation, because the next lines read the first message.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].title, "Choose a genre");
    EXPECT_EQ(messages[0].text, "Choose a genre before selecting reference audio.");
    EXPECT_EQ(messages[0].icon, juce::MessageBoxIconType::InfoIcon);
}

TEST_F(EditorTest, LearnAudioStoresShowsAndClearsTheGenresReference)
{
    signIn();
    auto& e = open();
    DesktopEvents desktop(e);
    e.getGenreBox().setSelectedId(3, juce::sendNotificationSync); // Drill
    const auto wav = testHome().getChildFile("night drive.wav");
    ASSERT_TRUE(writeWav(wav, juce::AudioBuffer<float>(2, 4410), 44100.0));

    desktop.click(centreInEditor(button("LEARN AUDIO")));
    // Without a reference the menu has two entries. With one, a header comes in at the front and
    // Clear moves from index 1 to 2, but its id stays 2, which is what menuDone gets.
    ASSERT_EQ(menu.size(), 2u) << "no header without a reference";
    EXPECT_EQ(menu[0].text, "Choose reference audio...");
    EXPECT_TRUE(menu[0].enabled);
    EXPECT_EQ(menu[1].text, "Clear reference");
    EXPECT_FALSE(menu[1].enabled);

    menuDone(1);
    ASSERT_TRUE(chooserDone != nullptr);
    // The chooser's answer is given directly. The missing file comes first, so its refusal is
    // message 0 and the accepted file is message 1.
    e.onReferenceChosen(testHome().getChildFile("missing.wav"), "drill");
    e.onReferenceChosen(wav, "drill");
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].title, "Reference audio");
    EXPECT_EQ(messages[0].text, "Could not select reference. Choose a readable audio file up to 256 MB.");
    EXPECT_EQ(messages[1].title, "Reference ready");
    EXPECT_EQ(messages[1].text, "night drive.wav will guide the next generated beat for this genre. Audio stays on "
                                "this computer. Use Learn Audio to replace or clear it.");
    EXPECT_EQ(processor->getNeuralEngine().getReferenceAudio("drill"), wav);

    // Calling the timer by hand refreshes the caption at once, without waiting for a tick.
    e.timerCallback();
    auto& learn = button("REFERENCE ON");
    EXPECT_EQ(learn.getTooltip(), "Reference: night drive.wav. Applies to the next beat in this genre. Click to "
                                  "replace or clear.");
    desktop.click(centreInEditor(learn));
    ASSERT_EQ(menu.size(), 3u);
    EXPECT_TRUE(menu[0].header);
    EXPECT_EQ(menu[0].text, "Reference: night drive.wav");
    EXPECT_TRUE(menu[2].enabled) << "Clear reference";

    menuDone(2);
    EXPECT_EQ(messages.size(), 2u) << "clearing is silent";
    // An empty File is how the engine reports that a genre has no reference.
    EXPECT_EQ(processor->getNeuralEngine().getReferenceAudio("drill"), juce::File());
    e.timerCallback();
    EXPECT_NE(e.findButton("LEARN AUDIO"), nullptr);
}

TEST_F(EditorTest, AKnownReferenceSetsItsTempoAsItIsTypedAndWhenTheWindowOpens)
{
    // Set before the editor exists, so the tempo of 120 below can only come from opening the
    // window.
    processor->setRequestTexts("trap", "dark", "late bus 120");
    signIn();
    auto& e = open();
    EXPECT_EQ(processor->getTempo(), 120);
    EXPECT_EQ((int)e.getBpmSlider().getValue(), 120);

    DesktopEvents desktop(e);
    auto& song = e.getSongEditor();
    // Clearing the text with notifications off keeps this step from counting as an edit; the typed
    // keys alone must move the tempo.
    song.setText({}, false);
    song.grabKeyboardFocus();
    ASSERT_TRUE(song.hasKeyboardFocus(false));
    // Keys go in at the window peer, as they would from the system, and reach the box only because
    // it has the keyboard focus.
    for (auto c : juce::String("nightride 150"))
        desktop.windowPeer().handleKeyPress(juce::KeyPress((int)c, {}, c));
    runPendingMessages(); // the box tells its listeners of a change by a posted message
    EXPECT_EQ(song.getText(), "nightride 150");
    EXPECT_EQ(processor->getTempo(), 150) << "no Return needed";
    EXPECT_EQ((int)e.getBpmSlider().getValue(), 150);

    // An unknown text leaves the tempo alone.
    song.setText({}, false);
    for (auto c : juce::String("unknown song"))
        desktop.windowPeer().handleKeyPress(juce::KeyPress((int)c, {}, c));
    runPendingMessages();
    EXPECT_EQ(processor->getTempo(), 150);
}

TEST_F(EditorTest, ChosenGenreMoodAndReferenceStayThroughEveryActionUntilGenerateSendsThem)
{
    // The local renderer, and none installed: GENERATE is refused. The environment changes
    // only while no processor runs, since its background jobs read the environment.
    processor.reset();
    ::unsetenv("ZARVIK_GENERATION_URL");
    ::setenv("ZARVIK_LOCAL_RENDERER", "1", 1);
    // The first processor was destroyed before the environment changed, and this new one starts
    // with the new settings.
    processor = std::make_unique<ZarvikTrelmProcessor>();
    signIn();
    auto& e = open();
    DesktopEvents desktop(e);
    auto& genre = e.getGenreBox();
    auto& mood = e.getEmotionBox();
    genre.setSelectedId(3, juce::sendNotificationSync); // Drill
    // Picks the mood by its text, so the test does not depend on the item's place in the list.
    for (int i = 0; i < mood.getNumItems(); ++i)
        if (mood.getItemText(i).equalsIgnoreCase("hype"))
            mood.setSelectedItemIndex(i, juce::sendNotificationSync);
    ASSERT_TRUE(mood.getText().equalsIgnoreCase("hype"));
    e.getSongEditor().setText("my own direction", true);
    runPendingMessages();
    // Copies of the three texts, compared after every action and again with what GENERATE passes
    // on.
    const juce::String chosen[] = {genre.getText(), mood.getText(), e.getSongEditor().getText()};

    const auto wav = testHome().getChildFile("hit.wav");
    ASSERT_TRUE(writeWav(wav, juce::AudioBuffer<float>(1, 441), 44100.0));
    auto& kick = e.getGroupLane(trackIndex(TrackId::Kick));
    // Each action is a function, so its button is looked up when it runs. The key step goes to the
    // next item and wraps from 12 to 1. UNDO comes after it because a key change adds a history
    // step that can be taken back.
    const std::pair<const char*, std::function<void()>> actions[] = {
        {"PLAY", [&] { desktop.click(centreInEditor(button("PLAY"))); }},
        {"STOP", [&] { desktop.click(centreInEditor(button("STOP"))); }},
        {"ADD REC", [&] { desktop.click(centreInEditor(button("ADD REC"))); }},
        {"mute", [&] { desktop.click(centreInEditor(kick.muteChip)); }},
        {"solo", [&] { desktop.click(centreInEditor(kick.soloButton)); }},
        {"key", [&] { e.getKeyBox().setSelectedId(e.getKeyBox().getSelectedId() % 12 + 1, juce::sendNotificationSync); }},
        {"UNDO", [&] { desktop.click(centreInEditor(button("UNDO"))); }},
        {"sample", [&] { e.loadUserSample(TrackId::Kick, wav, -1); }},
    };
    for (const auto& [name, act] : actions)
    {
        act();
        // Delivers posted updates first, since a late refresh could be what overwrites a box.
        runPendingMessages();
        EXPECT_EQ(genre.getText(), chosen[0]) << name;
        EXPECT_EQ(mood.getText(), chosen[1]) << name;
        EXPECT_EQ(e.getSongEditor().getText(), chosen[2]) << name;
    }
    EXPECT_TRUE(processor->isMuted(trackIndex(TrackId::Kick), -1)) << "the clicks reached the lane";

    desktop.click(centreInEditor(button("GENERATE")));
    // The three texts reach the processor even though the start of the generation is then refused.
    EXPECT_EQ(processor->getGenre(), chosen[0]);
    EXPECT_EQ(processor->getEmotion(), chosen[1]);
    EXPECT_EQ(processor->getReference(), chosen[2]);
    EXPECT_EQ(e.getStatusLabel().getText(), "Local renderer is not installed on this computer.");

    // The refusal gives way to the next status line.
    desktop.click(centreInEditor(button("PLAY")));
    EXPECT_EQ(e.getStatusLabel().getText(), processor->getStatusText());
    EXPECT_NE(e.getStatusLabel().getText(), "Local renderer is not installed on this computer.");
    EXPECT_EQ(genre.getText(), chosen[0]);
}

TEST_F(EditorTest, KeyChangeMovesThePitchedTracksAndAddsOneHistoryStep)
{
    signIn();
    auto& e = open();
    DesktopEvents desktop(e);
    const Beat before = processor->getBeat();
    const int steps = processor->historySize();
    const int interval = 3;
    // Item ids start at 1, because a JUCE combo box keeps 0 for no selection; root note n
    // therefore has id n + 1.
    e.getKeyBox().setSelectedId(before.rootNote + interval + 1, juce::sendNotificationSync);

    const Beat after = processor->getBeat();
    EXPECT_EQ(after.rootNote, before.rootNote + interval);
    for (int t = 0; t < numTracks; ++t)
    {
        const auto id = trackIdFromIndex(t);
        // Only these three tracks are transposed. The notes of the others must keep their pitch,
        // so their sums are expected unchanged.
        const bool pitched = id == TrackId::Eight08 || id == TrackId::Bass || id == TrackId::Melody;
        const auto& was = before.track(id);
        const auto& now = after.track(id);
        ASSERT_EQ(was.notes.size(), now.notes.size()) << t;
        EXPECT_EQ(notesPitchSum(now), notesPitchSum(was) + (pitched ? interval * (int)was.notes.size() : 0)) << t;
    }
    EXPECT_EQ(processor->historySize(), steps + 1);
    EXPECT_NE(e.findButton("HISTORY " + juce::String(steps + 1)), nullptr);

    // A second key change, then UNDO clicked for real steps back to the first; the box follows.
    e.getKeyBox().setSelectedId(after.rootNote + 2 + 1, juce::sendNotificationSync);
    ASSERT_TRUE(button("UNDO").isEnabled());
    // The second change went to two semitones above the first. Undo must return to the first
    // change, not to the original key, and move the box without counting as a new edit, or REDO
    // would have nothing left to offer.
    desktop.click(centreInEditor(button("UNDO")));
    EXPECT_EQ(processor->getBeat().rootNote, after.rootNote);
    EXPECT_EQ(e.getKeyBox().getSelectedId(), after.rootNote + 1);
    EXPECT_TRUE(button("REDO").isEnabled());
}

TEST_F(EditorTest, AddRecClickedAddsALaneUpToTheLimit)
{
    signIn();
    auto& e = open();
    DesktopEvents desktop(e);
    // Opening already made lane 1, so this click adds the second, named REC 2.
    desktop.click(centreInEditor(button("ADD REC")));
    EXPECT_EQ(processor->getVocalLaneCount(), 2);
    EXPECT_TRUE(e.getVocalLane(1).isVisible());
    EXPECT_EQ(e.getStatusLabel().getText(), "REC 2 added - ARM the lane, seek, then press PLAY.");
    // Two lanes exist, so six of the seven calls reach the limit of 8, and the seventh is refused
    // with the status text checked below.
    for (int i = 0; i < 7; ++i)
        e.addVocalLane();
    EXPECT_EQ(processor->getVocalLaneCount(), 8);
    EXPECT_EQ(e.getStatusLabel().getText(), "Vocal track limit reached (8).");
}

TEST_F(EditorTest, NotepadWritesTheLyricsOnEveryChangeUntilTheEditorCloses)
{
    auto& e = open();
    const int windowsBefore = juce::TopLevelWindow::getNumTopLevelWindows();
    e.showLyricsNotepad();
    runPendingMessages();
    juce::TextEditor* notepad = nullptr;
    juce::Component* dialog = nullptr;
    // The notepad is a top-level window of its own and the call returns no handle to it, so it is
    // found by its type.
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* w = dynamic_cast<juce::DialogWindow*>(juce::TopLevelWindow::getTopLevelWindow(i)))
        {
            dialog = w;
            notepad = dynamic_cast<juce::TextEditor*>(w->getContentComponent());
        }
    ASSERT_NE(notepad, nullptr);
    EXPECT_EQ(juce::TopLevelWindow::getNumTopLevelWindows(), windowsBefore + 1);
    EXPECT_EQ(dialog->getName(), juce::String::fromUTF8("Lyrics notepad \xe2\x80\x94 close, then SAVE beat & lyrics"));

    notepad->insertTextAtCaret("first line");
    // A text box tells its listeners of a change through a posted message, so the lyrics are
    // written only once messages have run.
    runPendingMessages();
    EXPECT_EQ(processor->getLyrics(), "first line");

    // The dialog lives on after the editor. What is typed from now on must not reach the
    // processor, which is still alive to be asked.
    editor.reset();
    notepad->insertTextAtCaret(" more");
    runPendingMessages();
    EXPECT_EQ(processor->getLyrics(), "first line");
    // The dialog is still open, so the test deletes it; other tests expect to count no top-level
    // windows at all.
    delete dialog;
}

TEST_F(EditorTest, EscapeClosesTheNotepad)
{
    auto& e = open();
    e.showLyricsNotepad();
    runPendingMessages();
    // A safe pointer turns null if Escape deletes the dialog, so the check below holds whether it
    // is deleted or only hidden.
    juce::Component::SafePointer<juce::DialogWindow> dialog;
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* w = dynamic_cast<juce::DialogWindow*>(juce::TopLevelWindow::getTopLevelWindow(i)))
            dialog = w;
    ASSERT_NE(dialog, nullptr);
    auto* notepad = dialog->getContentComponent();
    notepad->grabKeyboardFocus();
    ASSERT_TRUE(notepad->hasKeyboardFocus(false));
    // Sent to the dialog's own peer while the text box has the focus, so Escape must get past the
    // box to the dialog.
    dialog->getPeer()->handleKeyPress(juce::KeyPress(juce::KeyPress::escapeKey));
    runPendingMessages();
    EXPECT_TRUE(dialog == nullptr || !dialog->isVisible());
    EXPECT_EQ(juce::TopLevelWindow::getNumTopLevelWindows(), 0);
}

TEST_F(EditorTest, ClosingLeavesNoCallbackChooserOrWindowBehind)
{
    auto& e = open();
    EXPECT_TRUE(processor->onStateChanged != nullptr);
    EXPECT_TRUE(processor->onAdsUpdated != nullptr);
    EXPECT_TRUE(processor->onAccountChanged != nullptr);

    e.getGenreBox().setSelectedId(3, juce::sendNotificationSync); // Drill
    e.onReferenceMenuResult(1, "drill");
    // Kept open on purpose, so that its answer can be given after the editor is gone.
    ASSERT_TRUE(chooserDone != nullptr);

    // The processor outlives its editor, so callbacks left in place would call into a destroyed
    // object on the next state change.
    editor.reset();
    EXPECT_TRUE(processor->onStateChanged == nullptr);
    EXPECT_TRUE(processor->onAdsUpdated == nullptr);
    EXPECT_TRUE(processor->onAccountChanged == nullptr);
    EXPECT_EQ(juce::TopLevelWindow::getNumTopLevelWindows(), 0);

    // A chooser's answer that arrives after the editor closed does nothing.
    juce::FileChooser late("late", testHome());
    // The stored function still exists although its editor does not, so it has to notice this by
    // itself and neither store a file nor show a message.
    chooserDone(late);
    EXPECT_TRUE(messages.empty());
    processor->addVocalLane(); // the processor's state changes reach no editor
}

TEST_F(EditorTest, RealFileChooserClosesWithTheEditor)
{
    // Puts the real launcher back for this test, so an actual chooser window opens.
    ZarvikTrelmEditor::seams().launchChooser = saved.launchChooser;
    auto& e = open();
    e.onReferenceMenuResult(1, "drill");
    runPendingMessages();
    EXPECT_GE(juce::TopLevelWindow::getNumTopLevelWindows(), 1);
    editor.reset();
    // Closing is checked after messages have run, to let windows that finish by posted message go
    // away.
    runPendingMessages();
    EXPECT_EQ(juce::TopLevelWindow::getNumTopLevelWindows(), 0);
}

TEST_F(EditorTest, MasterEqEditsAreStoredWithAtMostEightBands)
{
    auto& e = open();
    struct Case
    {
        int bands, stored;
    };
    // Nine bands are cut to eight; eight and two are stored as they are.
    for (const auto& c : {Case{9, 8}, Case{8, 8}, Case{2, 2}})
    {
        // Starts from the processor's own state, so the number of bands is all that differs.
        ParametricEqState state = processor->getMasterEqState();
        state.numBands = c.bands;
        e.applyMasterEqEdit(state);
        EXPECT_EQ(processor->getMasterEqState().numBands, c.stored) << c.bands;
    }
}

namespace
{
// Steps the slide by hand instead of waiting for a timer. The cap of 200 steps keeps a panel that
// never settles from hanging the test.
void slideIn(mixpanel::SlidingPanel& panel)
{
    for (int i = 0; i < 200 && panel.isAnimating(); ++i)
        panel.advanceAnimation();
}

// Counts host notifications by parameter index. Reading an index that was never notified gives 0,
// so a parameter the reset skipped fails the comparison with 1.
struct HostChanges : juce::AudioProcessorListener
{
    std::map<int, int> changes;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override { ++changes[index]; }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
};
} // namespace

TEST_F(EditorTest, DelayResetClickedSetsEveryMasterDelayParameterOnce)
{
    struct Reset
    {
        const char* id;
        float value;
    };
    const Reset resets[] = {{"fxDelayTime", 375.0f},  {"fxDelayFeedback", 0.26f},  {"fxDelayMix", 0.05f},
                            {"fxDelayWidth", 1.0f},   {"fxDelayLowCut", 0.0f},     {"fxDelayHighCut", 20000.0f},
                            {"fxDelayOutput", 0.0f},  {"fxDelaySync", 0.0f},       {"fxDelayPingPong", 0.0f},
                            {"fxDelayBypass", 0.0f},  {"fxDelayDivision", 3.0f}};
    auto& tree = processor->getParameterTree();
    for (const auto& r : resets)
    {
        auto* p = tree.getParameter(r.id);
        ASSERT_NE(p, nullptr) << r.id;
        // Moves each parameter into the other half of its normalised range, so one the reset
        // misses cannot pass by already standing at its target.
        p->setValueNotifyingHost(p->getValue() < 0.5f ? 0.8f : 0.2f);
    }
    signIn();
    auto& e = open();
    DesktopEvents desktop(e);
    desktop.click(centreInEditor(button("DELAY")));
    auto& panel = e.getMasterPanel();
    // The reset button is clicked by position, so the panel must have arrived at its final place
    // first.
    slideIn(panel);
    ASSERT_TRUE(panel.isOpen());
    EXPECT_EQ(panel.getSlot(), MasterMixFxPanel::Slot::Delay);

    HostChanges host;
    // Listening starts only now, so the changes made above are not counted, and it ends before the
    // listener goes out of scope.
    processor->addListener(&host);
    desktop.click(centreInEditor(panel.delayPage.resetButton));
    processor->removeListener(&host);
    for (const auto& r : resets)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*>(tree.getParameter(r.id));
        // Parameters hold a value from 0 to 1; it is converted back to the real unit to compare
        // with the table, such as 375 for the delay time.
        EXPECT_NEAR(p->convertFrom0to1(p->getValue()), r.value, 1e-3f) << r.id;
        EXPECT_EQ(host.changes[p->getParameterIndex()], 1) << r.id;
    }
}

TEST_F(EditorTest, MasterAndStemPanelsGiveWayToEachOther)
{
    auto& e = open();
    auto& master = e.getMasterPanel();
    auto& stem = e.getStemPanel();
    using Slot = MasterMixFxPanel::Slot;

    // Asking twice for the same page leaves it open, so the call does not work as a toggle.
    e.showMasterMixFx(Slot::Compressor);
    e.showMasterMixFx(Slot::Compressor);
    EXPECT_EQ(master.getSlot(), Slot::Compressor);
    EXPECT_TRUE(master.isOpen());
    EXPECT_EQ(master.getBounds(), e.getLocalBounds());

    // EQ shows what the processor holds now, not the panel's last copy.
    auto state = processor->getMasterEqState();
    state.numBands = 5;
    processor->setMasterEqState(state);
    e.showMasterMixFx(Slot::Eq);
    EXPECT_EQ(master.getEqState().numBands, 5);

    // A whole track's panel closes the master panel, and the master panel closes it in turn.
    e.showTrackMixFx(TrackId::Snare);
    EXPECT_TRUE(stem.isOpen());
    EXPECT_FALSE(master.isOpen());
    EXPECT_EQ(stem.getTitle().containsIgnoreCase("SNARE"), true);

    e.showMasterMixFx(Slot::Limiter);
    EXPECT_FALSE(stem.isOpen());
    EXPECT_TRUE(master.isOpen());

    const Beat beat = processor->getBeat();
    const int kickParts = (int)beat.trackParts(TrackId::Kick).size();
    ASSERT_GT(kickParts, 0);
    // Part indexes start at 0, so the number of parts is the first index with no part behind it.
    e.showStemMixFx(TrackId::Kick, kickParts); // beyond the parts: nothing opens
    EXPECT_FALSE(stem.isOpen());
    e.showStemMixFx(TrackId::Kick, 0); // a part leaves the master panel as it is
    EXPECT_TRUE(stem.isOpen());
    EXPECT_TRUE(master.isOpen());
}

TEST_F(EditorTest, EffectWindowIsOneOverlayAndClosesWithTheEditor)
{
    auto& e = open();
    e.showPluginsForMaster();
    auto* first = e.getPluginFxOverlay();
    ASSERT_NE(first, nullptr);
    // This second call may replace the window, so the overlay is fetched again below and the first
    // pointer is not used any more.
    e.showPluginsForMaster();
    int overlays = 0;
    for (auto* child : e.getChildren())
        overlays += dynamic_cast<PluginFxWindow*>(child) != nullptr ? 1 : 0;
    EXPECT_EQ(overlays, 1);
    EXPECT_EQ(e.getPluginFxOverlay()->getBounds(), e.getLocalBounds());
    // As a child of the editor it is no top-level window and closes together with it.
    EXPECT_EQ(e.getPluginFxOverlay()->getParentComponent(), &e);

    e.onReferenceMenuResult(1, "drill"); // and a chooser, through the test's launcher
    editor.reset();
    runPendingMessages();
    EXPECT_EQ(juce::TopLevelWindow::getNumTopLevelWindows(), 0);
    EXPECT_TRUE(processor->onStateChanged == nullptr);
}

TEST_F(EditorTest, ReusedLockSeedStaysWithinTheSeedRange)
{
    auto& e = open();
    struct Case
    {
        const char* typed;
        int seed;
    };
    // The seed is held to 1..2147483647: 0 becomes 1, and 9999999999, too large for a 32-bit int,
    // becomes the largest one instead of wrapping round.
    for (const auto& c : {Case{"42", 42}, Case{"0", 1}, Case{"9999999999", 2147483647}})
    {
        e.getListenSeedBox().setText(c.typed, false);
        e.reuseLockSeed();
        EXPECT_EQ(ZarvikTrelmProcessor::getLockedSeed(), c.seed) << c.typed;
        EXPECT_EQ(e.getListenSeedBox().getText(), juce::String(c.seed)) << c.typed; // the strip shows the lock
    }
}
