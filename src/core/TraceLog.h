#pragma once

#include <juce_core/juce_core.h>

// The composition trace log and the per-take logs: one line each, stamped with the local
// date and time, in "\r\n" line ends. Lines are for people reading listening tests, so
// every writer blanks control characters to keep one entry on one line.

// "5 Mar 2026 9:07:03pm": built by hand so that no locale changes it.
juce::String traceTimestamp(juce::Time time);

// Carriage returns, line feeds and other control characters become blanks.
juce::String blankControlCharacters(const juce::String& text);

// A take id as one harmless file-name component: anything but letters, digits, blanks,
// "-", "_" and "&" becomes "-", and at most 64 characters are kept.
juce::String sanitisedTakeId(const juce::String& takeId);

// Appends "stamp | text" to the composition trace log. Failures are skipped silently:
// composing never depends on the log.
void appendCompositionTraceLine(const juce::String& text);

// Replaces the take's log with "stamp | text", through a temporary file. Nothing for an
// empty take id.
void writeTakeLogLine(const juce::String& takeId, const juce::String& text);

// The text and a newline as the console copy of a trace line: on the standard output
// stream, or on the standard error stream once a program whose standard output carries
// machine-readable results has asked for it.
void printTraceLine(const juce::String& text);

// Sends every later console copy of a trace line to the standard error stream.
void sendTraceCopiesToStandardError();
