/*
 * Draws parts of the program's interface into PNG files without opening a window. snapshotCommand
 * turns the arguments into a flag map and hands it to the view function found in a table; that
 * function builds its components, and snapshotImage and writePng do the drawing and saving. Views
 * return 0 when their pictures were written, 1 when writing failed and 2 through the usage text.
 * The lane and ad views also live here, each with made-up content so that there is something to
 * show.
 */
#include "SnapshotCommand.h"

#include "beat/BeatDump.h"
#include "editor/AdBanner.h"
#include "editor/LoginOverlay.h"
#include "editor/SongTimeline.h"
#include "editor/TrackLane.h"
#include "core/AppFolders.h"
#include "ui/ThemeLook.h"

#include <cmath>
#include <iostream>
#include <memory>

namespace
{
// The name is matched exactly against the command line; the flags text is only printed in the
// usage and does not take part in parsing.
struct ViewRow
{
    const char* name;
    SnapshotView draw;
    const char* flags;
};

// One row a view; a new screen adds its row here and its function in its own file.
constexpr ViewRow views[] = {
    {"lanes", snapshotLanes, "[--genre G] [--emotion E] [--seed S] --out FILE.png"},
    {"ads", snapshotAds, "--out DIR   (banner.png, banner-empty.png, banner-video.png, sign-in.png)"},
    {"master", snapshotMaster, "--out DIR   (one PNG per page of the master effects panel, and the limiter bypassed)"},
    {"stem", snapshotStem, "--out DIR   (the stem panel's pages, the effect window listing the scanned effects)"},
    {"editor", snapshotEditor, "[--width W] [--height H] [--signed-out 1] [--panel master|stem|plugins] [--take FOLDER] [--expand T] --out FILE.png"},
    {"chooser", snapshotChooser, "--instrument BUNDLE.vst3 --out FILE.png   (the service's sound chooser)"},
};

int snapshotUsage()
{
    std::cerr << "usage: zarvik-dev snapshot <view> [flags]\n";
    for (const auto& v : views)
        std::cerr << "  " << v.name << " " << v.flags << "\n";
    return 2;
}
} // namespace

juce::String SnapshotArgs::text(const char* flag, const juce::String& fallback) const
{
    const auto it = flags.find(flag);
    return it == flags.end() ? fallback : it->second;
}

// The fallback applies only when the flag is absent; a value that is not a number gives 0.
int SnapshotArgs::number(const char* flag, int fallback) const
{
    const auto it = flags.find(flag);
    return it == flags.end() ? fallback : it->second.getIntValue();
}

// A relative path is resolved against the working directory and an absolute one is kept. An absent
// flag gives an empty File, which the views here test to detect a missing output.
juce::File SnapshotArgs::file(const char* flag) const
{
    const auto it = flags.find(flag);
    return it == flags.end() ? juce::File()
                             : juce::File::getCurrentWorkingDirectory().getChildFile(it->second);
}

// Paints the component and its children straight into memory, so it needs no window. The size is
// raised to at least 1 by 1, since an image must have some area, and parts left unpainted stay
// transparent.
juce::Image snapshotImage(juce::Component& component)
{
    juce::Image image(juce::Image::ARGB, juce::jmax(1, component.getWidth()),
                      juce::jmax(1, component.getHeight()), true);
    juce::Graphics g(image);
    component.paintEntireComponent(g, false);
    return image;
}

// Creates missing parent folders, and returns false for an empty path or when the folder, stream
// or encoding fails.
bool writePng(const juce::Image& image, const juce::File& file)
{
    if (file == juce::File() || !file.getParentDirectory().createDirectory())
        return false;
    // A JUCE output stream on an existing file starts at its end, so the old picture must go first
    // or the new one would be appended to it.
    file.deleteFile();
    auto stream = file.createOutputStream();
    juce::PNGImageFormat png;
    return stream != nullptr && png.writeImageToStream(image, *stream);
}

int snapshotCommand(int argc, char** argv)
{
    // After the program, command and view name, flags must come in pairs: argc 5 is one pair and
    // passes, argc 6 leaves a flag without a value and is refused.
    if (argc < 3 || (argc - 3) % 2 != 0)
        return snapshotUsage();
    SnapshotArgs args;
    for (int i = 3; i + 1 < argc; i += 2)
    {
        const juce::String flag(argv[i]);
        if (!flag.startsWith("--"))
            return snapshotUsage();
        // A repeated flag keeps its last value.
        args.flags[flag] = juce::String::fromUTF8(argv[i + 1]);
    }
    const juce::String name(argv[2]);
    for (const auto& v : views)
        if (name == v.name)
            return v.draw(args);
    return snapshotUsage();
}

//==============================================================================
namespace
{
// The lane area of the editor as it stands after a refresh: the timeline, every track
// that has something to show, one track opened into its parts and one vocal lane.
class LaneScene : public juce::Component
{
public:
    static constexpr int width = 1040;

    explicit LaneScene(const Beat& beat)
    {
        // Child components inherit this look, so it is set on the scene alone.
        setLookAndFeel(&look);
        const int w = width;
        // y is the running top edge of the next row. Each block adds its own height plus a small
        // gap, such as 50 + 4 for the timeline, and the final value sets the height of the scene.
        int y = 8;
        timeline.bars = beat.bars;
        timeline.bpm = beat.bpm;
        timeline.fullSong = beat.fullSong;
        // A bar has four beats, so a loop of 8 bars has 32 and the playhead stands at beat 8.
        timeline.playheadBeats = beat.bars; // a quarter of the way into a loop
        timeline.setBounds(16, y, w - 32, 50);
        addAndMakeVisible(timeline);
        y += 54;

        const int opened = trackToOpen(beat);
        for (int t = 0; t < numTracks; ++t)
        {
            const auto id = trackIdFromIndex(t);
            const bool hasContent = !beat.track(id).notes.empty() || !beat.trackParts(id).empty();
            // The sample effects lane is shown even when it has no content; other empty tracks
            // take up no space.
            if (!hasContent && id != TrackId::FxSamples)
                continue;
            // The lanes are held by pointer, so the components added to the scene keep their
            // address while the vector grows.
            auto& lane = *lanes.emplace_back(std::make_unique<TrackLane>());
            lane.setBounds(16, y, w - 32, 44);
            lane.setupGroupLane(beat, t, t == opened);
            showLaneState(lane);
            addAndMakeVisible(lane);
            y += 47;
            if (t != opened)
                continue;

            const auto& parts = beat.trackParts(id);
            auto& header = *headers.emplace_back(std::make_unique<juce::Label>());
            header.setText(trackName(id) + "   " + juce::String((int)parts.size()) + " PARTS",
                           juce::dontSendNotification);
            header.setBounds(40, y, w - 64, 16);
            addAndMakeVisible(header);
            y += 18;
            for (size_t p = 0; p < parts.size(); ++p)
            {
                auto& partLane = *lanes.emplace_back(std::make_unique<TrackLane>());
                // Indented by 12 pixels against the group lanes but ending at the same right edge:
                // 28 + 996 and 16 + 1008 both give 1024.
                partLane.setBounds(28, y, w - 44, 38);
                partLane.setupPartLane(id, parts[p], (int)p, beat.bars, beat.ppq, beat.bpm);
                showLaneState(partLane);
                if (id == TrackId::Melody)
                    partLane.showInstrumentChoice(true, {});
                addAndMakeVisible(partLane);
                y += 40;
            }
            y += 4;
        }

        auto& vocal = *lanes.emplace_back(std::make_unique<TrackLane>());
        vocal.setBounds(16, y, w - 32, 46);
        // Four beats of 60 / bpm seconds make 240 / bpm per bar: 8 bars at 120 BPM last 16 s. The
        // take below is then 6.4 s long and starts at 4 s. The lower limits guard against a zero
        // tempo and a zero length.
        const double song = juce::jmax(1.0, beat.bars * 240.0 / juce::jmax(1, beat.bpm));
        vocal.songSeconds = song;
        vocal.takeSeconds = song * 0.4;
        vocal.takeOffsetSeconds = song * 0.25;
        vocal.setVocalLane("VOCALS", true, false, false, vocalPeaks());
        vocal.midiChip.text = "ARM";
        vocal.showVolume(false);
        vocal.setMuted(false);
        vocal.setSoloed(false);
        vocal.showMixFx(true);
        vocal.playheadBeats = timeline.playheadBeats;
        addAndMakeVisible(vocal);
        y += 49;

        // Comes last because the height depends on how many lanes were added; snapshotImage takes
        // the picture size from it.
        setSize(w, y + 8);
    }

    // The look is a member and is destroyed before the Component base, so the component must let
    // go of it first.
    ~LaneScene() override { setLookAndFeel(nullptr); }

    void paint(juce::Graphics& g) override { g.fillAll(theme::background()); }

private:
    // The melody when it has parts, else the first track with more than one.
    static int trackToOpen(const Beat& beat)
    {
        // A single melody part is enough here, whereas other tracks need at least two.
        if (beat.trackParts(TrackId::Melody).size() > 0)
            return trackIndex(TrackId::Melody);
        for (int t = 0; t < numTracks; ++t)
            if (beat.parts[(size_t)t].size() > 1)
                return t;
        // No track index equals -1, so no lane is opened.
        return -1;
    }

    // Gives group and part lanes the same neutral state, with the playhead taken from the
    // timeline, which must be set up before this is called.
    void showLaneState(TrackLane& lane) const
    {
        lane.setEstimatedMode(false);
        lane.showMixFx(true);
        lane.setMuted(false);
        lane.setSoloed(false);
        lane.setUserSample({});
        lane.playheadBeats = timeline.playheadBeats;
    }

    // A sung phrase: swells with short gaps between words.
    static std::vector<float> vocalPeaks()
    {
        std::vector<float> peaks(64);
        for (size_t i = 0; i < peaks.size(); ++i)
        {
            const double x = (double)i / (double)peaks.size();
            // Three swells over the 64 points, between 0.15 and 0.95.
            const double swell = 0.55 + 0.4 * std::sin(x * juce::MathConstants<double>::twoPi * 3.0);
            // Every ninth point drops to 0.05: indices 8, 17 and so on up to 62, seven gaps in
            // all.
            peaks[i] = (i % 9 == 8) ? 0.05f : (float)juce::jlimit(0.0, 1.0, swell);
        }
        return peaks;
    }

    theme::Look look;
    SongTimeline timeline;
    std::vector<std::unique_ptr<TrackLane>> lanes;
    std::vector<std::unique_ptr<juce::Label>> headers;
};
} // namespace

int snapshotLanes(const SnapshotArgs& args)
{
    const auto out = args.file("--out");
    if (out == juce::File())
        return snapshotUsage();
    // With no flags given this is a trap beat with seed 1 and an empty emotion.
    BeatRequest request;
    request.genre = args.text("--genre", "trap");
    request.emotion = args.text("--emotion");
    request.seed = args.number("--seed", 1);
    LaneScene scene(composeRequest(request));
    return writePng(snapshotImage(scene), out) ? 0 : 1;
}

//==============================================================================
namespace
{
// The same width as the timeline and group lanes in the scene above, 1008 pixels.
constexpr int bannerWidth = 1040 - 32;
constexpr int bannerHeight = 120;

// A sample picture ad: a wide gradient card with a headline, as a producer-facing
// promotion would look.
juce::Image sampleAdPicture()
{
    juce::Image image(juce::Image::RGB, 960, 116, true);
    juce::Graphics g(image);
    g.setGradientFill(
        {juce::Colour(0xff3a1c71), 0.0f, 0.0f, juce::Colour(0xffd76d77), 960.0f, 116.0f, false});
    g.fillAll();
    g.setColour(juce::Colours::white);
    g.setFont(theme::font(34.0f, 1));
    g.drawText("SAMPLE PACK DROP", 40, 18, 700, 44, juce::Justification::centredLeft);
    g.setFont(theme::font(16.0f));
    g.drawText("120 one-shots, 40 loops, 808s tuned to key", 40, 64, 700, 28,
               juce::Justification::centredLeft);
    return image;
}

// Draws a banner whose program ads folder holds what fill() puts there; the user's own
// ads folder still counts, as it does in the program.
bool writeBanner(const juce::File& out, const std::function<void(const juce::File&)>& fill)
{
    // Only a unique name at this point; creating the ads folder makes it a directory.
    juce::TemporaryFile program("zarvik-snapshot");
    const auto ads = program.getFile().getChildFile("Resources/Ads");
    ads.createDirectory();
    // The folder must be filled and the program path redirected before the banner is constructed,
    // so that its contents are in place from the start.
    fill(ads);
    // The ads folder is found relative to this path, with Resources beside bin. The program file
    // itself is never created.
    setProgramModuleFileForTesting(program.getFile().getChildFile("bin/zarvik"));
    theme::Look look;
    bool ok = false;
    {
        AdBanner banner;
        banner.setLookAndFeel(&look);
        banner.setSize(bannerWidth, bannerHeight);
        ok = writePng(snapshotImage(banner), out);
        banner.setLookAndFeel(nullptr);
    }
    setProgramModuleFileForTesting({});
    // The directory has contents, so it needs a recursive delete.
    program.getFile().deleteRecursively();
    return ok;
}
} // namespace

int snapshotAds(const SnapshotArgs& args)
{
    const auto dir = args.file("--out");
    if (dir == juce::File() || !dir.createDirectory())
        return snapshotUsage();

    bool ok = writeBanner(dir.getChildFile("banner.png"),
                          [](const juce::File& ads)
                          {
                              writePng(sampleAdPicture(), ads.getChildFile("pack.png"));
                              ads.getChildFile("ads.json")
                                  .replaceWithText(
                                      R"({"ads": [{"id": "pack", "file": "pack.png", "priority": true,)"
                                      R"( "link": "https://example.com/pack"}]})");
                          });
    // Calling writeBanner on the left of && makes it run even after an earlier failure, so one bad
    // picture does not prevent the others.
    ok = writeBanner(dir.getChildFile("banner-empty.png"), [](const juce::File&) {}) && ok;
    ok = writeBanner(dir.getChildFile("banner-video.png"),
                     [](const juce::File& ads)
                     {
                         ads.getChildFile("Videos").createDirectory();
                         // An empty file, so the banner has the name but no video data to draw
                         // from.
                         ads.getChildFile("Videos/studio tour.mp4").replaceWithText("");
                     }) &&
         ok;

    AccountManager accounts;
    juce::ThreadPool pool(1);
    theme::Look look;
    // Declared after the account manager, pool and look, so it is destroyed before them.
    LoginOverlay overlay(accounts, pool);
    overlay.setLookAndFeel(&look);
    overlay.setSize(1040, 760);
    overlay.emailBox.setText("ann@example.com");
    overlay.passwordBox.setText("secret");
    overlay.statusLabel.setText("Enter email and password", juce::dontSendNotification);
    // The overlay dims the editor behind it; a plain backdrop stands in for the editor.
    juce::Image image(juce::Image::ARGB, 1040, 760, true);
    {
        juce::Graphics g(image);
        g.fillAll(theme::background());
        // Painted over the backdrop in the same image instead of through snapshotImage, which
        // would leave the dimming on a transparent ground.
        overlay.paintEntireComponent(g, false);
    }
    ok = writePng(image, dir.getChildFile("sign-in.png")) && ok;
    // Detached before both go out of scope, since a component must not keep a look that is being
    // destroyed.
    overlay.setLookAndFeel(nullptr);
    return ok ? 0 : 1;
}
