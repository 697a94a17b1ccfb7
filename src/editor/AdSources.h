#pragma once

#include "core/Lcg48.h"

#include <juce_core/juce_core.h>

#include <vector>

// One ad of the banner, as read from an ads folder.
struct AdItem
{
    juce::String id;
    juce::String file; // full path of the media file
    int kind = 0;      // 0 picture, 1 video
    bool priority = false;
    bool enabled = true;
    float durationSec = 8.0f;
    float frequency = 1.0f;
    juce::String link;
    juce::String title;
    juce::StringArray genres;   // lower case
    juce::StringArray emotions; // lower case
    int bpmMin = 0;
    int bpmMax = 300;
};

// What the user is working on: ads aimed at it weigh more.
struct AdContext
{
    juce::String genre{"trap"};
    juce::String emotion{"dark"};
    int bpm = 140;
};

bool isVideoFileName(const juce::String& fileName);

// The ads one folder describes: its "ads.json", else the files in its drop folders.
// Entries of "ads.json" name their file relative to the folder and never reach outside it.
std::vector<AdItem> readAdFolder(const juce::File& folder);

// Keeps, for each id (or file when the id is empty), only the last entry with it, in the
// order the kept entries had.
std::vector<AdItem> mergeAdSources(const std::vector<AdItem>& items);

// Trimmed and lower-cased, cut before the first comma and then the first slash:
// "Hip-Hop / Rap" gives "hip-hop", "dark, confident" gives "dark".
juce::String normaliseContextText(const juce::String& text);

// How strongly an ad is drawn in this context, and how many copies of it the playlist holds.
double adWeight(const AdItem& item, const AdContext& context);
int adCopies(const AdItem& item, const AdContext& context);

// The weighted, shuffled playlist: the enabled ads the context allows, each as often as its
// weight says, shuffled by the generator, then spread so pictures and videos alternate as
// far as the mix allows.
std::vector<AdItem> buildAdPlaylist(const std::vector<AdItem>& sources, const AdContext& context,
                                    Lcg48& random);
void spreadAdKinds(std::vector<AdItem>& playlist);

// The eight lines of the README the user ads folder carries, each ended by CR LF.
juce::String adsReadmeText();
