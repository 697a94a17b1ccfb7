/*
 * Draws the mix panels and the effect window into PNG files, fed by a processor that has first
 * played a stretch of audio, so the meters have readings. For each page the same order holds:
 * select it, run its slide animation to the end, let the message loop run, then write the picture;
 * a picture taken sooner could show a half-slid page or stale meters. A picture that fails turns
 * the exit code to 1 but does not stop the later ones. The processor is declared ahead of the
 * panels and so outlives them, which their meter callbacks rely on, as they hold a reference to
 * it.
 */
#include "SnapshotMixPanels.h"
#include "SnapshotCommand.h"

#include "mixfx_ui/MasterMixFxPanel.h"
#include "mixfx_ui/PluginFxWindow.h"
#include "processor/ZarvikTrelmProcessor.h"
#include "ui/ThemeLook.h"

#include <iostream>

namespace juce
{
// Declared by hand to reach JUCE's own function; namespace, name and parameter must match the
// library's, or the link fails.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages); // JUCE's Linux message loop
}

namespace
{
constexpr int viewWidth = 1040;
constexpr int viewHeight = 760;

// Lets the displays poll their meters a few times, as they do while the page is open.
void pumpDisplays()
{
    // About 120 ms of dispatching. JUCE timers call back through the message queue, so without
    // this loop no display would poll. The call returns false at once when the queue is empty, and
    // the 1 ms sleep then keeps the loop from spinning.
    const auto end = juce::Time::getMillisecondCounter() + 120;
    while (juce::Time::getMillisecondCounter() < end)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            juce::Thread::sleep(1);
}

// The card's height as the picture shows it: the first opaque row is the card's rounded
// top edge, 12 px above where the card's content height is counted from.
int measuredCardHeight(const juce::Image& image)
{
    // Probes a single column 60 px right of the centre, x = 580 for a 1040 px view. With a height
    // of 760 and the first fully opaque pixel at y = 88, the result is 760 - (88 + 12) = 660.
    // Half-transparent pixels above the card do not count.
    const int x = image.getWidth() / 2 + 60;
    for (int y = 0; y < image.getHeight(); ++y)
        if (image.getPixelAt(x, y).getAlpha() == 255)
            return image.getHeight() - (y + 12);
    // The column holds no fully opaque pixel, so 0 stands for "no card found".
    return 0;
}

bool writeView(juce::Component& view, const juce::File& outDir, const juce::String& name)
{
    const auto image = view.createComponentSnapshot(view.getLocalBounds(), true, 1.0f);
    const auto file = outDir.getChildFile(name + ".png");
    // A FileOutputStream on an existing file starts at its end, so without the delete a new
    // picture would be appended to the old one.
    file.deleteFile();
    juce::FileOutputStream stream(file);
    juce::PNGImageFormat png;
    if (!stream.openedOk() || !png.writeImageToStream(image, stream))
    {
        std::cerr << "could not write " << file.getFullPathName() << '\n';
        return false;
    }
    std::cout << "{\"view\": \"" << name << "\", \"file\": \"" << file.getFullPathName()
              << "\", \"cardHeight\": " << measuredCardHeight(image) << "}\n";
    return true;
}

// A few seconds of the default song through the master bus, so the meters have something
// to show.
void playDefaultSong(ZarvikTrelmProcessor& processor)
{
    // 300 blocks of 512 samples are 153600 samples, about 3.5 s at 44.1 kHz. The processor must be
    // prepared before its first block.
    processor.prepareToPlay(44100.0, 512);
    processor.setPlaying(true);
    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    for (int block = 0; block < 300; ++block)
    {
        // processBlock works in place, so the last block's output would otherwise go back in as
        // input.
        buffer.clear();
        processor.processBlock(buffer, midi);
    }
}

// Steps the animation by hand instead of waiting for a timer; it fits any panel with these two
// methods.
template <typename Panel>
void settle(Panel& panel)
{
    while (panel.isAnimating())
        panel.advanceAnimation();
}
} // namespace

int snapshotMasterPanel(const juce::File& outDir)
{
    if (!outDir.createDirectory())
        return 1;
    ZarvikTrelmProcessor processor;
    playDefaultSong(processor);
    theme::Look look; // the editor's look, which the panel takes from it in the product
    MasterMixFxPanel panel(processor.getParameterTree());
    panel.setLookAndFeel(&look);
    panel.setCompMeterProvider([&processor] { return processor.getMasterCompMeter(); });
    panel.setDelayMeterProvider([&processor] { return processor.getMasterDelayMeter(); });
    panel.setReverbMeterProvider([&processor] { return processor.getMasterReverbMeter(); });
    panel.setLimiterMeterProvider([&processor] { return processor.getMasterLimiterMeter(); });
    panel.setBounds(0, 0, viewWidth, viewHeight);
    panel.setEqState(processor.getMasterEqState());

    // The loop index is cast to Slot, so these names have to stand in the enum's order.
    constexpr const char* names[] = { "master-eq", "master-compressor", "master-delay", "master-reverb", "master-limiter" };
    bool ok = true;
    for (int slot = 0; slot < 5; ++slot)
    {
        panel.showSlot((MasterMixFxPanel::Slot) slot);
        settle(panel);
        pumpDisplays();
        // writeView stands left of the &&, so it still runs after an earlier failure.
        ok = writeView(panel, outDir, names[slot]) && ok;
    }

    // The limiter once more with its toggles the other way round: bypassed, no true peak.
    auto& tree = processor.getParameterTree();
    // Works on the normalised value: 0 becomes 1 and 1 becomes 0, so a second flip restores a
    // two-state parameter. An id the tree does not know is skipped.
    const auto flip = [&tree](const char* id)
    {
        if (auto* p = tree.getParameter(id))
            p->setValueNotifyingHost(p->getValue() < 0.5f ? 1.0f : 0.0f);
    };
    flip("fxLimitBypass");
    flip("fxLimitTruePeak");
    pumpDisplays();
    ok = writeView(panel, outDir, "master-limiter-bypassed") && ok;
    flip("fxLimitBypass");
    flip("fxLimitTruePeak");
    // The look is detached while both objects still exist; JUCE expects no component to be using a
    // look when it is deleted.
    panel.setLookAndFeel(nullptr);
    processor.releaseResources();
    return ok ? 0 : 1;
}

int snapshotStemPanel(const juce::File& outDir)
{
    if (!outDir.createDirectory())
        return 1;
    ZarvikTrelmProcessor processor;
    playDefaultSong(processor);
    constexpr int kick = 0;
    theme::Look look;
    StemMixFxPanel panel;
    panel.setLookAndFeel(&look);
    panel.compMeterProvider = [&processor] { return processor.getStemCompMeter(kick); };
    panel.delayMeterProvider = [&processor] { return processor.getStemDelayMeter(kick); };
    panel.reverbMeterProvider = [&processor] { return processor.getStemReverbMeter(kick); };
    panel.limiterMeterProvider = [&processor] { return processor.getStemLimiterMeter(kick); };
    panel.setBounds(0, 0, viewWidth, viewHeight);
    panel.setStem(kick, "KICK", processor.getStemFxParams(kick), processor.getTrackGainDb(kick));

    constexpr const char* names[] = { "stem-mixfx", "stem-eq", "stem-compressor", "stem-delay", "stem-reverb", "stem-limiter" };
    bool ok = true;
    for (int page = 0; page < 6; ++page)
    {
        panel.goToPage(page);
        settle(panel);
        pumpDisplays();
        ok = writeView(panel, outDir, names[page]) && ok;
    }

    // The list the editor's window offers: the effect library, after one scan.
    InstrumentLibrary effects(true);
    // The window is given the catalog and the catalog the library, so they are declared in that
    // order and destroyed in reverse.
    LibraryEffectCatalog catalog(effects);
    PluginFxWindow window(processor.getEffectRack(), catalog, kick, -1, "KICK", nullptr);
    window.setLookAndFeel(&look);
    window.setBounds(0, 0, viewWidth, viewHeight);
    while (catalog.isScanning())
        pumpDisplays();
    // Calls the row's click handler directly, as no mouse exists here. Index 1 is the second row,
    // the slot emptied again below.
    window.rows[1].name.onClick();
    ok = writeView(window, outDir, "effects-list") && ok;
    // The emptiness test comes first, since listButtons[0] needs an entry. With nothing to pick,
    // the back button leaves the list instead.
    if (!window.listButtons.isEmpty() && window.listButtons[0]->isEnabled())
        window.listButtons[0]->onClick();
    else
        window.backButton.onClick();
    ok = writeView(window, outDir, "effects-slots") && ok;
    processor.getEffectRack().clearSlot(kick, -1, 1);
    window.setLookAndFeel(nullptr);
    panel.setLookAndFeel(nullptr);
    processor.releaseResources();
    return ok ? 0 : 1;
}

int snapshotMaster(const SnapshotArgs& args)
{
    // An absent flag gives an invalid file; exit code 2 is returned before any processor is built.
    if (args.file("--out") == juce::File())
        return 2;
    return snapshotMasterPanel(args.file("--out"));
}

int snapshotStem(const SnapshotArgs& args)
{
    if (args.file("--out") == juce::File())
        return 2;
    return snapshotStemPanel(args.file("--out"));
}
