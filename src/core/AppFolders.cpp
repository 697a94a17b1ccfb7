#include "core/AppFolders.h"

#include <mutex>
#include <sys/stat.h>
#include <vector>

namespace
{
juce::File& moduleFileOverride()
{
    static juce::File file;
    return file;
}

// The folders ~/.config/user-dirs.dirs names for one kind of folder (XDG_DOCUMENTS_DIR...),
// read as the system's own lookup reads them, in the file's order. A generate asks for the
// Documents folder a score of times: the file is read again only when HOME or the file
// itself changed, and each named folder is still asked whether it exists, since a folder
// made or removed since is seen at once.
class UserFolderNames
{
public:
    juce::File folderFor(const char* kind, const char* fallback)
    {
        const std::lock_guard<std::mutex> guard(lock);
        const auto home = juce::File("~").getFullPathName();
        const auto config = juce::File(home).getChildFile(".config/user-dirs.dirs");
        struct stat info {};
        const bool present = ::stat(config.getFullPathName().toRawUTF8(), &info) == 0;
        Seen now { home, present };
        if (present)
        {
            now.device = info.st_dev;
            now.inode = info.st_ino;
            now.size = info.st_size;
            now.modified = info.st_mtim;
            // A copy that keeps the old modification time, or a change of who may read the
            // file, still moves the change time.
            now.changed = info.st_ctim;
        }
        if (! (now == seen))
        {
            lines.clear();
            if (present)
                config.readLines(lines);
            kinds.clear();
            seen = now;
        }
        auto& named = namedFor(kind, home);
        for (const auto& folder : named)
            if (folder.isDirectory())
                return folder;
        return juce::File(fallback);
    }

private:
    struct Seen
    {
        juce::String home;
        bool present = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        timespec modified { 0, -1 }, changed { 0, -1 };

        bool operator==(const Seen& other) const
        {
            const auto same = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
            return home == other.home && present == other.present && device == other.device && inode == other.inode
                   && size == other.size && same(modified, other.modified) && same(changed, other.changed);
        }
    };

    const std::vector<juce::File>& namedFor(const char* kind, const juce::String& home)
    {
        for (const auto& entry : kinds)
            if (entry.first == kind)
                return entry.second;
        std::vector<juce::File> named;
        for (const auto& text : lines)
        {
            const auto line = text.trimStart();
            // XDG_DOCUMENTS_DIR="$HOME/Papers" names the home folder's "Papers"
            if (line.startsWith(kind))
                named.emplace_back(line.replace("$HOME", home).fromFirstOccurrenceOf("=", false, false).trim().unquoted());
        }
        kinds.emplace_back(kind, std::move(named));
        return kinds.back().second;
    }

    std::mutex lock;
    Seen seen;
    juce::StringArray lines;
    std::vector<std::pair<juce::String, std::vector<juce::File>>> kinds;
};

juce::File namedUserFolder(const char* kind, const char* fallback)
{
    static UserFolderNames names;
    return names.folderFor(kind, fallback);
}

bool isRoot(const juce::File& folder)
{
    return folder.getParentDirectory().getFullPathName().equalsIgnoreCase(folder.getFullPathName());
}
} // namespace

juce::File userDocumentsFolder() { return namedUserFolder("XDG_DOCUMENTS_DIR", "~/Documents"); }

juce::File userDocumentsAppFolder()
{
    const auto documents = userDocumentsFolder();
    if (documents.getFullPathName().isEmpty())
        return {};
    return documents.getChildFile("ZARVIK Trelm");
}

juce::File defaultProjectsFolder()
{
    auto parent = userDocumentsFolder();
    if (parent.getFullPathName().isEmpty())
        parent = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    const auto folder = parent.getChildFile("ZARVIK Trelm Projects");
    folder.createDirectory();
    return folder;
}

juce::File userAppDataFolder()
{
    return namedUserFolder("XDG_CONFIG_HOME", "~/.config").getChildFile("ZARVIK Trelm");
}

juce::File programModuleFile()
{
    if (moduleFileOverride() != juce::File())
        return moduleFileOverride();
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile);
}

juce::Array<juce::File> programResourcesCandidates()
{
    const auto moduleFolder = programModuleFile().getParentDirectory();
    // Every folder above an existing one exists, so the walk up depends only on the module's
    // folder and whether it exists: the last walk is kept for the next ask, which a
    // generate makes several times.
    const bool walks = moduleFolder.isDirectory();
    static std::mutex lock;
    static juce::File walkedFrom;
    static bool walked = false;
    static juce::Array<juce::File> candidates;
    const std::lock_guard<std::mutex> guard(lock);
    if (walkedFrom == moduleFolder && walked == walks && ! candidates.isEmpty())
        return candidates;
    candidates.clearQuick();
    candidates.add(moduleFolder.getParentDirectory().getChildFile("Resources"));
    candidates.add(moduleFolder.getChildFile("Resources"));

    for (auto folder = moduleFolder; walks; folder = folder.getParentDirectory())
    {
        candidates.add(folder.getChildFile("Resources"));
        candidates.add(folder.getChildFile("Version 2").getChildFile("Resources"));
        if (isRoot(folder))
            break;
    }
    walkedFrom = moduleFolder;
    walked = walks;
    return candidates;
}

juce::File findProgramResourceFile(const juce::String& relativePath)
{
    for (const auto& folder : programResourcesCandidates())
    {
        const auto file = folder.getChildFile(relativePath);
        if (file.existsAsFile())
            return file;
    }
    return {};
}

juce::File findProgramResourceFolder(const juce::String& relativePath)
{
    for (const auto& folder : programResourcesCandidates())
    {
        const auto candidate = folder.getChildFile(relativePath);
        if (candidate.isDirectory())
            return candidate;
    }
    return {};
}

juce::String programResourceName(const juce::File& file)
{
    for (const auto& folder : programResourcesCandidates())
        if (folder.isDirectory() && file.isAChildOf(folder))
            return file.getRelativePathFrom(folder).replaceCharacter('\\', '/');
    return {};
}

juce::File programResourceByName(const juce::String& name)
{
    if (name.isEmpty() || juce::File::isAbsolutePath(name))
        return {};
    juce::StringArray segments;
    segments.addTokens(name.replaceCharacter('\\', '/'), "/", {});
    if (segments.contains(".."))
        return {};
    for (const auto& folder : programResourcesCandidates())
    {
        const auto file = folder.getChildFile(name);
        if (file.existsAsFile() && file.isAChildOf(folder))
            return file;
    }
    return {};
}

void setProgramModuleFileForTesting(const juce::File& moduleFile) { moduleFileOverride() = moduleFile; }
