#pragma once

#include <juce_core/juce_core.h>

// Where the program keeps and finds its files.

// The user's Documents folder as the system names it (~/.config/user-dirs.dirs, else
// ~/Documents).
juce::File userDocumentsFolder();

// Documents / "ZARVIK Trelm"; an invalid file when the system names no Documents folder.
juce::File userDocumentsAppFolder();

// Documents / "ZARVIK Trelm Projects", where the project choosers start; created when
// missing, silently left as it is when that fails. Without a Documents folder it lies in
// the home folder.
juce::File defaultProjectsFolder();

// Application data (~/.config) / "ZARVIK Trelm".
juce::File userAppDataFolder();

// The file holding the running code: the standalone program, or the plug-in's shared
// object inside its bundle, or the test or tool binary.
juce::File programModuleFile();

// The program's own "Resources" folders, most specific first: the module folder's
// parent / "Resources", the module folder / "Resources", then walking up from the
// module folder to the root, each folder / "Resources" and folder / "Version 2" /
// "Resources". Folders that do not exist are included; callers test their files.
juce::Array<juce::File> programResourcesCandidates();

// The first existing file (not folder) at relativePath inside the candidates above.
juce::File findProgramResourceFile(const juce::String& relativePath);

// The first existing folder at relativePath inside the candidates above.
juce::File findProgramResourceFolder(const juce::String& relativePath);

// The name of a file inside the program's Resources, relative to that folder with forward
// slashes ("FX Samples/riser-noise-sweep.wav"), so that a saved song names a built-in file
// wherever the program sits; empty for a file outside them.
juce::String programResourceName(const juce::File& file);

// The existing file a Resources name stands for in this program, or an invalid file. A name
// that is a full path, or that would climb out of the Resources folder, names nothing.
juce::File programResourceByName(const juce::String& name);

// Tests point the program's module file somewhere else; an invalid file restores it.
void setProgramModuleFileForTesting(const juce::File& moduleFile);
