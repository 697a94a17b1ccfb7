#pragma once

#include <juce_core/juce_core.h>

#include <array>

// The percentage and time left shown while the local renderer runs, from a budget of
// seconds per stage tuned by earlier takes of the same length and planner setting, the
// stage the renderer's status names, and the counters of its log while it plans phrases.
// Times are seconds; one estimate per render, owned by the job.
class RenderProgress
{
public:
    static constexpr int stageCount = 5;

    void init(const juce::File& rendererFolder, int durationSeconds, bool planner, double now);
    juce::String update(const juce::String& message, const juce::File& takeFolder, double now);
    juce::String format(double now, double logFraction);

    double totalBudget() const noexcept { return total; }
    const std::array<double, stageCount>& stageBudgets() const noexcept { return budgets; }
    int currentStage() const noexcept { return stage; }
    double currentLogFraction() const noexcept { return logFraction; }

    // The best done/total counter of a log text; -1 when it has none.
    static double bestLogFraction(const juce::String& logText, double previous);

private:
    void learnFromHistory(const juce::File& rendererFolder, int durationSeconds, bool planner);
    void readLog(const juce::File& takeFolder);

    std::array<double, stageCount> budgets {};
    double total = 1.0;
    double stageStart = 0.0;
    double lastLogRead = -1.0;
    double logFraction = -1.0;
    int stage = 0;
    int bestPercent = 0;
};
