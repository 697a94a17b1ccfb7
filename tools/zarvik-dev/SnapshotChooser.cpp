// snapshot chooser: the instrument service's sound chooser around an instrument's editor,
// opened on a job for that instrument as the service opens it, and drawn into a PNG.

#include "SnapshotCommand.h"

#include "InstrumentService.h"

#include <iostream>

int snapshotChooser(const SnapshotArgs& args)
{
    const auto bundle = args.file("--instrument");
    const auto out = args.file("--out");
    if (bundle == juce::File() || out == juce::File())
        return 2;

    // This process opens the window as the service program does, display set-up included.
    juce::JUCEApplicationBase::createInstance = &createInstrumentServiceApp;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, bundle.getFullPathName());
    if (found.isEmpty())
        return 1;

    const juce::TemporaryFile folder;
    folder.getFile().createDirectory();
    auto job = std::make_unique<juce::DynamicObject>();
    job->setProperty("output", folder.getFile().getChildFile("out.wav").getFullPathName());
    job->setProperty("midi", folder.getFile().getChildFile("notes.mid").getFullPathName());
    job->setProperty("rate", 44100);
    job->setProperty("samples", 44100);
    job->setProperty("pluginXml", found[0]->createXml()->toString());
    const auto jobFile = folder.getFile().getChildFile("job.json");
    jobFile.replaceWithText(juce::JSON::toString(juce::var(job.release())));

    InstrumentService service;
    service.startRender(jobFile);
    auto* window = service.getWindow();
    if (window == nullptr)
        return 1;
    auto& panel = window->getPanel();
    std::cout << "{\"view\":\"chooser\",\"width\":" << panel.getWidth() << ",\"height\":" << panel.getHeight()
              << "}\n";
    // The window, so that its black ground shows behind the bar as on screen.
    const bool written = writePng(snapshotImage(*window), out);
    folder.getFile().deleteRecursively();
    return written ? 0 : 1;
}
