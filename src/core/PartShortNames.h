#pragma once

#include "core/SongModel.h"

// Short upper-case labels for a part where its full name does not fit: part lanes,
// the sample chooser's title and exported lane file names. The order of the tests
// decides which label a name that matches several entries gets.
juce::String partShortName(TrackId track, const TrackPart& part);
juce::String instrumentShortName(const juce::String& name, const juce::String& role);
juce::String hatShortName(const juce::String& role);
