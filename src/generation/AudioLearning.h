#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>

// What a genre sounds like, learned from reference audio the user supplies. WAV files saved
// into a per-genre drop folder are moved into the genre's learning folder; every audio file
// there is analysed once, its features are kept in "learned-features.json" (also after the
// audio expires), and "profile.json" sums them up as tempo, density, brightness and key.
// Passes are meant for pool threads: they decode audio and touch the disk.

// Documents / "ZARVIK Trelm" / "AudioLearning".
juce::File audioLearningFolder();

// The family's folder directly inside the learning root; a family that is not one safe
// folder name (letters, digits, blank, "-", "_", "&"; at most 64 characters) gets trap's.
juce::File audioLearningFolderFor(const juce::String& family);

// Home / "Downloads" / "ZARVIK Trelm References" / family, named like the learning folder.
juce::File referenceDropFolder(const juce::String& family);

// Moves new WAV files of the family's drop folder into its learning folder, newest first,
// at most 32 entries a call. Families that could reach outside the folders do nothing.
void listReferenceDownloads(const juce::String& family);

// "local-v3|" + name + "|" + size + "|" + last-write time in ms: a file is analysed again
// only when one of these changes. The text after the first "|" is the file's identity.
juce::String learningSignature(const juce::File& file);

// Writes the value as single-line JSON through a temporary file, only when the target's
// text differs. True when the target holds the text afterwards.
bool writeJsonIfChanged(const juce::File& target, const juce::var& value);

// The name of the lock that keeps two processes from learning into one folder at once.
juce::String learningLockName(const juce::File& learningFolder);

// Newest last-write time first; at equal times by file name.
bool newerFileFirst(const juce::File& a, const juce::File& b);

// One learning pass over a family's folder; returns a one-line message for the user. One
// pass runs at a time in a process; a second caller returns at once. expireOldAudio deletes
// audio first learned 30 days or more before nowMs; its features stay in the archive.
juce::String learnReferenceAudio(const juce::File& learningFolder, const juce::String& family, bool expireOldAudio,
                                 int64_t nowMs);

// The periodic scan: for each catalogue genre in order, while keepGoing() holds, moves its
// downloads and runs a pass with expiry at the current time.
void runReferenceLearningScan(const std::function<bool()>& keepGoing);
