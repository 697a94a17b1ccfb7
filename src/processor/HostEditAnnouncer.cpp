/*
 * Holds one counted reference to the host's component handler and sends it complete edit gestures.
 * setHandler swaps the reference, the destructor drops it by the same path, and announce does
 * nothing while none is held.
 */
#include "processor/HostEditAnnouncer.h"

#if defined(__GNUC__)
    #pragma GCC diagnostic push
    #pragma GCC diagnostic ignored "-Wshadow"
    #pragma GCC diagnostic ignored "-Wzero-as-null-pointer-constant"
    #pragma GCC diagnostic ignored "-Wpedantic"
    #pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#endif
#include <pluginterfaces/vst/ivsteditcontroller.h>
#if defined(__GNUC__)
    #pragma GCC diagnostic pop
#endif

namespace
{
// The parameter's id as the VST3 wrapper gives it to hosts: the hash of its text id, kept
// positive.
Steinberg::Vst::ParamID wrapperParameterId(const juce::RangedAudioParameter& parameter)
{
    auto id = static_cast<Steinberg::Vst::ParamID>(parameter.getParameterID().hashCode());
    // Clears the top bit, so 0x80000005 becomes 5.
    id &= ~(((Steinberg::Vst::ParamID) 1) << (sizeof(Steinberg::Vst::ParamID) * 8 - 1));
    return id;
}
} // namespace

HostEditAnnouncer::~HostEditAnnouncer() { setHandler(nullptr); }

void HostEditAnnouncer::setHandler(Steinberg::FUnknown* newHandler)
{
    Steinberg::Vst::IComponentHandler* found = nullptr;
    // queryInterface returns a reference already counted for the caller, so no addRef follows.
    // Taking it before the old one is released keeps the object alive when the same handler is set
    // again.
    if (newHandler != nullptr
        && newHandler->queryInterface(Steinberg::Vst::IComponentHandler::iid, reinterpret_cast<void**>(&found))
               != Steinberg::kResultOk)
        found = nullptr;
    if (handler != nullptr)
        handler->release();
    handler = found;
}

void HostEditAnnouncer::announce(const juce::RangedAudioParameter& parameter) const
{
    if (handler == nullptr)
        return;
    const auto id = wrapperParameterId(parameter);
    handler->beginEdit(id);
    handler->performEdit(id, (Steinberg::Vst::ParamValue) parameter.getValue());
    handler->endEdit(id);
}
