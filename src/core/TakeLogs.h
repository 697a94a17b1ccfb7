#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

// Take ids and the places where takes are logged. The path functions create nothing;
// writers create the folders they need.

juce::File logsFolder();
juce::File compositionTraceFile();
juce::File takeLogsFolder();
juce::File takeLogFile(const juce::String& takeId);
juce::File listenRatingsFile();

// Short genre family code of a request ("TRP", "UKD", "DHH", ...).
juce::String genreCode(const juce::String& genre, const juce::String& mood, const juce::String& reference);

// Genre code, "-", the seed as five digits, "-", "A" or "B"; hip-hop codes add "-P" or "-C".
juce::String makeTakeId(const juce::String& genre, const juce::String& mood, const juce::String& reference,
                        uint32_t seed, bool variantB, bool phaseA);

// Local time as ISO 8601 with milliseconds and the UTC offset ("Z" when there is none).
juce::String isoTimestampWithOffset(juce::Time t);

// Appends one JSON line to the listening ratings log; false when the line could not be written.
bool appendListenRating(const juce::String& takeId, int seed, bool perfEngine, const juce::String& genre,
                        int score, const juce::String& tags);
