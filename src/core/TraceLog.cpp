/*
 * Formats trace text and sends it to the shared composition trace, a per-take log or the console.
 * Control characters are blanked on each route, and both file routes add a timestamp through
 * stampedLine and write through writeLogText. The composition trace grows by a line per call,
 * while a take log is replaced. File errors are dropped silently, so tracing does not report
 * failure to its callers.
 */
#include "core/TraceLog.h"

#include "core/TakeLogs.h"

#include <atomic>
#include <fstream>
#include <iostream>

namespace
{
static constexpr const char* monthNames[] = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec",
};

std::atomic<bool> traceCopiesOnStandardError { false };

juce::String twoDigits(int v) { return juce::String(v).paddedLeft('0', 2); }

juce::String stampedLine(const juce::String& text)
{
    // Blanking comes before the line ending is added, so text with line breaks still makes one log
    // line.
    return traceTimestamp(juce::Time::getCurrentTime()) + " | " + blankControlCharacters(text) + "\r\n";
}

// Log lines are worth no wait for the disk: the stream is written and closed without the
// flush to storage that every juce::FileOutputStream makes, which would hold each GENERATE
// up for a disk round trip per line.
bool writeLogText(const juce::File& file, const juce::String& text, std::ios::openmode mode)
{
    std::ofstream out;
    char buffer[16384];
    // Set before opening, since a library may ignore a buffer handed over later.
    out.rdbuf()->pubsetbuf(buffer, sizeof(buffer));
    out.open(file.getFullPathName().toStdString(), std::ios::out | std::ios::binary | mode);
    if (!out.is_open())
        return false;
    const auto utf8 = text.toStdString();
    out.write(utf8.data(), static_cast<std::streamsize>(utf8.size()));
    out.close();
    // Checked after close, which writes out the buffered bytes and can itself fail.
    return !out.fail();
}

bool isAllowedInFileName(juce::juce_wchar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-'
           || c == '_' || c == '&';
}
} // namespace

juce::String traceTimestamp(juce::Time time)
{
    const int hours = time.getHours();
    // Hours 0 and 12 both show as 12: 0 gives 12am, 12 gives 12pm and 13 gives 1pm.
    const int hour12 = hours % 12 == 0 ? 12 : hours % 12;
    const int month = juce::jlimit(0, 11, time.getMonth());
    return juce::String(time.getDayOfMonth()) + " " + monthNames[month] + " " + juce::String(time.getYear()) + " "
           + juce::String(hour12) + ":" + twoDigits(time.getMinutes()) + ":" + twoDigits(time.getSeconds())
           + (hours < 12 ? "am" : "pm");
}

juce::String blankControlCharacters(const juce::String& text)
{
    juce::String out;
    out.preallocateBytes(text.getNumBytesAsUTF8());
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
    {
        const auto c = *p;
        // Each character is replaced one for one: C0 controls, delete, C1 controls and the Unicode
        // line and paragraph separators.
        out += (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == 0x2028 || c == 0x2029) ? juce::juce_wchar(' ')
                                                                                                : c;
    }
    return out;
}

juce::String sanitisedTakeId(const juce::String& takeId)
{
    juce::String out;
    // Dots and slashes become dashes too, so "a.b/c" turns into "a-b-c".
    for (auto p = takeId.getCharPointer(); !p.isEmpty(); ++p)
        out += isAllowedInFileName(*p) ? *p : juce::juce_wchar('-');
    return out.substring(0, 64);
}

void appendCompositionTraceLine(const juce::String& text)
{
    const auto file = compositionTraceFile();
    if (!file.getParentDirectory().createDirectory())
        return;
    writeLogText(file, stampedLine(text), std::ios::app);
}

void writeTakeLogLine(const juce::String& takeId, const juce::String& text)
{
    if (takeId.isEmpty())
        return;
    const auto file = takeLogFile(sanitisedTakeId(takeId));
    if (!file.getParentDirectory().createDirectory())
        return;
    // The line goes to a temporary file that then replaces the log, so a failed write leaves the
    // previous log in place. After success the log holds just this line.
    juce::TemporaryFile temp(file);
    if (!writeLogText(temp.getFile(), stampedLine(text), std::ios::trunc))
        return;
    temp.overwriteTargetFileWithTemporary();
}

void printTraceLine(const juce::String& text)
{
    // The flag is read on each call, so a switch affects the lines printed after it.
    auto& stream = traceCopiesOnStandardError.load() ? std::cerr : std::cout;
    stream << blankControlCharacters(text).toStdString() << std::endl;
}

void sendTraceCopiesToStandardError() { traceCopiesOnStandardError.store(true); }
