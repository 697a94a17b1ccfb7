// zarvik-dev: drives the real code headless for tests, benchmarks and reviews.
//   zarvik-dev params    prints the parameters in tree order with their defaults

#include "processor/ZarvikTrelmProcessor.h"

#include <iostream>

namespace
{
int usage()
{
    std::cerr << "usage: zarvik-dev <command>\n"
                 "  params   the plug-in parameters in tree order with their defaults\n";
    return 2;
}

int printParams()
{
    ZarvikTrelmProcessor processor;
    int index = 1;
    for (auto* p : processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p);
        if (ranged == nullptr)
            continue;
        const float normalised = ranged->getDefaultValue();
        std::cout << index++ << '\t' << ranged->getParameterID() << '\t' << ranged->getName(64) << '\t'
                  << ranged->getText(normalised, 64) << '\n';
    }
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    if (argc < 2)
        return usage();

    const juce::String command(argv[1]);
    if (command == "params")
        return printParams();
    return usage();
}
