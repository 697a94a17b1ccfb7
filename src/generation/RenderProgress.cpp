/*
 * Turns elapsed time and log counters into a percentage and a time-left text. init must come
 * first, as it fills the five stage budgets. update then moves the stage forward from status
 * messages, reads the log about once a second and hands over to format. The percentage shown never
 * falls within a render, while the time left may rise.
 */
#include "generation/RenderProgress.h"

#include "generation/TakeFiles.h"

#include <algorithm>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

namespace
{
constexpr int historyTakes = 5;
constexpr juce::int64 logTailBytes = 4096;

// Sorts its own copy. The list must not be empty, which the callers check, and an even count gives
// the upper middle: 10, 20, 30, 40 yields 30.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A time the history may learn from: a finished stage that took more than a second.
bool usableSeconds(const juce::var& record, const char* key, double& seconds)
{
    if (!(bool) record.getProperty("success", false))
        return false;
    seconds = (double) record.getProperty(key, 0.0);
    return std::isfinite(seconds) && seconds > 1.0;
}

juce::String readTail(const juce::File& file)
{
    juce::FileInputStream in(file);
    if (!in.openedOk())
        return {};
    // Only the end of the log is read, so a long log costs no more than a short one; the cut may
    // fall in the middle of a line.
    const auto length = in.getTotalLength();
    if (length > logTailBytes)
        in.setPosition(length - logTailBytes);
    juce::MemoryBlock bytes;
    in.readIntoMemoryBlock(bytes, logTailBytes);
    return juce::String::fromUTF8((const char*) bytes.getData(), (int) bytes.getSize());
}
} // namespace

void RenderProgress::init(const juce::File& rendererFolder, int durationSeconds, bool planner, double now)
{
    // The defaults scale from a three-minute take, except for the fixed first stage: 90 seconds
    // with the planner gives 35, 60, 82.5, 47.5 and 7.5, in total 232.5 seconds.
    const double d = durationSeconds / 180.0;
    budgets = { 35.0, planner ? 120.0 * d : 0.0, 165.0 * d, 95.0 * d, 15.0 * d };
    learnFromHistory(rendererFolder, durationSeconds, planner);
    // Summed after the history has been read, since that may replace any budget but the first.
    total = 0.0;
    for (double b : budgets)
        total += b;
    stageStart = now;
    lastLogRead = -1.0;
    logFraction = -1.0;
    stage = 0;
    bestPercent = 0;
}

void RenderProgress::learnFromHistory(const juce::File& rendererFolder, int durationSeconds, bool planner)
{
    auto takes = rendererFolder.getChildFile("Takes").findChildFiles(juce::File::findDirectories, false);
    // Newest first, so that the medians rest on the latest takes.
    std::stable_sort(takes.begin(), takes.end(), [](const juce::File& a, const juce::File& b) {
        return a.getLastModificationTime() > b.getLastModificationTime();
    });

    std::vector<double> renderTimes, preparationTimes;
    for (const auto& take : takes)
    {
        const auto request = take_files::readJsonObject(take.getChildFile("request.json"));
        if ((int) request.getProperty("duration", 0) != durationSeconds
            || (bool) request.getProperty("planner", false) != planner)
            continue;
        double seconds = 0.0;
        if (usableSeconds(take_files::readJsonObject(take.getChildFile("result.json")), "render_seconds", seconds))
            renderTimes.push_back(seconds);
        if (usableSeconds(take_files::readJsonObject(take.getChildFile("transcription.json")), "elapsed_seconds",
                          seconds))
            preparationTimes.push_back(seconds);
        // Only render times end the search, so the preparation list can hold fewer or more than
        // five entries.
        if ((int) renderTimes.size() == historyTakes)
            break;
    }

    if (!renderTimes.empty())
    {
        // With the planner, a median of 200 seconds splits into 90 for planning and 110 for
        // rendering.
        const double r = median(renderTimes);
        budgets[1] = planner ? 0.45 * r : 0.0;
        budgets[2] = planner ? 0.55 * r : r;
    }
    if (!preparationTimes.empty())
    {
        const double t = median(preparationTimes);
        budgets[3] = 0.88 * t;
        budgets[4] = 0.12 * t;
    }
}

juce::String RenderProgress::update(const juce::String& message, const juce::File& takeFolder, double now)
{
    int named = -1;
    if (message.containsIgnoreCase("Planning musical phrases"))
        named = 1;
    else if (message.startsWithIgnoreCase("Rendering audio") || message.startsWithIgnoreCase("Ready"))
        named = 2;
    // The stage only moves forward, so a late or repeated message cannot restart its clock.
    // Resetting the log fields drops the old stage's fraction and forces a read on this call.
    if (named > stage)
    {
        stage = named;
        stageStart = now;
        logFraction = -1.0;
        lastLogRead = -1.0;
    }

    if (lastLogRead < 0.0 || now - lastLogRead >= 1.0)
    {
        lastLogRead = now;
        if (stage == 1)
            readLog(takeFolder);
    }
    return format(now, logFraction);
}

void RenderProgress::readLog(const juce::File& takeFolder)
{
    const auto log = takeFolder.getChildFile("render.log");
    if (log.existsAsFile())
        logFraction = bestLogFraction(readTail(log), logFraction);
}

double RenderProgress::bestLogFraction(const juce::String& logText, double previous)
{
    // Matches counters such as "12/50 [", with decimals allowed. The bracket is required, so a
    // plain "3/4" in the text does not count.
    static const std::regex counter(R"((\d+(?:\.\d+)?)/(\d+(?:\.\d+)?)\s*\[)", std::regex::ECMAScript);
    const std::string text = logText.toStdString();
    double best = previous;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), counter); it != std::sregex_iterator(); ++it)
    {
        // strtod gives infinity for a number beyond a double's range; such a counter is
        // no progress and is skipped.
        const double done = std::strtod((*it)[1].str().c_str(), nullptr);
        const double totalCount = std::strtod((*it)[2].str().c_str(), nullptr);
        if (!std::isfinite(done) || !std::isfinite(totalCount))
            continue;
        // The highest share wins, starting from the previous one: 12/50 and 30/50 give 0.6, while
        // 60/50 is ignored.
        if (totalCount > 0.0 && done <= totalCount)
            best = std::max(best, done / totalCount);
    }
    return best;
}

juce::String RenderProgress::format(double now, double fraction)
{
    const double c = budgets[(size_t) stage];
    const double elapsed = std::max(0.0, now - stageStart);
    // Capped below 1 so that a running stage never counts as finished. The divisor is at least 1
    // because a stage's budget can be zero.
    const double f = fraction >= 0.0 ? std::min(fraction, 0.99) : std::min(elapsed / std::max(c, 1.0), 0.95);

    double done = 0.0, after = 0.0;
    for (int s = 0; s < stageCount; ++s)
        (s < stage ? done : after) += s == stage ? 0.0 : budgets[(size_t) s];

    // A usable log fraction extrapolates the elapsed time: 0.25 after 30 seconds leaves 90. Tiny
    // fractions and the first two seconds are left out, as they would give wild estimates. A stage
    // that overruns its budget without a counter is given 15% of its elapsed time, at least 10
    // seconds.
    double remaining = std::max(c - elapsed, 5.0);
    if (fraction > 0.01 && elapsed > 2.0)
        remaining = std::max((1.0 - f) * elapsed / f, 5.0);
    else if (elapsed > c)
        remaining = std::max(0.15 * elapsed, 10.0);

    // With the 232.5-second budget above, half way through stage 2 gives (0.5 * 82.5 + 95) * 100 /
    // 232.5, shown as 58.
    const int percent = juce::jlimit(0, 99, (int) std::floor((f * c + done) * 100.0 / total));
    bestPercent = std::max(bestPercent, percent);

    // Rounded up to a multiple of five seconds: 92 becomes 95 and reads "1m 35s".
    const int eta = std::max(5, (int) std::ceil((after + remaining) / 5.0) * 5);
    return "~" + juce::String(bestPercent) + "% complete  |  ETA ~" + juce::String(eta / 60) + "m "
         + juce::String(eta % 60).paddedLeft('0', 2) + "s";
}
