// The instrument service's "job.json" as a caller wrote it, and the plug-in description it
// carries, read as the service reads them before it loads anything.
#include "FuzzSupport.h"

#include "InstrumentService.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto file = zarvik::fuzz::writeInput("service", "job.json", data, size);
    const auto job = InstrumentService::readJob(file);
    if (!job.isObject())
        return 0;
    // What the service converts afterwards is in range.
    const double rate = job["rate"];
    if (!std::isfinite(rate) || std::abs((double) job["bpm"]) > 1000.0 || (juce::int64) job["samples"] < 0)
        __builtin_trap();
    (void) (int) job["font"];
    juce::PluginDescription description;
    if (InstrumentService::readPluginDescription(job["pluginXml"].toString(), description))
        (void) description.createIdentifierString();
    return 0;
}
