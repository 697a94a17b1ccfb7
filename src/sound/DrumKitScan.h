#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <initializer_list>

// Where drum kits are found on disk and what each sample file is: its drum role, the
// genres it suits and whether it is indexed at all.

constexpr int numDrumRoles = 15;

// The drum roles of kit samples, in the order they are assigned.
const char* const* drumRoles() noexcept;

// Index of the role text in drumRoles(), -1 for none.
int drumRoleIndex(const juce::String& role) noexcept;

// The user's kit folders in search order, each existing folder once: "ZARVIK_DRUM_KITS",
// the folders of "user_kits_path.txt", the genre "Kits" folders, the application data
// "Kits", then "DrumKits" folders beside and above the program.
juce::Array<juce::File> collectKitRoots();

// The program's "Resources/Kits" (one folder per kit style), else the application data "Kits".
juce::File findBuiltInKitsFolder();

// "kick", "hat_open", … from the file's name, its folder and its path; empty for none.
juce::String classifyDrumRole(const juce::String& path);

// Loops, stems, MIDI and melodic material are not one-shot drums.
bool isSkippedSamplePath(const juce::String& path);

// The genre ids a kit file suits, from its genre folder and the words of its path.
juce::StringArray kitGenresForPath(const juce::String& path);

// Longest length in seconds that a sample of the role may have to count as a one-shot.
double roleDurationCap(const juce::String& role) noexcept;

// Changes when a file is added to or removed from a genre "Kits" folder.
uint64_t rootSignature();

// Whether the text contains any of the words (case-sensitive).
bool containsAny(const juce::String& text, std::initializer_list<const char*> words) noexcept;

// The path with forward slashes, so that path words match on every platform.
juce::String withForwardSlashes(const juce::String& path);
