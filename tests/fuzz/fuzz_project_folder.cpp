// A project folder shared by someone else: its "project.xml".
#include "FuzzSupport.h"

#include "project/ProjectFolder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto file = zarvik::fuzz::writeInput("project", "project.xml", data, size);
    (void) project_folder::read(file.getParentDirectory());
    return 0;
}
