// The sound chooser window of the instrument service, driven in this process on the
// fixture instrument (three programs, the second without a name).

#include "InstrumentService.h"
#include "service/ServiceRuns.h"
#include "support/TestPlugins.h"

#include <gtest/gtest.h>

using namespace zarvik::test;

namespace
{
// This process stands in for the service program: the framework then sets up the display
// as it does for an application (threads and error handling), before any window exists.
const bool runsAsTheService = (juce::JUCEApplicationBase::createInstance = &createInstrumentServiceApp, true);

// A service that opened the chooser for a job on the fixture instrument.
struct OpenChooser
{
    // Declared before the service, so the folder's paths outlive it: members are destroyed in
    // reverse order.
    JobFolder job;
    InstrumentService service;

    explicit OpenChooser(int samples = 4096)
    {
        // The constant's initialiser sets the framework's factory through a comma expression whose
        // value is true; reading it here keeps it in use.
        EXPECT_TRUE(runsAsTheService);
        auto request = jobWith(44100.0, samples);
        request->setProperty("pluginXml", describe(testInstrumentBundle()).createXml()->toString());
        job.write(request);
        // Returns with the window open and no render done yet. If the job fails there is no
        // window, and the reason is in the job's error file.
        service.startRender(job.jobFile);
    }

    // Follows the window pointer unchecked, so each test asserts that the window exists before
    // calling this.
    InstrumentService::Panel& panel() { return service.getWindow()->getPanel(); }
};
} // namespace

TEST(SoundChooser, PanelSizeFollowsTheEditorWithinItsLimits)
{
    struct Case
    {
        int editorWidth, editorHeight, width, height;
    };
    // The last row shows the plain rule: the width is kept and 50 is added to the height for the
    // bar, 400 to 450. The first is raised to the least size, 500 by 250, and the second cut to
    // the greatest, 1500 by 1050.
    const std::vector<Case> cases {
        { 300, 150, 500, 250 },
        { 1800, 1200, 1500, 1050 },
        { 700, 400, 700, 450 },
    };
    for (const auto& c : cases)
    {
        const auto size = InstrumentService::Panel::sizeAround(c.editorWidth, c.editorHeight);
        EXPECT_EQ(size.getWidth(), c.width) << c.editorWidth;
        EXPECT_EQ(size.getHeight(), c.height) << c.editorHeight;
    }
}

TEST(SoundChooser, OpensTheWindowWithTheProgramsAndTheBar)
{
    OpenChooser chooser;
    auto* window = chooser.service.getWindow();
    ASSERT_NE(window, nullptr) << chooser.job.error();
    // The title holds a dash outside ASCII, so its bytes must be read as UTF-8.
    EXPECT_EQ(window->getName(), juce::String::fromUTF8("ZARVIK Trelm \xe2\x80\x94 choose a sound, then Apply"));
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->isResizable());

    auto& panel = chooser.panel();
    ASSERT_EQ(panel.getNumChildComponents(), 4);
    EXPECT_EQ(panel.getChildComponent(0), &panel.getApplyButton());
    EXPECT_EQ(panel.getChildComponent(1), &panel.getCancelButton());
    EXPECT_EQ(panel.getChildComponent(2), &panel.getProgramBox());
    EXPECT_EQ(panel.getChildComponent(3), panel.getEditor());

    auto& box = panel.getProgramBox();
    ASSERT_EQ(box.getNumItems(), 3);
    const juce::StringArray texts { "Bright Square", "Program 2", "Dark Square" };
    // Item ids are the program index plus one, because a combo box keeps id 0 for no selection.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(box.getItemId(i), i + 1);
        EXPECT_EQ(box.getItemText(i), texts[i]);
    }
    EXPECT_EQ(box.getSelectedId(), 1);

    // The synchronous notification runs the change handler inside this call, so the plug-in can be
    // checked on the next line without a message loop.
    box.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(chooser.service.getPlugin()->getCurrentProgram(), 1);
}

TEST(SoundChooser, LaysTheBarOutFromTheRight)
{
    OpenChooser chooser;
    ASSERT_NE(chooser.service.getWindow(), nullptr) << chooser.job.error();
    auto& panel = chooser.panel();
    struct Case
    {
        int width, height;
        juce::Rectangle<int> box, apply, cancel, editor;
    };
    // In the first row the bar takes 48 of the height and is inset by 6, leaving x from 6 to 594.
    // Cancel takes 80 from the right (514), Apply the next 160 (354), and the box gets the rest
    // inset by 4: 10 to 350. Too little room shrinks the box first, then Apply, then Cancel, down
    // to zero and not below.
    const std::vector<Case> cases {
        { 600, 300, { 10, 10, 340, 28 }, { 354, 6, 160, 36 }, { 514, 6, 80, 36 }, { 0, 48, 600, 252 } },
        { 200, 30, { 10, 10, 0, 10 }, { 6, 6, 108, 18 }, { 114, 6, 80, 18 }, { 0, 30, 200, 0 } },
        { 12, 100, { 10, 10, 0, 28 }, { 6, 6, 0, 36 }, { 6, 6, 0, 36 }, { 0, 48, 12, 52 } },
    };
    for (const auto& c : cases)
    {
        panel.setSize(c.width, c.height);
        EXPECT_EQ(panel.getProgramBox().getBounds(), c.box) << c.width;
        EXPECT_EQ(panel.getApplyButton().getBounds(), c.apply) << c.width;
        EXPECT_EQ(panel.getCancelButton().getBounds(), c.cancel) << c.width;
        EXPECT_EQ(panel.getEditor()->getBounds(), c.editor) << c.width;
    }
}

TEST(SoundChooser, ApplyPressedTwiceRendersOnceWithTheChosenProgram)
{
    OpenChooser chooser(3000);
    ASSERT_NE(chooser.service.getWindow(), nullptr) << chooser.job.error();
    auto& panel = chooser.panel();
    panel.getProgramBox().setSelectedId(3, juce::sendNotificationSync);
    // Queued so that the clicks happen inside the running loop. triggerClick only posts a message,
    // so the second click is already waiting when the first is handled.
    juce::MessageManager::callAsync([&panel] {
        panel.getApplyButton().triggerClick();
        panel.getApplyButton().triggerClick();
    });
    // The render ends the run, which stops this loop.
    juce::MessageManager::getInstance()->runDispatchLoop();

    EXPECT_FALSE(panel.getApplyButton().isEnabled());
    EXPECT_EQ(chooser.job.folder.getChildFile("done").loadFileAsString(), "ok");
    juce::MemoryBlock state;
    ASSERT_TRUE(state.fromBase64Encoding(chooser.job.folder.getChildFile("plugin-state.txt").loadFileAsString()));
    const auto report = ownState(state);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->getIntAttribute("samples"), 3000); // one render, not two
    // Item id 3 is program index 2.
    EXPECT_EQ(report->getIntAttribute("program"), 2);
}

TEST(SoundChooser, ClosingOrCancellingWritesNothingAndExitsZero)
{
    for (const bool close : { true, false })
    {
        OpenChooser chooser;
        ASSERT_NE(chooser.service.getWindow(), nullptr) << chooser.job.error();
        // Any value but 0 will do: without it the check below would pass even if closing set no
        // exit code.
        chooser.service.setApplicationReturnValue(5);
        if (close)
            chooser.service.getWindow()->closeButtonPressed();
        else
            chooser.panel().getCancelButton().onClick();
        EXPECT_EQ(chooser.service.getApplicationReturnValue(), 0) << close;
        // The two files the folder may hold are the job and the notes, both written by the test
        // itself.
        EXPECT_TRUE(chooser.job.wroteNothing()) << close;
    }
}
