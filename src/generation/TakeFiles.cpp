/*
 * Reads and writes the text and JSON files of a take, creates take folders, builds script
 * arguments and picks the generation address. Reads fall back to an empty object, so callers can
 * ask for members without checking first. Writes go through a temporary file, so that a reader
 * polling the target does not meet a half-written one.
 */
#include "generation/TakeFiles.h"

#include "core/AppFolders.h"
#include "core/SafeJson.h"
#include "online/AccountManager.h"

namespace take_files
{
juce::File defaultRendererFolder()
{
    return userAppDataFolder().getChildFile("NeuralRenderer");
}

juce::var readJsonObject(const juce::File& file)
{
    auto parsed = safe_json::parseFile(file, maxJsonBytes);
    return parsed.isObject() ? parsed : juce::var(new juce::DynamicObject());
}

juce::File fileInTake(const juce::File& takeFolder, const juce::String& name)
{
    if (takeFolder == juce::File() || name.isEmpty())
        return {};
    // Our own writers name a take's files by their full paths; whoever wrote the record, the
    // file must lie inside the folder without any step back out of it.
    for (const auto& step : juce::StringArray::fromTokens(name, "/", ""))
        if (step == "..")
            return {};
    const auto file = juce::File::isAbsolutePath(name) ? juce::File(name) : takeFolder.getChildFile(name);
    // The folder does not count as its own child, so a name that leads back to it gives an invalid
    // File too.
    return file.isAChildOf(takeFolder) ? file : juce::File();
}

bool writeTextFile(const juce::File& target, const juce::String& text)
{
    if (!target.getParentDirectory().createDirectory())
        return false;
    // If writing the text fails, the old target is untouched and the temporary file is deleted
    // along with this object.
    juce::TemporaryFile temp(target, juce::TemporaryFile::useHiddenFile);
    if (!temp.getFile().replaceWithText(text, false, false, nullptr))
        return false;
    return temp.overwriteTargetFileWithTemporary();
}

bool writeJsonFile(const juce::File& target, const juce::var& value)
{
    // The framework's multi-line form already ends its lines with CR LF.
    return writeTextFile(target, juce::JSON::toString(value, false));
}

bool isTakeFolderName(const juce::String& name)
{
    return name.length() == 32 && name.containsOnly("0123456789abcdef");
}

juce::File createTakeFolder(const juce::File& rendererFolder)
{
    const auto takes = rendererFolder.getChildFile("Takes");
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        // A JUCE Uuid prints as 32 hex digits without dashes, which is the form isTakeFolderName
        // accepts. A name already in use leads to another try, while a failed creation ends at
        // once, as a new name would not help.
        const auto folder = takes.getChildFile(juce::Uuid().toString().toLowerCase());
        if (folder.exists())
            continue;
        if (folder.createDirectory().wasOk() && folder.isDirectory())
            return folder;
        return {};
    }
    return {};
}
} // namespace take_files

juce::StringArray makeScriptCommand(const juce::String& interpreter, const juce::File& script, const juce::File& jobFile)
{
    return { interpreter, script.getFullPathName(), jobFile.getFullPathName() };
}

juce::String generationBaseUrl()
{
    // A configured address wins even when the local renderer is switched on, and only the exact
    // value "1" switches it on.
    const auto configured = juce::SystemStats::getEnvironmentVariable("ZARVIK_GENERATION_URL", {});
    if (configured.isNotEmpty())
        return configured;
    if (juce::SystemStats::getEnvironmentVariable("ZARVIK_LOCAL_RENDERER", {}) == "1")
        return {};
    return AccountManager::defaultApiBaseUrl();
}
