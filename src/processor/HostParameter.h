#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

// A parameter that gives the host back exactly the normalised value it set: a host that
// wrote 0.8 into a switch reads 0.8, not the step it stands for. What the value means (the
// switch's position, the whole number, the choice, the stepped amount) comes from the
// parameter it is built on, whose range, texts and steps the host sees.
class HostParameter final : public juce::RangedAudioParameter
{
public:
    explicit HostParameter(std::unique_ptr<juce::RangedAudioParameter> meaningToUse);

    // The parameter that says what a value means: its kind, range, texts and choices.
    const juce::RangedAudioParameter& meaning() const { return *meaningParameter; }

    float getValue() const override { return value.load(); }
    void setValue(float newValue) override { value.store(newValue); }
    float getDefaultValue() const override { return meaningParameter->getDefaultValue(); }
    const juce::NormalisableRange<float>& getNormalisableRange() const override;
    juce::String getText(float normalised, int maximumLength) const override;
    float getValueForText(const juce::String& text) const override;
    int getNumSteps() const override { return meaningParameter->getNumSteps(); }
    bool isDiscrete() const override { return meaningParameter->isDiscrete(); }
    bool isBoolean() const override { return meaningParameter->isBoolean(); }
    juce::StringArray getAllValueStrings() const override { return meaningParameter->getAllValueStrings(); }

private:
    std::unique_ptr<juce::RangedAudioParameter> meaningParameter;
    std::atomic<float> value;
};
