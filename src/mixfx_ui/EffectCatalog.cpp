/*
 * Lists the effects found in a fixed set of VST3 files. A scan request only raises a flag and
 * posts an async update; the files are read later, in that callback on the message thread. Readers
 * get copies taken under the lock.
 */
#include "mixfx_ui/EffectCatalog.h"

Vst3FileCatalog::Vst3FileCatalog(juce::Array<juce::File> files) : bundles(std::move(files)) {}

// A callback still queued must not run on a destroyed catalog.
Vst3FileCatalog::~Vst3FileCatalog() { cancelPendingUpdate(); }

juce::Array<juce::PluginDescription> Vst3FileCatalog::getEffects() const
{
    const juce::ScopedLock sl(lock);
    return effects;
}

juce::String Vst3FileCatalog::getStatus() const
{
    const juce::ScopedLock sl(lock);
    return status;
}

void Vst3FileCatalog::scanInBackground(bool)
{
    // Test and set in one step, so a request made while a scan is pending is dropped.
    if (scanning.exchange(true))
        return;
    {
        const juce::ScopedLock sl(lock);
        status = "Scanning: effects";
    }
    triggerAsyncUpdate();
}

void Vst3FileCatalog::handleAsyncUpdate()
{
    juce::VST3PluginFormat format;
    juce::Array<juce::PluginDescription> found;
    int unavailable = 0;
    for (const auto& bundle : bundles)
    {
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile(types, bundle.getFullPathName());
        // A file holding only instruments is not counted here, though it adds nothing to the list.
        if (types.isEmpty())
            ++unavailable;
        for (const auto* type : types)
            if (!type->isInstrument)
                found.add(*type);
    }
    juce::String text = juce::String(found.size()) + " installed effects";
    if (unavailable > 0)
        text << "; " << unavailable << " plugins unavailable";
    {
        const juce::ScopedLock sl(lock);
        effects = std::move(found);
        status = text;
    }
    scanning.store(false);
}
