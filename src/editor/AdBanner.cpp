/*
 * Runs a rotating ad card inside a JUCE component. Loading reads two ads folders, merges them into
 * sources and builds from these a shuffled playlist for the current context; showNextAd steps
 * through it and showAd puts up a picture, a video's poster or a text card. A repeating timer
 * compares the clock with cardEndsAtMs, where 0 means that no card is timed, and rescans the
 * folders at a slower pace. The current item and hasCurrent decide whether a click opens a link.
 */
#include "editor/AdBanner.h"

#include "online/AdSync.h"
#include "core/AppFolders.h"
#include "core/LinkOpener.h"
#include "style/UserPrefsStore.h"
#include "ui/StillClick.h"
#include "ui/ThemeLook.h"

#include <cmath>

namespace
{
constexpr int maxParentLevels = 9;
constexpr const char* pictureSuffixes[] = {".png", ".jpg", ".jpeg", ".gif"};

juce::uint32 nowMs()
{
    return juce::Time::getMillisecondCounter();
}

int roundedMs(float seconds)
{
    return (int)std::round((double)seconds * 1000.0);
}

// Video playback has no component on this platform: a video ad shows the picture of the
// same name beside it (its poster frame) for the time a video card is shown.
juce::Image posterFor(const juce::File& video)
{
    // For "clip.mp4" this tries clip.png, clip.jpg, clip.jpeg and clip.gif in that order. A file
    // that exists but does not decode passes the turn to the next suffix.
    for (const auto* suffix : pictureSuffixes)
    {
        const auto poster = video.withFileExtension(suffix);
        if (poster.existsAsFile())
            if (auto image = juce::ImageFileFormat::loadFrom(poster); image.isValid())
                return image;
    }
    return {};
}

// A duration of 1 s or less counts as unset and gives 12 s. Longer ones are held between 2 and 120
// s, so 1.5 s becomes 2000 ms.
int videoCardMs(const AdItem& item)
{
    return item.durationSec > 1.0f ? juce::jlimit(2000, 120000, roundedMs(item.durationSec)) : 12000;
}

} // namespace

AdBanner::AdBanner()
{
    // toString(false) gives the address without separately held parameters. mouseUp builds the URL
    // unparsed, so a query is still part of that address and is not lost.
    openLink = [](const juce::URL& url) { link_opener::openWebLink(url.toString(false)); };

    imageView.setImagePlacement(juce::RectanglePlacement::centred |
                                juce::RectanglePlacement::onlyReduceInSize);
    // The picture and the labels let mouse events through, so that a click on them reaches the
    // banner's own mouseUp.
    imageView.setInterceptsMouseClicks(false, false);
    addChildComponent(imageView);

    messageLabel.setFont(theme::font(12.0f));
    messageLabel.setColour(juce::Label::textColourId, theme::textDim());
    messageLabel.setJustificationType(juce::Justification::centred);
    messageLabel.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(messageLabel);

    badgeLabel.setText("AD", juce::dontSendNotification);
    badgeLabel.setFont(theme::font(10.0f, 1));
    badgeLabel.setColour(juce::Label::textColourId, theme::highlight());
    badgeLabel.setColour(juce::Label::backgroundColourId, juce::Colours::black.withAlpha((juce::uint8)140));
    badgeLabel.setJustificationType(juce::Justification::centred);
    badgeLabel.setInterceptsMouseClicks(false, false);
    addAndMakeVisible(badgeLabel);

    linkHintLabel.setFont(theme::font(10.0f));
    linkHintLabel.setColour(juce::Label::textColourId, theme::textDim());
    linkHintLabel.setColour(juce::Label::backgroundColourId,
                            juce::Colours::black.withAlpha((juce::uint8)115));
    linkHintLabel.setJustificationType(juce::Justification::centredRight);
    linkHintLabel.setInterceptsMouseClicks(false, false);
    addChildComponent(linkHintLabel);

    // An opaque component must cover its whole area itself, which paint does with its opening
    // fill.
    setOpaque(true);

    // Comes before the first load so that the first playlist is already weighted for the user.
    // Without a sample the defaults of AdContext stay in force.
    const auto taste = UserPrefsStore().toTaste();
    if (taste.samples >= 1)
        setContext(taste.genre, taste.emotion, (int)std::round(taste.bpm));
    ensureDropFolders();
    reloadAds();
    startTimer(timerIntervalMs);
}

AdBanner::~AdBanner()
{
    stopTimer();
    stopMedia();
}

juce::File AdBanner::userAdsFolder()
{
    return AdSync::adsFolder();
}

// Looks in the module's own folder and at most nine parents, trying "Resources/Ads" before "Ads"
// at each level. The climb ends early at the root, which is its own parent. When nothing is found
// the result is an empty File, which readAdFolder answers with no ads.
juce::File AdBanner::resourcesAdsFolder()
{
    auto level = programModuleFile().getParentDirectory();
    for (int i = 0; i <= maxParentLevels; ++i)
    {
        if (const auto ads = level.getChildFile("Resources").getChildFile("Ads"); ads.isDirectory())
            return ads;
        if (const auto ads = level.getChildFile("Ads"); ads.isDirectory())
            return ads;
        const auto parent = level.getParentDirectory();
        if (parent == level)
            break;
        level = parent;
    }
    const auto cwd = juce::File::getCurrentWorkingDirectory();
    for (const auto& ads : {cwd.getChildFile("Resources/Ads"), cwd.getChildFile("Version 2/Resources/Ads")})
        if (ads.isDirectory())
            return ads;
    return {};
}

juce::String AdBanner::emptyStateText()
{
    return juce::String::fromUTF8("No ads yet \xe2\x80\x94 run Tools/ads_manager.py or drop files in "
                                  "Documents/ZARVIK Trelm/Ads");
}

void AdBanner::ensureDropFolders()
{
    const auto folder = userAdsFolder();
    if (folder == juce::File())
        return;
    folder.createDirectory();
    AdSync::ensureAdFolders(folder);
    // Written only when absent, so a README the user has edited is kept. The text goes to a
    // temporary file first, so a failed write leaves no half-written README, and the null line
    // ending keeps its CR LF as they are.
    const auto readme = folder.getChildFile("README.txt");
    if (readme.existsAsFile())
        return;
    juce::TemporaryFile temp(readme);
    if (temp.getFile().replaceWithText(adsReadmeText(), false, false, nullptr))
        temp.overwriteTargetFileWithTemporary();
}

void AdBanner::loadAdSources()
{
    // The program's ads go in first and the user's after them: mergeAdSources keeps the last entry
    // of an id, so a user's ad replaces the program's ad with the same id.
    auto all = readAdFolder(resourcesAdsFolder());
    auto user = readAdFolder(userAdsFolder());
    all.insert(all.end(), user.begin(), user.end());
    sources = mergeAdSources(all);
}

void AdBanner::rebuildPlaylist()
{
    playlist = buildAdPlaylist(sources, context, random);
    // showNextAd adds one before it reads, so -1 makes entry 0 the next ad. The card on show is
    // not touched and runs to its end.
    playlistIndex = -1;
}

void AdBanner::reloadAds()
{
    ensureDropFolders();
    loadAdSources();
    rebuildPlaylist();
    if (playlist.empty())
    {
        showEmptyState();
        return;
    }
    messageLabel.setVisible(false);
    badgeLabel.setVisible(true);
    showNextAd();
}

// Normalises the texts the way the ads' lower-case lists expect. An empty genre or emotion keeps
// the earlier one, and the tempo is held between 40 and 300. A rebuilt playlist takes effect with
// the next card.
void AdBanner::setContext(const juce::String& genre, const juce::String& emotion, int bpm)
{
    const auto g = normaliseContextText(genre);
    const auto e = normaliseContextText(emotion);
    const int b = juce::jlimit(40, 300, bpm);
    const bool changed = g != context.genre || e != context.emotion || b != context.bpm;
    if (g.isNotEmpty())
        context.genre = g;
    if (e.isNotEmpty())
        context.emotion = e;
    context.bpm = b;
    if (changed)
        rebuildPlaylist();
}

void AdBanner::showNextAd()
{
    // reloadAds calls back here only with a filled playlist, so the two cannot call each other
    // without end.
    if (playlist.empty())
    {
        // A reload that finds ads shows the first of them itself.
        reloadAds();
        return;
    }
    // Pictures that cannot be decoded are skipped, but never more than one whole pass:
    // a playlist of nothing but broken files ends on the empty-state text.
    for (size_t tried = 0; tried < playlist.size(); ++tried)
    {
        // Wraps at the end: with three entries, index 2 is followed by (2 + 1) % 3 = 0.
        playlistIndex = (playlistIndex + 1) % (int)playlist.size();
        if (showAd(playlist[(size_t)playlistIndex]))
        {
            nothingShowable = false;
            return;
        }
    }
    nothingShowable = true;
    showEmptyState();
}

// Returns false only for a picture that does not decode, which makes showNextAd try the next
// entry. A video is never skipped, since it falls back to a text card.
bool AdBanner::showAd(const AdItem& item)
{
    stopMedia();
    // Both must be set before currentOpensLink is asked below, because it reads them to choose the
    // hint and the cursor.
    current = item;
    hasCurrent = true;
    badgeLabel.setText(item.priority ? juce::String::fromUTF8("AD \xe2\x98\x85") : juce::String("AD"),
                       juce::dontSendNotification);
    badgeLabel.setVisible(true);
    const bool linked = currentOpensLink();
    linkHintLabel.setText("Click to open", juce::dontSendNotification);
    linkHintLabel.setVisible(linked);
    setMouseCursor(linked ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);

    const juce::File file(item.file);
    if (item.kind == 1)
    {
        if (const auto poster = posterFor(file); poster.isValid())
        {
            imageView.setImage(poster);
            imageView.setVisible(true);
            messageLabel.setVisible(false);
            cardEndsAtMs = nowMs() + (juce::uint32)videoCardMs(item);
        }
        else
        {
            showTextCard(item);
        }
        return true;
    }

    const auto image = juce::ImageFileFormat::loadFrom(file);
    if (!image.isValid())
    {
        stopMedia();
        return false;
    }
    imageView.setImage(image);
    imageView.setVisible(true);
    messageLabel.setVisible(false);
    currentIsVideo = false;
    cardEndsAtMs = nowMs() + (juce::uint32)juce::jlimit(1000, 120000, roundedMs(item.durationSec));
    return true;
}

// Stands in for a video without a poster. The item stays current, so its link can still be
// clicked.
void AdBanner::showTextCard(const AdItem& item)
{
    imageView.setVisible(false);
    const auto name = item.title.isNotEmpty() ? item.title : juce::File(item.file).getFileName();
    const char* suffix = item.priority ? "  \xc2\xb7  priority video" : "  \xc2\xb7  video";
    messageLabel.setText(name + juce::String::fromUTF8(suffix), juce::dontSendNotification);
    messageLabel.setVisible(true);
    currentIsVideo = false;
    cardEndsAtMs = nowMs() + (juce::uint32)videoCardMs(item);
}

// stopMedia leaves cardEndsAtMs at 0, so no card end fires from here. After a pass in which
// nothing could be shown, the rescan in timerCallback tries again.
void AdBanner::showEmptyState()
{
    stopMedia();
    // Nothing is shown, so nothing is clickable: the last ad's link no longer opens.
    hasCurrent = false;
    setMouseCursor(juce::MouseCursor::NormalCursor);
    messageLabel.setText(emptyStateText(), juce::dontSendNotification);
    messageLabel.setVisible(true);
    badgeLabel.setVisible(false);
    linkHintLabel.setVisible(false);
}

// Clears the end time as well as the picture, so a caller that shows a new card must set
// cardEndsAtMs after this call.
void AdBanner::stopMedia()
{
    currentIsVideo = false;
    cardEndsAtMs = 0;
    imageView.setVisible(false);
    if (imageView.getImage().isValid())
    {
        imageView.setImage({});
        imageView.repaint();
    }
}

void AdBanner::advance()
{
    stopMedia();
    showNextAd();
}

void AdBanner::timerCallback()
{
    if (++ticks >= ticksPerRescan)
    {
        ticks = 0;
        const auto before = sources.size();
        loadAdSources();
        if (sources.size() != before)
            rebuildPlaylist();
        if (nothingShowable)
        {
            advance();
            return;
        }
    }
    // The signed difference keeps working when the 32-bit millisecond counter wraps. A card
    // started at 0xfffffffe for 7 ms ends at 5; at the start the difference is -7, so it stays up.
    if (cardEndsAtMs != 0 && (juce::int32)(nowMs() - cardEndsAtMs) >= 0)
        advance();
}

bool AdBanner::currentOpensLink() const
{
    return hasCurrent && link_opener::isWebLink(current.link);
}

void AdBanner::mouseMove(const juce::MouseEvent&)
{
    if (currentOpensLink())
        setMouseCursor(juce::MouseCursor::PointingHandCursor);
}

void AdBanner::mouseExit(const juce::MouseEvent&)
{
    if (!currentOpensLink())
        setMouseCursor(juce::MouseCursor::NormalCursor);
}

void AdBanner::mouseUp(const juce::MouseEvent& e)
{
    // The last test guards against an owner that has set openLink to an empty function, which
    // would throw when called.
    if (!isStillClick(e) || !currentOpensLink() || !openLink)
        return;
    // Unparsed, so that the link reaches the opener exactly as it was checked.
    openLink(juce::URL::createWithoutParsing(current.link.trim()));
}

void AdBanner::paint(juce::Graphics& g)
{
    g.fillAll(theme::surface());
    g.setColour(theme::outline());
    g.drawRect(getLocalBounds(), 1);
}

void AdBanner::resized()
{
    const int w = getWidth();
    const int h = getHeight();
    // The 2-pixel inset keeps the picture clear of the outline. The message keeps 14 pixels on
    // each side: a width of 300 gives innerW 296 and a label of 272. The lower limit of 0 avoids
    // negative sizes in a tiny banner.
    const int innerW = juce::jmax(w - 4, 0);
    const int innerH = juce::jmax(h - 4, 0);
    imageView.setBounds(2, 2, innerW, innerH);
    messageLabel.setBounds(14, 14, juce::jmax(innerW - 24, 0), juce::jmax(innerH - 24, 0));
    badgeLabel.setBounds(8, 8, 40, 16);
    linkHintLabel.setBounds(w - 148, 8, 140, 16);
}
