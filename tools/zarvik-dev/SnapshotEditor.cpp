#include "SnapshotCommand.h"

#include "editor/ZarvikTrelmEditor.h"
#include "processor/ZarvikTrelmProcessor.h"

// The whole window on a fresh processor with its default beat, signed in so that the
// sign-in card does not cover it (--signed-out 1 shows the card).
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
    const bool ok = writePng(snapshotImage(*editor), out);
    editor.reset();
    return ok ? 0 : 1;
}
