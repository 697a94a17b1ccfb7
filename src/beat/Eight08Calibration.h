#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <mutex>

// The tuning of one 808 sample: its own pitch and the notes over which it still sounds right.
struct Eight08Calibration
{
    juce::String path;
    juce::String name;
    int rootNote = 36;
    float fineTuneCents = 0.0f;
    int usableLow = 24;
    int usableHigh = 48;
    bool prefersGlide = false;
    bool manualOverride = false;
    float confidence = 0.0f;
    juce::String source { "assumed_c2" };
};

// Lower case with forward slashes, so one sample has one key whoever names it.
juce::String normaliseCalibrationPath(const juce::String& path);

// The process-wide calibration records: the program's defaults, then the user's cache.
// Both files are read once, on first use; any thread may look up.
class Eight08CalibrationStore
{
public:
    static Eight08CalibrationStore& instance();

    void ensureLoaded();
    void loadFile(const juce::File& file, bool defaults);

    // By sample path or sound id; a note name in the file name, else the common C2 tuning,
    // when no record matches.
    Eight08Calibration lookup(const juce::String& path);

    // Forgets every record and reads the files again on the next use, so that tests never
    // depend on the order they run in.
    void resetForTesting();

    static juce::File defaultsFile();
    static juce::File cacheFile();

private:
    Eight08CalibrationStore() = default;

    std::recursive_mutex lock;
    std::map<juce::String, Eight08Calibration> byPath;
    std::map<juce::String, Eight08Calibration> byName;
    bool loaded = false;
};

struct RootNoteGuess
{
    bool found = false;
    int rootNote = 0;
};

// Reads a note name with its octave ("d#1", "a_2", "f 1") from a sample's file name.
RootNoteGuess rootNoteFromFileName(const juce::String& name);

// Moves a pitch by whole octaves into the sample's usable range.
int foldIntoUsableRange(int pitch, int usableLow, int usableHigh);
