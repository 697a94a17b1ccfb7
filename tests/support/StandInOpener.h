#pragma once

#include "support/TestEnvironment.h"

#include <juce_core/juce_core.h>

#include <cstdlib>

namespace zarvik::test
{
// A stand-in for the desktop's opener, first on the search path: it writes the number of
// its arguments and each argument on a line of its own into a record file.
struct StandInOpener
{
    juce::File folder = testHome().getChildFile("opener-bin");
    juce::File record = testHome().getChildFile("opener-argv.txt");

    StandInOpener()
    {
        folder.createDirectory();
        const auto script = folder.getChildFile("xdg-open");
        script.replaceWithText("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" + record.getFullPathName()
                               + ".tmp'\nmv '" + record.getFullPathName() + ".tmp' '" + record.getFullPathName() + "'\n",
                               false, false, "\n");
        script.setExecutePermission(true);
        const auto path = juce::SystemStats::getEnvironmentVariable("PATH", "/usr/bin:/bin");
        ::setenv("PATH", (folder.getFullPathName() + ":" + path).toRawUTF8(), 1);
    }

    // The arguments of the opener's one run, once it has written them.
    juce::StringArray awaitArguments() const
    {
        const auto deadline = juce::Time::getMillisecondCounter() + 10000;
        juce::WaitableEvent pause;
        while (!record.existsAsFile() && juce::Time::getMillisecondCounter() < deadline)
            pause.wait(5);
        auto lines = juce::StringArray::fromLines(record.loadFileAsString());
        if (lines.size() > 0 && lines[lines.size() - 1].isEmpty())
            lines.remove(lines.size() - 1);
        if (lines.isEmpty() || lines[0].getIntValue() != lines.size() - 1)
            return { "<record broken>" };
        lines.remove(0);
        record.deleteFile();
        return lines;
    }
};
} // namespace zarvik::test
