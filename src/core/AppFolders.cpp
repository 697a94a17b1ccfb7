#include "core/AppFolders.h"

namespace
{
juce::File& moduleFileOverride()
{
    static juce::File file;
    return file;
}

bool isRoot(const juce::File& folder)
{
    return folder.getParentDirectory().getFullPathName().equalsIgnoreCase(folder.getFullPathName());
}
} // namespace

juce::File userDocumentsAppFolder()
{
    const auto documents = juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
    if (documents.getFullPathName().isEmpty())
        return {};
    return documents.getChildFile("ZARVIK Trelm");
}

juce::File defaultProjectsFolder()
{
    auto parent = juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
    if (parent.getFullPathName().isEmpty())
        parent = juce::File::getSpecialLocation(juce::File::userHomeDirectory);
    const auto folder = parent.getChildFile("ZARVIK Trelm Projects");
    folder.createDirectory();
    return folder;
}

juce::File userAppDataFolder()
{
    return juce::File::getSpecialLocation(juce::File::userApplicationDataDirectory).getChildFile("ZARVIK Trelm");
}

juce::File programModuleFile()
{
    if (moduleFileOverride() != juce::File())
        return moduleFileOverride();
    return juce::File::getSpecialLocation(juce::File::currentExecutableFile);
}

juce::Array<juce::File> programResourcesCandidates()
{
    juce::Array<juce::File> candidates;
    const auto moduleFolder = programModuleFile().getParentDirectory();
    candidates.add(moduleFolder.getParentDirectory().getChildFile("Resources"));
    candidates.add(moduleFolder.getChildFile("Resources"));

    for (auto folder = moduleFolder; folder.isDirectory(); folder = folder.getParentDirectory())
    {
        candidates.add(folder.getChildFile("Resources"));
        candidates.add(folder.getChildFile("Version 2").getChildFile("Resources"));
        if (isRoot(folder))
            break;
    }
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
