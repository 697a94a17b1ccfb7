// An ad folder's "ads.json" as the ad feed or the user left it, beside one picture.
#include "FuzzSupport.h"

#include "editor/AdSources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto file = zarvik::fuzz::writeInput("ads", "ads.json", data, size);
    const auto folder = file.getParentDirectory();
    folder.getChildFile("pics/a.png").create();
    for (const auto& item : readAdFolder(folder))
        (void) item.id.length();
    return 0;
}
