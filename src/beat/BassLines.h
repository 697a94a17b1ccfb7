#pragma once

#include "beat/LowEndComposer.h"

// The bass lines of the genre families that play without an 808, one rhythm family per
// genre group; writeBassLineBar (declared with the low-end line) writes one bar.
enum class BassFamily
{
    boomBap,
    trapWithout808,
    fourOnTheFloor,
    rnb,
    pop,
    afro,
    funk,
    brokenBeat,
    band,
    standard,
};

// The first matching rule decides, so a variant of 4 or 7 can take a genre away from its
// own family.
BassFamily bassFamilyFor(const juce::String& genre, int variant);
