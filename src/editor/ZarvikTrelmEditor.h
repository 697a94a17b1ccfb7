#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class ZarvikTrelmProcessor;

// The plug-in window.
class ZarvikTrelmEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int defaultWidth = 1040;
    static constexpr int defaultHeight = 760;

    explicit ZarvikTrelmEditor(ZarvikTrelmProcessor& processor);
    ~ZarvikTrelmEditor() override;

    void paint(juce::Graphics& g) override;

private:
    ZarvikTrelmProcessor& trelm;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ZarvikTrelmEditor)
};
