#pragma once

// Plug-in scans in the test home: bundles linked into its ~/.vst3, where the scans look,
// and machine-wide scan locks of the test's own, so that parallel tests never meet.

#include "core/AppFolders.h"
#include "sound/InstrumentLibrary.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

namespace zarvik::test
{
inline juce::File userVst3Folder() { return testHome().getChildFile(".vst3"); }

inline void install(const juce::File& bundle, const juce::String& name = {})
{
    userVst3Folder().createDirectory();
    const auto link = userVst3Folder().getChildFile(name.isNotEmpty() ? name : bundle.getFileName());
    ASSERT_TRUE(bundle.createSymbolicLink(link, true));
}

inline void ownScanLocks()
{
    InstrumentLibrary::setLockNamePrefixForTesting("zarvik-test-" + juce::String(juce::Time::currentTimeMillis())
                                                   + "-" + juce::String(juce::Random::getSystemRandom().nextInt())
                                                   + "-");
}

// A stand-in service beside a stand-in module that never answers.
inline void useHangingService()
{
    const auto folder = testHome().getChildFile("hanging service");
    folder.createDirectory();
    const auto script = folder.getChildFile("ZARVIK Instrument Service");
    script.replaceWithText("#!/bin/sh\nexec sleep 60\n", false, false, "\n");
    script.setExecutePermission(true);
    setProgramModuleFileForTesting(folder.getChildFile("module"));
}
} // namespace zarvik::test
