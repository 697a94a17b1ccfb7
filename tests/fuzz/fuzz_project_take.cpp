// A whole project folder opened by the processor, its "project.xml" naming a generated take
// by its full path: the take loads (or is refused) as part of the project. takeFolderWord in
// the input stands for the path of a good take folder.
#include "FuzzSupport.h"

#include "processor/ZarvikTrelmProcessor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static auto* processor = [] {
        auto* made = new ZarvikTrelmProcessor(); // never destroyed: outlives the framework's statics
        zarvik::fuzz::useOwnRenderLock(made->getNeuralEngine());
        return made;
    }();
    static const auto take = [] {
        const auto folder = zarvik::fuzz::freshFolder("take");
        zarvik::fuzz::writeSeedTake(folder);
        return folder;
    }();
    const auto project = zarvik::fuzz::freshFolder("project");
    project.getChildFile("project.xml")
        .replaceWithText(zarvik::fuzz::withTakeFolder(zarvik::fuzz::inputText(data, size), take));
    (void) processor->loadProjectFolder(project);
    auto& engine = processor->getNeuralEngine();
    engine.waitForThreadToExit(-1);
    processor->applyNeuralResult();
    return 0;
}
