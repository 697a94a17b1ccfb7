// The editor's project dialogs and export menu: they pick folders and files, hand the
// work to the processor and report the outcome in the status line.
#include "editor/ZarvikTrelmEditor.h"

#include "core/AppFolders.h"
#include "processor/ZarvikTrelmProcessor.h"

namespace
{
// These ids travel unchanged from the menu through the folder dialog to exportSong. None of them
// may be 0, because a JUCE popup menu returns 0 when it is dismissed without a choice.
constexpr int editedMixOption = 9, originalFilesOption = 7, originalStemsOption = 8;

juce::File documentsFolder()
{
    // An empty File stands for "no documents folder", so callers must test for it before building
    // a child path from the result.
    const auto docs = juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
    return docs.isDirectory() ? docs : juce::File();
}

// A cancelled dialog gives an empty File, which is what the on...Chosen handlers compare against.
juce::File fileOf(const juce::FileChooser& chooser)
{
    return chooser.getResult();
}
} // namespace

//==============================================================================
juce::String ZarvikTrelmEditor::proposedProjectName(const juce::Time& when)
{
    // The time part is written without colons, which Windows forbids in file names, so 14:05:07
    // becomes "140507". Two proposals made within the same second are identical.
    return "Project_" + when.formatted("%Y-%m-%d_%H%M%S");
}

void ZarvikTrelmEditor::openProject()
{
    // The dialog runs asynchronously, so the chooser lives in a member: a local one would be
    // destroyed when this method returns, before the answer arrives.
    activeChooser = std::make_unique<juce::FileChooser>("Open project folder", defaultProjectsFolder(), "*", true);
    // The editor can be closed while the dialog is open. The SafePointer turns null in that case
    // and the callback then does nothing, where a captured raw "this" would dangle.
    juce::Component::SafePointer<ZarvikTrelmEditor> safe(this);
    seams().launchChooser(*activeChooser,
                          juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [safe](const juce::FileChooser& chooser)
                          {
                              if (safe != nullptr)
                                  safe->onOpenProjectChosen(fileOf(chooser));
                          });
}

void ZarvikTrelmEditor::onOpenProjectChosen(const juce::File& chosen)
{
    if (chosen == juce::File())
    {
        setStatus("Open cancelled.");
        return;
    }
    // Both the folder and the project.xml inside it are accepted: picking "Night/project.xml" or
    // "Night" loads the folder "Night".
    const auto folder = chosen.getFileName() == "project.xml" ? chosen.getParentDirectory() : chosen;
    if (!folder.getChildFile("project.xml").existsAsFile())
    {
        setStatus("No project.xml in that folder.");
        return;
    }
    if (!trelmProcessor.loadProjectFolder(folder))
    {
        setStatus("Could not open project.");
        return;
    }
    // This flag helps the timer and refreshLanes choose whose status text to show. With an idle
    // engine it becomes false, so a request made before the load no longer keeps the engine's text
    // in the status line.
    generationRequested = isEngineRunning();
    takeRequestTexts(true);
    updateKeyDisplay();
    updateHistoryButtons();
    refreshLanes();
    // The status comes last because refreshLanes writes the status label itself and would replace
    // a message set earlier.
    setStatus(trelmProcessor.getStatusText());
}

void ZarvikTrelmEditor::saveProject()
{
    // The proposal is a new timestamped folder name under the default projects folder; nothing is
    // created on disk until saveProjectInto runs.
    const auto proposal =
        defaultProjectsFolder().getChildFile(proposedProjectName(juce::Time::getCurrentTime()));
    activeChooser = std::make_unique<juce::FileChooser>("Save project folder", proposal, "*", true);
    juce::Component::SafePointer<ZarvikTrelmEditor> safe(this);
    seams().launchChooser(*activeChooser,
                          juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectDirectories |
                              juce::FileBrowserComponent::warnAboutOverwriting,
                          [safe](const juce::FileChooser& chooser)
                          {
                              if (safe != nullptr)
                                  safe->onSaveProjectChosen(fileOf(chooser));
                          });
}

void ZarvikTrelmEditor::onSaveProjectChosen(const juce::File& chosen)
{
    if (chosen == juce::File())
    {
        setStatus("Save cancelled.");
        return;
    }
    // A name without the xml extension is taken as the project folder itself. "Night/project.xml"
    // means the folder "Night", and the dialog's own overwrite warning has already covered that
    // file, so neither case asks again.
    if (!chosen.hasFileExtension("xml") || chosen.getFileName() == "project.xml")
    {
        saveProjectInto(chosen.getFileName() == "project.xml" ? chosen.getParentDirectory() : chosen);
        return;
    }
    // Another ".xml" name: the dialog asked about that file, not about the project that
    // may already live in its folder.
    const auto folder = chosen.getParentDirectory();
    // For "Night/mix.xml" the target is the folder "Night". Without a project.xml there is no
    // project to replace, and the save goes ahead without a question.
    if (!folder.getChildFile("project.xml").existsAsFile())
    {
        saveProjectInto(folder);
        return;
    }
    juce::Component::SafePointer<ZarvikTrelmEditor> safe(this);
    // The folder is captured by value because this method has returned by the time the answer can
    // arrive.
    seams().askYesNo("Save project folder",
                     "\"" + folder.getFileName() + "\" already holds a project. Replace it?",
                     [safe, folder](bool yes)
                     {
                         if (safe == nullptr)
                             return;
                         if (yes)
                             safe->saveProjectInto(folder);
                         else
                             safe->setStatus("Save cancelled.");
                     });
}

void ZarvikTrelmEditor::saveProjectInto(const juce::File& folder)
{
    // A freshly proposed folder does not exist yet; JUCE also creates any missing parents. The
    // message depends on the result of saveProjectFolder alone.
    if (!folder.isDirectory())
        folder.createDirectory();
    setStatus(trelmProcessor.saveProjectFolder(folder) ? trelmProcessor.getStatusText() : "Could not save project.");
}

//==============================================================================
juce::File ZarvikTrelmEditor::nextDownloadsFolder(const juce::File& folder)
{
    // Tries the bare name first, then the name with 2, 3 and so on appended until one is free. If
    // the bare name and "2" are taken, the result ends in "3". Only a path is returned; the folder
    // is not created here.
    const juce::String name = "ZARVIK Beat downloads";
    auto candidate = folder.getChildFile(name);
    for (int n = 2; candidate.exists(); ++n)
        candidate = folder.getChildFile(name + juce::String(n));
    return candidate;
}

// The cloud job of the loaded take; "" for a local take or the composed beat.
juce::String ZarvikTrelmEditor::takeCloudJob() const
{
    return isTakeLoaded() ? trelmProcessor.takeCloudJob() : juce::String();
}

void ZarvikTrelmEditor::showExportMenu()
{
    // The timer also disables the export button during an export, but only on its next tick, so
    // the state is checked again here.
    if (trelmProcessor.isExportRunning())
    {
        setStatus("Export in progress...");
        return;
    }
    juce::PopupMenu menu;
    menu.addSectionHeader(juce::String::fromUTF8("Export \xe2\x80\x94 no additional credits"));
    menu.addItem(editedMixOption, "Edited mix WAV (includes recordings and effects)");
    // The two original-file entries need a cloud job to fetch from, so they are left out for a
    // composed beat or a local take.
    if (takeCloudJob().isNotEmpty())
    {
        menu.addSeparator();
        menu.addItem(originalFilesOption, "Original WAV + MP3");
        menu.addItem(originalStemsOption, "Original stems + MIDI");
    }
    juce::Component::SafePointer<ZarvikTrelmEditor> safe(this);
    seams().showMenu(menu, juce::PopupMenu::Options().withTargetComponent(&exportButton),
                     [safe](int id)
                     {
                         if (safe != nullptr)
                             safe->onExportMenuResult(id);
                     });
}

void ZarvikTrelmEditor::onExportMenuResult(int id)
{
    // Drops the 0 of a dismissed menu before a dialog is opened.
    if (id != editedMixOption && id != originalFilesOption && id != originalStemsOption)
        return;
    const auto docs = documentsFolder();
    const bool mix = id == editedMixOption;
    // The mix is one file, so it gets a save dialog with a proposed name. The originals are
    // several files, so the user picks a parent folder. The empty documents folder is passed on as
    // it is, since a child path needs a real parent.
    activeChooser = mix ? std::make_unique<juce::FileChooser>("Save edited mix WAV",
                                                              docs == juce::File()
                                                                  ? juce::File()
                                                                  : docs.getChildFile("ZARVIK Beat Edited.wav"),
                                                              "*.wav", true)
                        : std::make_unique<juce::FileChooser>("Save original generated files", docs, "", true);
    const int mode = mix ? juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                                juce::FileBrowserComponent::warnAboutOverwriting
                          : juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories;
    juce::Component::SafePointer<ZarvikTrelmEditor> safe(this);
    seams().launchChooser(*activeChooser, mode,
                          [safe, id](const juce::FileChooser& chooser)
                          {
                              if (safe != nullptr)
                                  safe->onExportDestinationChosen(id, fileOf(chooser));
                          });
}

void ZarvikTrelmEditor::onExportDestinationChosen(int id, const juce::File& chosen)
{
    // Cancelling leaves the status line alone, unlike the open and save project dialogs.
    if (chosen == juce::File())
        return;
    if (id != editedMixOption)
    {
        // The chosen folder is only the parent: the files go into a new subfolder, so an earlier
        // download is never the target.
        startExport(id, nextDownloadsFolder(chosen));
        return;
    }
    // "Beat" and "Beat.mp3" both become "Beat.wav", while "Beat.wav" stays as it is. In the first
    // two cases the dialog's overwrite warning was about a different path.
    const auto destination = chosen.withFileExtension("wav");
    // The dialog asked about the chosen name; a different file it would replace is asked about here.
    if (destination == chosen || !destination.exists())
    {
        startExport(id, destination);
        return;
    }
    juce::Component::SafePointer<ZarvikTrelmEditor> safe(this);
    seams().askYesNo("Save edited mix WAV", "\"" + destination.getFileName() + "\" already exists. Replace it?",
                     [safe, id, destination](bool yes)
                     {
                         if (safe != nullptr && yes)
                             safe->startExport(id, destination);
                     });
}

void ZarvikTrelmEditor::startExport(int id, const juce::File& destination)
{
    // Set before the call, so a result reported during exportSong is not overwritten by this text.
    setStatus("Exporting...");
    juce::Component::SafePointer<ZarvikTrelmEditor> safe(this);
    // The callback receives an empty text on success, otherwise the message to show. The
    // destination is captured by value so that it can still be revealed when the export ends.
    trelmProcessor.exportSong(destination, id, true,
                         [safe, destination](juce::String text)
                         {
                             if (safe == nullptr)
                                 return;
                             if (text.isNotEmpty())
                             {
                                 safe->setStatus(text);
                                 return;
                             }
                             safe->setStatus(juce::String::fromUTF8("Export saved \xe2\x80\x94 no additional credits."));
                             seams().reveal(destination);
                         },
                         {});
}
