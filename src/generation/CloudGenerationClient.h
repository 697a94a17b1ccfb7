#pragma once

#include <juce_core/juce_core.h>

#include <functional>

// True for "gen_" followed by 1 to 95 letters, digits, "_" or "-".
bool isValidCloudJobId(const juce::String& jobId);

// The blocking client of the cloud generation service, one per engine run. Every failure
// is told through onStatus and a false (or void) result; nothing is thrown.
class CloudGenerationClient
{
public:
    using RequestOverride = std::function<juce::var(const juce::String& method, const juce::String& path,
                                                    const juce::var& body, int& status)>;
    using DownloadOverride = std::function<bool(const juce::String& url, const juce::File& target)>;

    CloudGenerationClient(const juce::String& baseUrl, const juce::String& authHeaders,
                          std::function<bool()> shouldCancel, std::function<void(const juce::String&)> onStatus,
                          RequestOverride requestOverride = {}, DownloadOverride downloadOverride = {});

    // https with a host and without "@", "?" or "#"; plain http only for this machine.
    bool hasSecureBaseUrl() const;

    bool start(const juce::var& requestBody, const juce::File& takeFolder);
    bool recover(const juce::File& takeFolder);
    bool fetchAudio(const juce::File& takeFolder);
    bool fetchTracks(const juce::File& takeFolder);
    juce::var pollJob(bool withStems);
    juce::var requestJson(const juce::String& method, const juce::String& path, const juce::var& body, int& status);
    bool download(const juce::String& url, const juce::File& target);

    const juce::String& getBaseUrl() const { return baseUrl; }
    const juce::String& getJobId() const { return jobId; }

    // The pause between polls; tests against a loopback service shorten it.
    void setPollIntervalMs(int milliseconds) { pollIntervalMs = milliseconds; }

    static constexpr juce::int64 maxDownloadBytes = 536870912;
    static constexpr juce::int64 maxReplyBytes = 2097152;

private:
    bool cancelled() const { return shouldCancel && shouldCancel(); }
    void status(const juce::String& text) const
    {
        if (onStatus)
            onStatus(text);
    }

    juce::String baseUrl;
    juce::String authHeaders;
    juce::String jobId;
    std::function<bool()> shouldCancel;
    std::function<void(const juce::String&)> onStatus;
    RequestOverride requestOverride;
    DownloadOverride downloadOverride;
    int pollIntervalMs = 1500;
};

// Writes "kick", "snare" and "hats" " (approximate).wav" beside the "drums" stem, a band
// split at 180 Hz and 4 kHz whose three parts add up to the stem, and adds their keys.
bool splitDrumComponents(juce::var& stems);

// The take's transcription record from the cloud's MIDI file and stems (without "source"
// and "mp3"), or void when the MIDI file cannot be read.
juce::var transcriptionFromCloudFiles(const juce::File& midiFile, const juce::var& stems);

// Writes a take-folder JSON file (multi-line, "\r\n" line ends) through a temporary file.
bool writeTakeJson(const juce::File& target, const juce::var& value);
