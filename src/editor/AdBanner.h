#pragma once

#include "editor/AdSources.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

// The strip of the editor that rotates picture and video ads from the program's own ads
// folder and the user's, weighted by how well each fits what the user is making. It reads
// what the ad-feed sync leaves in the user's folder and never downloads anything itself.
class AdBanner : public juce::Component, private juce::Timer
{
public:
    static constexpr int timerIntervalMs = 200;
    static constexpr int ticksPerRescan = 75; // 15 s
    static constexpr juce::uint64 shuffleSeed = 0xadadc0de;

    AdBanner();
    ~AdBanner() override;

    // Opens an ad's link; the default browser unless the owner (or a test) replaces it.
    std::function<void(const juce::URL&)> openLink;

    static juce::File userAdsFolder();
    // Searched anew on each read: up from the program's folder, then the working folder.
    static juce::File resourcesAdsFolder();
    static juce::String emptyStateText();

    void reloadAds();
    void setContext(const juce::String& genre, const juce::String& emotion, int bpm);

    const std::vector<AdItem>& getSources() const { return sources; }
    const std::vector<AdItem>& getPlaylist() const { return playlist; }
    int getPlaylistIndex() const { return playlistIndex; }
    const AdContext& getContext() const { return context; }
    bool isShowingAd() const { return hasCurrent; }
    const AdItem& currentAd() const { return current; }
    juce::String messageText() const
    {
        return messageLabel.isVisible() ? messageLabel.getText() : juce::String();
    }
    juce::String badgeText() const { return badgeLabel.isVisible() ? badgeLabel.getText() : juce::String(); }
    bool showsLinkHint() const { return linkHintLabel.isVisible(); }
    bool showsPicture() const { return imageView.isVisible() && imageView.getImage().isValid(); }
    juce::uint32 cardEndTime() const { return cardEndsAtMs; }

    void mouseMove(const juce::MouseEvent&) override;
    void mouseExit(const juce::MouseEvent&) override;
    void mouseUp(const juce::MouseEvent&) override;
    void paint(juce::Graphics&) override;
    void resized() override;

private:
    void timerCallback() override;

    void ensureDropFolders();
    void loadAdSources();
    void rebuildPlaylist();
    void showNextAd();
    bool showAd(const AdItem& item);
    void showTextCard(const AdItem& item);
    void showEmptyState();
    void stopMedia();
    void advance();
    bool currentOpensLink() const;

    juce::ImageComponent imageView;
    juce::Label messageLabel, badgeLabel, linkHintLabel;
    std::vector<AdItem> sources;
    std::vector<AdItem> playlist;
    int playlistIndex = -1;
    AdItem current;
    bool hasCurrent = false;
    bool currentIsVideo = false;
    bool nothingShowable = false; // a whole pass found no ad that could be shown
    juce::uint32 cardEndsAtMs = 0;
    Lcg48 random{shuffleSeed};
    int ticks = 0;
    AdContext context;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(AdBanner)
};
