#include "SnapshotCommand.h"

#include "editor/ZarvikTrelmEditor.h"
#include "processor/ZarvikTrelmProcessor.h"

#include <juce_events/juce_events.h>

#include <iostream>

// The whole window on a fresh processor with its default beat, signed in so that the
// sign-in card does not cover it (--signed-out 1 shows the card); --panel master, stem or
// plugins opens that overlay over it. --take FOLDER loads a saved generated take (a folder
// with its result.json) in place of the default beat, --expand T opens track T's part lanes.
int snapshotEditor(const SnapshotArgs& args)
{
    const auto out = args.file("--out");
    if (out == juce::File())
        return 2;
    ZarvikTrelmProcessor processor;
    if (args.number("--signed-out", 0) == 0)
    {
        AccountSession session;
        session.token = "snapshot";
        session.email = "producer@example.com";
        processor.getAccountManager().setSession(session);
    }
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
    editor->setSize(args.number("--width", ZarvikTrelmEditor::defaultWidth),
                    args.number("--height", ZarvikTrelmEditor::defaultHeight));
    auto& window = *dynamic_cast<ZarvikTrelmEditor*>(editor.get());
    if (const auto take = args.file("--take"); take != juce::File())
    {
        auto& engine = processor.getNeuralEngine();
        if (!engine.loadSavedTake(take, {}))
            return 1;
        while (engine.isThreadRunning())
            juce::Thread::sleep(10);
        if (!engine.isTakeLoaded())
        {
            std::cerr << engine.getStatusText() << "\n";
            return 1;
        }
        processor.applyNeuralResult();
        window.refreshLanes();
    }
    if (const int track = args.number("--expand", -1); track >= 0)
        window.toggleGroupExpanded(track);
    const auto panel = args.text("--panel");
    if (panel == "master")
        window.showMasterMixFx(MasterMixFxPanel::Slot::Delay);
    else if (panel == "stem")
        window.showTrackMixFx(TrackId::Kick);
    else if (panel == "plugins")
        window.showPluginsForMaster();
    else if (panel.isNotEmpty())
        return 2;
    for (auto* sliding : {(mixpanel::SlidingPanel*)&window.getMasterPanel(), (mixpanel::SlidingPanel*)&window.getStemPanel()})
        for (int i = 0; i < 200 && sliding->isAnimating(); ++i)
            sliding->advanceAnimation();
    const bool ok = writePng(snapshotImage(*editor), out);
    editor.reset();
    return ok ? 0 : 1;
}
