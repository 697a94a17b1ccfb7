#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

class ZarvikTrelmProcessor;

// The plug-in window.
class ZarvikTrelmEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int defaultWidth = 1040;
    static constexpr int defaultHeight = 760;

    // The component inside the viewport that carries every control; the editor paints
    // its bands and texts through onPaint.
    class ScrollContent : public juce::Component
    {
    public:
        std::function<void(juce::Graphics&)> onPaint;

        void paint(juce::Graphics& g) override
        {
            if (onPaint)
                onPaint(g);
        }
    };

    explicit ZarvikTrelmEditor(ZarvikTrelmProcessor& processor);
    ~ZarvikTrelmEditor() override;

    void paint(juce::Graphics& g) override;

private:
    ZarvikTrelmProcessor& trelm;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ZarvikTrelmEditor)
};
