/*
 * Runs small shell scripts as real child processes and checks how the runner reports their end,
 * drains their output and cleans up after them. Scripts and the files through which they announce
 * process numbers live in one folder of the test home. The tests wait on those files and on the
 * process table instead of sleeping for a fixed time, so they depend on a Linux-style /proc.
 */
#include "core/ProcessRunner.h"

#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace zarvik::test;

namespace
{
juce::File script(const juce::String& name, const juce::String& body)
{
    const auto file = testHome().getChildFile("runner").getChildFile(name);
    file.getParentDirectory().createDirectory();
    // Line ends are forced to a bare line feed, since a carriage return after #!/bin/sh would
    // count as part of the interpreter's name and the script would not start.
    file.replaceWithText("#!/bin/sh\n" + body + "\n", false, false, "\n");
    file.setExecutePermission(true);
    return file;
}

// Running, not a zombie waiting for its parent to look.
bool processAlive(int pid)
{
    juce::String stat;
    if (!juce::File("/proc/" + juce::String(pid) + "/stat").existsAsFile())
        return false;
    stat = juce::File("/proc/" + juce::String(pid) + "/stat").loadFileAsString();
    // The state letter follows the command name, which stands in parentheses and may itself
    // contain blanks or parentheses, hence the search for the last one. "123 (sleep) S 1" yields
    // S.
    return stat.fromLastOccurrenceOf(")", false, false).trim().substring(0, 1) != "Z";
}

// The condition is tested before the clock, so one that already holds succeeds whatever the limit.
bool waitUntil(const std::function<bool()>& done, double limitMs = 30000.0)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + limitMs;
    while (!done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        juce::Thread::yield();
    }
    return true;
}
} // namespace

TEST(ProcessRunner, tellsACleanExitFromAFailureAndASignal)
{
    struct Case
    {
        const char* name;
        juce::String body;
        bool succeeded;
        int exitCode;
        int signal;
        juce::String output;
    };
    // In the scripts $$ is the shell's own process number, so the child signals itself. The -1
    // exit codes are fillers: the loop compares the exit code only when no signal is expected.
    const Case cases[] = {
        { "clean exit", "echo done", true, 0, 0, "done" },
        { "exit code", "echo boom >&2\nexit 3", false, 3, 0, "boom" },
        { "killed by a signal", "echo half >&2\nkill -9 $$", false, -1, 9, "half" },
        { "crashed", "kill -SEGV $$", false, -1, 11, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ProcessRunner runner;
        ASSERT_EQ(runner.run({ script("child", c.body).getFullPathName() }, ProcessRunner::Output::drain, 30000, 20, {}),
                  ProcessRunner::Finish::ended);
        EXPECT_EQ(runner.succeeded(), c.succeeded);
        EXPECT_EQ(runner.wasSignalled(), c.signal != 0);
        if (c.signal == 0)
        {
            EXPECT_EQ(runner.getExitCode(), c.exitCode);
        }
        EXPECT_EQ(runner.getSignal(), c.signal);
        EXPECT_EQ(runner.outputTail().trim(), c.output);
    }

    // A program that cannot be started is reported as notStarted, distinct from one that ran and
    // failed.
    ProcessRunner missing;
    EXPECT_EQ(missing.run({ testHome().getChildFile("no such program").getFullPathName() },
                          ProcessRunner::Output::drain, 30000, 20, {}),
              ProcessRunner::Finish::notStarted);
    EXPECT_FALSE(missing.succeeded());
}

TEST(ProcessRunner, drainsMegabytesWhileTheChildRunsAndKeepsTheirEnd)
{
    // Two megabytes on each pipe: far beyond what a pipe holds, so a child whose output is
    // read only at its end would wait for ever.
    const auto chatty = script("chatty", "head -c 2097152 /dev/zero | tr '\\0' o\n"
                                         "head -c 2097152 /dev/zero | tr '\\0' e >&2\n"
                                         "echo the end >&2\nexit 4");
    ProcessRunner runner;
    ASSERT_EQ(runner.run({ chatty.getFullPathName() }, ProcessRunner::Output::drain, 60000, 20, {}),
              ProcessRunner::Finish::ended);
    EXPECT_EQ(runner.getExitCode(), 4);
    EXPECT_EQ(runner.stdoutBytes(), 2097152);
    // The tail mixes both pipes and is capped, so what survives is the latest output. "the end" is
    // written after both bulk transfers and must therefore close it.
    const auto tail = runner.outputTail();
    EXPECT_LE(tail.length(), (int) ProcessRunner::keptOutputBytes);
    EXPECT_TRUE(tail.endsWith("the end\n")) << tail.getLastCharacters(40);

    // Output counted but not kept, for a caller that only wants its size.
    ProcessRunner counting;
    juce::int64 seen = 0;
    counting.onStdout = [&](const char*, size_t size) { seen += (juce::int64) size; };
    ASSERT_EQ(counting.run({ chatty.getFullPathName() }, ProcessRunner::Output::drain, 60000, 20, {}),
              ProcessRunner::Finish::ended);
    EXPECT_EQ(seen, 2097152);
    EXPECT_EQ(counting.stdoutBytes(), 2097152);
}

TEST(ProcessRunner, aDeadlineOrAStopEndsTheChildAndWhatItStarted)
{
    const auto pidFile = testHome().getChildFile("runner").getChildFile("grandchild.pid");
    // The shell puts a sleep in the background, records its number from $! and waits. Ending the
    // shell alone would leave that sleep running for ten minutes.
    const auto hanging = script("hanging", "sleep 600 &\necho $! > '" + pidFile.getFullPathName() + "'\nwait");
    struct Case
    {
        const char* name;
        int limitMs;
        bool stop;
        ProcessRunner::Finish expected;
    };
    const Case cases[] = {
        { "deadline", 300, false, ProcessRunner::Finish::timedOut },
        { "stopped", 600000, true, ProcessRunner::Finish::stopped },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Without this, the second case would find the number left by the first and ask for the
        // stop before its own grandchild exists.
        pidFile.deleteFile();
        ProcessRunner runner;
        // The stop is asked for once the grandchild is running.
        const auto stop = [&] { return c.stop && pidFile.loadFileAsString().trim().getIntValue() > 0; };
        EXPECT_EQ(runner.run({ hanging.getFullPathName() }, ProcessRunner::Output::discard, c.limitMs, 20, stop),
                  c.expected);
        EXPECT_FALSE(runner.succeeded());
        ASSERT_TRUE(waitUntil([&] { return pidFile.loadFileAsString().trim().getIntValue() > 0; }));
        const int grandchild = pidFile.loadFileAsString().trim().getIntValue();
        // The grandchild is not this process's own child, so its disappearance can lag behind the
        // end of the run and is waited for.
        EXPECT_TRUE(waitUntil([&] { return !processAlive(grandchild); })) << grandchild;
    }
}

TEST(ProcessRunner, aRunnerThatGoesAwayTakesItsChildAlong)
{
    const auto pidFile = testHome().getChildFile("runner").getChildFile("polled.pid");
    pidFile.deleteFile();
    // With exec, sleep replaces the shell and keeps its process number, so the recorded number is
    // that of the runner's direct child.
    const auto hanging = script("polled", "echo $$ > '" + pidFile.getFullPathName() + "'\nexec sleep 600");
    int pid = 0;
    {
        ProcessRunner runner;
        ASSERT_TRUE(runner.start({ hanging.getFullPathName() }));
        ASSERT_TRUE(waitUntil([&] { return pidFile.loadFileAsString().trim().getIntValue() > 0; }));
        pid = pidFile.loadFileAsString().trim().getIntValue();
        EXPECT_TRUE(runner.isRunning());
        EXPECT_TRUE(process_ids::isRunning(pid));
    }
    // There is no waiting here: the child must already be dead when the runner's destructor
    // returns.
    EXPECT_FALSE(processAlive(pid));
}
