// A take folder someone else wrote, loaded as a saved take: the first byte picks the file the
// input becomes (a record, the saved mix, the status or the take's audio); the others are a
// good take's. takeFolderWord in the input stands for the folder's full path.
#include "FuzzSupport.h"

#include "generation/NeuralBeatEngine.h"
#include "generation/TakeFiles.h"

namespace
{
constexpr const char* files[] = { "result.json", "transcription.json", "request.json",
                                  "instrument-mix.json", "status.json", "beat.wav" };
constexpr int fileCount = (int) (sizeof(files) / sizeof(files[0]));
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static NeuralBeatEngine engine(zarvik::fuzz::freshFolder("renderer"));
    static const bool ownLock = (zarvik::fuzz::useOwnRenderLock(engine), true);
    (void) ownLock;
    const auto folder = zarvik::fuzz::freshFolder("renderer/Takes/0123456789abcdef0123456789abcdef");
    // The good take is written once and copied, its records naming the folder it is copied to.
    static const auto good = [] {
        const auto seed = zarvik::fuzz::freshFolder("good-take");
        zarvik::fuzz::writeSeedTake(seed);
        for (const auto* name : { "result.json", "transcription.json", "request.json" })
        {
            const auto record = seed.getChildFile(name);
            record.replaceWithText(record.loadFileAsString().replace(seed.getFullPathName(), zarvik::fuzz::takeFolderWord));
        }
        return seed;
    }();
    for (const auto& file : good.findChildFiles(juce::File::findFiles, false))
    {
        const auto copy = folder.getChildFile(file.getFileName());
        if (file.hasFileExtension("json"))
            copy.replaceWithText(zarvik::fuzz::withTakeFolder(file.loadFileAsString(), folder));
        else
            file.copyFileTo(copy);
    }

    const int which = data[0] % fileCount;
    const auto file = folder.getChildFile(files[which]);
    if (which == fileCount - 1)
        file.replaceWithData(data + 1, size - 1);
    else
        file.replaceWithText(zarvik::fuzz::withTakeFolder(zarvik::fuzz::inputText(data + 1, size - 1), folder));

    (void) take_files::readJsonObject(folder.getChildFile("status.json"));
    if (engine.loadSavedTake(folder, {}))
        engine.waitForThreadToExit(-1);
    (void) juce::JSON::toString(engine.saveInstrumentMix());
    (void) engine.getTakeInfo();
    return 0;
}
