#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace Steinberg::Vst
{
class IComponentHandler;
}

// The host's own channel for a plug-in's parameter edits: the component handler a VST3 host
// gives its plug-in. The VST3 wrapper keeps quiet about any parameter that moves while the
// host is setting one on the same thread, so the parameters a host's change moves on (a
// macro's details) are told to the host here, on the same turn, as a whole gesture.
class HostEditAnnouncer
{
public:
    HostEditAnnouncer() = default;
    ~HostEditAnnouncer();
    HostEditAnnouncer(const HostEditAnnouncer&) = delete;
    HostEditAnnouncer& operator=(const HostEditAnnouncer&) = delete;

    // The host's handler, or none; called by the wrapper on the host's message thread.
    void setHandler(Steinberg::FUnknown* handler);
    bool hasHandler() const noexcept { return handler != nullptr; }

    // Begin, the parameter's value, end: on the thread the host called the plug-in on.
    void announce(const juce::RangedAudioParameter& parameter) const;

private:
    Steinberg::Vst::IComponentHandler* handler = nullptr;
};
