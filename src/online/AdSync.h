#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// Keeps the user's "Ads" folder in step with the ad feed: reads the feed's manifest,
// downloads the listed media that are new, missing or of the wrong size, and records the
// catalogue version reached. Runs on a pool thread, one sync at a time.
class AdSync
{
public:
    struct Result
    {
        bool ok = false;
        bool changed = false;
        int adsVersion = 0;
        juce::String message;
    };

    using Callback = std::function<void(Result)>;

    // The ad banner reads pictures and videos; nothing else may come from the feed, and no
    // file may be larger than this.
    static constexpr juce::int64 maxAdFileBytes = 64 * 1024 * 1024;
    // The whole download of one file: the largest one needs about 0.5 MB/s.
    static constexpr int fileDeadlineMs = 120000;

    // Runs syncNow on the pool and hands the result to callback on the message thread.
    static void syncAsync(juce::ThreadPool& pool, Callback callback);
    static Result syncNow();

    static bool isPushEnabled();
    static juce::String pushUrl();
    static juce::String fetchManifestText(const juce::String& url);
    // Downloads into "<name>.partial" beside target and moves it over target only when the
    // whole body arrived (and, with expectedSize > 0, has that size) within deadlineMs: a
    // broken or stalled transfer never replaces a good file. Only https (or loopback) addresses.
    static bool downloadFile(const juce::String& url, const juce::File& target, juce::int64 expectedSize = 0,
                             int deadlineMs = fileDeadlineMs);
    static juce::String fileUrl(const juce::String& base, const juce::String& path);
    // Where a manifest path may be written: inside ads, a media file (or the banner's
    // "ads.json" at the top); an invalid file for anything else.
    static juce::File manifestTarget(const juce::File& ads, const juce::String& path);
    static int readLocalAdsVersion();
    static void writePushState(int version, const juce::String& updated);
    static void ensureAdFolders(const juce::File& ads);

    static juce::File adsFolder();
    static juce::File pushConfigFile();
    static juce::File pushStateFile();
};
