/*
 * Wraps another parameter: identity, label, range and text conversion come from the wrapped one,
 * while the normalised value is kept here unsnapped.
 */
#include "processor/HostParameter.h"

// The base class reads meaningToUse before it is moved from, and value reads meaningParameter
// after, so meaningParameter must stay declared before value.
HostParameter::HostParameter(std::unique_ptr<juce::RangedAudioParameter> meaningToUse)
    : juce::RangedAudioParameter(
          juce::ParameterID { meaningToUse->getParameterID(), meaningToUse->getVersionHint() },
          meaningToUse->getName(1024), juce::AudioProcessorParameterWithIDAttributes().withLabel(meaningToUse->getLabel())),
      meaningParameter(std::move(meaningToUse)),
      value(meaningParameter->getDefaultValue())
{
}

const juce::NormalisableRange<float>& HostParameter::getNormalisableRange() const
{
    return meaningParameter->getNormalisableRange();
}

juce::String HostParameter::getText(float normalised, int maximumLength) const
{
    return meaningParameter->getText(normalised, maximumLength);
}

float HostParameter::getValueForText(const juce::String& text) const
{
    return meaningParameter->getValueForText(text);
}
