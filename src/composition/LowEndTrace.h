#pragma once

#include "core/SongModel.h"

#include <juce_core/juce_core.h>

#include <vector>

struct LowEndGlide
{
    int from = -1;
    int to = -1;
    int start = 0;
    int length = 0;
    float curve = 1.0f;
    bool present = false;
};

struct LowEndEvent
{
    int index = 0;
    int start = 0;
    int end = 0;
    int pitch = 60;
    int velocity = 100;
    int channel = 1;
    int voice = 0;
    juce::String role;
    juce::String patchId;
    int prevEnd = -1;
    int overlap = 0;
    bool unintended = false;
    LowEndGlide glide;
};

// Who owns a beat's low end and how its notes sit against each other. The audit only
// reads: a low line must stay monophonic unless a glide explains the overlap.
struct BassRoleOwner
{
    juce::String genre;
    juce::String family;
    int seed = 0;
    juce::String owner;
    int events = 0;
    int unintendedOverlap = 0;
    int glides = 0;
    std::vector<LowEndEvent> eventList;
    juce::String status;

    juce::String collisionHeader() const;
    // The header and every flagged or gliding event on the standard output; the header
    // alone in the composition trace log.
    void writeCollisionTrace() const;
};

BassRoleOwner analyseLowEnd(const Beat& beat);

juce::String describeGlide(const LowEndGlide& glide);
juce::String collisionEventLine(const LowEndEvent& event);

juce::String bassRoleOwnerText(bool eight08Owns, const juce::String& family, const juce::String& patch);
void logBassRoleOwner(bool eight08Owns, const juce::String& family, const juce::String& patch);
