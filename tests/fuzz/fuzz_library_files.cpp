// The instrument library's own files and what plug-in bundles say of themselves: the first
// byte picks "catalog.xml", "scan-cache.json" or a bundle's "moduleinfo.json".
#include "FuzzSupport.h"

#include "sound/InstrumentLibrary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // Emptied on each run, so the file that another case wrote earlier cannot be read along with
    // this one.
    const auto folder = zarvik::fuzz::freshFolder("library");
    // Only a path at this point. The bundle folder comes into being in the last case, where
    // createDirectory makes the missing parents too.
    const auto bundle = folder.getChildFile("Some Synth.vst3");
    switch (data[0] % 3)
    {
        case 0:
            folder.getChildFile("catalog.xml").replaceWithData(data + 1, size - 1);
            // Building the identifier string makes use of the fields of each description, so odd
            // values that the reader let through are exercised as well.
            for (const auto& description : readInstrumentCatalog(folder))
                (void) description.createIdentifierString();
            break;
        case 1:
            folder.getChildFile("scan-cache.json").replaceWithData(data + 1, size - 1);
            (void) readInstrumentScanCache(folder)->getProperties().size();
            break;
        default:
        {
            const auto info = bundle.getChildFile("Contents/Resources/moduleinfo.json");
            info.getParentDirectory().createDirectory();
            info.replaceWithData(data + 1, size - 1);
            (void) moduleInfoInstrumentVerdict(bundle);
            break;
        }
    }
    return 0;
}
