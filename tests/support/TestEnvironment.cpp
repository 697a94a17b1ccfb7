#include "support/TestEnvironment.h"

#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zarvik::test
{
namespace
{
juce::File& homeFolder()
{
    static juce::File home;
    return home;
}

// A port that nothing listens on: bound once to learn a free number, then closed.
int unusedLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 9;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    int port = 9;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
        && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

constexpr const char* serviceAddressVariables[] = {
    "ZARVIK_GENERATION_URL",         "ZARVIK_AI_BASE_URL",          "ZARVIK_ACCOUNT_API_URL",
    "ZARVIK_ADS_PUSH_URL",           "ZARVIK_BILLBOARD_MIRROR_1_URL", "ZARVIK_BILLBOARD_MIRROR_2_URL",
    "ZARVIK_APPLE_MUSIC_FEED_URL",   "ZARVIK_DEEZER_API_URL",       "ZARVIK_SONGBPM_URL",
    "ZARVIK_BPM_DATABASE_URL",       "ZARVIK_TUNEBAT_API_URL",      "ZARVIK_TUNEBAT_SITE_URL",
};
} // namespace

juce::File testHome() { return homeFolder(); }

juce::String lockPrefix() { return "zarvik-test-" + homeFolder().getFileName().fromLastOccurrenceOf("-", false, false) + "-"; }

void removeTestFiles()
{
    homeFolder().deleteRecursively();
    // The framework leaves a lock's file behind in the shared temporary folder.
    const juce::File shared(juce::File("/var/tmp").isDirectory() ? "/var/tmp" : "/tmp");
    for (const auto& lock : shared.findChildFiles(juce::File::findFiles, false, lockPrefix() + "*"))
        lock.deleteFile();
}

void isolateEnvironment()
{
    char pattern[] = "/tmp/zarvik-test-home-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr)
        std::abort();
    homeFolder() = juce::File(made);
    ::setenv("HOME", made, 1);
    // Temporary files and machine-wide locks of this process alone: another test, another
    // run of the suite or a copy of the program in use never meets them.
    const auto temp = homeFolder().getChildFile("tmp");
    temp.createDirectory();
    ::setenv("TMPDIR", temp.getFullPathName().toRawUTF8(), 1);
    ::setenv("ZARVIK_LOCK_PREFIX", lockPrefix().toRawUTF8(), 1);
    ::setenv("XDG_CONFIG_HOME", (juce::String(made) + "/.config").toRawUTF8(), 1);
    ::unsetenv("XDG_DOCUMENTS_DIR");
    ::unsetenv("ZARVIK_AI_API_KEY");
    ::unsetenv("OPENAI_API_KEY");
    ::unsetenv("ZARVIK_LOCAL_RENDERER");
    ::unsetenv("ZARVIK_DRUM_KITS");
    // Loopback requests must never be handed to a proxy.
    ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
    ::setenv("no_proxy", "127.0.0.1,localhost", 1);

    const auto url = "http://127.0.0.1:" + juce::String(unusedLoopbackPort());
    for (auto* name : serviceAddressVariables)
        ::setenv(name, url.toRawUTF8(), 1);
}
} // namespace zarvik::test
