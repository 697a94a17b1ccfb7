#include "FuzzSupport.h"

#include "core/Utf8Text.h"
#include "support/TestEnvironment.h"

#include <juce_events/juce_events.h>

#include <cstdlib>

namespace zarvik::fuzz
{
void setUp()
{
    static const bool done = [] {
        zarvik::test::isolateEnvironment();
        std::atexit([] { zarvik::test::testHome().deleteRecursively(); });
        // Never shut down: at exit the framework's own statics may already be gone.
        static auto* framework = new juce::ScopedJuceInitialiser_GUI();
        (void) framework;
        return true;
    }();
    (void) done;
}

juce::File freshFolder(const juce::String& name)
{
    const auto folder = zarvik::test::testHome().getChildFile("fuzz").getChildFile(name);
    folder.deleteRecursively();
    folder.createDirectory();
    return folder;
}

juce::File writeInput(const juce::String& folderName, const juce::String& fileName, const uint8_t* data, size_t size)
{
    const auto file = freshFolder(folderName).getChildFile(fileName);
    file.replaceWithData(data, size);
    return file;
}

juce::String inputText(const uint8_t* data, size_t size) { return utf8_text::fromBytes(data, size); }
} // namespace zarvik::fuzz

// Every target starts the same way.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    zarvik::fuzz::setUp();
    return 0;
}
