#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <map>

// snapshot <view> [--flag value ...]: draws one view of the program into PNG files,
// headless (under a virtual X server), for a look at the layout.
struct SnapshotArgs
{
    std::map<juce::String, juce::String> flags;

    juce::String text(const char* flag, const juce::String& fallback = {}) const;
    int number(const char* flag, int fallback) const;
    // A path flag relative to the working folder; an invalid file when absent.
    juce::File file(const char* flag) const;
};

// A view writes its PNGs and returns the tool's exit code.
using SnapshotView = int (*)(const SnapshotArgs&);

int snapshotCommand(int argc, char** argv);

// Paints a component, with its children, into an image of its size.
juce::Image snapshotImage(juce::Component& component);
bool writePng(const juce::Image& image, const juce::File& file);

// The views, each in the file of its screen.
int snapshotLanes(const SnapshotArgs&);
int snapshotAds(const SnapshotArgs&);
int snapshotMaster(const SnapshotArgs&);
int snapshotStem(const SnapshotArgs&);
