/*
 * Hands a web address or a folder to the desktop's opener as a separate process. A link must first
 * pass a character check, a scheme check and a host check, while a folder only has to exist. Both
 * then go through startOpener, which records the child's pid in a list shared under one mutex.
 * Nothing waits for a child: those that have ended are collected at the next start.
 */
#include "core/LinkOpener.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

extern char** environ;

namespace link_opener
{
namespace
{
constexpr const char* opener = "xdg-open";

// The RFC 3986 characters other than letters, digits and "%", without the single quote: a
// quote has no business in an ad's link and is where quoting mistakes start.
constexpr const char* linkPunctuation = "-._~:/?#[]@!$&()*+,;=";

bool isHexDigit(juce::juce_wchar c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool hasOnlyLinkCharacters(const juce::String& link)
{
    for (int i = 0; i < link.length(); ++i)
    {
        const auto c = link[i];
        if (c == '%')
        {
            // Both digits must lie inside the text: in "a%4" the sign is at 1 and 1 + 2 reaches
            // the length 3, so it is refused.
            if (i + 2 >= link.length() || !isHexDigit(link[i + 1]) || !isHexDigit(link[i + 2]))
                return false;
            i += 2;
            continue;
        }
        const bool letterOrDigit = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        // The range test has to come first, because strchr also finds the terminating zero and
        // would accept a zero character.
        if (!letterOrDigit && (c <= 0 || c > 127 || std::strchr(linkPunctuation, static_cast<int>(c)) == nullptr))
            return false;
    }
    return true;
}

// The host of "scheme://[userinfo@]host[:port]...": a name or IPv4 address, or an IPv6
// address in brackets, and a port of digits only.
bool hasHost(const juce::String& afterScheme)
{
    const int end = afterScheme.indexOfAnyOf("/?#");
    auto authority = end < 0 ? afterScheme : afterScheme.substring(0, end);
    authority = authority.fromLastOccurrenceOf("@", false, false);
    juce::String host, port;
    if (authority.startsWithChar('['))
    {
        if (!authority.containsChar(']'))
            return false;
        host = authority.upToFirstOccurrenceOf("]", false, false).substring(1);
        const auto rest = authority.fromFirstOccurrenceOf("]", false, false);
        if (rest.isNotEmpty() && !rest.startsWithChar(':'))
            return false;
        port = rest.substring(1);
        if (host.isEmpty() || !host.containsOnly("0123456789abcdefABCDEF:."))
            return false;
    }
    else
    {
        host = authority.upToFirstOccurrenceOf(":", false, false);
        // Empty when there is no colon. With "a:b:80" it is "b:80", which the digit check below
        // refuses.
        port = authority.fromFirstOccurrenceOf(":", false, false);
        if (host.isEmpty() || host.containsAnyOf("[]"))
            return false;
    }
    // An empty port passes too, so both "host" and "host:" are accepted.
    return port.containsOnly("0123456789");
}

// Openers that have ended are reaped here, so none lingers as a zombie process.
std::mutex& openersLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<pid_t>& runningOpeners()
{
    static std::vector<pid_t> pids;
    return pids;
}

// The caller must hold openersLock.
void reapEndedOpeners()
{
    auto& pids = runningOpeners();
    for (auto it = pids.begin(); it != pids.end();)
    {
        int status = 0;
        // With WNOHANG, 0 means still running. An ended child or an error (-1) drops the entry,
        // and erase returns the next one, so nothing is skipped.
        it = ::waitpid(*it, &status, WNOHANG) == 0 ? it + 1 : pids.erase(it);
    }
}

bool startOpener(const juce::String& argument)
{
    std::string program(opener);
    std::string text = argument.toStdString();
    // The pointers refer to the two local strings, which must stay alive and unchanged until the
    // spawn call returns.
    char* const argv[] = { program.data(), text.data(), nullptr };

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    for (const int stream : { STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO })
        ::posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", stream == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    // Its own session: the browser it starts outlives this program and its terminal.
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

    const std::lock_guard<std::mutex> hold(openersLock());
    reapEndedOpeners();
    pid_t pid = 0;
    // Success means only that the process was started, not that it could open its argument.
    const bool started = ::posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, environ) == 0;
    if (started)
        runningOpeners().push_back(pid);
    ::posix_spawnattr_destroy(&attributes);
    ::posix_spawn_file_actions_destroy(&actions);
    return started;
}
} // namespace

bool isWebLink(const juce::String& link)
{
    const auto text = link.trim();
    if (!hasOnlyLinkCharacters(text) || !text.contains("://"))
        return false;
    const auto scheme = text.upToFirstOccurrenceOf("://", false, false);
    if (!scheme.equalsIgnoreCase("http") && !scheme.equalsIgnoreCase("https"))
        return false;
    return hasHost(text.fromFirstOccurrenceOf("://", false, false));
}

bool openWebLink(const juce::String& link)
{
    // isWebLink judged a trimmed copy, so the same trimming is needed here to pass on exactly the
    // text that was checked.
    return isWebLink(link) && startOpener(link.trim());
}

bool revealInFileManager(const juce::File& fileOrFolder)
{
    const auto folder = fileOrFolder.isDirectory() ? fileOrFolder : fileOrFolder.getParentDirectory();
    return folder.isDirectory() && startOpener(folder.getFullPathName());
}
} // namespace link_opener
