#pragma once

#include "mixfx/MixFxSettings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

// The small animated views of what one effect unit does while its page is open. Each
// pulls a meter snapshot from its provider on its own timer, only while it is active and
// visible, and paints it; an inactive display shows its empty snapshot.
template <typename Snapshot, int periodMs>
class MeterDisplay : public juce::Component, private juce::Timer
{
public:
    using Provider = std::function<Snapshot()>;

    void setActive(bool shouldBeActive)
    {
        active = shouldBeActive;
        updateTimer();
        if (!active)
        {
            snapshot = Snapshot {};
            repaint();
        }
    }

    void setProvider(Provider p) { provider = std::move(p); }
    bool isActive() const noexcept { return active; }
    bool isPolling() const noexcept { return isTimerRunning(); }
    const Snapshot& getSnapshot() const noexcept { return snapshot; }

    void visibilityChanged() override { updateTimer(); }

protected:
    Snapshot snapshot;

private:
    void updateTimer()
    {
        if (active && isVisible())
            startTimer(periodMs);
        else
            stopTimer();
    }

    void timerCallback() override
    {
        if (provider)
            snapshot = provider();
        repaint();
    }

    Provider provider;
    bool active = false;
};

class DelayRhythmDisplay : public MeterDisplay<DelayMeterSnapshot, 41>
{
public:
    // round(2000 / time) + 2 echoes, between 3 and 12.
    static int dotCount(float timeMs);
    juce::String firstLine() const;
    juce::String secondLine() const;
    void paint(juce::Graphics& g) override;
};

class ReverbTailDisplay : public MeterDisplay<ReverbMeterSnapshot, 41>
{
public:
    juce::String secondLine() const;
    void paint(juce::Graphics& g) override;
};

class LimiterMeterDisplay : public MeterDisplay<LimiterMeterSnapshot, 33>
{
public:
    void paint(juce::Graphics& g) override;
};

class GainReductionMeter : public MeterDisplay<CompMeterSnapshot, 33>
{
public:
    void paint(juce::Graphics& g) override;
};
