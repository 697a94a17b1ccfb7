#pragma once

#include "sound/InstrumentLibrary.h"

#include <juce_audio_processors/juce_audio_processors.h>


// Where the effect window finds the installed effects: a list that a discovery fills,
// its status text, and a way to start a discovery again.
class EffectCatalog
{
public:
    virtual ~EffectCatalog() = default;
    // A copy of the list, taken under the catalog's lock.
    virtual juce::Array<juce::PluginDescription> getEffects() const = 0;
    virtual juce::String getStatus() const = 0;
    // Starts a discovery unless one runs; force asks for every file to be read again.
    virtual void scanInBackground(bool force) = 0;
    virtual bool isScanning() const = 0;
};

// The effect library as the window sees it: its scanned list, status and background scan.
class LibraryEffectCatalog final : public EffectCatalog
{
public:
    explicit LibraryEffectCatalog(InstrumentLibrary& effectLibrary) : library(effectLibrary) {}

    juce::Array<juce::PluginDescription> getEffects() const override { return library.getPlugins(); }
    juce::String getStatus() const override { return library.getStatus(); }
    void scanInBackground(bool force) override { library.scanInBackground(force); }
    bool isScanning() const override { return library.isThreadRunning(); }

private:
    InstrumentLibrary& library;
};
