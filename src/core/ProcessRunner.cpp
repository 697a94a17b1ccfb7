/*
 * Runs a child program in a process group of its own, collects its output and records how it
 * ended. On POSIX, start() forks and learns through a pipe whether exec worked, poll() alternates
 * between reaping and reading, and kill() signals the whole group. There pid carries the state:
 * positive while the child is still to be reaped, negated once its end is recorded. The Windows
 * half offers the same methods on top of juce::ChildProcess, with pid as a mere marker. Output is
 * read only inside poll(), so a caller has to keep calling it while the child runs.
 */
#include "core/ProcessRunner.h"

#include "core/Utf8Text.h"

#include <algorithm>
#include <vector>

#if !JUCE_WINDOWS
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#if JUCE_LINUX
#include <sys/prctl.h>
#endif
#else
#include <windows.h>
#endif

ProcessRunner::~ProcessRunner()
{
    kill(defaultKillWaitMs);
}

void ProcessRunner::forgetLastRun()
{
    // The kill comes first because reaping writes ended, exitCode and signal, which are cleared
    // below for the next run.
    kill();
    ended = false;
    exitCode = -1;
    signal = 0;
    tail.clear();
    stdoutTotal = 0;
}

void ProcessRunner::keep(const char* bytes, size_t size)
{
    tail.append(bytes, size);
    // Cuts from the front so that the newest bytes stay: 4000 kept plus 200 new make 4200, and the
    // oldest 104 go.
    if (tail.size() > keptOutputBytes)
        tail.erase(0, tail.size() - keptOutputBytes);
}

juce::String ProcessRunner::outputTail() const
{
    // The text may begin in the middle of a multi-byte character, since keep() cuts by bytes.
    return utf8_text::fromBytes(tail.data(), tail.size());
}

juce::String ProcessRunner::endDescription() const
{
    if (!ended)
        return "still running";
    // Asked before the exit code, because a signalled child leaves exitCode at -1.
    if (signal != 0)
        return "killed by signal " + juce::String(signal);
    return "exit code " + juce::String(exitCode);
}

ProcessRunner::Finish ProcessRunner::run(const juce::StringArray& arguments, Output output, int limitMs, int pollMs,
                                         const std::function<bool()>& shouldStop)
{
    if (!start(arguments, output))
        return Finish::notStarted;
    // The limit covers the whole run but is looked at between polls, so with a pollMs of 50 the
    // kill can come about 50 ms late. A child whose end poll() has seen counts as ended even past
    // the deadline.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + limitMs;
    while (poll(pollMs))
    {
        if (shouldStop != nullptr && shouldStop())
        {
            kill();
            return Finish::stopped;
        }
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
        {
            kill();
            return Finish::timedOut;
        }
    }
    return Finish::ended;
}

#if !JUCE_WINDOWS

int process_ids::current() noexcept
{
    return (int) ::getpid();
}

bool process_ids::isRunning(int pid) noexcept
{
    // Another user's process answers with EPERM: it exists.
    return pid > 0 && (::kill((pid_t) pid, 0) == 0 || errno == EPERM);
}

namespace
{
// Sets the variable to -1 so that a second call does nothing; the old number could by then belong
// to another open file.
void closeFd(int& fd) noexcept
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Both ends are close-on-exec, so of these pipes the child's program keeps only the copies that
// dup2() puts on 1 and 2, which do not carry the flag.
bool makePipe(int fds[2]) noexcept
{
    if (::pipe(fds) != 0)
        return false;
    for (int i = 0; i < 2; ++i)
        ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
    return true;
}
} // namespace

void ProcessRunner::closePipes()
{
    closeFd(outFd);
    closeFd(errFd);
}

bool ProcessRunner::start(const juce::StringArray& arguments, Output output)
{
    forgetLastRun();
    if (arguments.isEmpty() || arguments[0].isEmpty())
        return false;

    // Everything the child needs is built before the fork: after it, only calls that are
    // safe in a child of a threaded program.
    std::vector<std::string> texts;
    for (const auto& argument : arguments)
        texts.push_back(argument.toStdString());
    std::vector<char*> argv;
    // Pointers are taken only once texts is complete, since a later push_back could move the
    // strings they point into.
    for (auto& text : texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);

    int outPipe[2] = { -1, -1 }, errPipe[2] = { -1, -1 };
    const bool drain = output == Output::drain;
    if (drain && (!makePipe(outPipe) || !makePipe(errPipe)))
    {
        for (int fd : { outPipe[0], outPipe[1], errPipe[0], errPipe[1] })
            if (fd >= 0)
                ::close(fd);
        return false;
    }
    const int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // A pipe whose write end closes when exec succeeds: a byte on it means exec failed.
    int execPipe[2] = { -1, -1 };
    if (nullFd < 0 || !makePipe(execPipe))
    {
        for (int fd : { outPipe[0], outPipe[1], errPipe[0], errPipe[1], nullFd, execPipe[0], execPipe[1] })
            if (fd >= 0)
                ::close(fd);
        return false;
    }
    const pid_t parent = ::getpid();

    const pid_t child = ::fork();
    if (child == 0)
    {
        ::setpgid(0, 0);
#if JUCE_LINUX
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The parent may have died between fork() and prctl(), and then no death signal would
        // come. A changed parent id shows that.
        if (::getppid() != parent)
            ::_exit(127);
#else
        (void) parent;
#endif
        ::dup2(nullFd, 0);
        ::dup2(drain ? outPipe[1] : nullFd, 1);
        ::dup2(drain ? errPipe[1] : nullFd, 2);
        ::execv(argv[0], argv.data());
        // Reached only when execv() has failed, as it does not return otherwise. _exit() then
        // leaves without running the exit handlers and stream buffers copied from the parent.
        const char failed = 1;
        [[maybe_unused]] const auto written = ::write(execPipe[1], &failed, 1);
        ::_exit(127);
    }

    ::close(nullFd);
    ::close(execPipe[1]);
    // The parent has to give up its own write ends, or the read ends would never report end of
    // file after the child is gone.
    if (drain)
    {
        ::close(outPipe[1]);
        ::close(errPipe[1]);
        outFd = outPipe[0];
        errFd = errPipe[0];
    }
    if (child < 0)
    {
        ::close(execPipe[0]);
        // The read ends are already stored in outFd and errFd at this point, so this releases
        // both.
        closePipes();
        return false;
    }
    // The group is set from both sides so that a kill right after start reaches it.
    ::setpgid(child, child);
    pid = child;

    // The read below blocks until exec is settled: one byte means that it failed, and end of file
    // means that the write end closed. An interrupted read is repeated.
    char failed = 0;
    ssize_t got = 0;
    do
        got = ::read(execPipe[0], &failed, 1);
    while (got < 0 && errno == EINTR);
    ::close(execPipe[0]);
    if (got > 0)
    {
        // The forked process still has to be reaped, and the blocking wait is short because it
        // exits right after its byte. reap() sets ended, which is taken back below since the
        // program itself never ran.
        reap(true);
        closePipes();
        pid = -1;
        ended = false;
        return false;
    }
    return true;
}

// Makes one pass over the open pipes: waits until one has something, then reads at most 16384
// bytes from each that is ready.
void ProcessRunner::readAvailable(int waitMs)
{
    pollfd fds[2];
    int count = 0;
    for (int fd : { outFd, errFd })
        if (fd >= 0)
            fds[count++] = { fd, POLLIN, 0 };
    if (count == 0)
    {
        // With no pipe to wait on, as in discard mode, a short sleep keeps a polling loop from
        // spinning. The cap of 5 ms lets the child's end be noticed soon even when waitMs is 500.
        if (waitMs > 0 && !ended)
            juce::Thread::sleep(std::min(waitMs, 5));
        return;
    }
    if (::poll(fds, (nfds_t) count, waitMs) <= 0)
        return;
    char buffer[16384];
    for (int i = 0; i < count; ++i)
    {
        // A hang-up counts as ready too, because bytes may remain after the writer has gone and
        // only read() tells when they are used up.
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        const auto got = ::read(fds[i].fd, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR)
            continue;
        // A reference to the member itself, so that closing it also sets the member to -1 and the
        // next pass leaves it out.
        int& fd = fds[i].fd == outFd ? outFd : errFd;
        if (got <= 0)
        {
            closeFd(fd);
            continue;
        }
        if (&fd == &outFd)
        {
            stdoutTotal += got;
            // With a callback set, stdout goes to it alone and the tail holds nothing but stderr.
            if (onStdout != nullptr)
            {
                onStdout(buffer, (size_t) got);
                continue;
            }
        }
        keep(buffer, (size_t) got);
    }
}

void ProcessRunner::reap(bool block)
{
    if (pid <= 0 || ended)
        return;
    // Seen first without reaping, so the group's id cannot pass to another program before
    // whatever the child left running in it is ended too.
    siginfo_t info {};
    int seen = 0;
    do
        seen = ::waitid(P_PID, (id_t) pid, &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
    while (seen < 0 && errno == EINTR);
    // A child that still runs gives 0 under WNOHANG and leaves si_pid at the 0 that info was
    // cleared to.
    if (seen == 0 && info.si_pid == 0)
        return;
    ::killpg(pid, SIGKILL);
    int status = 0;
    pid_t got = 0;
    do
        got = ::waitpid(pid, &status, 0);
    while (got < 0 && errno == EINTR);
    ended = true;
    if (got <= 0)
        return; // reaped elsewhere: an end we cannot vouch for, so it is no success
    if (WIFSIGNALED(status))
        signal = WTERMSIG(status);
    else if (WIFEXITED(status))
        exitCode = WEXITSTATUS(status);
}

bool ProcessRunner::poll(int waitMs)
{
    if (pid <= 0)
        return false;
    // Reaped before reading so that an ended child costs no wait, and once more after it so that
    // an end during the wait is reported by this same call.
    if (!ended)
        reap(false);
    // After the end, whatever is still in the pipes is read without waiting; a grandchild
    // that keeps a pipe open cannot hold the caller.
    readAvailable(ended ? 0 : waitMs);
    if (!ended)
        reap(false);
    if (ended)
    {
        while (outFd >= 0 || errFd >= 0)
        {
            const auto before = stdoutTotal + (juce::int64) tail.size();
            readAvailable(0);
            if (stdoutTotal + (juce::int64) tail.size() == before)
                break;
        }
        closePipes();
        // The negative id marks the run as over: later calls of poll() return at once and kill()
        // sends no signal to an id the system may have given out again. getProcessId() still shows
        // it.
        pid = -pid;
        return false;
    }
    return true;
}

void ProcessRunner::kill(int waitMs)
{
    if (pid > 0 && !ended)
    {
        ::killpg(pid, SIGKILL);
        // A child stuck inside the kernel may take its time to die; it is not waited for
        // longer than asked, and is reaped by the next poll or kill.
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + waitMs;
        // Reaps once before looking at the clock, so even a waitMs of 0 makes one attempt.
        for (reap(false); !ended && juce::Time::getMillisecondCounterHiRes() < deadline; reap(false))
            juce::Thread::sleep(1);
        if (ended)
            pid = -pid;
    }
    // Output not yet read is dropped here, so after a kill outputTail() shows what earlier polls
    // had read.
    closePipes();
}

#else // no signals to tell apart here: the framework's child process, its output read as it runs

int process_ids::current() noexcept
{
    return (int) GetCurrentProcessId();
}

bool process_ids::isRunning(int pid) noexcept
{
    auto* handle = OpenProcess(SYNCHRONIZE, FALSE, (DWORD) pid);
    // Access denied still proves that the process exists.
    if (handle == nullptr)
        return GetLastError() == ERROR_ACCESS_DENIED;
    // A process handle becomes signalled when the process ends, so a wait of 0 that times out
    // means it is running.
    const bool running = WaitForSingleObject(handle, 0) == WAIT_TIMEOUT;
    CloseHandle(handle);
    return running;
}

void ProcessRunner::closePipes() {}

bool ProcessRunner::start(const juce::StringArray& arguments, Output output)
{
    forgetLastRun();
    framework = std::make_unique<juce::ChildProcess>();
    const int flags = output == Output::drain ? juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr : 0;
    if (arguments.isEmpty() || !framework->start(arguments, flags))
    {
        framework.reset();
        return false;
    }
    pid = 1;
    return true;
}

void ProcessRunner::readAvailable(int waitMs)
{
    char buffer[16384];
    const auto got = framework->readProcessOutput(buffer, sizeof(buffer));
    if (got > 0)
    {
        stdoutTotal += got;
        if (onStdout != nullptr)
            onStdout(buffer, (size_t) got);
        else
            keep(buffer, (size_t) got);
    }
    else if (waitMs > 0)
        juce::Thread::sleep(std::min(waitMs, 5));
}

// Nothing is left to reap on this side, since poll() and kill() set ended themselves.
void ProcessRunner::reap(bool) {}

bool ProcessRunner::poll(int waitMs)
{
    if (framework == nullptr || ended)
        return false;
    readAvailable(waitMs);
    if (framework->isRunning())
        return true;
    readAvailable(0);
    ended = true;
    exitCode = (int) framework->getExitCode();
    return false;
}

void ProcessRunner::kill(int)
{
    if (framework != nullptr && !ended)
    {
        framework->kill();
        // exitCode keeps the -1 from forgetLastRun(), so a killed run does not pass for success.
        ended = true;
    }
    // Also dropped after a normal end; from then on poll() returns false at its null test.
    framework.reset();
}

#endif
