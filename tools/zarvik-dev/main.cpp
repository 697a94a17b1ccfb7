// zarvik-dev: drives the real code headless for tests, benchmarks and reviews.
//   zarvik-dev params    prints the parameters in tree order with their defaults
//   zarvik-dev plan G S  prints the instrument plan of genre profile G for seed S

#include "composition/InstrumentPlan.h"
#include "processor/ZarvikTrelmProcessor.h"

#include <iostream>

namespace
{
int usage()
{
    std::cerr << "usage: zarvik-dev <command>\n"
                 "  params   the plug-in parameters in tree order with their defaults\n"
                 "  plan <genre> <seed>   the melodic layers of the instrument plan\n";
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
// One layer a line, every value the plan decides, so two runs can be compared byte for byte.
int printInstrumentPlan(const juce::String& genre, const juce::String& seedText)
{
    StyleProfile style;
    style.family = genre.toLowerCase();
    style.seed = static_cast<uint32_t>(seedText.getLargeIntValue());
    const auto plan = InstrumentPlan::build(loadGenreProfile(genre), style);
    std::cout << "style\t" << plan.interactionStyle << '\n';
    for (const auto& layer : plan.layers)
        std::cout << melodicRoleName(layer.role) << '\t' << layer.roleName << '\t' << layer.familyWord << '\t'
                  << juce::String(layer.level, 6) << '\t' << layer.transpose << '\t' << layer.articulation.name
                  << '\n';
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
    if (command == "plan" && argc >= 4)
        return printInstrumentPlan(argv[2], argv[3]);
    return usage();
}
