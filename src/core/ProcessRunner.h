#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <string>

// A program the product starts as a child process: an argument list handed to the system
// as it is (no shell between), its output drained while it runs so that it can never block
// on a full pipe, and its end told apart as the system reports it. The framework's child
// process reads the output only when asked and reports a child killed by a signal as exit
// code 0, so a crashed encoder or renderer would pass for one that succeeded.
//
// The child runs in a process group of its own, and that group is killed when the runner
// is destroyed, when kill() is called, and (on Linux) when the thread that started it dies
// with the program, so no helper outlives the job it served.
class ProcessRunner
{
public:
    enum class Output
    {
        discard, // stdout and stderr go nowhere
        drain,   // both are read while the child runs; the last bytes are kept for messages
    };

    ProcessRunner() = default;
    ~ProcessRunner();
    ProcessRunner(const ProcessRunner&) = delete;
    ProcessRunner& operator=(const ProcessRunner&) = delete;

    // Starts arguments[0] with the rest as its arguments; stdin reads as empty. False when
    // the list is empty or the program could not be started.
    bool start(const juce::StringArray& arguments, Output output = Output::discard);

    // Reads what the child has written, waiting at most waitMs for it, and notes its end.
    // True while it still runs.
    bool poll(int waitMs);
    bool isRunning() { return poll(0); }

    // Ends the child and its group at once and waits at most waitMs for it to be gone.
    static constexpr int defaultKillWaitMs = 5000;
    void kill(int waitMs = defaultKillWaitMs);

    // The child's process id while it runs (and after, until the next start); 0 before any.
    int getProcessId() const noexcept { return pid < 0 ? -pid : pid; }
    // How it ended, once poll() or kill() saw the end.
    bool hasEnded() const noexcept { return ended; }
    // Ended by itself with exit status 0: the only end that counts as success.
    bool succeeded() const noexcept { return ended && signal == 0 && exitCode == 0; }
    bool wasSignalled() const noexcept { return ended && signal != 0; }
    int getExitCode() const noexcept { return exitCode; }
    int getSignal() const noexcept { return signal; }

    // The last few KiB of what the child wrote to stdout and stderr, as text.
    juce::String outputTail() const;
    // A few words on how the child ended when it did not succeed ("killed by signal 9").
    juce::String endDescription() const;
    // Every stdout byte goes here when set, as it arrives (called on the polling thread).
    std::function<void(const char* bytes, size_t size)> onStdout;
    // Bytes of stdout read so far.
    juce::int64 stdoutBytes() const noexcept { return stdoutTotal; }

    static constexpr size_t keptOutputBytes = 4096;

    enum class Finish
    {
        ended,     // see succeeded(), getExitCode(), getSignal()
        timedOut,  // killed at its deadline
        stopped,   // killed because shouldStop said so
        notStarted,
    };
    // Starts the program and drives it to its end: polls every pollMs, kills it when the
    // total deadline passes or shouldStop returns true.
    Finish run(const juce::StringArray& arguments, Output output, int limitMs, int pollMs,
               const std::function<bool()>& shouldStop);

private:
    void forgetLastRun();
    void readAvailable(int waitMs);
    void reap(bool block);
    void keep(const char* bytes, size_t size);
    void closePipes();

    int pid = -1;
    int outFd = -1, errFd = -1;
    bool ended = false;
    int exitCode = -1;
    int signal = 0;
    std::string tail;
    juce::int64 stdoutTotal = 0;
#if JUCE_WINDOWS
    std::unique_ptr<juce::ChildProcess> framework;
#endif
};

namespace process_ids
{
// This program's process id.
int current() noexcept;
// Whether a process of that id is running now.
bool isRunning(int pid) noexcept;
} // namespace process_ids
